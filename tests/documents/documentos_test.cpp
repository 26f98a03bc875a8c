// The document toolkit and the background application against a prepared
// substitute company database (no server: requests for missing records
// find nothing).

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <set>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "documents/aplicacion.h"
#include "documents/cajas.h"
#include "documents/cxc.h"
#include "documents/inventarios.h"
#include "documents/pv.h"
#include "documents/registro.h"
#include "documents/ve.h"
#include "documents/requerimientos.h"
#include "documents/traspasos.h"
#include "empresa_replicacion.h"
#include "engine/doctos/doctos.h"
#include "engine/familias.h"
#include "engine/replica/replica.h"
#include "engine/texpsql.h"
#include "platform/fb/error.h"
#include "refserver/doble.h"
#include "session/worker/worker.h"
#include "test_env.h"

namespace vorlat::test {
namespace {

using namespace std::chrono_literals;
using documentos::OpcionesAplicacion;
using documentos::ResultadoAplicacion;
using engine::TDocumentos;

// A log panel that keeps its lines for the tests to search. The lock covers both writing and
// searching, since lines may be logged from another thread while the test reads.
class Lineas : public engine::IPanelLog {
  public:
    void Log(const std::string& l) override {
        std::lock_guard<std::mutex> g(m_);
        lineas_.push_back(l);
    }
    // Dropped on purpose: only lines passed to Log can be found later.
    void Mensaje(const std::string&, uint32_t) override {}
    // Looks for a part of a line, so an expected text may be shorter than what was logged. Leading
    // blanks in it count.
    bool contiene(const std::string& t) {
        std::lock_guard<std::mutex> g(m_);
        for (const auto& l : lineas_)
            if (l.find(t) != std::string::npos) return true;
        return false;
    }
    // For tests that run several cases, so a line from one case cannot satisfy the check of the
    // next.
    void limpia() {
        std::lock_guard<std::mutex> g(m_);
        lineas_.clear();
    }
    // Counts lines, not occurrences: a line that holds the text twice counts once.
    int cuenta(const std::string& t) {
        std::lock_guard<std::mutex> g(m_);
        int n = 0;
        for (const auto& l : lineas_)
            if (l.find(t) != std::string::npos) ++n;
        return n;
    }

  private:
    std::mutex m_;
    std::vector<std::string> lineas_;
};

// Gives each test an engine on a database shared by the whole class. Rows written through db() can
// be seen by the engine and stay for later tests, so the tests use folios of their own. What is
// done through doc() lives in the engine's transaction and goes with the rollback in TearDown.
class Documentos : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { empresa_ = std::make_unique<EmpresaReplicacion>("documentos"); }
    static void TearDownTestSuite() { empresa_.reset(); }

    void SetUp() override {
        std::string msg;
        // The message is printed on failure, because the engine built next would have no
        // connection to work with.
        ASSERT_TRUE(engine::TexpSQL::Conectar(dm_, msg, false, true, empresa_->conexion())) << msg;
        eng_ = std::make_unique<engine::TexpSQL>(dm_, nullptr, nullptr);
        eng_->setLogPane(&log_);
    }
    void TearDown() override {
        // Rolled back before the engine is destroyed, so its uncommitted work does not reach the
        // next test.
        eng_->TRollback();
        eng_.reset();
    }

    EmpresaPrueba& db() { return empresa_->empresa(); }
    TDocumentos& doc() { return TDocumentos::de(*eng_); }
    // Reads one value inside the engine's own transaction, so it also sees changes not yet
    // committed. Gives "" when there is no row, when the value is null and for types other than
    // text and 64-bit integers; that is why the decimal balances below are cast to varchar in the
    // query.
    std::string enMotor(const std::string& sql) {
        const auto f = doc().fila(sql);
        if (!f || f->empty()) return "";
        const Value& v = (*f)[0];
        if (const auto* s = std::get_if<std::string>(&v)) return *s;
        if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
        return "";
    }

