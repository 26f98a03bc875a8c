#include "companydb/creacion.h"

#include <exception>
#include <utility>

#include "companydb/scripts.h"
#include "platform/fb/attachment.h"
#include "platform/fb/error.h"
#include "platform/fb/script.h"
#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"

namespace vorlat::companydb {
namespace {

// The ERP's databases hold Spanish texts in Latin-1; the scripts are sent
// as UTF-8 and converted by the server.
constexpr const char* kCharsetBase = "ISO8859_1";

fb::ConnectionParams parametros(const Acceso& acceso) {
    return fb::ConnectionParams{acceso.baseDatos, acceso.usuario, acceso.password, "", "UTF8"};
}

// Runs one script in a transaction of its own. Committing once per script
// rather than after every DDL statement keeps creation fast; the scripts
// are ordered so that nothing needs an object created earlier in the same
// script outside what one transaction allows.
void ejecutaScript(fb::Attachment& db, const Script& script, Resultado& resultado) {
    fb::Transaction tr(db, fb::TransactionOptions::update());
    for (const auto& sentencia : fb::splitScript(script.texto)) {
        switch (sentencia.kind) {
            case fb::ScriptStatement::Kind::Skipped:
                continue;
            case fb::ScriptStatement::Kind::Commit:
                tr.commit();
                tr.start();
                continue;
            case fb::ScriptStatement::Kind::Rollback:
                tr.rollback();
                tr.start();
                continue;
            case fb::ScriptStatement::Kind::Sql:
                break;
        }
        try {
            tr.execute(sentencia.text);
            ++resultado.sentencias;
        } catch (const fb::Error& e) {
            // The engine undoes the failed statement alone; the rest of the
            // script still runs so that one run reports every fault.
            resultado.errores.push_back(
                ErrorSentencia{std::string(script.nombre), sentencia.line, e.message()});
        }
    }
    if (tr.active()) tr.commit();
}

template <typename Llenado>
Resultado crea(const Acceso& acceso, const std::vector<Script>& scripts, Llenado&& llenado) {
    const auto inicio = std::chrono::steady_clock::now();
    Resultado resultado;
    resultado.baseDatos = acceso.baseDatos;
    const auto params = parametros(acceso);
    fb::createDatabase(params, fb::CreateOptions{16384, kCharsetBase});
    try {
        fb::Attachment db(params);
        for (const auto& script : scripts) ejecutaScript(db, script, resultado);
        if (resultado.ok()) llenado(db, resultado);
        if (!resultado.ok()) db.dropDatabase();
    } catch (...) {
        // Never leave a half-built database behind.
        try {
            fb::dropDatabase(params);
        } catch (const fb::Error&) {
        }
        throw;
    }
    resultado.duracion = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - inicio);
    return resultado;
}

}  // namespace

Resultado creaDesdeScripts(const Acceso& acceso, const std::vector<Script>& scripts) {
    return crea(acceso, scripts, [](fb::Attachment&, Resultado&) {});
}

std::vector<Script> scriptsEmpresa(const OpcionesEmpresa& opciones) {
    std::vector<Script> scripts;
    for (const auto& script : scriptsEmpresa())
        if (opciones.moduloPuntos ||
            (script.nombre != kScriptModuloPuntos && script.nombre != kScriptDatosPuntos))
            scripts.push_back(script);
    return scripts;
}

Resultado creaEmpresa(const Acceso& acceso, const OpcionesEmpresa& opciones) {
    return creaDesdeScripts(acceso, scriptsEmpresa(opciones));
}

Resultado creaConfig(const Acceso& acceso, const std::vector<std::string>& empresas) {
    return crea(acceso, scriptsConfig(), [&empresas](fb::Attachment& db, Resultado& resultado) {
        fb::Transaction tr(db, fb::TransactionOptions::update());
        fb::Statement alta(tr,
                           "INSERT INTO EMPRESAS (EMPRESA_ID, NOMBRE_CORTO, NOMBRE) "
                           "VALUES (-1, :nombre, :nombre)");
        for (const auto& empresa : empresas) {
            try {
                alta.set("nombre", empresa);
                alta.execute();
                ++resultado.sentencias;
            } catch (const fb::Error& e) {
                resultado.errores.push_back(
                    ErrorSentencia{"EMPRESAS", 0, empresa + ": " + e.message()});
            }
        }
        tr.commit();
    });
}

}  // namespace vorlat::companydb
