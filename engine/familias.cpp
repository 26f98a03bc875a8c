// Process-wide registrations; written at start-up, read by the sessions.

#include "engine/familias.h"

#include <map>
#include <memory>
#include <mutex>

namespace vorlat::engine {

namespace {

struct Registros {
    std::mutex m;
    std::map<int, std::shared_ptr<const Familia>> familias;
    std::map<std::string, std::shared_ptr<const Comando>> comandos;
    std::shared_ptr<const GuardadoGenerico> guardado;
    std::shared_ptr<const GeneradorConsultas> generador;
};

Registros& registros() {
    static Registros r;
    return r;
}

}  // namespace

// Entries are never replaced while a session reads them: a new
// registration gets a new object and the old one stays alive until exit.
namespace {
std::vector<std::shared_ptr<const void>>& retenidos() {
    static std::vector<std::shared_ptr<const void>> v;
    return v;
}
template <class T>
void pon(std::shared_ptr<const T>& destino, std::shared_ptr<const T> nuevo) {
    if (destino) retenidos().push_back(destino);
    destino = std::move(nuevo);
}
}  // namespace

void registraFamilia(int id, Familia f) {
    auto& r = registros();
    std::lock_guard lock(r.m);
    pon(r.familias[id], std::make_shared<const Familia>(std::move(f)));
}

const Familia* buscaFamilia(int id) {
    auto& r = registros();
    std::lock_guard lock(r.m);
    const auto it = r.familias.find(id);
    return it == r.familias.end() ? nullptr : it->second.get();
}

void registraComando(const std::string& comando, Comando c) {
    auto& r = registros();
    std::lock_guard lock(r.m);
    pon(r.comandos[comando], std::make_shared<const Comando>(std::move(c)));
}

const Comando* buscaComando(const std::string& comando) {
    auto& r = registros();
    std::lock_guard lock(r.m);
    const auto it = r.comandos.find(comando);
    return it == r.comandos.end() ? nullptr : it->second.get();
}

void registraGuardadoGenerico(GuardadoGenerico g) {
    auto& r = registros();
    std::lock_guard lock(r.m);
    pon(r.guardado, std::make_shared<const GuardadoGenerico>(std::move(g)));
}

const GuardadoGenerico* guardadoGenerico() {
    auto& r = registros();
    std::lock_guard lock(r.m);
    return r.guardado.get();
}

void registraGeneradorConsultas(GeneradorConsultas g) {
    auto& r = registros();
    std::lock_guard lock(r.m);
    pon(r.generador, std::make_shared<const GeneradorConsultas>(std::move(g)));
}

const GeneradorConsultas* generadorConsultas() {
    auto& r = registros();
    std::lock_guard lock(r.m);
    return r.generador.get();
}

void limpiaRegistros() {
    auto& r = registros();
    std::lock_guard lock(r.m);
    for (auto& [id, f] : r.familias) retenidos().push_back(f);
    for (auto& [n, c] : r.comandos) retenidos().push_back(c);
    if (r.guardado) retenidos().push_back(r.guardado);
    if (r.generador) retenidos().push_back(r.generador);
    r.familias.clear();
    r.comandos.clear();
    r.guardado.reset();
    r.generador.reset();
}

}  // namespace vorlat::engine