    static inline std::unique_ptr<EmpresaReplicacion> empresa_;
    // Declared before the engine, which works on it, so it is destroyed afterwards.
    engine::TdataCliente dm_;
    std::unique_ptr<engine::TexpSQL> eng_;
    documentos::TFamiliaCC cc_;
    Lineas log_;
};

// Only "V" and "D" have an inventory concept. Upper and lower case are different codes: "P" is a
// payment and "p" a payment receipt, while "O" is known and "o" is not. Unknown codes come back in
// brackets.
TEST(NombrePV, DescripcionYConceptoDeInventario) {
    struct Caso {
        const char* tipo;
        const char* nombre;
        const char* idIN;
    };
    const Caso casos[] = {
        {"V", "Venta de mostrador", "M"},
        {"D", "Devolución de mostrador", "m"},
        {"I", "Ingreso", ""},
        {"F", "Factura", ""},
        {"R", "Retiro", ""},
        {"P", "Pago", ""},
        {"C", "Nota de crédito", ""},
        {"p", "Recibo de pago", ""},
        {"S", "Cobro de servicios", ""},
        {"O", "Órden de venta", ""},
        {"X", "[X]", ""},
        {"o", "[o]", ""},
    };
    for (const auto& c : casos) {
        // Starts with a text of its own, to show that the call overwrites it even when the type
        // has no inventory concept.
        std::string idIN = "previo";
        EXPECT_EQ(TDocumentos::NombrePV(c.tipo, idIN), c.nombre) << c.tipo;
        EXPECT_EQ(idIN, c.idIN) << c.tipo;
    }
}

TEST(TopeCobro, UnPagoMayorAlTotalSeRecorta) {
    struct Caso {
        Decimal pago, total, esperado;
    };
    // The amounts have four decimals: 1500000 is 150.0000. The smaller of payment and total is
    // expected, and the third case shows that a difference in the last decimal, 120.0001 against
    // 120.0000, is already cut.
    const Caso casos[] = {
        {Decimal(1500000, 4), Decimal(1200000, 4), Decimal(1200000, 4)},  // 150.00 → 120.00
        {Decimal(1000000, 4), Decimal(1200000, 4), Decimal(1000000, 4)},  // below the total
        {Decimal(1200001, 4), Decimal(1200000, 4), Decimal(1200000, 4)},  // by a ten-thousandth
        {Decimal(1200000, 4), Decimal(1200000, 4), Decimal(1200000, 4)},
    };
    for (const auto& c : casos)
        EXPECT_EQ(documentos::TFamiliaPV::topeCobro(c.pago, c.total), c.esperado)
            << c.pago.toString();
}

TEST(Aplicacion, EsperasCrecenHastaElTope) {
    // With the default options the wait grows by 35 ms: 15, 50, 85, 120. It then stays at 120 for
    // as many waits as are asked for.
    const auto e = documentos::esperas(OpcionesAplicacion{}, 6);
    const std::vector<std::chrono::milliseconds> esperado = {15ms, 50ms, 85ms, 120ms, 120ms, 120ms};
    EXPECT_EQ(e, esperado);
    // Inventory's schedule: a second, coarser growth up to a second tope.
    OpcionesAplicacion in;
    in.esperaInicial = 5ms;
    in.incremento2 = 150ms;
    in.esperaMaxima2 = 1000ms;
    // Grows by 35 ms up to 110, since one more step would pass 120; from there it adds 150: 260,
    // 410 and so on. 860 is still below the second tope of 1000, so one more step is made, and the
    // wait stays at the 1010 it reaches.
    const std::vector<std::chrono::milliseconds> esperadoIN = {
        5ms, 40ms, 75ms, 110ms, 260ms, 410ms, 560ms, 710ms, 860ms, 1010ms, 1010ms};
    EXPECT_EQ(documentos::esperas(in, 11), esperadoIN);
    // Sales: 15 ms growing by 35 ms, then by 150 ms up to 1020 ms.
    const documentos::TFamiliaVE ve;
    const std::vector<std::chrono::milliseconds> esperadoVE = {
        15ms, 50ms, 85ms, 120ms, 270ms, 420ms, 570ms, 720ms, 870ms, 1020ms, 1020ms};
    EXPECT_EQ(documentos::esperas(ve.opcionesAplicacion, 11), esperadoVE);
    // 61234 ms are one minute, one second and 234 thousandths. The parts are padded with zeros, so
    // 2005 ms gives "00:02.005".
    EXPECT_EQ(documentos::tiempoTranscurrido(61234ms), "01:01.234");
    EXPECT_EQ(documentos::tiempoTranscurrido(2005ms), "00:02.005");
}

TEST_F(Documentos, BuscaDocumentosPorLlaveNatural) {
    // Two invoices with the same certificate mark, one live and one cancelled, and a cancelled
    // sale: enough to tell the states apart.
    db().ejecuta(
        "insert into doctos_ve (docto_ve_id, tipo_docto, folio, cliente_id, almacen_id, estatus, "
        "cfdi_certificado) values (-1, 'F', 'T00000001', 2, 1, 'N', 'S')");
    db().ejecuta(
        "insert into doctos_ve (docto_ve_id, tipo_docto, folio, cliente_id, almacen_id, estatus, "
        "cfdi_certificado) values (-1, 'F', 'T00000002', 2, 1, 'C', 'S')");
    db().ejecuta(
        "insert into doctos_pv (docto_pv_id, tipo_docto, folio, cliente_id, estatus) values (-1, "
        "'V', 'T00000003', 1, 'C')");
    struct Caso {
        const char* folio;
        bool existe;
        const char* estatus;
    };
    // Folios given in display form are compared in stored form.
    const Caso ve[] = {{"T1", true, "T"}, {"T2", true, "C"}, {"T9", false, "N"}};
    // The state returned is not simply the stored one: T1 is stored as "N" but has its certificate
    // mark and comes back as "T". For T2 the cancellation wins over the same mark. A folio that is
    // not found still sets the state, to "N".
    for (const auto& c : ve) {
        std::string estatus;
        Timestamp creado;
        const int id = doc().ID_doctoVE("F", c.folio, estatus, creado);
        EXPECT_EQ(id > 0, c.existe) << c.folio;
        if (!c.existe) {
            // A missing document is reported as -1, not as 0.
            EXPECT_EQ(id, -1);
        }
        EXPECT_EQ(estatus, c.estatus) << c.folio;
    }
    bool cancelado = false;
    Timestamp creado;
    EXPECT_GT(doc().ID_doctoPV("V", "T3", cancelado, creado), 0);
    EXPECT_TRUE(cancelado);
    // The type is part of the key, so the same folio under "D" is not found. The flag, true from
    // the search before, is set back to false even though nothing was found.
    EXPECT_EQ(doc().ID_doctoPV("D", "T3", cancelado, creado), -1);
    EXPECT_FALSE(cancelado);

    std::string tipo;
    // A missing document gives -1, but an unknown concept throws. The failure after the call
    // catches the case in which it returns normally.
    try {
        doc().ID_doctoIN("Concepto que no existe", "X1", tipo, cancelado, creado);
        ADD_FAILURE() << "an unknown concept must be refused";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "  <> No existe el concepto de inventarios: [Concepto que no existe]");
    }
    // The concept exists and the folio does not. The type is filled in all the same: "M" here, the
    // code NombrePV gives for a sale, and "*" for the transfer entry below.
    EXPECT_EQ(doc().ID_doctoIN("Salida por venta de mostrador", "X1", tipo, cancelado, creado), -1);
    EXPECT_EQ(tipo, "M");
    EXPECT_EQ(doc().ID_doctoIN("Entrada por traspaso", "X1", tipo, cancelado, creado), -1);
    EXPECT_EQ(tipo, "*");

    EXPECT_GT(doc().ID_clienteID("JUAN PEREZ LOPEZ"), 0);
    EXPECT_EQ(doc().ID_clienteID("NADIE"), -1);
    // No document has the key 0, so it cannot have detail lines.
    EXPECT_TRUE(doc().noTienePartidas("DOCTOS_PV_DET", "DOCTO_PV_ID", 0));
}

// A sale's receivables charge with one payment applied: the payment blocks
// the change when its folio is a user's (upper case) and goes with the
// sale when it was generated (lower case).
TEST_F(Documentos, PagoAplicadoAlCargoDeUnaVenta) {
    // "sigue" is the expected answer of the call: true when the links were removed and the change
    // of the sale may go on.
    struct Caso {
        const char* folioPago;
        bool sigue;
    };
    const Caso casos[] = {{"C00000071", false}, {"cv0000072", true}};
    int n = 0;
    for (const auto& c : casos) {
        // Gives W00000071 and W00000072. Each case has a sale of its own because these rows are
        // committed and stay.
        const std::string folio = "W0000007" + std::to_string(++n);
        db().ejecuta(
            "insert into doctos_ve (docto_ve_id, tipo_docto, folio, cliente_id, almacen_id) "
            "values (-1, 'F', '" +
            folio + "', 2, 1)");
        // The insert stores -1 and the database assigns the key, so it is read back by folio.
        const std::string ve =
            db().escalar("select docto_ve_id from doctos_ve where folio = '" + folio + "'");
        // The procedure returns its key as a row, so it is run as a query. The charge is tied to
        // the sale through the system "VE" and the sale's key, which is how the deletion below
        // finds it.
        const std::string cargo =
            db().filas("select docto_cc_id from crea_docto_cc('F', '" + folio +
                       "', current_date, 2, 100, 16, "
                       "'VE', " +
                       ve + ", 'C', null, null)")
                .at(0);
        // A payment of 50 applied to the charge just created. Apart from the folio it is the same
        // in both cases, so only the folio can make the difference.
        db().filas("select docto_cc_id from crea_docto_cc('P', '" + std::string(c.folioPago) +
                   "', current_date, 2, 50, 0, 'CC', 0, 'R', " + cargo + ", null)");
        const bool r = doc().EliminaDocsLigasVentas(std::stoi(ve), "VE", folio, "", "");
        EXPECT_EQ(r, c.sigue) << c.folioPago;
        // Asked through the engine, because the deletion has not been committed and another
        // connection would still see the payment.
        const std::string pagos = enMotor("select count(*) from doctos_cc where folio = '" +
                                          std::string(c.folioPago) + "'");
        EXPECT_EQ(pagos, c.sigue ? "0" : "1") << c.folioPago;
        if (!c.sigue) {
            EXPECT_TRUE(log_.contiene(" <> Tiene créditos aplicados en CxC, no se modificará."));
        } else {
            // When the generated payment goes, the charge of the sale goes with it.
            EXPECT_EQ(enMotor("select count(*) from doctos_cc where docto_cc_id = " + cargo), "0");
        }
        // Undoes the deletions of this case and lets the engine start the next one with a new
        // transaction.
        eng_->TRollback();
    }
}

