#pragma once

// The installation's secrets for the command-line entry: an owner-only file
// of KEY=value lines (a value may be written between double quotes).
//   ISC_USER           administrator user (e.g. SYSDBA)
//   ISC_PASSWORD       administrator password
//   EXP_SYNC_PASSWORD  password of the replication account EXP_SYNC_USER

#include <filesystem>
#include <string>

namespace vorlat::setup {

struct Credenciales {
    std::string usuario;
    std::string password;
    std::string passwordReplicacion;  // empty when the file has none
};

// Throws std::runtime_error when the file is missing, can be read or written
// by others than its owner, belongs to another user or lacks the
// administrator's keys. Messages never contain a value.
Credenciales leeCredenciales(const std::filesystem::path& archivo);

}  // namespace vorlat::setup
