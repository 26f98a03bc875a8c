// What the replication library plugs into the dispatcher: the generic save
// of plain tables, the builder of their outgoing queries and the catalog
// commands the server sends.

#include "engine/familias.h"
#include "engine/replica/replica.h"
#include "shell/helpers/helpers.h"

namespace vorlat::engine {

namespace {

std::string linea(const std::vector<std::string>& prm, size_t i) {
    return i < prm.size() ? prm[i] : std::string();
}

}  // namespace

void registraReplica() {
    registraGuardadoGenerico([](TexpSQL& eng, int iTabla, const std::string& tabla,
                                memtable::MemTable& datos, int iSucursal) {
        TReplica& r = TReplica::de(eng);
        // Records deleted or renumbered by the previous table must not be
        // found through the cache.
        r.meta().olvidaFK();
        const int res =
            r.guardaDatos(iTabla, tabla, datos, "", iSucursal, true, -1, nullptr, "-", 0);
        eng.anotaPendientes(helpers::NombreModulo(iTabla, tabla), r.ultimaCuenta().pendientes);
        if (res != -2) r.reintentaBajas();
        return res;
    });

    GeneradorConsultas g;
    g.cambios = [](TexpSQL& eng, int iSucursal, int iTabla, const std::string& tabla, int limite) {
        return TReplica::de(eng).consultas().getSQL(iSucursal, iTabla, tabla, limite);
    };
    g.completa = [](TexpSQL& eng, const std::string& tabla) {
        return TReplica::de(eng).consultas().getSQL(tabla, "@@", 0, 0);
    };
    g.porValor = [](TexpSQL& eng, const std::string& tabla, const std::string& valor) {
        return TReplica::de(eng).consultas().getSQL(tabla, valor, 0, 0);
    };
    registraGeneradorConsultas(std::move(g));

    registraComando("ARTICULO", [](TexpSQL& eng, int iSucursal, std::vector<std::string>& prm) {
        TReplica::de(eng).enviaArticulo(iSucursal, linea(prm, 0));
    });
    registraComando("CLIENTE", [](TexpSQL& eng, int iSucursal, std::vector<std::string>& prm) {
        TReplica::de(eng).enviaCliente(iSucursal, linea(prm, 0));
    });
    registraComando("DOCDET2", [](TexpSQL& eng, int, std::vector<std::string>& prm) {
        if (prm.empty()) return;
        TReplica::de(eng).EnviaRDetalle(helpers::ValEntero(linea(prm, 0)), linea(prm, 1),
                                        linea(prm, 2), nullptr);
    });
}

}  // namespace vorlat::engine
