#pragma once

// Creates the substitute ERP ("Microsip") databases on a Firebird server:
// a company database with the ERP schema, procedures, triggers, role and
// seed data, and the ERP's Config.fdb that lists the companies.
//
//   Acceso acceso{"127.0.0.1/3050:/data/Empresa.fdb", "SYSDBA", password};
//   Resultado r = creaEmpresa(acceso);
//   if (!r.ok()) for (auto& e : r.errores) report(e.mensaje);

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "companydb/scripts.h"

namespace vorlat::companydb {

// Where the database goes and who creates it (the server's administrator).
struct Acceso {
    std::string baseDatos;  // "host/port:path", as the server sees the path
    std::string usuario;
    std::string password;
};

// A statement of a script that failed.
struct ErrorSentencia {
    std::string script;  // file name, e.g. "050_procedimientos.sql"
    size_t linea = 0;    // 1-based line of the statement in the script
    std::string mensaje;
};

struct Resultado {
    std::string baseDatos;
    size_t sentencias = 0;  // statements executed successfully
    std::vector<ErrorSentencia> errores;
    std::chrono::milliseconds duracion{0};
    bool ok() const { return errores.empty(); }
};

// What a company database holds besides the ERP itself.
struct OpcionesEmpresa {
    // The loyalty add-on module: EXP_PUNTOS, EXP_TARJETAS, EXP_TARJETAS_BEN
    // and the generator GEN_EXP_PUNTOS. Without it the database is one of
    // the companies that never installed the module.
    bool moduloPuntos = true;
};

// The company scripts that creaEmpresa runs with these options, in order.
std::vector<Script> scriptsEmpresa(const OpcionesEmpresa& opciones);

// Creates the company database (it must not exist) and runs every script.
// Each script runs in one transaction, committed at its end; a failing
// statement is recorded and the run goes on. When any statement failed the
// incomplete database is dropped again, so a file left behind is always
// complete. Connection or creation failures throw vorlat::fb::Error.
Resultado creaEmpresa(const Acceso& acceso, const OpcionesEmpresa& opciones = {});

// Creates a Config.fdb (it must not exist) and lists the given company short
// names in EMPRESAS (NOMBRE_CORTO: the company file's name without ".fdb").
Resultado creaConfig(const Acceso& acceso, const std::vector<std::string>& empresas);

// Creates a database from the given scripts, with the rules of creaEmpresa.
Resultado creaDesdeScripts(const Acceso& acceso, const std::vector<Script>& scripts);

}  // namespace vorlat::companydb
