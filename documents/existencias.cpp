#include "documents/existencias.h"

#include <string>
#include <vector>

#include "engine/familias.h"
#include "engine/texpsql.h"
#include "session/consulta_fb.h"
#include "shell/helpers/familias.h"
#include "shell/settings/config_cliente.h"

namespace vorlat::documentos {

namespace {

constexpr std::string_view kTabla = "EXISTENCIAS";
// Where the received rows go.
constexpr const char* kDestino = "EXP_EXISTENCIAS";

int idExistencias() {
    return familias::idDe(kTabla);
}

void envia(engine::TexpSQL& eng, int iSucursal) {
    const int id = idExistencias();
    const familias::FilaFamilia* fila = familias::familia(id);
    eng.Log("Enviando existencias");
    const int64_t marca = eng.getMaxTabla(iSucursal, id);
    std::string sql = "select first " +
                      std::to_string(settings::limitesEnvio().porNombre(fila->limite)) +
                      " vorlat_orden, null D_NOMBRE1, null D_NOMBRE2, null D_ID1, null D_ID2, "
                      "null D_ID3, null D_ID4, 'U' D_TIPO,\r\n"
                      "  a.nombre articulo_id_1, sucursal_id, d.existencia, d.costo\r\n"
                      "from exp_existencias d\r\n"
                      "  join articulos a on a.articulo_id=d.articulo_id\r\n"
                      "  join exp_sync_id x on x.tabla_id=" +
                      std::to_string(id) +
                      " and x.id=d.articulo_id and "
                      "x.id2=d.sucursal_id\r\n";
    if (marca > 0) sql += "where x.vorlat_orden>" + std::to_string(marca) + "\r\n";
    // The server confirms the last row it got: with a row limit, rows sent
    // out of log order would move the mark past rows never sent.
    sql += "order by x.vorlat_orden\r\n";
    engine::TQuery& q = *eng.qDet[8];
    q.SQL(sql);
    std::vector<std::string> tipos = eng.tiposCampos(kDestino);
    if (!tipos.empty()) tipos[0] = tipos[0].substr(0, tipos[0].find('=') + 1) + "1";
    session::TTransport* t = eng.transporte();
    if (!t) throw std::runtime_error("sin conexión con el servidor");
    session::EnvioConsulta e;
    e.tipos = &tipos;
    session::enviaConsulta(*t, q.q(), e);
}

bool recibe(engine::TexpSQL& eng, memtable::MemTable& datos, int iSucursal) {
    const int id = idExistencias();
    const engine::GuardadoGenerico* g = engine::guardadoGenerico();
    if (!g) {
        // Rows are not confirmed without being saved: the server keeps them
        // and offers them again.
        eng.Log("<> No se guardaron " + std::to_string(datos.recordCount()) + " registros de " +
                std::string(familias::familia(id)->modulo) +
                ": el guardado genérico no está disponible");
        return true;
    }
    return (*g)(eng, id, kDestino, datos, iSucursal) != -2;
}

}  // namespace

void registraExistencias() {
    const int id = idExistencias();
    engine::ReglasGuardado r;
    // Every branch's stock is kept under its own branch.
    r.sucursalRecibida = true;
    r.comoCatalogo = true;
    engine::registraReglasGuardado(id, std::move(r));
    engine::Familia f;
    f.envia = [](engine::TexpSQL& eng, int iSucursal, const std::vector<std::string>&) {
        envia(eng, iSucursal);
    };
    f.recibe = recibe;
    engine::registraFamilia(id, std::move(f));
}

}  // namespace vorlat::documentos