TEST_F(Documentos, EliminaCCCopiaLosCreditosAplicados) {
    db().ejecuta(
        "insert into doctos_ve (docto_ve_id, tipo_docto, folio, cliente_id, almacen_id) "
        "values (-1, 'F', 'W00000081', 2, 1)");
    // A charge that belongs to receivables itself ("CC", no source document), so it is deleted
    // directly and not through a sale.
    const std::string cargo = db().filas(
                                      "select docto_cc_id from crea_docto_cc('F', 'W00000081', "
                                      "current_date, 2, 100, 16, 'CC', 0, "
                                      "'C', null, null)")
                                  .at(0);
    db().filas(
        "select docto_cc_id from crea_docto_cc('P', 'C00000081', current_date, 2, 40, 0, "
        "'CC', 0, 'R', " +
        cargo + ", null)");
    // Every credit applied to the charge by another document, as stored.
    const auto creditos = db().filas(
        "select tipo_impte, importe from importes_doctos_cc where docto_cc_acr_id = " + cargo +
        " and docto_cc_id <> " + cargo);
    // Guards the comparison below: two empty lists would be equal and prove nothing.
    ASSERT_FALSE(creditos.empty());
    // Deletes the charge, and leaves in mImpCC a copy of the credits that other documents had
    // applied to it.
    EXPECT_TRUE(doc().EliminaCC(std::stoi(cargo), true, true));
    std::vector<std::string> copiados;
    for (doc().mImpCC.first(); !doc().mImpCC.eof(); doc().mImpCC.next())
        copiados.push_back(doc().mImpCC.field("TIPO_IMPTE").asString() + "|" +
                           doc().mImpCC.field("IMPORTE").asDecimal().toString());
    // The expected rows were read before the deletion, so the copy is compared with what was
    // really stored, in number, content and order.
    EXPECT_EQ(copiados, creditos);
    // Pins the value itself: the payment of 40 created above, as a credit.
    EXPECT_EQ(creditos.front(), "R|40.00");
    EXPECT_EQ(enMotor("select count(*) from doctos_cc where docto_cc_id = " + cargo), "0");
    // An internal key no concept has removes nothing.
    EXPECT_TRUE(doc().elimina_docto_cc_interno("zz", "W00000081"));
}

