/*
 * Supplies the tests with real company databases, copied from templates and dropped when the
 * owning object dies. The constructor chooses a unique path, has the plain or the prepared
 * template copied there and only then attaches. The prepared template is itself made from a copy
 * of the plain one, by running the replication preparation on it. That builder and prepara() share
 * one routine, so both use the same replication password and the same way of answering questions.
 * The query helpers each open their own transaction on the object's single attachment.
 */
#include "empresa_prueba.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "companydb/creacion.h"
#include "plantilla.h"
#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"
#include "shell/settings/credenciales.h"
#include "test_env.h"

namespace vorlat::test {

const std::string& passwordReplicacionPrueba() {
    // The replication account is a user of the whole server, shared by every
    // test process: all must give it the same password. It comes from the
    // test credentials file (EXP_SYNC_PASSWORD) or, when the file has none,
    // is derived from the administrator's password; nothing is built in.
    static const std::string password = [] {
        // With the variable unset, or a file whose replication password is empty, control falls
        // through to the derived password.
        const char* archivo = std::getenv("VORLAT_TEST_CREDENTIALS");
        if (archivo) {
            const settings::Credenciales c = settings::leeCredenciales(archivo);
            if (!c.passwordReplicacion.vacio()) return c.passwordReplicacion.valor();
        }
        uint64_t h = 1469598103934665603ull;  // FNV-1a
        for (const char c : firebirdServer().password + "/EXP_SYNC_USER") {
            // The cast stops bytes above 127 from being sign-extended into the upper bits of the
            // hash, which would make the password depend on whether char is signed.
            h ^= static_cast<unsigned char>(c);
            h *= 1099511628211ull;
        }
        char texto[32];
        // Two letters and sixteen zero-padded hexadecimal digits give 18 characters, well within
        // the buffer.
        std::snprintf(texto, sizeof texto, "Vt%016llx", static_cast<unsigned long long>(h));
        return std::string(texto);
    }();
    return password;
}

namespace {

fb::ConnectionParams adminDe(const std::string& ruta) {
    const auto& server = firebirdServer();
    return {ruta, server.user, server.password, "", "UTF8"};
}

setup::ResultadoPreparacion preparaBase(fb::Attachment& db, bool respuestaServidor,
                                        std::vector<std::string>& log) {
    // The log is emptied first, so it describes the latest run only.
    log.clear();
    setup::Interaccion io;
    io.log = [&log](const std::string& l) { log.push_back(l); };
    // The update question always gets "yes"; respuestaServidor decides every other one. Passing
    // false therefore refuses those steps without stopping the update.
    io.confirma = [&](setup::Pregunta p, const std::string&, const std::string&) {
        return p == setup::Pregunta::Actualizar || respuestaServidor;
    };
    // Notices go into the same log with their title in brackets, which keeps their order among the
    // ordinary lines.
    io.avisa = [&log](const std::string& titulo, const std::string& texto, bool) {
        log.push_back("[" + titulo + "] " + texto);
    };
    setup::TPreparacionDB run(db, passwordReplicacionPrueba(), io);
    return run.ejecuta();
}

void construyeEmpresa(const std::filesystem::path& archivo) {
    const auto& server = firebirdServer();
    const companydb::Resultado r = companydb::creaEmpresa(
        {server.connectionPrefix() + archivo.string(), server.user, server.password});
    // Script failures come back as a list, so they are joined into one exception that names
    // script, line and message.
    if (!r.ok()) {
        std::string errores;
        for (const auto& e : r.errores)
            errores += e.script + " line " + std::to_string(e.linea) + ": " + e.mensaje + "\n";
        throw std::runtime_error("the substitute company database failed:\n" + errores);
    }
}

void creaEmpresaEn(const std::filesystem::path& archivo) {
    creaDesdePlantilla("empresa", archivo, construyeEmpresa);
}

void construyePreparada(const std::filesystem::path& archivo) {
    creaEmpresaEn(archivo);
    const std::string ruta = firebirdServer().connectionPrefix() + archivo.string();
    fb::Attachment db(adminDe(ruta));
    std::vector<std::string> log;
    const setup::ResultadoPreparacion r = preparaBase(db, true, log);
    // Both flags are needed: a run that may continue without having updated would leave a template
    // that is not prepared.
    if (!r.continua || !r.actualizado) {
        // Dropped before throwing, so that a half-prepared database is not left behind at the
        // template's path.
        db.dropDatabase();
        std::string texto;
        for (const auto& l : log) texto += l + "\n";
        throw std::runtime_error("preparing the substitute company database failed:\n" + texto);
    }
}

}  // namespace

EmpresaPrueba::EmpresaPrueba(const std::string& nombre, Plantilla plantilla) {
    const std::filesystem::path archivo = uniqueDatabasePath(nombre);
    ruta_ = firebirdServer().connectionPrefix() + archivo.string();
    if (plantilla == Plantilla::Preparada)
        creaDesdePlantilla("preparada", archivo, construyePreparada);
    else
        creaEmpresaEn(archivo);
    // Attaching comes last because admin() reads ruta_ and the file must already exist.
    db_ = std::make_unique<fb::Attachment>(admin());
}

EmpresaPrueba::~EmpresaPrueba() {
    try {
        // Skipped when the attachment is already closed. Exceptions are swallowed here because one
        // leaving a destructor would end the test process.
        if (db_ && db_->connected()) db_->dropDatabase();
    } catch (const std::exception&) {
        // The folder goes away with the test run anyway.
    }
}

fb::ConnectionParams EmpresaPrueba::admin() const {
    return adminDe(ruta_);
}

setup::ResultadoPreparacion EmpresaPrueba::prepara(bool respuestaServidor) {
    return preparaBase(*db_, respuestaServidor, log_);
}

std::string EmpresaPrueba::logCompleto() const {
    std::string s;
    for (const auto& l : log_) s += l + "\n";
    return s;
}

std::string EmpresaPrueba::escalar(const std::string& sql) {
    // Unlike filas(), this never calls commit, so use it for reading and not for procedures whose
    // writes must stay.
    fb::Transaction tr(*db_, fb::TransactionOptions::update());
    fb::Statement q(tr, sql);
    if (!q.fetch()) return {};
    return q.field(0).isNull() ? std::string() : q.field(0).asString();
}

std::vector<std::string> EmpresaPrueba::filas(const std::string& sql) {
    fb::Transaction tr(*db_, fb::TransactionOptions::update());
    fb::Statement q(tr, sql);
    q.setTrimFixedChar(true);
    std::vector<std::string> out;
    while (q.fetch()) {
        std::string fila;
        for (size_t i = 0; i < q.columnCount(); ++i) {
            // The separator precedes each column but the first, so 1, NULL, 3 reads "1||3". A NULL
            // and an empty string look the same.
            if (i) fila += "|";
            if (!q.field(i).isNull()) fila += q.field(i).asString();
        }
        out.push_back(fila);
    }
    // The cursor lives inside the transaction, so it is closed before the commit ends that
    // transaction.
    q.close();
    // Selectable procedures write too (the stock recalculation).
    tr.commit();
    return out;
}

void EmpresaPrueba::ejecuta(const std::string& sql) {
    // Each call is a transaction of its own. If the statement throws, the commit is not reached.
    fb::Transaction tr(*db_, fb::TransactionOptions::update());
    tr.execute(sql);
    tr.commit();
}

}  // namespace vorlat::test
