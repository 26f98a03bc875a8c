// Log lines, the pane's status, errors reported to the server and the
// diagnostic record of failed queries ("esql.sql").

#include <cstdio>
#include <fstream>

#include "engine/estado_sync.h"
#include "engine/texpsql.h"
#include "platform/fb/error.h"
#include "platform/os/paths.h"
#include "platform/text/base64.h"
#include "platform/text/codepage.h"
#include "platform/text/zlib_stream.h"
#include "session/diagnostico.h"

namespace vorlat::engine {

namespace {

std::string ahora() {
    return session::selloDiagnostico(systemClock().localNow());
}

}  // namespace

std::string mensajeDeError(const std::exception& e) {
    const auto* f = dynamic_cast<const fb::Error*>(&e);
    const std::string m = e.what();
    // The engine's own words for these are lower case ("lock conflict on
    // no wait transaction", "deadlock", "update conflicts ..."): the
    // families' words go in front of every one.
    if (f && f->kind() == fb::ErrorKind::LockConflict) return "Lock conflict: " + m;
    return m;
}

void TexpSQL::Log(const std::string& S) {
    if (fThisLog) fThisLog->Log(S);
}

void TexpSQL::CteMsg(const std::string& S, uint32_t Color) {
    if (fThisLog) fThisLog->Mensaje(S, Color);
}

void TexpSQL::ErrorLog(const std::string& S) {
    Log(S);
    if (eTsp) eTsp->enviaError(S);
    RegistraError(S);
}

void TexpSQL::RegistraError(const std::string& S) {
    if (fSesionEstado <= 0) return;
    // A batch that fails on the same row again and again says it once.
    fTablasConError.insert(fTablaEnCurso);
    fUltimoError = S;
    if (!fErroresRegistrados.emplace(fTablaEnCurso, S).second) return;
    registraErrorTabla(dm_.fbDatabase, fSucursalEstado, fSesionEstado, fTablaEnCurso, S);
}

void TexpSQL::RegistraErrorSiNoHay(const std::string& S) {
    if (!fTablasConError.count(fTablaEnCurso)) RegistraError(S);
}

void TexpSQL::anotaPendientes(const std::string& modulo, int n) {
    if (n <= 0) return;
    for (auto& [m, cuenta] : pendientes_)
        if (m == modulo) {
            cuenta += n;
            return;
        }
    pendientes_.emplace_back(modulo, n);
}

void TexpSQL::DebugQuery(const fb::Statement& Q, const std::string& eMsg) {
    try {
        std::string t = ahora() + "\r\n";
        if (!eMsg.empty()) t += eMsg + "\r\n\r\n";
        const int tag = Q.transaction().tag;
        t += "Query: " + Q.name() + " - " +
             (tag == kTagLectura         ? std::string("Tran VIEW")
              : tag == kTagActualizacion ? std::string("Tran UPDATE")
                                         : "Tran: " + std::to_string(tag)) +
             "\r\n";
        t += Q.sql() + "\r\n";
        for (std::size_t i = 0; i < Q.paramCount(); ++i) {
            const std::string n = std::to_string(i) + ": " + Q.paramName(i);
            try {
                const Value& v = Q.param(i);
                if (isNull(v)) {
                    t += "+ " + n + " = NULL\r\n";
                } else {
                    unsigned tipo = 0;
                    if (Q.prepared()) tipo = Q.paramInfo(i).sqlType;
                    t += "+ " + n + " = [" + session::valorDiagnostico(v, tipo) + "]\r\n";
                }
            } catch (const std::exception&) {
                t += "- " + n + " = [Parametro]\r\n";
            }
        }
        const std::string record = text::base64Encode(text::zlibCompress(text::utf8ToCp1252(t)), 0);
        const auto carpeta = carpeta_.empty() ? os::programDir() : carpeta_;
        std::ofstream out(carpeta / "esql.sql", std::ios::binary | std::ios::app);
        out << record << "\r\n";
    } catch (const std::exception&) {
        // A diagnostic that cannot be written must not hide the query's own error.
    }
}

}  // namespace vorlat::engine
