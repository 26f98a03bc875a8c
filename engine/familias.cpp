// Process-wide registrations; written at start-up, read by the sessions.

#include "engine/familias.h"

#include <map>
#include <memory>
#include <mutex>

namespace vorlat::engine {

namespace {

// One mutex guards all the registrations and also the list in retenidos. The names are close:
// guardado is the single generic save, while guardado_ holds the rules of each table number.
struct Registros {
    std::mutex m;
    std::map<int, std::shared_ptr<const Familia>> familias;
    std::map<std::string, std::shared_ptr<const Comando>> comandos;
    std::shared_ptr<const GuardadoGenerico> guardado;
    std::shared_ptr<const GeneradorConsultas> generador;
    std::map<int, std::shared_ptr<const ReglasGuardado>> guardado_;
    std::map<std::string, std::shared_ptr<const ReglasConsulta>> consulta_;
};

// A static inside the function exists from the first call on, so a registration made during static
// initialisation of another unit already finds it built.
Registros& registros() {
    static Registros r;
    return r;
}

}  // namespace

// Entries are never replaced while a session reads them: a new
// registration gets a new object and the old one stays alive until exit.
namespace {
// It has no lock of its own: touch it only while holding the mutex of Registros, as pon and
// limpiaRegistros do.
std::vector<std::shared_ptr<const void>>& retenidos() {
    static std::vector<std::shared_ptr<const void>> v;
    return v;
}
// On a first registration destino is empty and nothing is retained. On a second one the old object
// must enter the list before the assignment, or its last reference would go while a session still
// holds a pointer to it.
template <class T>
void pon(std::shared_ptr<const T>& destino, std::shared_ptr<const T> nuevo) {
    if (destino) retenidos().push_back(destino);
    destino = std::move(nuevo);
}
}  // namespace

// The index operator makes an empty slot for a new id, which pon then fills; registering the same
// id again replaces the earlier family.
void registraFamilia(int id, Familia f) {
    auto& r = registros();
    std::lock_guard lock(r.m);
    pon(r.familias[id], std::make_shared<const Familia>(std::move(f)));
}

// The plain pointer stays usable after the lock is released because registered objects are
// constant and are retained when replaced. Null means nothing is registered for the id.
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

// Null until a generic save is registered, so the caller has to check before calling through it.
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

void registraReglasGuardado(int iTabla, ReglasGuardado g) {
    auto& r = registros();
    std::lock_guard lock(r.m);
    pon(r.guardado_[iTabla], std::make_shared<const ReglasGuardado>(std::move(g)));
}

const ReglasGuardado* reglasGuardado(int iTabla) {
    auto& r = registros();
    std::lock_guard lock(r.m);
    const auto it = r.guardado_.find(iTabla);
    return it == r.guardado_.end() ? nullptr : it->second.get();
}

void registraReglasConsulta(const std::string& tabla, ReglasConsulta c) {
    auto& r = registros();
    std::lock_guard lock(r.m);
    pon(r.consulta_[tabla], std::make_shared<const ReglasConsulta>(std::move(c)));
}

const ReglasConsulta* reglasConsulta(const std::string& tabla) {
    auto& r = registros();
    std::lock_guard lock(r.m);
    const auto it = r.consulta_.find(tabla);
    return it == r.consulta_.end() ? nullptr : it->second.get();
}

void limpiaRegistros() {
    auto& r = registros();
    std::lock_guard lock(r.m);
    // Everything is retained first and cleared afterwards, so pointers handed out earlier by the
    // lookups outlive the cleaning.
    for (auto& [id, f] : r.familias) retenidos().push_back(f);
    for (auto& [n, c] : r.comandos) retenidos().push_back(c);
    if (r.guardado) retenidos().push_back(r.guardado);
    if (r.generador) retenidos().push_back(r.generador);
    for (auto& [n, g] : r.guardado_) retenidos().push_back(g);
    for (auto& [n, c] : r.consulta_) retenidos().push_back(c);
    r.guardado_.clear();
    r.consulta_.clear();
    r.familias.clear();
    r.comandos.clear();
    r.guardado.reset();
    r.generador.reset();
}

}  // namespace vorlat::engine
