#pragma once

#include <string_view>
#include <vector>

namespace vorlat::companydb {

// One SQL script built into the program: its file name (which orders the
// scripts) and its text (Firebird dialect 3, SET TERM for PSQL bodies).
struct Script {
    std::string_view nombre;
    std::string_view texto;
};

// The company database's scripts, in the order they must run.
const std::vector<Script>& scriptsEmpresa();
// The script of the loyalty add-on module, which a company may lack.
inline constexpr std::string_view kScriptModuloPuntos = "035_modulo_puntos.sql";
// Its seed data (after the ERP's), left out with it.
inline constexpr std::string_view kScriptDatosPuntos = "085_datos_puntos.sql";
// The scripts of the ERP's System/Config.fdb.
const std::vector<Script>& scriptsConfig();

}  // namespace vorlat::companydb
