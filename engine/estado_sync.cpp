/*
 * Writes the run and error rows of EXP_SYNC_ERRORES. Each public writer puts its statement in a
 * lambda and hands it to aparte, which opens a transaction around it and commits or rolls back.
 * abreCorrida returns the row number that cierraCorrida needs later to find the row. Message texts
 * pass through unaLinea, which flattens them and cuts them to length with primerosCaracteres.
 */
#include "engine/estado_sync.h"

#include <algorithm>

#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"

namespace vorlat::engine {

namespace {

// Runs `escribe` in a transaction of its own; any failure is dropped
// (see the header).
template <typename F>
void aparte(fb::Attachment& db, F&& escribe) {
    try {
        if (!db.connected()) return;
        fb::Transaction tr(db, fb::TransactionOptions::update());
        tr.ensureStarted();
        // The inner handler undoes the work and passes the error on; the outer one drops it, so a
        // failed start and a failed write look the same to the caller.
        try {
            escribe(tr);
            tr.commit();
        } catch (...) {
            if (tr.active()) tr.rollback();
            throw;
        }
    } catch (const std::exception&) {
    }
}

// Line breaks and indentation of log texts do not belong in one column.
std::string unaLinea(const std::string& texto) {
    std::string r;
    bool blanco = false;
    for (char c : texto) {
        if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
            // A run of blanks is only remembered here and written as one space before the next
            // visible character, so "  a\r\n  b " becomes "a b".
            blanco = !r.empty();
            continue;
        }
        if (blanco) r += ' ';
        blanco = false;
        r += c;
    }
    return primerosCaracteres(r, kLargoMensaje);
}

}  // namespace

std::string primerosCaracteres(const std::string& texto, std::size_t n) {
    std::size_t cuenta = 0;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted, so a cut never
        // splits one: "año" with n=2 is cut at byte 3 and gives "añ".
        if ((static_cast<unsigned char>(texto[i]) & 0xC0) == 0x80) continue;
        if (cuenta++ == n) return texto.substr(0, i);
    }
    return texto;
}

int64_t abreCorrida(fb::Attachment& db, const std::string& tipo, int sucursal) {
    int64_t numero = 0;
    aparte(db, [&](fb::Transaction& tr) {
        fb::Statement q(tr,
                        "insert into exp_sync_errores (fecha, sucursal_id, tipo) values "
                        "(current_timestamp, :suc, :tipo) returning consecutivo");
        q.set("suc", sucursal);
        q.set("tipo", tipo);
        q.execute();
        // If the insert throws, numero is still 0 and cierraCorrida later ignores the run.
        if (!q.eof()) numero = q.field(0).asInt64();
    });
    return numero;
}

void cierraCorrida(fb::Attachment& db, int64_t corrida, ResultadoCorrida resultado,
                   const std::string& mensaje, int sucursal) {
    if (corrida <= 0) return;
    aparte(db, [&](fb::Transaction& tr) {
        fb::Statement q(tr,
                        "update exp_sync_errores set fin = current_timestamp, resultado = :r, "
                        "mensaje = :m, sucursal_id = coalesce(:suc, sucursal_id) "
                        "where consecutivo = :n");
        q.set("r", static_cast<int>(resultado));
        q.set("m", unaLinea(mensaje));
        // A null lets the coalesce keep the branch written when the run was opened.
        q.set("suc", sucursal > 0 ? Value(int64_t{sucursal}) : Value());
        q.set("n", corrida);
        q.execute();
    });
}

void registraErrorTabla(fb::Attachment& db, int sucursal, int64_t sesion, int tabla,
                        const std::string& mensaje) {
    aparte(db, [&](fb::Transaction& tr) {
        fb::Statement q(tr,
                        "insert into exp_sync_errores (fecha, sucursal_id, tipo, mensaje, "
                        "tabla_id, sesion) values (current_timestamp, :suc, :tipo, :m, :t, :s)");
        q.set("suc", sucursal);
        q.set("tipo", std::string(kTipoErrorTabla));
        q.set("m", unaLinea(mensaje));
        // Zero is stored as null: the error belongs to no single table.
        q.set("t", tabla > 0 ? Value(int64_t{tabla}) : Value());
        q.set("s", sesion > 0 ? Value(int64_t{sesion}) : Value());
        q.execute();
    });
}

}  // namespace vorlat::engine
