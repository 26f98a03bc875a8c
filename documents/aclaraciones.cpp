/*
 * Exchanges two kinds of notes through one set of functions, each steered by a constant that names
 * the tables and columns of its kind. Registration gives the engine a send and a receive callback
 * per kind. Sending builds the change query for a branch and hands it to the transport. Receiving
 * reads those rows by position, finds the local master record by origin and folio, inserts the
 * note unless it is already there, and confirms the last row committed. Query and receiver depend
 * on each other: the column positions must agree, and the rows must come in ascending order.
 */
#include "documents/aclaraciones.h"

#include <string>
#include <vector>

#include "documents/traspasos.h"
#include "engine/doctos/doctos.h"
#include "engine/familias.h"
#include "session/consulta_fb.h"
#include "session/recordset.h"
#include "session/transport.h"
#include "shell/helpers/familias.h"

namespace vorlat::documentos {

namespace {

using engine::TDocumentos;

// What differs between the two kinds of notes. Table and column names
// are this code's own, never wire text.
struct Clase {
    const char* familia;     // the row in the table of families
    const char* registro;    // the master record
    const char* idRegistro;  // its id column
    const char* notas;       // the notes' table
    const char* idNota;      // the notes' id column
    const char* recibiendo;  // status line while receiving
    const char* modulo;      // "Recibiendo: " + this, on the status line
};

// The callbacks made in registra keep references to these two constants, so they must live as long
// as the program.
const Clase kTraspasos{
    "ACLARACIONES",        "exp_traspasos",           "exp_trasp_id", "exp_traspasos_aclaracion",
    "exp_trasp_aclara_id", "Recibiendo Aclaraciones", "Aclaraciones"};
const Clase kRequerimientos{"EXP_REQ_ACLARACION",
                            "exp_requerimientos",
                            "exp_req_id",
                            "exp_req_aclaracion",
                            "exp_req_aclara_id",
                            "Recibiendo Aclaraciones de requerimientos",
                            "Aclaraciones de requerimientos"};

// Columns of a note's row, by position.
enum Col {
    // These positions must match the select list in consulta. Moving a column there without
    // changing its number here would store values in the wrong fields.
    kOrden = 0,
    kOrigen = 1,
    kFolio = 2,
    kUAlta = 3,
    kFAlta = 4,
    kNota = 5,
    kEstatus = 6,
    kSucursal = 7
};

// A row with fewer columns than expected yields an empty Value instead of a read past its end.
Value valor(memtable::MemTable& t, int i) {
    if (i >= static_cast<int>(t.fieldCount())) return Value{};
    return t.value(i);
}

// A missing column and a null both become an empty string.
std::string texto(memtable::MemTable& t, int i) {
    if (i >= static_cast<int>(t.fieldCount()) || t.field(i).isNull()) return {};
    return t.field(i).asString();
}

// Reads the change log joined to the note and its master, so a log entry whose note or master no
// longer exists yields no row. The text from condicionMarca continues the WHERE clause. Ordering
// by the first column, the log's order number, is essential: recibe confirms just the last number
// it reached, which stands for all the rows before it.
std::string consulta(engine::TexpSQL& eng, int iSucursal, const Clase& c) {
    const int tabla = familias::idDe(c.familia);
    const std::string r = c.registro, n = c.notas;
    return std::string(
               "select xx.vorlat_orden, t.origen, t.folio, a.u_alta, a.f_alta, a.nota, "
               "a.estatus, a.sucursal_id, xx.exp_origen\r\n") +
           "from exp_sync_id xx\r\n" + "  join " + n + " a on a." + c.idNota + " = xx.id\r\n" +
           "  join " + r + " t on t." + c.idRegistro + " = a." + c.idRegistro + "\r\n" +
           "where xx.tabla_id = " + std::to_string(tabla) + "\r\n" +
           condicionMarca(eng, iSucursal, tabla) + "order by 1";
}

void envia(engine::TexpSQL& eng, int iSucursal, const Clase& c) {
    const int tabla = familias::idDe(c.familia);
    // The result of the lookup is used without a check, so c.familia must name a row in the table
    // of families.
    const std::string modulo(familias::familia(tabla)->modulo);
    eng.Log("Enviando: " + modulo);
    eng.CteMsg("Enviando " + modulo, engine::kColorTextoVentana);
    eng.TStart();
    engine::TQuery& q = *eng.qDet[8];
    // Replaces whatever SQL this shared detail query held before.
    q.SQL(consulta(eng, iSucursal, c));
    session::TTransport* t = eng.transporte();
    if (!t) throw std::runtime_error("sin conexión con el servidor");
    session::enviaConsulta(*t, q.q());
}

// Applies the batch row by row and stops at the first failure or when the connection drops. What
// was committed before that stays, and is still confirmed if the connection holds.
bool recibe(engine::TexpSQL& eng, memtable::MemTable& datos, int iSucursal, const Clase& c) {
    const int tabla = familias::idDe(c.familia);
    eng.CteMsg(c.recibiendo, engine::kColorTextoVentana);
    TDocumentos& d = TDocumentos::de(eng);
    const std::string busca = std::string("select ") + c.idRegistro + " from " + c.registro +
                              " where origen = :origen and folio = :folio";
    // "Is not distinct from" treats two nulls as equal, so a note without a date or user is still
    // recognized when it comes again; a plain "=" would insert it twice. The note's text and
    // status take no part in the match.
    const std::string existe = std::string("select count(*) from ") + c.notas + " where " +
                               c.idRegistro +
                               " = :id and f_alta is not distinct from :f_alta and u_alta is not "
                               "distinct from :u_alta and sucursal_id is not distinct from :suc";
    // Here :id is the local id of the master record found by busca, not the id of the note.
    const std::string inserta = std::string("INSERT INTO ") + c.notas + "\r\n(" + c.idRegistro +
                                ", u_alta, f_alta, nota, estatus, sucursal_id)\r\n" +
                                "values (:id, :u_alta, :f_alta, :nota, :estatus, :suc)";
    // Stays at -1 until a row is committed, in which case no confirmation is sent.
    int64_t ultimo = -1;
    int hechas = 0;
    for (datos.first(); !datos.eof() && eng.fConectado; datos.next(), ++hechas) {
        const std::string folio = texto(datos, kFolio);
        eng.Log("  Folio: " + folio);
        eng.CteMsg(std::string("Recibiendo: ") + c.modulo + "\r" + folio,
                   engine::kColorTextoVentana);
        try {
            eng.TStart();
            const int id =
                d.idDe(busca, {{"origen", valor(datos, kOrigen)}, {"folio", Value(folio)}});
            // Without a local master the insert is skipped, but the row still commits and moves
            // ultimo forward, so it is confirmed like the others.
            if (id > 0) {
                const engine::TDocumentos::Parametros p = {{"id", Value(int64_t{id})},
                                                           {"f_alta", valor(datos, kFAlta)},
                                                           {"u_alta", valor(datos, kUAlta)},
                                                           {"suc", valor(datos, kSucursal)}};
                const auto n = d.fila(existe, p);
                // Delivered again after a lost confirmation: written once.
                if (!n || session::textoValor((*n)[0]) == "0") {
                    auto pi = p;
                    pi.push_back({"nota", valor(datos, kNota)});
                    pi.push_back({"estatus", valor(datos, kEstatus)});
                    d.ejecuta(inserta, pi);
                }
            }
            eng.TCommit();
            // Set only after the commit, so the confirmation can't cover a note that was rolled
            // back.
            ultimo = datos.field(kOrden).asInt64();
        } catch (const std::exception& e) {
            eng.TRollback();
            eng.ErrorLog("E: " + std::string(c.modulo) + " " + folio + ": " + e.what());
            // hechas grows only when the loop advances, so the failed row counts as pending: if
            // the fourth of 10 rows fails, hechas is 3 and 7 are noted.
            eng.anotaPendientes(c.modulo, static_cast<int>(datos.recordCount()) - hechas);
            // Going on would let a later row raise ultimo past the failed one. With orders 11, 12
            // and 13 and a failure at 12, stopping here confirms 11; continuing would confirm 13
            // and lose 12.
            break;
        }
    }
    // One confirmation for what was written: a failed note and those after
    // it come again.
    if (ultimo >= 0 && eng.fConectado)
        if (session::TTransport* t = eng.transporte())
            t->enviaMax(iSucursal, tabla, static_cast<int32_t>(ultimo), 1);
    // Also true after a failed row; the failure shows in the error log, the pending count and the
    // lower confirmation.
    return true;
}

void registra(const Clase& c) {
    engine::Familia f;
    // Captures c by reference, so registra must be given a constant that outlives the
    // registration, never a temporary.
    f.envia = [&c](engine::TexpSQL& eng, int iSucursal, const std::vector<std::string>&) {
        envia(eng, iSucursal, c);
    };
    f.recibe = [&c](engine::TexpSQL& eng, memtable::MemTable& datos, int iSucursal) {
        return recibe(eng, datos, iSucursal, c);
    };
    engine::registraFamilia(familias::idDe(c.familia), std::move(f));
}

}  // namespace

// Gives callers the same text that envia sends, without starting a transaction or needing a
// transport here.
std::string consultaAclaraciones(engine::TexpSQL& eng, int iSucursal, bool requerimientos) {
    return consulta(eng, iSucursal, requerimientos ? kRequerimientos : kTraspasos);
}

void registraAclaraciones() {
    registra(kTraspasos);
    registra(kRequerimientos);
}

}  // namespace vorlat::documentos