// The advances a received document brings (session table "ANTCC"): each
// advance found by client, date and folio or created, the document's uses
// replaced, the balance always the amount less the uses recorded here.
TEST_F(Documentos, AnticiposDeUnDocumentoRecibido) {
    struct Caso {
        const char* nombre;
        bool anticipoAqui;      // the advance exists here (500.00)
        const char* usoOtro;    // another document's earlier use of it ("" none)
        const char* usoPrevio;  // this document's earlier use ("" none)
        const char* uso;        // the use that came ("" the document created the advance)
        const char* cliente;
        bool cargoAqui;
        bool ok;
        const char* saldo;  // of the advance afterwards ("" none)
        const char* usos;   // this document's uses afterwards, "type|amount"
        const char* enLog;
    };
    const char* kCliente = "CONSTRUCTORA DEL NORTE SA DE CV";
    // The advance is 500. A use of 200 leaves 300. With 400 already used by another document only
    // 100 is left, so the 200 is reported and skipped, yet the call succeeds. A rewritten document
    // first gives back its old 200, so its new 250 leaves 250 and not 50. An advance that is not
    // here is created, and 100 used of it leaves 400. Only a missing charge or client makes the
    // call fail.
    const Caso casos[] = {
        {"CreaElAnticipo", false, "", "", "", kCliente, true, true, "500.00", "",
         "  Anticipo: [A91]"},
        {"UsoDentroDelSaldo", true, "", "", "200", kCliente, true, true, "300.00", "A|200.00",
         "  Anticipo: [A91]"},
        {"UsoQueExcedeSeInformaYSeOmite", true, "400", "", "200", kCliente, true, true, "100.00",
         "", "<> El importe excede al saldo de anticipos [A91]"},
        {"ReescritoNoRestaDosVeces", true, "", "200", "250", kCliente, true, true, "250.00",
         "A|250.00", "  Anticipo: [A91]"},
        {"AnticipoDeOtraSucursal", false, "", "", "100", kCliente, true, true, "400.00", "A|100.00",
         "  Anticipo: [A91]"},
        {"FaltaElCargo", true, "", "", "100", kCliente, false, false, "500.00", "",
         "<> Falta el documento [Cargo diverso: CD91]"},
        {"FaltaElCliente", true, "", "", "100", "NADIE", true, false, "500.00", "",
         "<> Falta el cliente [NADIE]"},
    };
    documentos::TFamiliaCC cc;
    const Date fecha = Date::fromYmd(2026, 3, 2);
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        // Several cases expect the same "Anticipo: [A91]" line, so the log of the case before must
        // go.
        log_.limpia();
        auto& d = doc();
        // Runs an insert with "returning" in the engine's transaction and gives the new key as
        // text, ready to be put into the next statement.
        const auto id = [&](const std::string& sql) {
            return std::to_string(std::get<int64_t>(d.fila(sql)->at(0)));
        };
        // Left empty when the case lacks the charge. The cases with an earlier use all have the
        // charge and the advance, so neither key is empty where it is written into that SQL.
        const std::string cargo =
            c.cargoAqui ? id("insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, "
                             "naturaleza_concepto, cliente_id) values (-1, 8, 'CD0000091', 'C', "
                             "2) returning docto_cc_id")
                        : "";
        // The charge's own amount points at itself: the document and the charge it applies to are
        // the same key.
        if (c.cargoAqui)
            d.ejecuta(
                "insert into importes_doctos_cc (impte_docto_cc_id, docto_cc_id, "
                "docto_cc_acr_id, tipo_impte, importe) values (-1, " +
                cargo + ", " + cargo + ", 'C', 1000)");
        // The document received: the advance's own or a payment using it.
        const std::string docto =
            id(std::string("insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, "
                           "naturaleza_concepto, cliente_id) values (-1, ") +
               (*c.uso ? "5, 'C00000091'" : "7, 'A00000091'") + ", 'R', 2) returning docto_cc_id");
        std::string anticipo;
        // Stored with its full balance of 500, even when an earlier use is added below; the
        // balance expected afterwards therefore has to be worked out from the uses.
        if (c.anticipoAqui)
            anticipo =
                id("insert into anticipos_cc (anticipo_cc_id, cliente_id, fecha, folio, importe, "
                   "saldo) values (-1, 2, '2026-03-02', 'A00000091', 500, 500) returning "
                   "anticipo_cc_id");
        const auto usa = [&](const std::string& quien, const std::string& importe) {
            d.ejecuta(
                "insert into usos_anticipos_cc (uso_anticipo_cc_id, anticipo_cc_id, docto_cc_id, "
                "tipo_uso, docto_cc_acr_id, importe) values (-1, " +
                anticipo + ", " + quien + ", 'A', " + cargo + ", " + importe + ")");
        };
        // The earlier use belongs to another document, C00000092, so it still counts when the
        // received document is processed.
        if (*c.usoOtro) {
            const std::string otro = id(
                "insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto, "
                "cliente_id) values (-1, 5, 'C00000092', 'R', 2) returning docto_cc_id");
            usa(otro, c.usoOtro);
        }
        // An earlier use by the received document itself, which has to be replaced and not added
        // to.
        if (*c.usoPrevio) usa(docto, c.usoPrevio);

        // Built by hand in place of the table a session would receive. Rows are filled by
        // position, so the values given to appendRow must follow the order of these fields.
        memtable::MemTable t("ANTCC");
        using FT = memtable::FieldType;
        for (const char* n : {"CLIENTE_ID_1", "ANTICIPO_FOLIO", "ANTICIPO_POR_DEPOSITAR",
                              "ANTICIPO_CONCEPTO", "ANTICIPO_DOCTO_FOLIO", "TIPO_USO",
                              "POR_DEPOSITAR", "DOCTO_CC_ACR_ID_1", "DOCTO_CC_ACR_ID_2"})
            t.addField(n, FT::String, 60);
        for (const char* n : {"ANTICIPO_IMPORTE", "ANTICIPO_IMPUESTO", "IMPORTE", "IMPUESTO"})
            t.addField(n, FT::Decimal, 15, 2);
        t.addField("ANTICIPO_FECHA", FT::Date);
        t.addField("FECHA", FT::Date);
        t.addField("FECHA_HORA", FT::Timestamp);
        t.addField("DOCTO_CC_ACR_ID", FT::Integer);
        t.open();
        // Without a use, the columns of the use stay null: this is how the row says that the
        // document created the advance instead of spending it.
        const bool conUso = *c.uso != 0;
        const Value nada;
        t.appendRow({Value(std::string(c.cliente)), Value(std::string("A00000091")),
                     Value(std::string("N")), Value(std::string("Anticipo")),
                     Value(std::string("A00000091")), conUso ? Value(std::string("A")) : nada,
                     conUso ? Value(std::string("N")) : nada,
                     conUso ? Value(std::string("Cargo diverso")) : nada,
                     conUso ? Value(std::string("CD0000091")) : nada, Value(Decimal::parse("500")),
                     Value(Decimal::parse("0")), conUso ? Value(Decimal::parse(c.uso)) : nada,
                     conUso ? Value(Decimal::parse("0")) : nada, Value(fecha),
                     conUso ? Value(fecha) : nada, nada, conUso ? Value(int64_t{77}) : nada});

        // The document as the family sees it: its key here, and the branch it came from.
        documentos::FilaDocto f;
        f.ID = std::stoi(docto);
        f.descripcion = conUso ? "Cobro: C91" : "Anticipo: A91";
        f.iSucursal = 1;
        EXPECT_EQ(cc.AnticiposCC(*eng_, f, t), c.ok);
        EXPECT_TRUE(log_.contiene(c.enLog));
        // When the call fails only its result and the log are checked, so the balances written in
        // those two cases are not compared.
        if (c.ok) {
            EXPECT_EQ(enMotor("select cast(saldo as varchar(20)) from anticipos_cc where "
                              "folio = 'A00000091'"),
                      c.saldo);
            // The uses are joined without a separator. That is enough, since no case expects more
            // than one.
            std::string usos;
            for (const auto& r : d.filas("select tipo_uso, cast(importe as varchar(20)) from "
                                         "usos_anticipos_cc where docto_cc_id = " +
                                         docto))
                usos += std::get<std::string>(r[0]) + "|" + std::get<std::string>(r[1]);
            EXPECT_EQ(usos, c.usos);
            // The advance knows its own document only when it is here.
            EXPECT_EQ(enMotor("select coalesce(docto_cc_id, 0) from anticipos_cc where folio = "
                              "'A00000091'"),
                      conUso ? "0" : docto);
        }
        // Everything in a case was written in the engine's transaction, so the rollback removes it
        // and the next case can use the same folios.
        eng_->TRollback();
    }
}

// The balances listing: every charge with its non-cancelled amounts, and
// the live credits whose charge is cancelled (type "P").
TEST_F(Documentos, SaldosCC) {
    auto& d = doc();
    // Adds a document for client 2 and returns its key: concept 8 is used for the charges and
    // concept 5 for the payments.
    const auto id = [&](const std::string& concepto, const std::string& folio,
                        const std::string& nat) {
        return std::to_string(std::get<int64_t>(
            d.fila("insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, "
                   "naturaleza_concepto, cliente_id) values (-1, " +
                   concepto + ", '" + folio + "', '" + nat + "', 2) returning docto_cc_id")
                ->at(0)));
    };
    // Each amount also carries 16 of tax and 1 withheld, so it counts as the quantity plus 15:
    // 1000 becomes 1015.
    const auto importe = [&](const std::string& docto, const std::string& cargo,
                             const std::string& tipo, const std::string& cantidad,
                             const std::string& cancelado) {
        d.ejecuta(
            "insert into importes_doctos_cc (impte_docto_cc_id, docto_cc_id, docto_cc_acr_id, "
            "tipo_impte, importe, impuesto, iva_retenido, cancelado) values (-1, " +
            docto + ", " + cargo + ", '" + tipo + "', " + cantidad + ", 16, 1, '" + cancelado +
            "')");
    };
    // The database may have charges of its own, so the number of rows is taken first and only the
    // difference is checked.
    const auto previos = cc_.SaldosCC(*eng_)->recordCount();
    const std::string c1 = id("8", "SC0000001", "C");
    importe(c1, c1, "C", "1000", "N");  // 1015
    const std::string p1 = id("5", "SC0000002", "R");
    importe(p1, c1, "R", "200", "N");                  // -215
    importe(p1, c1, "R", "300", "S");                  // cancelled: left out
    const std::string c2 = id("8", "SC0000003", "C");  // no amounts
    const std::string c3 = id("8", "SC0000004", "C");
    importe(c3, c3, "C", "100", "N");
    const std::string p3 = id("5", "SC0000005", "R");
    importe(p3, c3, "R", "50", "N");
    d.ejecuta("update doctos_cc set cancelado = 'S' where docto_cc_id = " + c3);

    auto t = cc_.SaldosCC(*eng_);
    // Charge SC0000001 gives 1015 - 215 = 800; the cancelled 300 is left out. For SC0000004 its
    // own 115 no longer counts and the live payment of 50 + 15 gives -65, and the same payment is
    // listed again as a "P" row with +65.
    std::vector<std::string> filas;
    for (t->first(); !t->eof(); t->next()) {
        const std::string folio = t->field("FOLIO").asString();
        // The listing shows concept and folio joined by "_", so this keeps the rows of this test
        // and skips those already there.
        if (folio.find("_SC") == std::string::npos) continue;
        // Brought to two decimals so that the text compared does not depend on the scale of the
        // sum.
        filas.push_back(folio + "|" + t->field("SALDO").asDecimal().rescaled(2).toString() + "|" +
                        t->field("TIPO").asString() + "|" + t->field("CANCELADO").asString());
    }
    // Sorted because the order of the listing is not part of what is tested.
    std::sort(filas.begin(), filas.end());
    const std::vector<std::string> esperado = {
        "Cargo diverso_SC0000001|800.00|C|N",
        "Cargo diverso_SC0000003|0.00|C|N",
        // Cancelling the charge cancels its own amount; the live payment
        // on it stays.
        "Cargo diverso_SC0000004|-65.00|C|S",
        "Cobro_SC0000005|65.00|P|N",
    };
    EXPECT_EQ(filas, esperado);
    // Three charges and one credit. The payment on SC0000001 gets no row of its own because its
    // charge is not cancelled.
    EXPECT_EQ(t->recordCount(), previos + 4);
    EXPECT_TRUE(log_.contiene("  " + std::to_string(previos + 4) + " registros"));
    EXPECT_TRUE(log_.contiene("Generando saldos de CxC..."));
}

