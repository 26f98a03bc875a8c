#pragma once

// The program's command line: the relay itself and the administration of
// its store (branches, marks, complete deliveries, reported errors).

#include <iosfwd>
#include <string>
#include <vector>

#include "refserver/sesion.h"

namespace vorlat::refserver {

// Reads an ini file ([server], [estatus]) over the defaults. Unknown keys
// are reported in `avisos`. Throws std::runtime_error on an unreadable file
// or a bad value.
ConfigRelay leeConfig(const std::string& archivo, std::vector<std::string>* avisos = nullptr);

// Runs an administration command against the store named by --store (or
// the config's). Passwords come from the first line of `in`, never from
// the command line. Returns the process exit code.
int ejecutaAdmin(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err);

}  // namespace vorlat::refserver
