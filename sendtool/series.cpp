/*
 * Moves folios from one letter series to another. Both verificaSerie and cambiaSerie read the
 * folios by prefix and hand them to recorre, which applies renumera to each; they differ in the
 * callback, which does nothing in one and updates the row in the other, so check and change follow
 * the same rule. The outcome travels in ResultadoSerie, whose state picks the text of aviso().
 * cambiaSerie does not consult TVerificacion, so asking permite() first is left to the caller.
 */
#include "sendtool/series.h"

#include <utility>
#include <vector>

#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"

namespace vorlat::sendtool {
namespace {

std::string sinBlancosFinales(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return std::string(s);
}

struct Folio {
    std::string folio;
    int64_t id = 0;
};

std::vector<Folio> leeFolios(fb::Transaction& tr, const Documentos& d, std::string_view serie) {
    const bool pv = d.sistema == Documentos::Sistema::PuntoVenta;
    // The prefix search is wider than the series: "A" also brings "AB0000012", which renumera
    // later rejects because no digit follows the "A".
    fb::Statement q(tr, pv ? "select folio, docto_pv_id\n"
                             "from doctos_pv\n"
                             "where tipo_docto=:tipo\n"
                             "  and folio starting with :serie"
                           : "select folio, docto_in_id\n"
                             "from doctos_in\n"
                             "where concepto_in_id=:con\n"
                             "  and folio starting with :serie");
    q.setTrimFixedChar(true);
    if (pv)
        q.set("tipo", std::string(1, d.tipoPV));
    else
        q.set("con", int64_t{d.conceptoIN});
    q.set("serie", std::string(serie));
    std::vector<Folio> out;
    while (q.fetch()) out.push_back({q.field(0).asString(), q.field(1).asInt64()});
    q.close();
    return out;
}

std::string textoIncompatible(const ResultadoSerie& r) {
    return "La serie nueva no es compatible porque excede la longitud máxima(9)\r\n\r\n"
           "Con el folio: " +
           r.folioMalo + " resultaría: " + r.folioNuevo + " (de longitud " +
           std::to_string(r.folioNuevo.size()) +
           ")\r\n\r\nEspecifique una serie de la misma longitud o más pequeña";
}

// Walks the folios: counts the qualifying ones with their range; stops at
// the first incompatible one. Calls `cambia` for each compatible folio.
template <typename F>
ResultadoSerie recorre(const std::vector<Folio>& folios, std::string_view anterior,
                       std::string_view nueva, F&& cambia) {
    ResultadoSerie r;
    // Start value above every qualifying folio: with a valid series those have a digit by the
    // fourth character at the latest, which sorts before "Z". `final` starts empty, below them
    // all.
    r.inicial = "ZZZZZZZZZ";
    for (const Folio& f : folios) {
        const Renumerado n = renumera(f.folio, anterior, nueva);
        if (!n.califica) continue;
        // Folios before this one have already been passed to `cambia`, so a caller that writes
        // must roll back. The count and range are left partial.
        if (!n.compatible) {
            r.estado = ResultadoSerie::Estado::Incompatible;
            r.folioMalo = f.folio;
            r.folioNuevo = n.nuevo;
            return r;
        }
        cambia(f, n.nuevo);
        ++r.cuenta;
        if (f.folio < r.inicial) r.inicial = f.folio;
        if (f.folio > r.final) r.final = f.folio;
    }
    if (r.cuenta == 0) {
        r.inicial.clear();
        r.estado = ResultadoSerie::Estado::SinDocumentos;
    } else {
        r.estado = ResultadoSerie::Estado::Compatible;
    }
    return r;
}

std::string claveDe(const Documentos& d, std::string_view anterior, std::string_view nueva) {
    // The bars keep the two series apart: "A" to "BC" gives "PV:V|A|BC", while "AB" to "C" gives
    // "PV:V|AB|C".
    return (d.sistema == Documentos::Sistema::PuntoVenta ? "PV:" + std::string(1, d.tipoPV)
                                                         : "IN:" + std::to_string(d.conceptoIN)) +
           "|" + std::string(anterior) + "|" + std::string(nueva);
}

}  // namespace

bool serieValida(std::string_view serie) {
    if (serie.empty() || serie.size() > 3) return false;
    for (const char c : serie)
        if (c < 'A' || c > 'Z') return false;
    return true;
}

Renumerado renumera(std::string_view folio_, std::string_view anterior, std::string_view nueva) {
    Renumerado r;
    // Trailing blanks would count towards the length and follow the number into the new folio.
    const std::string folio = sinBlancosFinales(folio_);
    if (!std::string_view(folio).starts_with(anterior)) return r;
    std::string_view resto = std::string_view(folio).substr(anterior.size());
    if (resto.size() > kLargoFolio) resto = resto.substr(0, kLargoFolio);
    // Only the first character is tested; later ones are carried over as they are.
    if (resto.empty() || resto[0] < '0' || resto[0] > '9') return r;
    r.califica = true;
    while (!resto.empty() && resto[0] == '0') resto.remove_prefix(1);
    // "A00000123" from "A" to "AB": "123" is left, usado is 5, four zeros are added and the result
    // is "AB0000123". "A12345678" to "ABC" gives 11 characters, so it does not fit.
    const size_t usado = nueva.size() + resto.size();
    // The comparison is needed because the subtraction is unsigned and would wrap to a huge count
    // of zeros.
    r.nuevo = std::string(nueva) + std::string(usado < kLargoFolio ? kLargoFolio - usado : 0, '0') +
              std::string(resto);
    r.compatible = r.nuevo.size() <= kLargoFolio;
    return r;
}

Aviso ResultadoSerie::aviso() const {
    switch (estado) {
        case Estado::Compatible:
            return {"Aviso del sistema",
                    "Las series son compatibles, \r\n\r\nDocumentos con la serie " + serieAnterior +
                        ": " + std::to_string(cuenta) + "\r\nInicial: " + inicial +
                        "\r\n  Final: " + final,
                    false};
        case Estado::Incompatible:
            return {"Serie incompatible", textoIncompatible(*this), true};
        case Estado::Deshecha:
            return {"Serie incompatible", textoIncompatible(*this) + "\r\n\r\nSe deshizo el cambio",
                    true};
        case Estado::SinDocumentos:
            return {"Aviso del sistema", "No hay documentos con la serie indicada", false};
        case Estado::Cambiada:
            return {"Aviso del sistema", "Documentos modificados: " + std::to_string(cuenta),
                    false};
        case Estado::Invalida:
            return {"Aviso del sistema",
                    "Indique la serie anterior y la serie nueva (de 1 a 3 letras)", false};
    }
    return {};
}

ResultadoSerie verificaSerie(fb::Attachment& db, const Documentos& docs, std::string_view anterior,
                             std::string_view nueva) {
    // Refused before any database work; an empty old series would be a prefix of every folio.
    if (!serieValida(anterior) || !serieValida(nueva)) {
        ResultadoSerie r;
        r.estado = ResultadoSerie::Estado::Invalida;
        return r;
    }
    fb::Transaction tr(db, fb::TransactionOptions::update());
    const std::vector<Folio> folios = leeFolios(tr, docs, anterior);
    // The folios are in memory by now, so the transaction ends before the walk.
    tr.commit();
    ResultadoSerie r = recorre(folios, anterior, nueva, [](const Folio&, const std::string&) {});
    r.serieAnterior = std::string(anterior);
    return r;
}

ResultadoSerie cambiaSerie(fb::Attachment& db, const Documentos& docs, std::string_view anterior,
                           std::string_view nueva) {
    if (!serieValida(anterior) || !serieValida(nueva)) {
        ResultadoSerie r;
        r.estado = ResultadoSerie::Estado::Invalida;
        return r;
    }
    const bool pv = docs.sistema == Documentos::Sistema::PuntoVenta;
    fb::Transaction tr(db, fb::TransactionOptions::update());
    // All folios are read before the first update, so the walk never sees
    // a folio it has just rewritten.
    const std::vector<Folio> folios = leeFolios(tr, docs, anterior);
    fb::Statement upd(tr, pv ? "update doctos_pv\n"
                               "set folio=:folio\n"
                               "where docto_pv_id=:id"
                             : "update doctos_in\n"
                               "set folio=:folio\n"
                               "where docto_in_id=:id");
    // Updates run during the walk, before it is known whether a later folio fails; the state
    // decides below whether they are kept.
    ResultadoSerie r = recorre(folios, anterior, nueva, [&](const Folio& f, const std::string& n) {
        upd.set("folio", n);
        upd.set("id", f.id);
        upd.execute();
    });
    r.serieAnterior = std::string(anterior);
    if (r.estado == ResultadoSerie::Estado::Incompatible) {
        tr.rollback();
        // Changes the state so that aviso() also says the change was undone.
        r.estado = ResultadoSerie::Estado::Deshecha;
        return r;
    }
    if (r.estado == ResultadoSerie::Estado::Compatible) {
        tr.commit();
        // Set only after the commit has gone through, since ok() and aviso() report the change as
        // done.
        r.estado = ResultadoSerie::Estado::Cambiada;
    } else {
        tr.rollback();
    }
    return r;
}

std::vector<Concepto> leeConceptos(fb::Attachment& db) {
    fb::Transaction tr(db, fb::TransactionOptions::update());
    // The order goes by column position: 3 is naturaleza and 2 is nombre, so rearranging the
    // select list would change it.
    fb::Statement q(tr,
                    "SELECT concepto_in_id, nombre, naturaleza\n"
                    "FROM conceptos_in\n"
                    "ORDER BY 3,2");
    q.setTrimFixedChar(true);
    std::vector<Concepto> out;
    while (q.fetch())
        out.push_back({q.field(0).asInt(), q.field(2).asString() + ": " + q.field(1).asString()});
    q.close();
    tr.commit();
    return out;
}

void TVerificacion::verificada(const Documentos& docs, std::string_view anterior,
                               std::string_view nueva) {
    // Replaces any earlier key and looks at no result, so calling this only after a check that
    // passed is up to the caller.
    clave_ = claveDe(docs, anterior, nueva);
}

bool TVerificacion::permite(const Documentos& docs, std::string_view anterior,
                            std::string_view nueva) const {
    return clave_ && *clave_ == claveDe(docs, anterior, nueva);
}

}  // namespace vorlat::sendtool