TEST_F(Documentos, EnlacesEntreSistemasSeReemplazan) {
    // Both calls name the same source document, 400. The second replaces the link of the first, so
    // one row remains, with the destination and type of the second: 501 and "R".
    doc().Guarda_DOCTOS_ENTRE_SIS(500, 400, "CC", "PV", "C");
    doc().Guarda_DOCTOS_ENTRE_SIS(501, 400, "CC", "PV", "R");
    EXPECT_EQ(enMotor("select count(*) from doctos_entre_sis where docto_fte_id = 400"), "1");
    EXPECT_EQ(enMotor("select docto_dest_id || tipo_docto from doctos_entre_sis where "
                      "docto_fte_id = 400"),
              "501R");
}

TEST_F(Documentos, UsosDeFoliosFiscales) {
    // The range of fiscal folios the uses refer to. It is matched by series, first and last folio,
    // which the columns FOLIOS_FISCALES_ID_1 to _3 bring below.
    db().ejecuta(
        "insert into folios_fiscales (folios_fiscales_id, serie, folio_ini, folio_fin) "
        "values (-1, 'FX', 1, 1000)");
    memtable::MemTable dd("XML");
    using memtable::FieldType;
    // The rows below are filled by position, so the order of these fields matters.
    dd.addField("USO_FOLIO_ID", FieldType::Integer);
    for (const char* c : {"FOLIOS_FISCALES_ID_1"}) dd.addField(c, FieldType::String);
    dd.addField("FOLIOS_FISCALES_ID_2", FieldType::Integer);
    dd.addField("FOLIOS_FISCALES_ID_3", FieldType::Integer);
    dd.addField("FOLIO", FieldType::Integer);
    dd.addField("FECHA", FieldType::Date);
    dd.addField("XML", FieldType::Memo);
    dd.addField("PROV_CERT", FieldType::String);
    dd.addField("FECHA_HORA_TIMBRADO", FieldType::Timestamp);
    dd.addField("UUID", FieldType::String);
    dd.addField("FECHA_CANCELACION", FieldType::Date);
    dd.addField("PROV_CANCELACION", FieldType::String);
    dd.addField("FECHA_HORA_CANCELACION_CFDI", FieldType::Timestamp);
    dd.addField("XML_ACUSE", FieldType::Memo);
    dd.open();
    // Two rows of the same use: one use, each cancellation recorded once.
    for (int i = 0; i < 2; ++i)
        dd.appendRow({Value(int64_t{7}), Value(std::string("FX")), Value(int64_t{1}),
                      Value(int64_t{1000}), Value(int64_t{15}), Value(Date::fromYmd(2026, 1, 2)),
                      Value(std::string("<xml/>")), Value(std::string("PAC")), Value{},
                      Value(std::string(" ")), i == 0 ? Value(Date::fromYmd(2026, 1, 3)) : Value{},
                      Value(std::string("PAC")), Value{}, Value{}});
    // Both rows have the use number 7, and only the first has a cancellation date. So one use and
    // one cancellation are expected, not two of each.
    EXPECT_TRUE(doc().guarda_USOS_FOLIOS_FISCALES(2, "PV", 777, dd));
    EXPECT_EQ(enMotor("select count(*) from usos_folios_fiscales where sistema = 'PV' and "
                      "docto_id = 777"),
              "1");
    EXPECT_EQ(enMotor("select count(*) from usos_folios_fiscales_cancelados c join "
                      "usos_folios_fiscales u on u.uso_folio_id = c.uso_folio_id where "
                      "u.docto_id = 777"),
              "1");
    // An unknown series stops with a message (no server to ask).
    dd.first();
    // Changes only the current row, the first one: column 1, counted from zero, is the series.
    // "ZZ" has no range here.
    dd.edit();
    dd.setValue(1, Value(std::string("ZZ")));
    dd.post();
    // A different document, 778, so the use stored above for 777 cannot be taken for this one.
    EXPECT_FALSE(doc().guarda_USOS_FOLIOS_FISCALES(2, "PV", 778, dd));
    EXPECT_TRUE(log_.contiene("No fue posible encontrar el folio fiscal del XML, serie: [ZZ]"));

    // Received XML without a UUID column: stored without a repository id.
    memtable::MemTable x("XML");
    x.addField("FECHA", FieldType::Date);
    x.addField("XML", FieldType::Memo);
    x.open();
    x.appendRow({Value(Date::fromYmd(2026, 1, 2)), Value(std::string("<cfdi UUID=\"abc\"/>"))});
    doc().Guarda_CFD_RECIBIDOS(779, "PV", x);
    // The id is stored as null; coalesce turns it into -1, since enMotor gives "" both for null
    // and for no row.
    EXPECT_EQ(enMotor("select coalesce(cfdi_id, -1) from cfd_recibidos where docto_id = 779"),
              "-1");
    EXPECT_EQ(enMotor("select cast(xml as varchar(100)) from cfd_recibidos where docto_id = 779"),
              "<cfdi UUID=\"abc\"/>");
}

