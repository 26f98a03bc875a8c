/*
 * Walks and edits the settings tree in exp_registro. Registro() goes down the folders by calling
 * LeeRegistro() for each level, passing the id it returns as the next parent, and then handles the
 * value itself. LeeRegistro() prepares the shared transaction and statements on first use and
 * relies on busca() for lookups. Each step commits separately, so folders created before a later
 * failure remain. Exceptions stop at Registro(), which turns them into false and ultimoError_.
 */
#include "shell/settings/registro.h"

#include <exception>

#include "shell/settings/nombre_registro.h"

namespace vorlat::settings {

TRegistro::TRegistro(fb::Attachment& db) : db_(db) {}

// Statements go before their transaction.
TRegistro::~TRegistro() {
    qIns_.reset();
    qUpd_.reset();
    qReg_.reset();
    tr_.reset();
}

// Leaves id and valor untouched when there is no row. Both are copied out before the cursor is
// closed and the transaction committed.
bool TRegistro::busca(const std::string& nombre, int padre, int& id, std::string& valor) {
    qReg_->set("nombre", nombre);
    qReg_->set("padre", padre);
    qReg_->execute();
    const bool found = !qReg_->eof();
    if (found) {
        id = qReg_->field(0).asInt();
        valor = qReg_->field(1).asString();
    }
    qReg_->close();
    tr_->commit();
    return found;
}

int TRegistro::LeeRegistro(const std::string& nombreDado, char tipo, bool leer, int padre,
                           std::string& valor) {
    // Whoever writes or reads a name with an accent stores the same text.
    const std::string nombre = nombreRegistro(nombreDado);
    // qReg_ stands for the whole set: the four members are assigned together, after every
    // constructor has succeeded.
    if (!qReg_) {
        // All or nothing, so a failed attempt is simply repeated next time.
        auto tr = std::make_unique<fb::Transaction>(db_, fb::TransactionOptions::update(), false);
        auto qReg = std::make_unique<fb::Statement>(
            *tr,
            "SELECT registro_id,valor FROM exp_registro WHERE nombre = :nombre and padre_id = "
            ":padre",
            "qReg");
        auto qUpd = std::make_unique<fb::Statement>(
            *tr,
            "UPDATE exp_registro SET tipo = :tipo, valor = :valor WHERE nombre = :nombre and "
            "padre_id = :padre_id",
            "qUpd");
        auto qIns = std::make_unique<fb::Statement>(
            *tr,
            "INSERT INTO exp_registro (nombre, tipo, padre_id, valor) VALUES (:nombre, :tipo, "
            ":padre_id, :valor)",
            "qIns");
        tr_ = std::move(tr);
        qReg_ = std::move(qReg);
        qUpd_ = std::move(qUpd);
        qIns_ = std::move(qIns);
    }
    try {
        int id = 0;
        std::string guardado;
        const bool existe = busca(nombre, padre, id, guardado);
        // Reached for every write, and for a read of an entry that is missing. In the second case
        // the text in valor is what a new value gets.
        if (!leer || !existe) {
            const std::string t(1, tipo);
            qUpd_->set("tipo", t);
            qUpd_->set("valor", valor);
            qUpd_->set("nombre", nombre);
            qUpd_->set("padre_id", padre);
            qUpd_->execute();
            // The update goes first and its row count decides: no row changed means the entry must
            // be inserted.
            const bool cambio = qUpd_->rowsAffected() > 0;
            tr_->commit();
            if (!cambio) {
                qIns_->set("nombre", nombre);
                qIns_->set("tipo", t);
                qIns_->set("padre_id", padre);
                if (tipo == 'V')
                    qIns_->set("valor", valor);
                else
                    qIns_->setNull("valor");
                qIns_->execute();
                tr_->commit();
            }
            // The insert returns no id, so the entry is looked up again to get it, after an update
            // as well.
            if (!busca(nombre, padre, id, guardado))
                throw fb::Error("No se encontró la entrada \"" + nombre +
                                "\" del registro después de guardarla");
        } else if (tipo == 'V') {
            valor = guardado;
        }
        return id;
    } catch (...) {
        try {
            // Ends the transaction the failed statement left open, so that the next call does not
            // continue in it.
            if (tr_->active()) tr_->rollback();
        } catch (const std::exception&) {
            // The first error is the one worth reporting.
        }
        throw;
    }
}

bool TRegistro::Registro(const std::string& usuario, const std::string& sistema,
                         const std::string& ventana, const std::string& nombre, std::string& valor,
                         bool leer) {
    ultimoError_.clear();
    // A missing setting is created with the text in valor, so without this a read would store
    // whatever the caller had left there.
    if (leer) valor.clear();
    try {
        int padre = 0;
        std::string carpeta;
        // The user folder is the innermost level, although it is the first parameter. With all
        // three empty, the value sits under parent 0.
        for (const std::string* nivel : {&sistema, &ventana, &usuario}) {
            if (nivel->empty()) continue;
            carpeta.clear();
            // Folders are always passed as a read, even when a value is being written, so an
            // existing folder is found and not updated.
            padre = LeeRegistro(*nivel, 'F', true, padre, carpeta);
        }
        LeeRegistro(nombre, 'V', leer, padre, valor);
        return true;
    } catch (const std::exception& e) {
        ultimoError_ = e.what();
    } catch (...) {
        ultimoError_ = "Error desconocido";
    }
    // This also applies to a failed write: the caller's text is gone afterwards. escribe() takes
    // its value by copy, so its callers keep theirs.
    valor.clear();
    return false;
}

std::string TRegistro::lee(const std::string& sistema, const std::string& ventana,
                           const std::string& nombre) {
    std::string valor;
    // The result is not passed on: an empty setting, one just created and a failure all give "",
    // and only ultimoError() tells the failure apart.
    Registro("", sistema, ventana, nombre, valor, true);
    return valor;
}

bool TRegistro::escribe(const std::string& sistema, const std::string& ventana,
                        const std::string& nombre, std::string valor) {
    return Registro("", sistema, ventana, nombre, valor, false);
}

}  // namespace vorlat::settings
