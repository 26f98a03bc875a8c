/*
 * Runs listing and log statements against the database and converts between result columns and
 * FilaDatos. Rows read by leeListado go to the grid; chosen rows come back to marcaParaEnvio,
 * which inserts log rows, or to quitaDeCola, which takes them out by id. Which of the two fits
 * depends on the listing the rows came from, since FilaDatos::id holds a document id in one case
 * and a log-row id in the other.
 */
#include "sendtool/marcado.h"

#include <stdexcept>

#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"
#include "sendtool/tipos.h"

namespace vorlat::sendtool {
namespace {

void vincula(fb::Statement& q, const Consulta& c) {
    for (const auto& [nombre, valor] : c.parametros) q.set(nombre, valor);
}

}  // namespace

std::vector<FilaDatos> leeListado(fb::Attachment& db, const Consulta& consulta) {
    fb::Transaction tr(db, fb::TransactionOptions::update());
    fb::Statement q(tr, consulta.sql);
    q.setTrimFixedChar(true);
    vincula(q, consulta);
    q.prepare();
    // ID_SIS is looked up by name because only some listings have it. The other columns are read
    // by position, so a listing must select them in the order used below.
    const std::optional<size_t> colSis = q.findColumn("ID_SIS");
    std::vector<FilaDatos> out;
    while (q.fetch()) {
        FilaDatos f;
        f.tablaId = q.field(0).asInt();
        f.id = q.field(1).asInt64();
        f.tipoDocto = q.field(2).asString();
        // The label depends on table and code together, so both must be filled in first.
        f.tipo = etiquetaTipo(f.tablaId, f.tipoDocto);
        f.folio = q.field(3).asString();
        if (!q.field(4).isNull()) f.fecha = q.field(4).asDate();
        f.estatus = q.field(5).asString();
        if (colSis && !q.field(*colSis).isNull()) f.idSis = q.field(*colSis).asInt64();
        out.push_back(std::move(f));
    }
    q.close();
    tr.commit();
    return out;
}

int marcaParaEnvio(fb::Attachment& db, const std::vector<FilaDatos>& filas, char codigo) {
    // Checked before the transaction opens, so a wrong code throws with nothing written.
    if (codigo != 'U' && codigo != 'X') throw std::invalid_argument("Código de cambio no válido");
    fb::Transaction tr(db, fb::TransactionOptions::update());
    fb::Statement ins(tr, kInsertaLog);
    int escritas = 0;
    auto escribe = [&](int tabla, int64_t id, const std::string* tipo, const std::string* folio) {
        ins.set("t", int64_t{tabla});
        ins.set("i", id);
        ins.set("d", std::string(1, codigo));
        // Null pointers become empty values. All five parameters are set again for each row
        // because the statement is reused.
        ins.set("tp", tipo ? Value(*tipo) : Value{});
        ins.set("f", folio ? Value(*folio) : Value{});
        ins.execute();
        ++escritas;
    };
    for (const FilaDatos& f : filas) {
        const bool pv = f.tablaId == tabla::kPuntoVenta;
        escribe(f.tablaId, f.id, pv ? &f.tipoDocto : nullptr, pv ? &f.folio : nullptr);
        // The companion counts too: two rows, one of them with a receivable, return 3.
        if (f.llevaCompanero()) escribe(tabla::kCuentasCobrar, *f.idSis, nullptr, nullptr);
    }
    tr.commit();
    return escritas;
}

int quitaDeCola(fb::Attachment& db, const std::vector<FilaDatos>& filas, bool servidor) {
    fb::Transaction tr(db, fb::TransactionOptions::update());
    fb::Statement del(tr, servidor ? kBorraLog : kQuitaLog);
    int borradas = 0;
    for (const FilaDatos& f : filas) {
        del.set("id", f.id);
        del.execute();
        // A row already out of the queue affects nothing, so the total can be less than
        // filas.size().
        borradas += static_cast<int>(del.rowsAffected());
    }
    tr.commit();
    return borradas;
}

int ejecuta(fb::Attachment& db, const Consulta& consulta) {
    fb::Transaction tr(db, fb::TransactionOptions::update());
    fb::Statement q(tr, consulta.sql);
    vincula(q, consulta);
    q.execute();
    const int n = static_cast<int>(q.rowsAffected());
    tr.commit();
    return n;
}

std::vector<Almacen> leeAlmacenes(fb::Attachment& db) {
    fb::Transaction tr(db, fb::TransactionOptions::update());
    fb::Statement q(tr, "select almacen_id, nombre from almacenes order by nombre");
    std::vector<Almacen> out;
    while (q.fetch()) out.push_back({q.field(0).asInt(), q.field(1).asString()});
    q.close();
    tr.commit();
    return out;
}

}  // namespace vorlat::sendtool
