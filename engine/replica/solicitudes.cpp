// Catalog requests. Being written: every entry point fails loudly until then.
#include <stdexcept>

#include "engine/replica/replica.h"

namespace vorlat::engine {

namespace {
[[noreturn]] void pendiente(const char* que) {
    throw std::logic_error(std::string(que) + ": not built yet");
}
}  // namespace

int TReplica::SolicitaArticulos(int) { pendiente("SolicitaArticulos"); }
int TReplica::SolicitaClientes(int) { pendiente("SolicitaClientes"); }
void TReplica::enviaArticulo(int, const std::string&) { pendiente("enviaArticulo"); }
void TReplica::enviaCliente(int, const std::string&) { pendiente("enviaCliente"); }
bool TReplica::ClavesNuevas(memtable::MemTable&) { pendiente("ClavesNuevas"); }
void TReplica::EnviaRDetalle(int, const std::string&, const std::string&, TListaUQ*) {
    pendiente("EnviaRDetalle");
}

}  // namespace vorlat::engine
