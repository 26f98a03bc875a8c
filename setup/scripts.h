#pragma once

// The six install scripts of the bookkeeping schema, built into the program.

#include <string>
#include <string_view>

namespace vorlat::setup {

enum class Script {
    Tablas,    // generators, tables, added columns, forced column positions
    Indices,   // primary keys, foreign keys, indices, dropped constraints
    Procs,     // own triggers, ERP behaviour triggers, procedures, drops
    Permisos,  // grants to the ERP's role
    Triggers,  // replication triggers, pieces separated by "^"
    Datos,     // seed data and repairs; "COMMIT;" separates units of work
};

// The script's full text (UTF-8).
const std::string& textoScript(Script script);

// Name for messages ("tablas", "indices", ...).
std::string_view nombreScript(Script script);

}  // namespace vorlat::setup