TEST_F(Documentos, ConceptoInternoDeInventarioYSuFolio) {
    struct Caso {
        const char* clave;
        const char* error;  // nullptr: found
    };
    // One key that works and the two ways it can fail: no concept has the key, or the concept
    // found does not number its folios automatically.
    const Caso casos[] = {
        {"IF", nullptr},
        {"zz",
         "<> No se puede generar el documento para aplicar la Toma de Inventarios porque no "
         "hay un concepto de Toma de Inventarios."},
        {"C",
         "<> No se puede generar el documento para aplicar la Toma de Inventarios porque el "
         "concepto no tiene folios automáticos."},
    };
    for (const auto& c : casos) {
        std::string sig;
        try {
            const int id = documentos::TFamiliaTomaInv::ConceptoIN_interno(doc(), c.clave, sig);
            // Reached only when the call did not throw, so a case that expects an error fails
            // here.
            EXPECT_EQ(c.error, nullptr) << c.clave;
            EXPECT_EQ(id, 12);
            // The caller gets the folio to use now, and the concept already stores the next one,
            // IN0000002. This is done in the engine's transaction, so the rollback in TearDown
            // gives the number back.
            EXPECT_EQ(sig, "IN0000001");
            EXPECT_EQ(enMotor("select sig_folio from conceptos_in where concepto_in_id = 12"),
                      "IN0000002");
        } catch (const std::runtime_error& e) {
            // Stops the case with the message when an error came where none was expected; the
            // comparison below could not use a null pointer.
            ASSERT_NE(c.error, nullptr) << c.clave << ": " << e.what();
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

// --- background application ---

class AplicacionFondo : public Documentos {
  protected:
    // Sets how long the slow procedure takes. The matching clause makes repeated calls change the
    // same registry row. It is written outside the engine's transaction, so it has to be set
    // before corre starts one.
    void demora(int ms) {
        db().ejecuta(
            "update or insert into registry (elemento_id, padre_id, nombre, tipo, valor) values "
            "(9901, 1, 'DEMORA_APLICACION_PV_MS', 'V', '" +
            std::to_string(ms) + "') matching (elemento_id)");
    }
    void TearDown() override {
        // The registry row is shared by the whole class: a delay of 60 s left behind would slow
        // any later application in it.
        demora(0);
        Documentos::TearDown();
    }
    // Runs the slow procedure on the engine's application statement.
    documentos::Aplicacion corre(const OpcionesAplicacion& op) {
        eng_->TStart();
        engine::TQuery& q = *eng_->qAplica;
        q.SQL("execute procedure demora_aplicacion_pv");
        // The statement belongs to the engine, so the reference stays valid for the thread that
        // runs it.
        return documentos::aplicaEnFondo(
            *eng_, [&q] { q.q().execute(); }, op);
    }
};

TEST_F(AplicacionFondo, AvisaMientrasEsperaYTerminaBien) {
    // 900 ms with a notice each 200 ms leaves room for about four; at least two are asked for, so
    // a slow machine does not fail the test.
    demora(900);
    OpcionesAplicacion op;
    op.avisoCada = 200ms;
    op.textoAviso = "    Aplicando prueba";
    const auto r = corre(op);
    EXPECT_EQ(r.resultado, ResultadoAplicacion::Aplicado) << r.mensaje;
    EXPECT_GE(r.avisos, 2);
    // Each notice is one line with the time elapsed. The text ends in "00:0" because the times
    // here stay below ten seconds.
    EXPECT_EQ(log_.cuenta("    Aplicando prueba - 00:0"), r.avisos);
}

TEST_F(AplicacionFondo, AlLimiteCancelaLaSentenciaYLaTransaccionSigueUtil) {
    // The procedure would take 60 s and the limit is half a second. Ending in less than 30 s can
    // only mean that the statement was cancelled and not waited for.
    demora(60000);
    OpcionesAplicacion op;
    op.limite = 500ms;
    const auto r = corre(op);
    EXPECT_EQ(r.resultado, ResultadoAplicacion::TiempoFuera);
    EXPECT_LT(r.duracion, 30s) << "the statement was not cancelled";
    // The thread has ended: the transaction and the statement can be used.
    eng_->TRollback();
    EXPECT_EQ(enMotor("select 1 from rdb$database"), "1");
    demora(0);
    // The same statement runs again on the same connection, now without delay, and completes.
    EXPECT_EQ(corre(OpcionesAplicacion{}).resultado, ResultadoAplicacion::Aplicado);
}

TEST_F(AplicacionFondo, ElErrorDelTrabajoVuelveConSuMensaje) {
    // Does not use corre, because it needs another statement: a procedure that fails at once,
    // since document -5 does not exist.
    eng_->TStart();
    engine::TQuery& q = *eng_->qAplica;
    q.SQL("execute procedure aplica_vta_pv -5, 'S', 'P', 'S', 1");
    const auto r = documentos::aplicaEnFondo(*eng_, [&q] { q.q().execute(); });
    EXPECT_EQ(r.resultado, ResultadoAplicacion::Error);
    // Only a part is compared, because the database adds its own text around the message of the
    // exception.
    EXPECT_NE(r.mensaje.find("No existe el documento de punto de venta -5"), std::string::npos)
        << r.mensaje;
}

TEST_F(AplicacionFondo, SinConexionNoEspera) {
    demora(60000);
    // With the default options the wait looks at this flag, finds it false and gives up long
    // before the 60 s of the procedure are over.
    eng_->fConectado = false;
    const auto r = corre(OpcionesAplicacion{});
    EXPECT_EQ(r.resultado, ResultadoAplicacion::Desconectado);
    EXPECT_LT(r.duracion, 30s);
    // Set back so that TearDown finds the engine as it was.
    eng_->fConectado = true;
}

// A family whose second tag's query the database cannot prepare.
class FamiliaConEtiquetaRota : public documentos::TFamiliaDoc {
  public:
    // "DET" can be prepared; "IMPDET" asks for a column that does not exist, so its query fails.
    // Only the broken tag takes the option, and so the test shows what being optional changes.
    explicit FamiliaConEtiquetaRota(bool opcional) {
        deTabla("DOCTOS_VE");
        columnaId = "DOCTO_VE_ID";
        auto valida = documentos::etiqueta("DET", [](engine::TexpSQL&) {
            return std::string("select docto_ve_det_id from doctos_ve_det where docto_ve_id = :id");
        });
        auto rota = documentos::etiqueta("IMPDET", [](engine::TexpSQL&) {
            return std::string("select no_existe from doctos_ve_det where docto_ve_id = :id");
        });
        rota.opcional = opcional;
        etiquetas = {valida, rota};
    }
    using TFamiliaDoc::registraDetalles;

  protected:
    // These overrides do nothing: the test only registers the queries of the tags and processes no
    // document.
    void describe(engine::TexpSQL&, documentos::FilaDocto&) override {}
    void busca(engine::TexpSQL&, documentos::FilaDocto&) override {}
    bool elimina(engine::TexpSQL&, documentos::FilaDocto&, bool) override { return true; }
};

// An optional tag is left out of the sender where its query cannot be
// prepared; the others are kept.
TEST_F(Documentos, EtiquetaOpcionalQueNoSePreparaSeOmite) {
    eng_->TStart();
    FamiliaConEtiquetaRota opcional(true);
    opcional.registraDetalles(*eng_);
    // The list of detail queries the sender keeps, where registraDetalles leaves each tag it could
    // prepare.
    const auto& lista = engine::TReplica::de(*eng_).meta().listaRDet;
    EXPECT_TRUE(lista.contiene("DET"));
    EXPECT_FALSE(lista.contiene("IMPDET"));
}

// The sales family's wait ignores the connection state: the application
// runs to its end.
TEST_F(AplicacionFondo, SinMirarLaConexionEsperaAQueTermine) {
    demora(700);
    eng_->fConectado = false;
    OpcionesAplicacion op;
    // The one difference from the test where the lost connection ends the wait: the flag is false
    // here too, but is not looked at.
    op.miraConexion = false;
    const auto r = corre(op);
    eng_->fConectado = true;
    EXPECT_EQ(r.resultado, ResultadoAplicacion::Aplicado) << r.mensaje;
    // The procedure takes 700 ms; the bound is a little lower to allow for how the time is
    // measured. Returning earlier would mean that the wait was cut short.
    EXPECT_GE(r.duracion, 600ms);
}

// The server asks a branch for the credits applied to a charge ("ENVIA 1015
// ... DETZ concept folio"), as it does for a branch that got the charge as
// "Z": the branch answers with the documents whose amounts apply to it.
TEST_F(Documentos, CreditosDeUnCargoPedidosPorElServidor) {
    // Written through db() and not through the engine: the worker opens its own connection and
    // would not see uncommitted rows.
    const auto crea = [&](int concepto, const std::string& folio, const char* nat) {
        db().ejecuta(
            "insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto, "
            "cliente_id) values (-1, " +
            std::to_string(concepto) + ", '" + folio + "', '" + nat + "', 2)");
        return db().escalar("select docto_cc_id from doctos_cc where folio = '" + folio + "'");
    };
    const auto importe = [&](const std::string& d, const std::string& c, const char* tipo,
                             const char* cantidad) {
        db().ejecuta(
            "insert into importes_doctos_cc (impte_docto_cc_id, docto_cc_id, docto_cc_acr_id, "
            "tipo_impte, importe) values (-1, " +
            d + ", " + c + ", '" + tipo + "', " + cantidad + ")");
    };
    // Two charges, so the answer can be checked for leaving out the payment C00000803, which
    // applies to the other one.
    const std::string cargo = crea(8, "CD0000801", "C"), otro = crea(8, "CD0000802", "C");
    importe(cargo, cargo, "C", "900");
    importe(otro, otro, "C", "100");
    for (const auto& [folio, acr] :
         {std::pair{std::string("C00000801"), cargo}, {"C00000802", cargo}, {"C00000803", otro}})
        importe(crea(5, folio, "R"), acr, "R", "50");

    struct Caso {
        const char* folio;
        std::vector<std::string> folios;
        const char* enLog;
    };
    // Both cases send the same record key, that of the first charge, and differ only in the folio.
    // The second folio does not exist and the answer is empty, so concept and folio decide which
    // charge is meant.
    const Caso casos[] = {
        {"CD0000801", {"C00000801", "C00000802"}, " - [Cobro: C00000802]"},
        {"CD0000803", {}, "  El documento no tiene créditos asignados"},
    };
    // The registers are global to the process. They are emptied before being filled, and again at
    // the end, so other tests do not see what this one registered.
    engine::limpiaRegistros();
    engine::registraReplica();
    documentos::registraDocumentos();
    for (const auto& c : casos) {
        SCOPED_TRACE(c.folio);
        refserver::Conjunto respuesta;
        refserver::TestServer ts(refserver::Modo::Indulgente);
        // The server's side of the session. The steps run in this order: the handshake, the
        // greeting, the exchange of "ESTATUS", and only then the request for the credits.
        ts.onSession([&](refserver::ScriptSession& s) {
            s.expectHandshake();
            s.accept();
            s.expect("HELLO");
            s.sendEstatus({"N", "4.6.1.87", "ConfirmarTCP:S"});
            s.expect("ESTATUS");
            // The state sent above announced "ConfirmarTCP:S", so the script switches to
            // confirming before it sends its first command.
            s.setConfirmarTCP(true);
            respuesta =
                s.ask("ENVIA", {"1015", "DOCTOS_CC", cargo, "DETZ", "Cargo diverso", c.folio});
            s.sendFin();
        });
        // The worker logs to its own panel, not to the log_ of the fixture; a new one for each
        // case keeps their lines apart.
        Lineas panel;
        worker::OpcionesWorker op;
        op.ip = "127.0.0.1";
        // The test server chooses its port, so it has to be asked for it after it has started.
        op.puerto = std::to_string(ts.port());
        op.tLog = &panel;
        op.conexion = empresa_->conexion();
        op.passwordSucursal = settings::Secreto("clave-de-la-sucursal");
        op.carpeta = databaseFolder();
        op.esperaComandoMs = 10000;
        op.conexionMs = 5000;
        op.pfin = [](std::unique_ptr<memtable::MemTable>, const std::string&) {};
        { worker::TClienteWorker w(std::move(op)); }
        // The answer is written by the session's script, so it must not be read until that session
        // has ended.
        EXPECT_TRUE(ts.waitSessions(1));
        // Errors found by the script are kept in the server and have to be reported here to make
        // the test fail.
        for (const auto& e : ts.errors()) ADD_FAILURE() << e;
        std::vector<std::string> folios;
        const auto& cols = respuesta.rs.columnas;
        const auto col = std::find_if(cols.begin(), cols.end(),
                                      [](const auto& x) { return x.nombre == "FOLIO"; });
        // The column is required only when there are rows, because an empty answer has no values
        // to read from it.
        if (!respuesta.rs.filas.empty()) {
            ASSERT_NE(col, cols.end());
            for (const auto& f : respuesta.rs.filas)
                folios.push_back(std::get<std::string>(f[col - cols.begin()]));
        }
        // The order in which the branch sends the documents is not part of the check.
        std::sort(folios.begin(), folios.end());
        EXPECT_EQ(folios, c.folios);
        EXPECT_TRUE(panel.contiene(c.enLog));
        EXPECT_TRUE(panel.contiene("  Enviando créditos de [Cargo diverso "));
    }
    engine::limpiaRegistros();
}

// The cash movements a branch sends: with its warehouse filter, only those
// of the registers in its warehouses (CAJAS seed: 1 "CAJA MATRIZ" in
// warehouse 1, 2 "CAJA NORTE" in 2, 3 "CAJA SUR" in 3); without it, all.
TEST_F(Documentos, MovimientosDeCajaFiltradosPorAlmacen) {
    db().ejecuta("delete from exp_sync_id");
    // One movement for each register. The date differs by register, 2026-07-01 to 2026-07-03, and
    // serves to find the movement again when it is queued, since the insert does not return its
    // key.
    for (int caja = 1; caja <= 3; ++caja) {
        const std::string creado = "'2026-07-0" + std::to_string(caja) + " 08:00:00'";
        db().ejecuta(
            "insert into movtos_cajas (movto_caja_id, caja_id, tipo_movto, fecha_hora_creacion) "
            "values (-1, " +
            std::to_string(caja) + ", 'A', " + creado + ")");
        db().ejecuta(
            "insert into exp_sync_id (tabla_id, id, d_tipo) select 1020, movto_caja_id, 'U' from "
            "movtos_cajas where fecha_hora_creacion = " +
            creado);
    }
    engine::TReplica::de(*eng_).consultas().setEsperaHueco(0ms);
    documentos::TFamiliaMovtosCajas familia;
    struct Caso {
        const char* almacenes;
        std::vector<std::string> cajas;
    };
    const Caso casos[] = {
        {"", {"CAJA MATRIZ", "CAJA NORTE", "CAJA SUR"}},
        {"2", {"CAJA NORTE"}},
        {"1,3", {"CAJA MATRIZ", "CAJA SUR"}},
    };
    // The same three queued rows are read each time; only the warehouse filter of the engine
    // changes.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.almacenes);
        // A list separated by commas; the empty text means no filter.
        eng_->setAlmacenes(c.almacenes);
        engine::TQuery& q = eng_->creaQuery(true, "qCajas");
        // Uses the family's own send filter inside the general change query, as one statement, so
        // what is checked is the rows it returns.
        q.SQL(engine::TReplica::de(*eng_).consultas().getSQL(kSucursal, 1020, "MOVTOS_CAJAS", 0,
                                                             familia.filtroEnvio(*eng_, false)));
        std::vector<std::string> cajas;
        while (q.q().fetch()) cajas.push_back(q.q().field("CAJA_ID_1").asString());
        q.q().close();
        std::sort(cajas.begin(), cajas.end());
        EXPECT_EQ(cajas, c.cajas);
    }
    // Leaves the engine without a filter and the shared queue empty.
    eng_->setAlmacenes("");
    db().ejecuta("delete from exp_sync_id");
}

// The own change queries of transfers and requisitions never send past a
// commit number that may still appear: a large and a small transaction
// committing at once lose no row, whatever the moment the sender reads.
TEST_F(Documentos, TraspasosYRequerimientosNoPasanUnHuecoDeLaNumeracion) {
    // The table number with the function that builds its change query, so both go through exactly
    // the same steps.
    struct Caso {
        int tabla;
        std::string (*consulta)(engine::TexpSQL&, int);
    };
    for (const Caso& caso : {Caso{1001, documentos::consultaTraspasos},
                             Caso{1017, documentos::consultaRequerimientos}}) {
        SCOPED_TRACE(caso.tabla);
        auto& e = db();
        e.ejecuta("delete from exp_sync_id");
        // Requisitions pick their branches by the record alone: with no branch
        // list every row goes.
        eng_->FSucursalesStr = caso.tabla == 1001 ? std::to_string(kSucursal) : std::string();
        const std::string tabla = std::to_string(caso.tabla);
        // A step of 0 reads the generator without advancing it. Starting from the current number,
        // only rows that get theirs afterwards are to be sent.
        int64_t marca =
            std::stoll(e.escalar("select gen_id(gen_kr_sync_orden, 0) from rdb$database"));
        // Stores the last number sent for this branch and table. The query starts from it, so a
        // mark set too high would leave rows out for good.
        const auto guardaMarca = [&] {
            e.ejecuta(
                "update or insert into exp_sync_tmax (sucursal_id, tabla_id, max_vorlat) values (" +
                std::to_string(kSucursal) + ", " + tabla + ", " + std::to_string(marca) +
                ") matching (sucursal_id, tabla_id)");
        };
        guardaMarca();
        engine::TQuery& q = eng_->creaQuery(true, "qTraspasos" + tabla);
        // One send as the session does it: the query on a fresh read, then the
        // server's mark at the last row sent. The ids sent.
        const auto envia = [&] {
            // Both transactions are ended first, because a read that began earlier would not see
            // the rows committed since.
            if (dm_.fbViewTrans.active()) dm_.fbViewTrans.commit();
            eng_->TRollback();
            eng_->TStart();
            q.SQL(caso.consulta(*eng_, kSucursal));
            std::vector<int64_t> ids;
            while (q.q().fetch()) {
                // Column 0 is the commit number and column 2 the key of the record. The mark is
                // the highest number among the rows sent.
                marca = std::max<int64_t>(marca, q.q().field(0).asInt64());
                ids.push_back(q.q().field(2).asInt64());
            }
            q.q().close();
            // When nothing was sent the mark stays where it was, so rows held back now can still
            // go next time.
            if (!ids.empty()) guardaMarca();
            return ids;
        };
        // Deletions logged for the old destination: sent without a record.
        const auto fila = [&](int64_t id) {
            return "insert into exp_sync_id (tabla_id, id, id2, d_tipo, d_nombre1) values (" +
                   tabla + ", " + std::to_string(id) + ", " + std::to_string(kSucursal) +
                   ", 'D', 'T1')";
        };
        // Two connections, so the large commit can run in its thread while small transactions
        // commit on the other one.
        fb::Attachment grande(e.admin());
        fb::Attachment chica(e.admin());
        // Large enough for its commit to take a while, which gives the small commits time to fall
        // inside it.
        constexpr int kGrande = 40000;
        // Keeps repeated keys: comparing its size shows a row sent twice, and comparing it as a
        // set shows a row lost.
        std::multiset<int64_t> enviados;
        std::set<int64_t> esperados;
        int64_t siguiente = 1;
        bool retenidos = false;
        // Whether the commits overlap depends on timing, so up to three rounds are made, ending
        // with the first in which a row was held back.
        for (int intento = 0; intento < 3 && !retenidos; ++intento) {
            // Rounds use the ranges from 100000, 200000 and 300000, each 40000 wide. They do not
            // meet one another, nor the small keys that count up from 1.
            const int64_t base = 100000 * (intento + 1);
            fb::Transaction tg(grande);
            tg.execute("execute block as declare i integer = 0; begin while (i < " +
                       std::to_string(kGrande) +
                       ") do begin insert into exp_sync_id (tabla_id, id, id2, d_tipo, d_nombre1) "
                       "values (" +
                       tabla + ", " + std::to_string(base) + " + :i, " + std::to_string(kSucursal) +
                       ", 'D', 'T1'); i = i + 1; end end");
            for (int i = 0; i < kGrande; ++i) esperados.insert(base + i);
            // Written by the thread that commits and read by the loop below, hence atomic.
            std::atomic<bool> terminado = false;
            std::thread t([&] {
                tg.commit();
                terminado = true;
            });
            // Each pass commits one small row and sends at once, so the sender reads at many
            // different moments of the large commit.
            while (!terminado) {
                fb::Transaction tc(chica);
                tc.execute(fila(siguiente));
                tc.commit();
                esperados.insert(siguiente++);
                const auto ids = envia();
                // A small commit seen while the large one is still numbering.
                if (!terminado && std::find(ids.begin(), ids.end(), siguiente - 1) == ids.end())
                    retenidos = true;
                for (int64_t id : ids) enviados.insert(id);
            }
            t.join();
        }
        // With both connections done no number can still appear, so this last send has to bring
        // everything held back before.
        for (int64_t id : envia()) enviados.insert(id);
        // Without an overlap the comparisons below would pass without having tested anything.
        EXPECT_TRUE(retenidos) << "the two commits never overlapped";
        // Equal sizes rule out a row sent twice, and the equal sets that follow rule out one lost
        // or unexpected.
        EXPECT_EQ(enviados.size(), esperados.size());
        EXPECT_EQ(std::set<int64_t>(enviados.begin(), enviados.end()), esperados);
        e.ejecuta("delete from exp_sync_id");
    }
}

}  // namespace
}  // namespace vorlat::test
