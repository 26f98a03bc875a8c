// Generic save of received rows. Being written: every entry point fails
// loudly until then.
#include <stdexcept>

#include "engine/replica/replica.h"

namespace vorlat::engine {

namespace {
[[noreturn]] void pendiente(const char* que) {
    throw std::logic_error(std::string(que) + ": not built yet");
}
}  // namespace

int TReplica::guardaDatos(int, const std::string&, memtable::MemTable&, const std::string&, int,
                          bool, int, memtable::MemTable*, const std::string&, int) {
    pendiente("guardaDatos");
}
void TReplica::SolicitaDatos(int&, int, int, const std::string&, const std::string&, TQuery*) {
    pendiente("SolicitaDatos");
}
std::string TReplica::SQLGuarda(const std::string&, const std::vector<std::string>&,
                                const std::string&, const std::vector<std::string>&) {
    pendiente("SQLGuarda");
}
std::string TReplica::SQLElimina(const std::string&, const std::vector<std::string>&) {
    pendiente("SQLElimina");
}
int TReplica::BuscaIdUQ(memtable::MemTable&, TQuery&, int, const std::vector<std::string>&) {
    pendiente("BuscaIdUQ");
}
void TReplica::AsignaParametro(memtable::MemTable&, int, fb::Statement&, std::size_t) {
    pendiente("AsignaParametro");
}
void registraReplica() { pendiente("registraReplica"); }

}  // namespace vorlat::engine
