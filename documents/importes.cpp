/*
 * Writes the amount rows of one document, each joined to its charge, with money held as whole
 * cents. aplicaImportes resolves both sides of a row through the callbacks in the rules, then
 * writes it inside a save point; an exceeded balance undoes that row alone, which is then split,
 * skipped or made to fail the document. Asking for a lacking document commits first and can move
 * the table, so the row is bookmarked before and found again after. The totals count what was
 * applied, not what was received.
 */
#include "documents/importes.h"

#include "platform/fb/error.h"
#include "session/agreed.h"
#include "shell/helpers/helpers.h"

namespace vorlat::documentos {

namespace {

// Kept in the engine object rather than in one call, so nested documents go on with the same count
// and no two save points of a session share a number.
struct SavePointsImportes : engine::ExtensionMotor {
    int n = 0;
};

int siguienteSavePoint(TexpSQL& eng) {
    auto& e = eng.extension("savepoints-importes");
    if (!e) e = std::make_unique<SavePointsImportes>();
    return ++static_cast<SavePointsImportes&>(*e).n;
}

std::string texto(memtable::MemTable& t, const std::string& campo) {
    const int i = t.fieldIndex(campo);
    if (i < 0 || t.eof() || t.field(i).isNull()) return {};
    return t.field(i).asString();
}

// Gives one entry per column, blanks included, so position 0 stays the concept even when it is
// empty.
std::vector<std::string> llaveDe(memtable::MemTable& t, const std::vector<std::string>& cols) {
    std::vector<std::string> v;
    for (const auto& c : cols) v.push_back(texto(t, c));
    return v;
}

}  // namespace

int64_t centavosDe(memtable::MemTable& t, const std::string& campo) {
    const int i = t.fieldIndex(campo);
    if (i < 0 || t.eof() || t.field(i).isNull()) return 0;
    // 12.5 becomes 12.50, whose unscaled value is 1250.
    return t.field(i).asDecimal().rescaled(2).unscaled();
}

int64_t netoImporte(memtable::MemTable& t) {
    // A column the table lacks counts as 0. With 100.00 + 16.00 - 10.67 - 10.00 and no discount
    // the result is 9533.
    return centavosDe(t, "IMPORTE") + centavosDe(t, "IMPUESTO") - centavosDe(t, "IVA_RETENIDO") -
           centavosDe(t, "ISR_RETENIDO") - centavosDe(t, "DSCTO_PPAG");
}

bool aplicaImportes(TexpSQL& eng, TFamiliaDoc& familia, FilaDocto& f, const ReglasImportes& r) {
    auto* m = TFamiliaDoc::tabla(eng, r.etiqueta);
    if (!m || !m->isOpen()) {
        eng.Log("  <> Sin detalle de importes.");
        return true;
    }
    engine::TDocumentos& d = engine::TDocumentos::de(eng);
    int64_t cargos = 0, creditos = 0;
    int filas = 0;
    // anotaId changes only ID, so this order holds while the rows are edited.
    m->setIndexFieldNames("TIPO_IMPTE");
    m->first();
    const int colID = m->fieldIndex("ID");
    const auto anotaId = [&](int64_t id) {
        if (colID < 0) return;
        m->edit();
        m->setValue(colID, Value(id));
        m->post();
    };
    const auto solicita = [&](const std::string& columnaOrigen, const std::string& desc) {
        // What this document wrote so far is committed: a failure from here
        // on must take it out again.
        f.comprometio = true;
        eng.TCommit();
        return familia.solicitaDocto(eng, f, texto(*m, columnaOrigen),
                                     r.solicitud ? r.solicitud(desc) : "[" + desc + "]");
    };
    bool ok = true;
    for (; !m->eof() && ok && eng.fConectado; m->next()) {
        ++filas;
        const auto marca = m->bookmark();
        int propio = f.ID, cargo = f.ID;
        const auto ld = llaveDe(*m, r.llaveDocto);
        const auto lc = llaveDe(*m, r.llaveCargo);
        // The document's side is looked at first: when its key is filled, the charge stays f.ID
        // and the charge key is not read.
        if (!ld.empty() && !ld[0].empty()) {
            // Another document's amount applied to this one.
            propio = r.busca(eng, f, ld);
            if (propio < 1) {
                ok = solicita(r.columnaDocto, r.describe(ld));
                m->gotoBookmark(marca);
                continue;  // the requested document brings its own amount
            }
        } else if (!lc.empty() && !lc[0].empty()) {
            cargo = r.busca(eng, f, lc);
            if (cargo < 1) {
                const auto n = d.fila(r.sqlNaturaleza, {{"nombre", Value(lc[0])}});
                const std::string nat = n ? session::textoValor((*n)[0]) : std::string();
                if (nat.empty()) {
                    eng.Log("  El concepto [" + lc[0] +
                            "] no existe o no tiene una naturaleza definida.");
                    ok = false;
                    break;
                }
                if (nat == "C") {
                    ok = solicita(r.columnaCargo, r.describe(lc));
                    m->gotoBookmark(marca);
                    if (!ok) break;
                    // A request that went well does not prove the charge is here, so it is
                    // searched again and tested below.
                    cargo = r.busca(eng, f, lc);
                }
                if (cargo < 1) {
                    eng.Log("  Falta el documento [" + r.describe(lc) + "] para aplicar importes.");
                    ok = false;
                    break;
                }
            }
        }
        const bool esCargo = texto(*m, "TIPO_IMPTE") == "C";
        const int64_t neto = netoImporte(*m);
        // Each amount alone: a refused one is undone without the rest.
        const std::string sp = r.prefijoSavePoint + std::to_string(siguienteSavePoint(eng));
        eng.TStart();  // a nested request may have committed
        eng.TSavePoint(sp);
        try {
            const int64_t id = r.escribe(eng, *m, propio, cargo);
            eng.TReleaseSavePoint(sp);
            anotaId(id);
            if (r.escrito) r.escrito(eng, propio, cargo);
            (esCargo ? cargos : creditos) += neto;
        } catch (const fb::Error& e) {
            // Rolling back to a save point leaves it defined, so it is released as well.
            eng.TRollBackSavePoint(sp);
            eng.TReleaseSavePoint(sp);
            if (!fb::isUserException(e, "EX_SALDO_CARGO_EXCEDIDO")) throw;
            if (r.reparte && !esCargo && propio == f.ID && cargo != f.ID) {
                // Credits taken at several branches on the same charge.
                int64_t aplicado = 0;
                // The share applied can be less than the net: with 50000 cents offered and 30000
                // taken, creditos grows by 30000.
                const int64_t id = r.reparte(eng, f, *m, cargo, neto, aplicado);
                if (id < 0) {
                    ok = false;
                    continue;
                }
                if (id > 0) {
                    anotaId(id);
                    if (r.escrito) r.escrito(eng, propio, cargo);
                }
                creditos += aplicado;
                continue;
            }
            const std::string reporte = r.reporteExcedido(eng, f, *m, cargo, neto);
            // With the option on, ok stays true and the walk goes on, but the row adds nothing to
            // the totals.
            if (eng.opciones().activa(r.opcionOmite)) {
                eng.ErrorLog(reporte + "\r\n" + r.seIgnora);
            } else {
                eng.ErrorLog(reporte);
                ok = false;
            }
        }
    }
    m->setIndexFieldNames("");
    if (!ok) return false;
    if (cargos != 0) eng.Log("    + Cargos: " + textoImporte(Decimal(cargos, 2)));
    if (creditos != 0) eng.Log("  - Créditos: " + textoImporte(Decimal(creditos, 2)));
    // filas also counts rows left to a requested document, so it can exceed the amounts written
    // here.
    if (cargos == 0 && creditos == 0) eng.Log("  Registros importes: " + std::to_string(filas));
    // A lost connection ends the loop with ok still true, so it is tested once more.
    return eng.fConectado;
}

}  // namespace vorlat::documentos
