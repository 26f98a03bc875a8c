#include "update/comprobacion.h"

#include <set>

#include "update/carpeta.h"
#include "update/down_script.h"

namespace vorlat::update {

bool versionValida(std::string_view v) {
    if (v.empty() || v.size() > kMaximoVersion) return false;
    int partes = 1;
    bool digito = false;
    for (const char c : v) {
        if (c == '.') {
            if (!digito) return false;
            digito = false;
            ++partes;
        } else if (c >= '0' && c <= '9') {
            digito = true;
        } else {
            return false;
        }
    }
    return digito && partes == 4;
}

Manifiesto compruebaManifiesto(std::string_view texto) {
    if (texto.size() > kMaximoTexto)
        throw FirmaError("El manifiesto pasa de " + std::to_string(kMaximoTexto) +
                         " bytes; el cliente no lo aceptaría");
    Manifiesto m = leeManifiesto(texto);
    if (!versionValida(m.version))
        throw FirmaError("La versión del manifiesto no es válida (cuatro números separados por "
                         "puntos): " +
                         citaNombre(m.version));
    return m;
}

std::vector<PasoPlan> planDeScript(const Manifiesto& manifiesto, std::string_view textoScript) {
    tDownScript script;
    script.setTexto(textoScript);
    script.parse();
    std::vector<PasoPlan> plan;
    std::set<std::string> destinos;
    for (int i = 0; i < script.count(); ++i) {
        const int cmd = script.getCMD(i);
        if (cmd == kEjecuta) continue;
        const std::string& texto = script.Strings(i);
        const std::string bruto = cmd == kDescarga ? script.getLocal(i) : texto;
        const std::optional<std::string> local = rutaRelativaSegura(bruto);
        if (!local)
            throw FirmaError("El script de actualización se rechazó por la ruta: " +
                             citaNombre(bruto));
        if (!destinos.insert(*local).second)
            throw FirmaError("El script de actualización nombra dos veces: " + citaNombre(*local));
        PasoPlan paso;
        paso.ruta = *local;
        if (cmd == kDescarga) {
            const EntradaManifiesto* e = manifiesto.busca(texto);
            if (!e || !rutaRelativaSegura(texto))
                throw FirmaError("El archivo no está en el manifiesto firmado: " +
                                 citaNombre(texto));
            paso.remoto = texto;
            paso.tamano = e->tamano;
            paso.hash = e->hash;
        } else {
            paso.copia = false;
        }
        plan.push_back(std::move(paso));
    }
    return plan;
}

}  // namespace vorlat::update
