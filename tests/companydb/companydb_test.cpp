// The substitute ERP company database, created from its scripts on the test
// server. The first case creates one for real; the others share a copy of
// the test run's template, built by the same creation, and work inside a
// transaction that they roll back, so they do not see each other.

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "companydb/creacion.h"
#include "companydb/scripts.h"
#include "empresa_prueba.h"
#include "platform/fb/attachment.h"
#include "platform/fb/error.h"
#include "platform/fb/script.h"
#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"
#include "platform/fb/users.h"
#include "setup/preparacion.h"
#include "test_env.h"

namespace vorlat::companydb {
namespace {

// Runs the ERP's tables, triggers and stored procedures on a live Firebird server and compares the
// resulting stock, balances and derived documents with hand-computed figures. Fixture cases write
// documents through small SQL helpers on one shared attachment, call the procedure that applies
// them, then read the effect back through the same transaction. Cases that alter triggers have to
// commit, so they put the triggers back themselves. The creation and configuration cases outside
// the fixture open databases of their own, whose attachments must be closed before the drop.
Acceso acceso(const std::string& path) {
    const auto& server = vorlat::test::firebirdServer();
    return Acceso{server.connectionPrefix() + path, server.user, server.password};
}

// Connects under the ERP's role, so what these attachments can do comes with USUARIO_MICROSIP as
// well as with the user. Cases that need another role, or none, build their ConnectionParams by
// hand instead.
fb::ConnectionParams params(const Acceso& a) {
    return fb::ConnectionParams{a.baseDatos, a.usuario, a.password, "USUARIO_MICROSIP", "UTF8"};
}

// Gives one "script:line: message" row per failed statement, used as the failure text of the
// creation checks. With no errors it returns an empty string.
std::string describe(const Resultado& r) {
    std::string text;
    for (const auto& e : r.errores)
        text += e.script + ":" + std::to_string(e.linea) + ": " + e.mensaje + "\n";
    return text;
}

// Keeps one database and one attachment for the whole suite and gives each test a transaction of
// its own. Helpers run on tr_, so they see the test's uncommitted rows. Expected figures assume
// the opening stock in warehouse 1: 20 units of article 1, 40 of article 2, 1000 of article 3 and
// 2 of article 4. Anything a test commits is seen by the tests after it.
class EmpresaTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        empresa_ = std::make_unique<vorlat::test::EmpresaPrueba>("Empresa");
        const auto& server = vorlat::test::firebirdServer();
        db_ = std::make_unique<fb::Attachment>(
            params(Acceso{empresa_->ruta(), server.user, server.password}));
    }
    static void TearDownTestSuite() {
        // The attachment closes before the EmpresaPrueba it was opened on goes. In the opposite
        // order a connection would still be open on a database whose owner no longer exists.
        db_.reset();
        empresa_.reset();
    }

    void SetUp() override {
        // If the suite's setup threw, db_ is null and the next line would dereference it. A fatal
        // failure in SetUp makes GoogleTest skip the test body, and TearDown still copes because
        // resetting a null tr_ does nothing.
        ASSERT_TRUE(db_);
        tr_ = std::make_unique<fb::Transaction>(*db_);
    }
    // Uncommitted work is rolled back when the transaction goes.
    void TearDown() override { tr_.reset(); }

    // Runs in whichever transaction tr_ currently has open. That includes DDL, whose effect on
    // triggers needs a commit before other statements can count on it.
    void exec(const std::string& sql) { tr_->execute(sql); }

    // First column of the first row.
    fb::Field one(fb::Statement& q) {
        // Execution happens here, so callers only prepare the statement and bind its parameters.
        // An INSERT or UPDATE with RETURNING works the same way as a SELECT, and its write is done
        // once this returns.
        q.execute();
        // EXPECT rather than ASSERT, because GoogleTest's fatal macros return void and cannot be
        // used in a function that returns a value. The SQL text in the message tells which query
        // came back empty.
        EXPECT_FALSE(q.eof()) << q.sql();
        return q.field(0);
    }
    int64_t integer(const std::string& sql) {
        // The value is converted while q is still alive, so nothing that belongs to the statement
        // outlives this function. The double and string variants follow the same pattern.
        fb::Statement q(*tr_, sql);
        return one(q).asInt64();
    }
    double number(const std::string& sql) {
        fb::Statement q(*tr_, sql);
        return one(q).asDouble();
    }
    std::string text(const std::string& sql) {
        fb::Statement q(*tr_, sql);
        return one(q).asString();
    }

    // Totals of one article in one warehouse over a period: units in, units out and the cost of
    // each. The member order matters, since acums fills the struct by position from the
    // procedure's first four output columns.
    struct Acumulados {
        double entradas, salidas, costoEntradas, costoSalidas;
    };
    // Asks the ERP for movements from `desde` up to the server's current time. Firebird reads
    // dates with hyphens month first, so '01-02-2024' is the second of January. The default start
    // in 2000 takes in the opening stock, which is what lets existencia treat the difference as
    // stock on hand.
    Acumulados acums(int articulo, int almacen, const std::string& desde = "01-01-2000") {
        fb::Statement q(*tr_, "execute procedure calc_acums_artalm " + std::to_string(articulo) +
                                  ", " + std::to_string(almacen) + ", '" + desde +
                                  "', current_timestamp");
        q.execute();
        return {q.field(0).asDouble(), q.field(1).asDouble(), q.field(2).asDouble(),
                q.field(3).asDouble()};
    }
    // Stock is derived as entries minus exits, not read from a stored total. For article 1, 20 in
    // and 5 out give 15. A document that has not been applied does not count.
    double existencia(int articulo, int almacen = 1) {
        const auto a = acums(articulo, almacen);
        return a.entradas - a.salidas;
    }
    double saldoCliente(int cliente) {
        return number("select saldo from saldo_cliente_cc(" + std::to_string(cliente) + ")");
    }

    // A point-of-sale document of one line; answers its id.
    int64_t documentoPV(char tipo, const std::string& folio, int cliente, int articulo,
                        double unidades, double precio) {
        // The line's net amount serves as the header's too, since there is only one line. Two
        // units at 150 give 300 net and 48 of tax, so a sale charges 348.
        const double neto = unidades * precio;
        // Key -1 makes the database assign the id, which is why the insert has to return it. The
        // document is only saved here: stock and balances stay as they were until the caller runs
        // the aplica_ procedure for its type.
        fb::Statement q(
            *tr_,
            "insert into doctos_pv (docto_pv_id, caja_id, tipo_docto, folio, cliente_id, "
            "almacen_id, importe_neto, total_impuestos) values (-1, 1, :tipo, :folio, "
            ":cliente, 1, :neto, :impuesto) returning docto_pv_id");
        q.set("tipo", std::string(1, tipo));
        q.set("folio", folio);
        q.set("cliente", cliente);
        q.set("neto", neto);
        q.set("impuesto", neto * 0.16);
        // The header must exist before its line, because the detail table has a foreign key to it,
        // and the id bound below is known only after this call.
        const int64_t id = one(q).asInt64();
        fb::Statement det(*tr_,
                          "insert into doctos_pv_det (docto_pv_det_id, docto_pv_id, articulo_id, "
                          "unidades, precio_unitario, precio_total_neto, posicion) "
                          "values (-1, :id, :art, :unid, :precio, :neto, 1)");
        det.set("id", id);
        det.set("art", articulo);
        det.set("unid", unidades);
        det.set("precio", precio);
        det.set("neto", neto);
        det.execute();
        return id;
    }

    struct Linea {
        int articulo;
        double unidades;
        double precio;
    };
    // Inserts a sales ("VE") or purchase ("CM") document with its lines
    // (ids id*10 + position), 16% tax, as the generic save writes a copy
    // received from another branch: APLICADO already 'S'.
    void documento(const std::string& sistema, int64_t id, char tipo, const std::string& folio,
                   int tercero, const std::vector<Linea>& lineas,
                   const std::string& folioProv = "") {
        // Anything other than "VE" is treated as a purchase. The flag picks the table suffix, the
        // client or supplier column, and whether folio_prov takes part in the insert.
        const bool ve = sistema == "VE";
        const std::string t = ve ? "ve" : "cm";
        double neto = 0;
        // The header amount has to be known before the header is inserted, so the lines are summed
        // in a first pass and written in a second one.
        for (const auto& l : lineas) neto += l.unidades * l.precio;
        // The column list and the value list vary together: a purchase adds folio_prov and :prov,
        // a sale has neither. Changing one conditional without the other leaves the counts unequal
        // and the insert fails to prepare.
        fb::Statement q(*tr_, "insert into doctos_" + t + " (docto_" + t +
                                  "_id, tipo_docto, folio, " +
                                  (ve ? "cliente_id" : "proveedor_id, folio_prov") +
                                  ", almacen_id, importe_neto, total_impuestos, aplicado) "
                                  "values (:id, :tipo, :folio, :tercero" +
                                  (ve ? "" : ", :prov") + ", 1, :neto, :impuesto, 'S')");
        q.set("id", id);
        q.set("tipo", std::string(1, tipo));
        q.set("folio", folio);
        q.set("tercero", tercero);
        // The parameter :prov exists only in the purchase variant of the statement, so binding it
        // for a sale would name a parameter that is not there. An empty supplier folio is stored
        // as null, not as an empty string.
        if (!ve) {
            if (folioProv.empty())
                q.setNull("prov");
            else
                q.set("prov", folioProv);
        }
        q.set("neto", neto);
        q.set("impuesto", neto * 0.16);
        q.execute();
        // Positions start at 1 and form the line ids that tests later link by number: the second
        // line of document 7401 is 74012. The scheme holds for up to ten lines. An eleventh line
        // of 7401 would get 74021, the id of the first line of 7402.
        int posicion = 0;
        for (const auto& l : lineas) {
            ++posicion;
            fb::Statement det(*tr_, "insert into doctos_" + t + "_det (docto_" + t + "_det_id, docto_" +
                                        t + "_id, articulo_id, unidades, precio_unitario, "
                                            "precio_total_neto, posicion) "
                                            "values (:det, :id, :art, :unid, :precio, :neto, :pos)");
            det.set("det", id * 10 + posicion);
            det.set("id", id);
            det.set("art", l.articulo);
            det.set("unid", l.unidades);
            det.set("precio", l.precio);
            det.set("neto", l.unidades * l.precio);
            det.set("pos", posicion);
            det.execute();
        }
    }
    // Links two documents of a system ("ve", "cm") and, when given, their lines.
    void liga(const std::string& t, int64_t fuente, int64_t destino,
              const std::vector<std::pair<int64_t, int64_t>>& lineas = {}) {
        // Takes the system in lower case ("ve", "cm"), unlike documento, because it is pasted
        // straight into table and column names. The link's own key is -1 and comes from the
        // database.
        exec("insert into doctos_" + t + "_ligas (docto_" + t + "_liga_id, docto_" + t +
             "_fte_id, docto_" + t + "_dest_id) values (-1, " + std::to_string(fuente) + ", " +
             std::to_string(destino) + ")");
        // The id of the link just inserted is not returned, so it is looked up again by its source
        // and destination. Linking the same pair twice would make this select find two links and
        // insert the line pair under both. With no pairs the documents stay linked by header only,
        // which the apply procedures treat differently.
        for (const auto& [f, d] : lineas)
            exec("insert into doctos_" + t + "_ligas_det (docto_" + t + "_liga_id, docto_" + t +
                 "_det_fte_id, docto_" + t + "_det_dest_id) select docto_" + t + "_liga_id, " +
                 std::to_string(f) + ", " + std::to_string(d) + " from doctos_" + t +
                 "_ligas where docto_" + t + "_fte_id = " + std::to_string(fuente) + " and docto_" +
                 t + "_dest_id = " + std::to_string(destino));
    }
    // Internal keys of the concepts of the documents that a document of
    // system `fuente` generated in system `destino` ("IN", "CC", "CP").
    std::string derivados(const std::string& fuente, int64_t id, const std::string& destino) {
        // Any destination other than "IN" or "CC" is taken as payables. The suffix builds table
        // and column names, while the upper-case key is compared with the stored clave_sis_dest.
        const std::string s = destino == "IN" ? "in" : destino == "CC" ? "cc" : "cp";
        // Keys are joined with commas, so a second document derived by mistake shows up as "V,V"
        // instead of "V". With no derived document LIST gives null, which coalesce turns into an
        // empty string that tests compare with "".
        return text("select coalesce(list(c.id_interno, ','), '') from doctos_entre_sis l "
                    "join doctos_" + s + " d on d.docto_" + s + "_id = l.docto_dest_id "
                    "join conceptos_" + s + " c on c.concepto_" + s + "_id = d.concepto_" + s +
                    "_id where l.clave_sis_fte = '" + fuente + "' and l.docto_fte_id = " +
                    std::to_string(id) + " and l.clave_sis_dest = '" + destino + "'");
    }
    double saldoProveedor(int proveedor) {
        return number("select saldo from saldo_proveedor_cp(" + std::to_string(proveedor) + ")");
    }

    // The static members live for the suite, while tr_ belongs to the fixture object that
    // GoogleTest creates anew for each test. TearDown ends tr_ before the suite closes db_, so no
    // transaction outlives its attachment.
    static inline std::unique_ptr<vorlat::test::EmpresaPrueba> empresa_;
    static inline std::unique_ptr<fb::Attachment> db_;
    std::unique_ptr<fb::Transaction> tr_;
};

TEST_F(EmpresaTest, SeCreaSinSentenciasFallidas) {
    // This case builds a database at a path of its own and leaves the shared one alone, although
    // it belongs to the same fixture.
    const Acceso a = acceso(vorlat::test::uniqueDatabasePath("Nueva").string());
    const Resultado r = creaEmpresa(a);
    ASSERT_TRUE(r.ok()) << describe(r);
    // Every statement of every script ran.
    size_t sentencias = 0;
    // The expected count comes from splitting the same scripts again and counting only the pieces
    // of kind Sql. A statement skipped without an error would leave r.sentencias below this
    // number.
    for (const auto& script : scriptsEmpresa())
        for (const auto& s : fb::splitScript(script.texto))
            if (s.kind == fb::ScriptStatement::Kind::Sql) ++sentencias;
    EXPECT_EQ(r.sentencias, sentencias);
    {
        // The block closes the transaction and the attachment before dropDatabase runs, because
        // Firebird does not drop a database that another attachment is using.
        fb::Attachment db(params(a));
        fb::Transaction tr(db, fb::TransactionOptions::read());
        fb::Statement version(tr, "select max(version_db) from versiones_db");
        // The comparison is strict, so a database whose highest version is exactly 1086 fails.
        EXPECT_GT(one(version).asInt64(), 1086);
        fb::Statement almacen(tr, "select first 1 nombre from almacenes order by es_predet desc");
        EXPECT_EQ(one(almacen).asString(), "ALMACEN GENERAL");
    }
    fb::dropDatabase(params(a));
}

// Every procedure the client or its own procedures call exists and the ERP's
// role may run it; every table is fully granted to the role.
TEST_F(EmpresaTest, ProcedimientosYPermisosDelRol) {
    // Names are in upper case because Firebird stores unquoted identifiers that way and the query
    // compares them as text.
    const char* procedimientos[] = {"APLICA_VTA_PV",
                                    "APLICA_DEVVTA_PV",
                                    "APLICA_DOCTO_VE",
                                    "GEN_FOLIO_COBROS_VENTAS",
                                    "AFECTA_EXIS_DISCRETOS",
                                    "APLICA_DOCTO_CM",
                                    "GENERA_DOCTO_IN_CM",
                                    "GET_MOVBAN_DOCTO_CP",
                                    "GENERA_DOCTO_BA_CP",
                                    "CALC_ACUMS_ARTALM",
                                    "EXIVAL_ART",
                                    "GEN_CATALOGO_ID",
                                    "APLICA_COBRO_CC_PV",
                                    "APLICA_OVTA_PV",
                                    "APLICA_VTARET_PV",
                                    "APLICA_FAC_PV",
                                    "RECALC_ESTATUS_DOCTO_PV",
                                    "AFECTA_SALDOS_IN",
                                    "COSTEA_MOVTO_ENTRADA",
                                    "PEDIMENTA_MOVTO_SALIDA",
                                    "GENERA_DOCTO_BA_CC",
                                    "GET_ANTI_FROM_DOCTO_CC",
                                    "GET_MOVBAN_DOCTO_CC",
                                    "GET_POLIZA_MOVTO_BA",
                                    "DESAPLICA_FAC_PV",
                                    "REGISTRA_IMPORTE_CC"};
    for (const char* nombre : procedimientos) {
        // Privilege 'X' is EXECUTE. One query covers both halves of the rule, since a privilege
        // row can exist only for a procedure that exists. The count must be exactly 1, so the same
        // grant recorded twice would fail too.
        SCOPED_TRACE(nombre);
        EXPECT_EQ(integer(std::string("select count(*) from rdb$user_privileges "
                                      "where rdb$user = 'USUARIO_MICROSIP' and rdb$privilege = 'X' "
                                      "and rdb$relation_name = '") +
                          nombre + "'"),
                  1);
    }
    // Looks for user relations on which the role lacks DELETE, privilege 'D', and expects to find
    // none. A null system flag is counted as a user relation. A table added to the scripts without
    // its grants is caught here without being named.
    EXPECT_EQ(
        integer("select count(*) from rdb$relations r where coalesce(r.rdb$system_flag, 0) = 0 "
                "and not exists (select 1 from rdb$user_privileges p "
                "where p.rdb$user = 'USUARIO_MICROSIP' and p.rdb$privilege = 'D' "
                "and p.rdb$relation_name = r.rdb$relation_name)"),
        0);
    // Privilege 'G' is USAGE, which Firebird checks when a generator is read or advanced with
    // gen_id. Both id generators must carry it.
    EXPECT_EQ(
        integer("select count(*) from rdb$user_privileges where rdb$user = 'USUARIO_MICROSIP' "
                "and rdb$privilege = 'G' and rdb$relation_name in ('ID_DOCTOS', 'ID_CATALOGOS')"),
        2);
}

// A row inserted with key -1 gets the next value of its generator; an
// explicit key is kept.
TEST_F(EmpresaTest, LlaveMenosUnoTomaIdDelGenerador) {
    // One insert per table, paired with the generator its key must come from. In these cases
    // catalogue rows draw on ID_CATALOGOS and documents on ID_DOCTOS, so tables of one kind share
    // a single sequence.
    struct Caso {
        const char* insercion;  // :id and :n are bound
        const char* generador;
    };
    const Caso casos[] = {
        {"insert into articulos (articulo_id, nombre) values (:id, :n) returning articulo_id",
         "ID_CATALOGOS"},
        {"insert into clientes (cliente_id, nombre) values (:id, :n) returning cliente_id",
         "ID_CATALOGOS"},
        {"insert into registry (elemento_id, padre_id, nombre) values (:id, 1, :n) "
         "returning elemento_id",
         "ID_CATALOGOS"},
        {"insert into doctos_in (docto_in_id, concepto_in_id, folio, naturaleza_concepto, "
         "almacen_id) "
         "values (:id, 15, :n, 'E', 1) returning docto_in_id",
         "ID_DOCTOS"},
        {"insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto, "
         "cliente_id) "
         "values (:id, 8, :n, 'C', 2) returning docto_cc_id",
         "ID_DOCTOS"},
    };
    int n = 0;
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.insercion);
        fb::Statement q(*tr_, caso.insercion);
        q.set("id", -1);
        // The counter keeps names and folios distinct, as several of these tables have a unique
        // index on them. The first case uses T1NUEVO here and T1EXPLIC below.
        q.set("n", "T" + std::to_string(++n) + "NUEVO");
        const int64_t nuevo = one(q).asInt64();
        // gen_id with a step of 0 reads the generator without advancing it. Equality therefore
        // means the row took the latest value and that the insert drew no further value from that
        // generator afterwards.
        EXPECT_EQ(nuevo, integer(std::string("select gen_id(") + caso.generador +
                                 ", 0) from rdb$database"));
        // The same prepared statement runs again with an explicit key. The key 987654 can be
        // repeated in the following cases because each one inserts into a different table.
        q.set("id", 987654);
        q.set("n", "T" + std::to_string(n) + "EXPLIC");
        EXPECT_EQ(one(q).asInt64(), 987654);
    }
}

// The loyalty add-on inserts cards and benefits without their id column.
TEST_F(EmpresaTest, TablasDelModuloDePuntosAsignanSuId) {
    // The id column is left out altogether here, which differs from passing -1: the database must
    // fill a null key as well.
    EXPECT_GT(integer("insert into exp_tarjetas (art_discreto_id, cliente_id) values (1, 2) "
                      "returning exp_tarjeta_id"),
              0);
    EXPECT_GT(
        integer("insert into exp_tarjetas_ben (tarjeta_id, articulo_id, unidades) values (1, 1, 2) "
                "returning exp_tar_ben_id"),
        0);
    // Points do use the -1 convention, but with a generator of their own, GEN_EXP_PUNTOS, instead
    // of the shared catalogue or document ones.
    const int64_t puntos = integer(
        "insert into exp_puntos (exp_puntos_id, cliente_id, folio) values (-1, 2, 'A00000001') "
        "returning exp_puntos_id");
    EXPECT_EQ(puntos, integer("select gen_id(GEN_EXP_PUNTOS, 0) from rdb$database"));
}

// The ERP's exceptions, raised where the client expects them; it recognises
// them by name.
TEST_F(EmpresaTest, ExcepcionesDelERP) {
    // The statements in `preparacion` must succeed and set the scene. Only `sentencia` is expected
    // to fail, with the exception named in `excepcion`.
    struct Caso {
        std::vector<std::string> preparacion;
        std::string sentencia;
        std::string excepcion;
    };
    // Several rules span tables or rows, so no single index could enforce them: an invoice folio
    // used in doctos_ve is refused in doctos_pv, and a collection already in deposit 9102 cannot
    // enter 9103. The second deposit sets its own creation time because account and creation time
    // form a unique key. In the advance case, 80 is requested from an advance whose balance is 50.
    const std::vector<Caso> casos = {
        {{"insert into doctos_ve (docto_ve_id, tipo_docto, folio, cliente_id) values (-1, 'F', "
          "'F00000900', 2)"},
         "insert into doctos_pv (docto_pv_id, tipo_docto, folio, cliente_id) values (-1, 'F', "
         "'F00000900', 2)",
         "EX_LLAVE_DUPLICADA"},
        {{"insert into usos_folios_fiscales (uso_folio_id, folios_fiscales_id, folio, sistema, "
          "docto_id) "
          "values (-1, 1, 7, 'PV', 1)"},
         "insert into usos_folios_fiscales (uso_folio_id, folios_fiscales_id, folio, sistema, "
         "docto_id) "
         "values (-1, 1, 7, 'VE', 1)",
         "EX_LLAVE_DUPLICADA"},
        {{"update doctos_in set cancelado = 'S' where docto_in_id = 1"},
         "update doctos_in set cancelado = 'N' where docto_in_id = 1",
         "EX_DESCANCELANDO"},
        {{"insert into movtos_cajas (movto_caja_id, caja_id, tipo_movto) values (-1, 2, 'A')"},
         "delete from movtos_cajas where caja_id = 2",
         "EX_ELIMINACION_PROHIBIDA"},
        {{"insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto, "
          "cliente_id) "
          "values (9101, 5, 'C00000901', 'R', 2)",
          "insert into depositos_cc (deposito_cc_id, cuenta_ban_id) values (9102, 1)",
          "insert into depositos_cc (deposito_cc_id, cuenta_ban_id, fecha_hora_creacion) "
          "values (9103, 1, '2024-01-01 10:00')",
          "insert into depositos_cc_det (deposito_cc_det_id, deposito_cc_id, docto_cc_id) values "
          "(-1, 9102, 9101)"},
         "insert into depositos_cc_det (deposito_cc_det_id, deposito_cc_id, docto_cc_id) values "
         "(-1, 9103, 9101)",
         "EX_ALTA_PROHIBIDA"},
        {{"insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto, "
          "cliente_id) "
          "values (9201, 7, 'A00000901', 'R', 2)",
          "insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto, "
          "cliente_id) "
          "values (9202, 8, 'CD0000901', 'C', 2)",
          "insert into anticipos_cc (anticipo_cc_id, cliente_id, folio, docto_cc_id, importe, "
          "saldo) "
          "values (9203, 2, 'A00000901', 9201, 50, 50)"},
         "insert into usos_anticipos_cc (uso_anticipo_cc_id, anticipo_cc_id, docto_cc_id, "
         "docto_cc_acr_id, "
         "importe) values (-1, 9203, 9201, 9202, 80)",
         "EX_ANTICIPO_INSUFICIENTE"},
        {{}, "delete from articulos where articulo_id = 1", "EX_FOREIGN_KEY_VIOLATION"},
        {{},
         "update articulos set es_almacenable = 'N' where articulo_id = 1",
         "EX_MODIFICACION_PROHIBIDA"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.sentencia);
        // Cases reuse seeded rows such as article 1 and inventory document 1, so the work of each
        // one is undone before the next starts. The savepoint allows that without ending the
        // test's transaction.
        tr_->execute("savepoint caso");
        // Preparation stays outside the try block. An error in it ends the test, where inside it
        // could be mistaken for the refusal under test.
        for (const auto& sql : caso.preparacion) exec(sql);
        try {
            exec(caso.sentencia);
            // ADD_FAILURE records the failure and goes on, so the rollback below still runs and
            // the remaining cases are checked.
            ADD_FAILURE() << "accepted";
        } catch (const fb::Error& e) {
            EXPECT_EQ(e.exceptionName(), caso.excepcion) << e.what();
        }
        tr_->execute("rollback to savepoint caso");
    }
}

// The natural key is the first unique index that backs no constraint.
TEST_F(EmpresaTest, ClavesNaturalesSonIndicesUnicos) {
    // Column names are listed with commas and no spaces, in the form the query builds them.
    struct Caso {
        const char* tabla;
        const char* columnas;
    };
    const Caso casos[] = {
        {"ARTICULOS", "NOMBRE"},
        {"CLIENTES", "NOMBRE"},
        {"PROVEEDORES", "NOMBRE"},
        {"ALMACENES", "NOMBRE"},
        {"CLAVES_ARTICULOS", "CLAVE_ARTICULO"},
        {"PRECIOS_ARTICULOS", "ARTICULO_ID,PRECIO_EMPRESA_ID"},
        {"DOCTOS_PV", "TIPO_DOCTO,FOLIO"},
        {"DOCTOS_VE", "TIPO_DOCTO,FOLIO"},
        {"DOCTOS_CM", "TIPO_DOCTO,FOLIO"},
        {"DOCTOS_IN", "CONCEPTO_IN_ID,FOLIO"},
        {"DOCTOS_CC", "CONCEPTO_CC_ID,FOLIO"},
        {"DOCTOS_CP", "PROVEEDOR_ID,CONCEPTO_CP_ID,FOLIO"},
        {"DEPOSITOS_CC", "CUENTA_BAN_ID,FECHA_HORA_CREACION"},
        {"USOS_FOLIOS_FISCALES", "SISTEMA,DOCTO_ID"},
        {"REPOSITORIO_CFDI", "UUID"},
        {"OFERTAS_MM", "NOMBRE"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.tabla);
        // Takes the alphabetically first unique index that no constraint uses, which leaves out
        // primary keys, and lists its columns. Adding another unique index with an earlier name to
        // one of these tables would change the answer. Names are trimmed because the system tables
        // pad them with blanks.
        EXPECT_EQ(text(std::string("select list(trim(s.rdb$field_name), ',') from (select first 1 "
                                   "i.rdb$index_name "
                                   "from rdb$indices i where i.rdb$relation_name = '") +
                       caso.tabla +
                       "' and i.rdb$unique_flag = 1 and not exists (select 1 from "
                       "rdb$relation_constraints c where c.rdb$index_name = i.rdb$index_name) "
                       "order by i.rdb$index_name) x join rdb$index_segments s on "
                       "s.rdb$index_name = x.rdb$index_name"),
                  caso.columnas);
    }
    // The name belongs to an article the creation scripts already loaded. The kind is checked as
    // well, so the refusal has to come from the unique index and not from one of the ERP's named
    // exceptions.
    try {
        exec("insert into articulos (articulo_id, nombre) values (-1, 'MARTILLO DE UNA 16 OZ')");
        FAIL() << "a repeated article name was accepted";
    } catch (const fb::Error& e) {
        EXPECT_EQ(e.kind(), fb::ErrorKind::UniqueViolation) << e.what();
    }
}

// Detail tables reach their header through a declared foreign key named
// like the header's key.
TEST_F(EmpresaTest, DetallesLigadosPorLlaveForanea) {
    // One expected foreign key: the detail table, its column and the table that column must point
    // to. A chain such as refer, cobros, document is covered by one row per step.
    struct Caso {
        const char* detalle;
        const char* columna;
        const char* encabezado;
    };
    const Caso casos[] = {
        {"DOCTOS_PV_DET", "DOCTO_PV_ID", "DOCTOS_PV"},
        {"DOCTOS_PV_COBROS", "DOCTO_PV_ID", "DOCTOS_PV"},
        {"DOCTOS_PV_COBROS_REFER", "DOCTO_PV_COBRO_ID", "DOCTOS_PV_COBROS"},
        {"SUB_MOVTOS_PV", "DOCTO_PV_DET_ID", "DOCTOS_PV_DET"},
        {"DOCTOS_VE_DET", "DOCTO_VE_ID", "DOCTOS_VE"},
        {"LIBRES_FAC_VE", "DOCTO_VE_ID", "DOCTOS_VE"},
        {"DOCTOS_IN_DET", "DOCTO_IN_ID", "DOCTOS_IN"},
        {"DOCTOS_INVFIS_DET", "DOCTO_INVFIS_ID", "DOCTOS_INVFIS"},
        {"DESGLOSE_EN_DISCRETOS_INVFIS", "DOCTO_INVFIS_DET_ID", "DOCTOS_INVFIS_DET"},
        {"DOCTOS_CM_DET", "DOCTO_CM_ID", "DOCTOS_CM"},
        {"DESGLOSE_EN_DISCRETOS_CM", "DOCTO_CM_DET_ID", "DOCTOS_CM_DET"},
        {"IMPORTES_DOCTOS_CC", "DOCTO_CC_ID", "DOCTOS_CC"},
        {"IMPORTES_DOCTOS_CC_IMPTOS", "IMPTE_DOCTO_CC_ID", "IMPORTES_DOCTOS_CC"},
        {"IMPORTES_DOCTOS_CP_IMPTOS", "IMPTE_DOCTO_CP_ID", "IMPORTES_DOCTOS_CP"},
        {"MOVTOS_CAJAS_CAJEROS", "MOVTO_CAJA_ID", "MOVTOS_CAJAS"},
        {"MOVTOS_CAJAS_FONDO", "MOVTO_CAJA_ID", "MOVTOS_CAJAS"},
        {"DOCTOS_TR_DET", "DOCTO_TR_ID", "DOCTOS_TR"},
        {"OFERTAS_MM_DET", "OFERTA_MM_ID", "OFERTAS_MM"},
        {"DEPOSITOS_CC_DET", "DEPOSITO_CC_ID", "DEPOSITOS_CC"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.detalle);
        // Follows the constraint from the detail column through its index to the referenced key
        // and that key's column. The answer reads like "DOCTOS_PV.DOCTO_PV_ID", so both the parent
        // table and the equal column name are checked in one comparison. A missing foreign key
        // gives no row and fails inside one().
        EXPECT_EQ(
            text(std::string(
                     "select trim(p.rdb$relation_name) || '.' || trim(ps.rdb$field_name) "
                     "from rdb$relation_constraints c "
                     "join rdb$index_segments s on s.rdb$index_name = c.rdb$index_name "
                     "join rdb$ref_constraints r on r.rdb$constraint_name = c.rdb$constraint_name "
                     "join rdb$relation_constraints p on p.rdb$constraint_name = "
                     "r.rdb$const_name_uq "
                     "join rdb$index_segments ps on ps.rdb$index_name = p.rdb$index_name "
                     "where c.rdb$constraint_type = 'FOREIGN KEY' and c.rdb$relation_name = '") +
                 caso.detalle + "' and s.rdb$field_name = '" + caso.columna + "'"),
            std::string(caso.encabezado) + "." + caso.columna);
    }
}

// The preferences are read by name under the single root PreferenciasEmpresa.
TEST_F(EmpresaTest, PreferenciasDeLaEmpresa) {
    // The root is recognised by padre_id 0. A second root with the same name would make the
    // subqueries below return more than one row, which Firebird reports as an error.
    EXPECT_EQ(
        integer(
            "select count(*) from registry where padre_id = 0 and nombre = 'PreferenciasEmpresa'"),
        1);
    for (const char* nombre :
         {"INTEG_BA_CC", "INTEG_BA_CP", "INTEG_IN_CM", "METODO_COSTEO", "INTEG_IN_PV",
          "INTEG_CC_PV", "CLIENTE_EVENTUAL_PV_ID", "SIG_FOLIO_INVFIS", "FOLIO_AUTOM_INVFIS"}) {
        SCOPED_TRACE(nombre);
        // Counting under the root, not over the whole registry, means an entry of the same name in
        // another branch neither helps nor harms. Exactly one is required, so both a missing and a
        // repeated preference fail.
        EXPECT_EQ(integer(std::string("select count(*) from registry where nombre = '") + nombre +
                          "' and padre_id = (select elemento_id from registry where padre_id = 0 "
                          "and nombre = 'PreferenciasEmpresa')"),
                  1);
    }
    EXPECT_EQ(text("select valor from registry where nombre = 'METODO_COSTEO' and padre_id = "
                   "(select elemento_id from registry where padre_id = 0 and nombre = "
                   "'PreferenciasEmpresa')"),
              "P");
}

TEST_F(EmpresaTest, CalcAcumsReportaEntradasYSalidasDelPeriodo) {
    const auto inicial = acums(1, 1);
    // The opening stock is 20 units at a total cost of 1600, or 80 each. The exit cost further
    // down is derived from that average.
    EXPECT_DOUBLE_EQ(inicial.entradas, 20);
    EXPECT_DOUBLE_EQ(inicial.salidas, 0);
    EXPECT_DOUBLE_EQ(inicial.costoEntradas, 1600);
    // Another warehouse and a period after the opening stock have nothing.
    EXPECT_DOUBLE_EQ(acums(1, 2).entradas, 0);
    EXPECT_DOUBLE_EQ(acums(1, 1, "01-02-2024").entradas, 0);

    // The exit is inserted without setting aplicado, so the first check can show that saving a
    // document moves nothing by itself.
    exec(
        "insert into doctos_in (docto_in_id, concepto_in_id, folio, naturaleza_concepto, "
        "almacen_id) "
        "values (5001, 16, 'SD0000099', 'S', 1)");
    exec(
        "insert into doctos_in_det (docto_in_det_id, docto_in_id, almacen_id, articulo_id, "
        "tipo_movto, "
        "unidades) values (-1, 5001, 1, 1, 'S', 5)");
    EXPECT_DOUBLE_EQ(acums(1, 1).salidas, 0) << "an unapplied document moved stock";
    // Changing the flag is enough to make the movement count. No apply procedure is called for an
    // inventory document in this case.
    exec("update doctos_in set aplicado = 'S' where docto_in_id = 5001");
    const auto aplicado = acums(1, 1);
    EXPECT_DOUBLE_EQ(aplicado.entradas, 20);
    EXPECT_DOUBLE_EQ(aplicado.salidas, 5);
    EXPECT_DOUBLE_EQ(aplicado.costoSalidas, 400);  // average cost 80

    // Cancelling the applied document takes its exit back and stamps who did it.
    exec("update doctos_in set cancelado = 'S' where docto_in_id = 5001");
    // The exit disappears from the totals instead of being offset by an entry, so salidas returns
    // to 0.
    EXPECT_DOUBLE_EQ(acums(1, 1).salidas, 0);
    EXPECT_FALSE(
        text("select usuario_cancelacion from doctos_in where docto_in_id = 5001").empty());
}

TEST_F(EmpresaTest, VentaDeMostradorBajaExistenciaYDevolucionLaSube) {
    // Starting values are read first and later checks are relative to them, which keeps this case
    // free of assumptions about the client's opening balance.
    const double antes = existencia(1);
    const double saldoAntes = saldoCliente(2);
    const int64_t venta = documentoPV('V', "A00000101", 2, 1, 2, 150);
    // The sale of 2 units at 150 lowers stock by 2 and charges 300 plus 16% tax, which is 348.
    // Saving it in documentoPV had changed neither figure.
    exec("execute procedure aplica_vta_pv " + std::to_string(venta) + ", 'S', 'P', 'S', 1");
    EXPECT_DOUBLE_EQ(existencia(1), antes - 2);
    EXPECT_DOUBLE_EQ(saldoCliente(2), saldoAntes + 348);
    EXPECT_EQ(text("select aplicado from doctos_pv where docto_pv_id = " + std::to_string(venta)),
              "S");
    // Each derived document appears as its system followed by its type, in system order: "CC" with
    // "C" and "IN" with "N". Exactly one of each is expected.
    EXPECT_EQ(text("select list(clave_sis_dest || tipo_docto, ',') from (select clave_sis_dest, "
                   "tipo_docto "
                   "from doctos_entre_sis where clave_sis_fte = 'PV' and docto_fte_id = " +
                   std::to_string(venta) + " order by clave_sis_dest)"),
              "CCC,INN");
    // Applying twice changes nothing.
    exec("execute procedure aplica_vta_pv " + std::to_string(venta) + ", 'S', 'P', 'S', 1");
    EXPECT_DOUBLE_EQ(existencia(1), antes - 2);

    // The return can reuse the sale's folio because the unique key of doctos_pv is the type
    // together with the folio. It gives back one of the two units, worth 174 with tax.
    const int64_t devolucion = documentoPV('D', "A00000101", 2, 1, 1, 150);
    // The return is linked to its sale before being applied. This first link joins only the
    // headers, and the lines are joined later.
    exec(
        "insert into doctos_pv_ligas (docto_pv_liga_id, docto_pv_fte_id, docto_pv_dest_id) values "
        "(-1, " +
        std::to_string(venta) + ", " + std::to_string(devolucion) + ")");
    exec("execute procedure aplica_devvta_pv " + std::to_string(devolucion) + ", 'S', 'P', 'S', 1");
    EXPECT_DOUBLE_EQ(existencia(1), antes - 1);
    EXPECT_DOUBLE_EQ(saldoCliente(2), saldoAntes + 174);

    // The sale's status follows its returns line by line.
    const std::string liga =
        "(select docto_pv_liga_id from doctos_pv_ligas where docto_pv_dest_id = " +
        std::to_string(devolucion) + ")";
    // Left open on purpose: each use appends an id and a closing parenthesis. That is why the
    // insert below ends in two parentheses, one for this subquery and one for the values list.
    const std::string linea = "(select docto_pv_det_id from doctos_pv_det where docto_pv_id = ";
    exec(
        "insert into doctos_pv_ligas_det (docto_pv_liga_id, docto_pv_det_fte_id, "
        "docto_pv_det_dest_id) "
        "values (" +
        liga + ", " + linea + std::to_string(venta) + "), " + linea + std::to_string(devolucion) +
        "))");
    // The returned units are worked out from the line links, so these must be in place before the
    // call. With one of two units returned, unidades_dev is 1 and the status reads 'N'.
    exec("execute procedure recalc_estatus_docto_pv " + std::to_string(venta));
    EXPECT_DOUBLE_EQ(number("select unidades_dev from doctos_pv_det where docto_pv_id = " +
                            std::to_string(venta)),
                     1);
    EXPECT_EQ(text("select estatus from doctos_pv where docto_pv_id = " + std::to_string(venta)),
              "N");
}

// The sale is worth 52.20 with tax, yet client 1 ends with the balance it had. Stock still drops
// from 40 to 39, which shows that the sale was applied and only the charge was left out.
TEST_F(EmpresaTest, VentaAlClienteEventualNoGeneraCargo) {
    const double saldoAntes = saldoCliente(1);
    const int64_t venta = documentoPV('V', "A00000102", 1, 2, 1, 45);
    exec("execute procedure aplica_vta_pv " + std::to_string(venta) + ", 'S', 'P', 'S', 1");
    EXPECT_DOUBLE_EQ(existencia(2), 39);
    EXPECT_DOUBLE_EQ(saldoCliente(1), saldoAntes);
}

// A sales invoice charges the client; credits lower the charge and may not
// exceed it.
TEST_F(EmpresaTest, CreditosMuevenElSaldoDelCargo) {
    exec(
        "insert into doctos_ve (docto_ve_id, tipo_docto, folio, cliente_id, almacen_id, "
        "importe_neto, "
        "total_impuestos) values (7001, 'F', 'F00000201', 3, 1, 135, 21.60)");
    exec(
        "insert into doctos_ve_det (docto_ve_det_id, docto_ve_id, articulo_id, unidades, "
        "precio_unitario, "
        "precio_total_neto, posicion) values (-1, 7001, 2, 3, 45, 135, 1)");
    // Three units at 45 give 135, and 21.60 of tax brings the charge to 156.60. Stock of article 2
    // goes from 40 to 37.
    exec("execute procedure aplica_docto_ve 7001");
    EXPECT_DOUBLE_EQ(existencia(2), 37);
    // The charge has an id of its own, different from the invoice's. doctos_entre_sis is the table
    // that leads from one to the other.
    const int64_t cargo = integer(
        "select docto_dest_id from doctos_entre_sis where clave_sis_fte = 'VE' and "
        "docto_fte_id = 7001 and clave_sis_dest = 'CC'");
    EXPECT_DOUBLE_EQ(number("select saldo from saldo_cargo_cc(" + std::to_string(cargo) + ")"),
                     156.60);

    exec(
        "insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto, "
        "cliente_id) "
        "values (7002, 5, 'C00000201', 'R', 3)");
    // The credit document has no amount until this call registers one against the charge: 156.60
    // less 100 leaves 56.60. The client's balance shows the same figure, since this is the
    // client's only charge.
    exec("execute procedure registra_importe_cc 7002, " + std::to_string(cargo) + ", 100, 0, null");
    EXPECT_DOUBLE_EQ(number("select saldo from saldo_cargo_cc(" + std::to_string(cargo) + ")"),
                     56.60);
    EXPECT_DOUBLE_EQ(saldoCliente(3), 56.60);
    // Another 100 exceeds the 56.60 that remains. FAIL leaves the test by returning, not by
    // throwing, so the catch below sees only the database's error.
    try {
        exec("execute procedure registra_importe_cc 7002, " + std::to_string(cargo) +
             ", 100, 0, null");
        FAIL() << "a credit above the charge's balance was accepted";
    } catch (const fb::Error& e) {
        EXPECT_EQ(e.exceptionName(), "EX_SALDO_CARGO_EXCEDIDO") << e.what();
    }
    // Cancelling the credit gives the balance back.
    exec("update doctos_cc set cancelado = 'S' where docto_cc_id = 7002");
    EXPECT_DOUBLE_EQ(saldoCliente(3), 156.60);
}

TEST_F(EmpresaTest, CompraSubeExistenciaYSaldoDelProveedor) {
    exec(
        "insert into doctos_cm (docto_cm_id, tipo_docto, folio, proveedor_id, almacen_id, "
        "importe_neto, "
        "total_impuestos) values (8001, 'C', 'C00000301', 2, 1, 20, 3.20)");
    exec(
        "insert into doctos_cm_det (docto_cm_det_id, docto_cm_id, articulo_id, unidades, "
        "precio_unitario, "
        "precio_total_neto, posicion) values (-1, 8001, 3, 10, 2, 20, 1)");
    // Ten units at 2 raise stock from 1000 to 1010 and the debt to 23.20 with tax. The last
    // purchase cost is the unit price before tax, 2.
    exec("execute procedure aplica_docto_cm 8001");
    EXPECT_DOUBLE_EQ(existencia(3), 1010);
    EXPECT_DOUBLE_EQ(number("select saldo from saldo_proveedor_cp(2)"), 23.20);
    EXPECT_DOUBLE_EQ(number("select costo_ultima_compra from articulos where articulo_id = 3"), 2);

    // A return above what is owed to the supplier is refused.
    exec(
        "insert into doctos_cm (docto_cm_id, tipo_docto, folio, proveedor_id, almacen_id, "
        "importe_neto, "
        "total_impuestos) values (8002, 'D', 'D00000301', 2, 1, 1000, 0)");
    exec(
        "insert into doctos_cm_det (docto_cm_det_id, docto_cm_id, articulo_id, unidades, "
        "precio_unitario, "
        "precio_total_neto, posicion) values (-1, 8002, 3, 500, 2, 1000, 1)");
    // The return is worth 1000 against a debt of 23.20. A failing procedure call is undone as a
    // whole, so the stock check after it still finds 1010.
    try {
        exec("execute procedure aplica_docto_cm 8002");
        FAIL() << "a return above the supplier's balance was applied";
    } catch (const fb::Error& e) {
        EXPECT_NE(e.message().find("SALDO_CARGO_EXCEDIDO"), std::string::npos) << e.what();
    }
    EXPECT_DOUBLE_EQ(existencia(3), 1010);
}

// Bank movements generated from a collection and from a supplier payment,
// as the replication's own procedures find them again.
TEST_F(EmpresaTest, MovimientosBancariosDeCobrosYPagos) {
    exec(
        "insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto, "
        "cliente_id) "
        "values (9301, 8, 'CD0000931', 'C', 3)");
    // A charge carries its own amount as a row whose docto_cc_acr_id points to itself. A credit
    // uses the same table but points to the charge it pays, and balances are worked out from these
    // rows.
    exec(
        "insert into importes_doctos_cc (impte_docto_cc_id, docto_cc_id, tipo_impte, "
        "docto_cc_acr_id, "
        "importe) values (-1, 9301, 'C', 9301, 500)");
    exec(
        "insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto, "
        "cliente_id, "
        "cuenta_ban_id) values (9302, 5, 'C00000931', 'R', 3, 1)");
    // Pays 300 of the charge of 500. The bank movement must carry the amount collected, not the
    // amount of the charge.
    exec("execute procedure registra_importe_cc 9302, 9301, 300, 0, null");
    // Creates the movement and answers its id in one selectable procedure, so reading the row is
    // what does the work. Selecting from it again would be another request to generate.
    const int64_t banco = integer("select docto_ba_id from genera_docto_ba_cc(9302, 'S', 1, 'N')");
    EXPECT_DOUBLE_EQ(
        number("select importe from doctos_ba where docto_ba_id = " + std::to_string(banco)), 300);
    // Looks the movement up again from the collection. Id and conciliado flag are joined into one
    // value, so a single comparison checks both.
    EXPECT_EQ(text("select docto_ba_id || conciliado from get_movban_docto_cc(9302, 'N')"),
              std::to_string(banco) + "N");
    EXPECT_EQ(integer("select count(*) from get_poliza_movto_ba(" + std::to_string(banco) +
                      ") where docto_co_id is not null"),
              0);

    exec(
        "insert into doctos_cp (docto_cp_id, proveedor_id, concepto_cp_id, folio, "
        "naturaleza_concepto) "
        "values (9311, 1, 1, 'C00000931', 'C')");
    exec(
        "insert into importes_doctos_cp (impte_docto_cp_id, docto_cp_id, tipo_impte, "
        "docto_cp_acr_id, "
        "importe) values (-1, 9311, 'C', 9311, 200)");
    exec(
        "insert into doctos_cp (docto_cp_id, proveedor_id, concepto_cp_id, folio, "
        "naturaleza_concepto, "
        "cuenta_ban_id) values (9312, 1, 3, 'P00000931', 'R', 1)");
    // On the payables side the amount row is inserted directly. The payment's row points to charge
    // 9311, and 200 less 200 leaves a balance of 0.
    exec(
        "insert into importes_doctos_cp (impte_docto_cp_id, docto_cp_id, tipo_impte, "
        "docto_cp_acr_id, "
        "importe) values (-1, 9312, 'R', 9311, 200)");
    EXPECT_DOUBLE_EQ(number("select saldo from saldo_cargo_cp(9311)"), 0);
    // The id from the generating procedure must be the one the lookup finds for the same payment.
    // If the two disagreed, a caller could not find a movement that had already been made.
    const int64_t pago = integer("select docto_ba_id from genera_docto_ba_cp(9312)");
    EXPECT_EQ(integer("select docto_ba_id from get_movban_docto_cp(9312)"), pago);
    EXPECT_EQ(text("select naturaleza from doctos_ba where docto_ba_id = " + std::to_string(pago)),
              "E");
}

TEST_F(EmpresaTest, CobroEnCajaSaldaLosCargosMasAntiguos) {
    const int64_t venta = documentoPV('V', "A00000103", 3, 2, 2, 45);  // 104.40 with tax
    exec("execute procedure aplica_vta_pv " + std::to_string(venta) + ", 'S', 'P', 'S', 1");
    EXPECT_DOUBLE_EQ(saldoCliente(3), 104.40);
    // A payment sells nothing, so its line has zero units and a zero price, which leaves the
    // header at zero. The amount collected, 100, is therefore written to the header in a separate
    // update before it is applied.
    const int64_t cobro = documentoPV('P', "A00000104", 3, 5, 0, 0);
    exec("update doctos_pv set importe_neto = 100, total_impuestos = 0 where docto_pv_id = " +
         std::to_string(cobro));
    // The payment names no charge, so the procedure has to find the client's open ones itself.
    // Here there is one of 104.40, and 4.40 of it stays owed.
    exec("execute procedure aplica_cobro_cc_pv " + std::to_string(cobro));
    EXPECT_DOUBLE_EQ(saldoCliente(3), 4.40);
}

// Applying a sales document, also a copy that arrives from another branch
// with APLICADO already set: the stock it moves, the inventory and
// receivables documents it derives (by the concepts' internal keys) and the
// client's balance. Applying it again changes nothing.
TEST_F(EmpresaTest, VentaAplicadaGeneraSusDocumentosDerivados) {
    // Figures are changes, not totals: `existencia` for article 1 and `saldo` for client 3. The
    // two strings are the expected results of derivados, empty when nothing should be generated.
    struct Caso {
        char tipo;
        bool deFactura;  // linked to an applied invoice of 3 units
        double existencia;
        const char* inventario;
        const char* cxc;
        double saldo;
    };
    // Type letters and internal keys differ by case alone: 'R' takes stock out under key "R", 'r'
    // brings it back under "r". Comparing them without regard to case would mix opposite
    // movements. The invoice amounts to 2 x 100 plus 60, or 301.60 with tax, and the return takes
    // the same amount off.
    const Caso casos[] = {
        {'F', false, -2, "V", "F", 301.60}, {'D', true, 2, "v", "D", -301.60},
        {'R', false, -2, "R", "", 0},     {'r', false, 2, "r", "", 0},
        {'C', false, 0, "", "", 0},       {'P', false, 0, "", "", 0},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(std::string("tipo ") + caso.tipo);
        tr_->execute("savepoint caso");
        // The return needs something to act on. The invoice of 3 units is worth 348, enough to
        // cover a return of 301.60.
        if (caso.deFactura) {
            documento("VE", 7300, 'F', "F00000300", 3, {{1, 3, 100}});
            exec("execute procedure aplica_docto_ve 7300");
        }
        // Read after the source invoice has been applied, so its 3 units and its charge are part
        // of the starting point and only document 7301 is measured.
        const double existenciaAntes = existencia(1);
        const double saldoAntes = saldoCliente(3);
        documento("VE", 7301, caso.tipo, "X00000301", 3, {{1, 2, 100}, {5, 1, 60}});
        // Line ids follow documento's numbering: 73001 is the first line of invoice 7300 and 73011
        // the first of the return.
        if (caso.deFactura) liga("ve", 7300, 7301, {{73001, 73011}});
        // The second round repeats the call with the same expected values. A second movement would
        // double the change, and a second derived document would add another key to the list.
        for (int vez = 0; vez < 2; ++vez) {
            exec("execute procedure aplica_docto_ve 7301");
            EXPECT_DOUBLE_EQ(existencia(1), existenciaAntes + caso.existencia);
            EXPECT_EQ(derivados("VE", 7301, "IN"), caso.inventario);
            EXPECT_EQ(derivados("VE", 7301, "CC"), caso.cxc);
            EXPECT_NEAR(saldoCliente(3), saldoAntes + caso.saldo, 0.001);
        }
        tr_->execute("rollback to savepoint caso");
    }
}

// A remission turned into an invoice: the invoice's lines that come from
// remission lines move no stock again, its other lines do; an invoice linked
// to a remission without line links moves none. Lots and serials leave with
// their lines. The remission cannot be removed while the invoice refers to
// it; removing the invoice takes the links along.
TEST_F(EmpresaTest, RemisionFacturadaNoSacaExistenciaDosVeces) {
    // The remission's lines are 74011 for article 1 and 74012 for article 4. The serial inserted
    // next hangs from the second one, so it must leave stock along with that line.
    documento("VE", 7401, 'R', "R00000401", 2, {{1, 2, 150}, {4, 1, 1999}});
    exec("insert into desglose_en_discretos_ve (desglose_discreto_ve_id, docto_ve_det_id, "
         "art_discreto_id, unidades) values (-1, 74012, 1, 1)");
    exec("execute procedure aplica_docto_ve 7401");
    EXPECT_DOUBLE_EQ(existencia(1), 18);
    EXPECT_DOUBLE_EQ(existencia(4), 1);
    EXPECT_DOUBLE_EQ(number("select existencia from exis_discretos where art_discreto_id = 1"), 0);

    documento("VE", 7402, 'F', "F00000402", 2, {{1, 2, 150}, {2, 1, 45}});
    liga("ve", 7401, 7402, {{74011, 74021}});
    exec("execute procedure aplica_docto_ve 7402");
    EXPECT_DOUBLE_EQ(existencia(1), 18);
    EXPECT_DOUBLE_EQ(existencia(2), 39);
    EXPECT_NEAR(saldoCliente(2), 345 * 1.16, 0.001);

    // Only the headers are linked here, which makes the invoice count as wholly delivered. It gets
    // a receivables document but no inventory one.
    documento("VE", 7403, 'F', "F00000403", 2, {{4, 1, 1999}});
    liga("ve", 7401, 7403);
    exec("execute procedure aplica_docto_ve 7403");
    EXPECT_DOUBLE_EQ(existencia(4), 1);
    EXPECT_EQ(derivados("VE", 7403, "IN"), "");
    EXPECT_EQ(derivados("VE", 7403, "CC"), "F");

    // Removing the remission takes two statements, and the first may already have changed
    // something when the refusal comes. Returning to the savepoint leaves the remission whole for
    // the rest of the test.
    tr_->execute("savepoint remision");
    try {
        exec("delete from doctos_ve_det where docto_ve_id = 7401");
        exec("delete from doctos_ve where docto_ve_id = 7401");
        FAIL() << "a remission that was invoiced was removed";
    } catch (const fb::Error& e) {
        EXPECT_EQ(e.kind(), fb::ErrorKind::ForeignKeyViolation) << e.what();
    }
    tr_->execute("rollback to savepoint remision");
    // With the invoices gone nothing refers to the remission any more, so the same two deletions
    // that were refused above must now go through. An exception there would fail the test.
    for (const char* factura : {"7402", "7403"}) {
        exec(std::string("delete from doctos_ve_det where docto_ve_id = ") + factura);
        exec(std::string("delete from doctos_ve where docto_ve_id = ") + factura);
    }
    EXPECT_EQ(integer("select count(*) from doctos_ve_ligas where docto_ve_fte_id = 7401"), 0);
    exec("delete from doctos_ve_det where docto_ve_id = 7401");
    exec("delete from doctos_ve where docto_ve_id = 7401");
}

// Cancelling an applied invoice (as its user does, or as a received
// cancellation writes its header) cancels what it generated: the stock and
// the client's balance go back.
TEST_F(EmpresaTest, VentaCanceladaRegresaExistenciaYSaldo) {
    // Four units at 45 make 180, or 208.80 with tax, and take stock from 40 to 36. Cancelling must
    // undo both figures exactly.
    documento("VE", 7501, 'F', "F00000501", 3, {{2, 4, 45}});
    exec("execute procedure aplica_docto_ve 7501");
    EXPECT_DOUBLE_EQ(existencia(2), 36);
    EXPECT_NEAR(saldoCliente(3), 180 * 1.16, 0.001);
    exec("update doctos_ve set estatus = 'C' where docto_ve_id = 7501");
    EXPECT_DOUBLE_EQ(existencia(2), 40);
    EXPECT_DOUBLE_EQ(saldoCliente(3), 0);
    // The derived inventory document stays in place and is only marked as cancelled. The links to
    // it are kept as well.
    EXPECT_EQ(text("select list(d.cancelado) from doctos_entre_sis l join doctos_in d on "
                   "d.docto_in_id = l.docto_dest_id where l.clave_sis_fte = 'VE' and "
                   "l.docto_fte_id = 7501"),
              "S");
    EXPECT_FALSE(
        text("select usuario_cancelacion from doctos_ve where docto_ve_id = 7501").empty());
    // A cancelled document is never applied.
    exec("delete from doctos_entre_sis where clave_sis_fte = 'VE' and docto_fte_id = 7501");
    exec("execute procedure aplica_docto_ve 7501");
    EXPECT_EQ(derivados("VE", 7501, "IN"), "");
}

// A document is removed the way the receivers remove it (its lines, then
// the header; amounts before a payables header): its taxes, due dates, free
// fields, supplier data and links go with it.
TEST_F(EmpresaTest, DocumentosSeEliminanConSusDetalles) {
    // `alta` builds a document with rows in its dependent tables, `baja` removes it in the
    // receivers' order, and `quedan` must then count 0. Dependent tables are not named in `baja`:
    // the database has to clear them itself.
    struct Caso {
        const char* nombre;
        std::vector<std::string> alta;
        std::vector<std::string> baja;
        const char* quedan;  // counts rows of the removed document left anywhere
    };
    // The sales and purchase documents removed are the destination end of a link, the end that can
    // go while its source stays. Each gets rows in several free-field tables at once, whatever its
    // type, so a table that would block the deletion shows up. For the offer only the header is
    // deleted, and its details must follow.
    const std::vector<Caso> casos = {
        {"ventas",
         {"insert into doctos_ve (docto_ve_id, tipo_docto, folio, cliente_id) values (7601, 'F', "
          "'F00000601', 2)",
          "insert into doctos_ve (docto_ve_id, tipo_docto, folio, cliente_id) values (7602, 'D', "
          "'D00000602', 2)",
          "insert into doctos_ve_det (docto_ve_det_id, docto_ve_id, articulo_id, unidades, "
          "posicion) values (76021, 7602, 1, 1, 1)",
          "insert into doctos_ve_det (docto_ve_det_id, docto_ve_id, articulo_id, unidades, "
          "posicion) values (76011, 7601, 1, 1, 1)",
          "insert into doctos_ve_ligas (docto_ve_liga_id, docto_ve_fte_id, docto_ve_dest_id) "
          "values (76000, 7601, 7602)",
          "insert into doctos_ve_ligas_det values (76000, 76011, 76021)",
          "insert into impuestos_doctos_ve (docto_ve_id, impuesto_id) values (7602, 1)",
          "insert into impuestos_doctos_ve_det (docto_ve_det_id, impuesto_id, docto_ve_id) values "
          "(76021, 1, 7602)",
          "insert into vencimientos_cargos_ve (docto_ve_id, fecha_vencimiento) values (7602, "
          "'2030-01-01')",
          "insert into desglose_en_discretos_ve (desglose_discreto_ve_id, docto_ve_det_id, "
          "art_discreto_id, unidades) values (-1, 76021, 1, 1)",
          "insert into sub_movtos_ve values (76021, 1)",
          "insert into libres_fac_ve values (7602, 'a')",
          "insert into libres_cot_ve values (7602, 'b')",
          "insert into libres_devfac_ve values (7602, 'c')",
          "insert into libres_ped_ve values (7602, 'd')",
          "insert into libres_rem_ve values (7602, 'e')",
          "insert into libres_devrem_ve values (7602, 'f')"},
         {"delete from doctos_ve_det where docto_ve_id = 7602",
          "delete from doctos_ve where docto_ve_id = 7602"},
         "select (select count(*) from doctos_ve_ligas where docto_ve_dest_id = 7602) + "
         "(select count(*) from impuestos_doctos_ve where docto_ve_id = 7602) + "
         "(select count(*) from vencimientos_cargos_ve where docto_ve_id = 7602) + "
         "(select count(*) from libres_ped_ve where docto_ve_id = 7602) + "
         "(select count(*) from libres_devrem_ve where docto_ve_id = 7602) from rdb$database"},
        {"compras",
         {"insert into doctos_cm (docto_cm_id, tipo_docto, folio, proveedor_id) values (8601, 'O', "
          "'O00000601', 1)",
          "insert into doctos_cm (docto_cm_id, tipo_docto, folio, proveedor_id) values (8602, 'C', "
          "'C00000602', 1)",
          "insert into doctos_cm_det (docto_cm_det_id, docto_cm_id, articulo_id, unidades, "
          "posicion) values (86011, 8601, 1, 1, 1)",
          "insert into doctos_cm_det (docto_cm_det_id, docto_cm_id, articulo_id, unidades, "
          "posicion) values (86021, 8602, 1, 1, 1)",
          "insert into doctos_cm_ligas (docto_cm_liga_id, docto_cm_fte_id, docto_cm_dest_id) "
          "values (86000, 8601, 8602)",
          "insert into doctos_cm_ligas_det values (86000, 86011, 86021)",
          "insert into doctos_cm_proeve (docto_cm_id, notas) values (8602, 'x')",
          "insert into impuestos_doctos_cm (docto_cm_id, impuesto_id) values (8602, 1)",
          "insert into vencimientos_cargos_cm (docto_cm_id, fecha_vencimiento) values (8602, "
          "'2030-01-01')",
          "insert into libres_com_cm values (8602, 'a')",
          "insert into libres_devcom_cm values (8602, 'b')",
          "insert into libres_oco_cm values (8602, 'c')",
          "insert into libres_rec_cm values (8602, 'd')",
          "insert into libres_devrec_cm values (8602, 'e')"},
         {"delete from doctos_cm_det where docto_cm_id = 8602",
          "delete from doctos_cm where docto_cm_id = 8602"},
         "select (select count(*) from doctos_cm_ligas where docto_cm_dest_id = 8602) + "
         "(select count(*) from doctos_cm_proeve where docto_cm_id = 8602) + "
         "(select count(*) from impuestos_doctos_cm where docto_cm_id = 8602) + "
         "(select count(*) from vencimientos_cargos_cm where docto_cm_id = 8602) from "
         "rdb$database"},
        {"cxp",
         {"insert into doctos_cp (docto_cp_id, proveedor_id, concepto_cp_id, folio, "
          "naturaleza_concepto) values (9601, 1, 1, 'C00000961', 'C')",
          "insert into doctos_cp (docto_cp_id, proveedor_id, concepto_cp_id, folio, "
          "naturaleza_concepto) values (9602, 1, 3, 'P00000962', 'R')",
          "insert into importes_doctos_cp (impte_docto_cp_id, docto_cp_id, tipo_impte, "
          "docto_cp_acr_id, importe) values (-1, 9601, 'C', 9601, 100)",
          "insert into vencimientos_cargos_cp (docto_cp_id, fecha_vencimiento) values (9601, "
          "'2030-01-01')",
          "insert into sub_movtos_cp (docto_cp_id, sub_movto_id) values (9601, 9602)"},
         {"delete from importes_doctos_cp where docto_cp_id = 9601",
          "delete from doctos_cp where docto_cp_id = 9601"},
         "select (select count(*) from vencimientos_cargos_cp where docto_cp_id = 9601) + "
         "(select count(*) from sub_movtos_cp where docto_cp_id = 9601) from rdb$database"},
        {"ofertas",
         {"insert into ofertas_mm (oferta_mm_id, nombre) values (9701, 'DOS POR UNO')",
          "insert into ofertas_mm_det (oferta_mm_det_id, oferta_mm_id, articulo_id, "
          "es_requisito) values (-1, 9701, 1, 'S')",
          "insert into ofertas_mm_det (oferta_mm_det_id, oferta_mm_id, articulo_id) values (-1, "
          "9701, 2)"},
         {"delete from ofertas_mm where oferta_mm_id = 9701"},
         "select count(*) from ofertas_mm_det where oferta_mm_id = 9701"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        tr_->execute("savepoint caso");
        for (const auto& sql : caso.alta) exec(sql);
        for (const auto& sql : caso.baja) {
            // Adds the statement to the case's name in the failure message. EXPECT_NO_THROW then
            // lets the later deletions run, so one pass can show more than one table that blocks.
            SCOPED_TRACE(sql);
            EXPECT_NO_THROW(exec(sql));
        }
        EXPECT_EQ(integer(caso.quedan), 0);
        tr_->execute("rollback to savepoint caso");
    }
}

// Applying a purchase document, also a copy received with APLICADO set:
// stock, the payables and inventory documents it derives and the supplier's
// balance. Applying it again changes nothing.
TEST_F(EmpresaTest, CompraAplicadaGeneraSusDocumentosDerivados) {
    // Mirrors the sales table: `existencia` is the change for article 3 and `saldo` the change for
    // supplier 2. `cxp` is the expected payables key, empty for types that create no debt.
    struct Caso {
        char tipo;
        bool deCompra;  // a return of an applied purchase of 10 units
        double existencia;
        const char* inventario;
        const char* cxp;
        double saldo;
    };
    // Ten units at 2 with tax come to 23.20, and the return of five to 11.60. Receipts 'R' and
    // their returns 'r' move stock without any debt, and type 'O' does neither.
    const Caso casos[] = {
        {'C', false, 10, "C", "C", 23.20}, {'D', true, -5, "c", "D", -11.60},
        {'R', false, 10, "P", "", 0},      {'r', false, -10, "p", "", 0},
        {'O', false, 0, "", "", 0},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(std::string("tipo ") + caso.tipo);
        tr_->execute("savepoint caso");
        if (caso.deCompra) {
            documento("CM", 8300, 'C', "C00000300", 2, {{3, 10, 2}}, "FP0000300");
            exec("execute procedure aplica_docto_cm 8300");
        }
        const double existenciaAntes = existencia(3);
        const double saldoAntes = saldoProveedor(2);
        // The return takes 5 units so that it stays below the purchase of 10 it comes from.
        // Article 5 goes in at price 0 and adds nothing to the amount.
        documento("CM", 8301, caso.tipo, "X00000301", 2,
                  {{3, caso.tipo == 'D' ? 5.0 : 10.0, 2}, {5, 1, 0}}, "FP0000301");
        // Only the headers are linked, yet the return must move its stock. This differs from a
        // purchase made from a receipt, where a link of that kind stops the movement.
        if (caso.deCompra) liga("cm", 8300, 8301);
        for (int vez = 0; vez < 2; ++vez) {
            exec("execute procedure aplica_docto_cm 8301");
            EXPECT_DOUBLE_EQ(existencia(3), existenciaAntes + caso.existencia);
            EXPECT_EQ(derivados("CM", 8301, "IN"), caso.inventario);
            EXPECT_EQ(derivados("CM", 8301, "CP"), caso.cxp);
            EXPECT_NEAR(saldoProveedor(2), saldoAntes + caso.saldo, 0.001);
        }
        // The payables document carries the supplier's folio.
        if (*caso.cxp) {
            EXPECT_EQ(text("select d.folio from doctos_entre_sis l join doctos_cp d on "
                           "d.docto_cp_id = l.docto_dest_id where l.clave_sis_fte = 'CM' and "
                           "l.docto_fte_id = 8301"),
                      "FP0000301");
        }
        tr_->execute("rollback to savepoint caso");
    }
}

// A receipt turned into a purchase: the purchase's lines that come from the
// receipt's lines enter no stock again (its other lines do), one linked to
// the receipt without line links enters none; the supplier is charged in
// full. The receipt cannot be removed while the purchase refers to it.
TEST_F(EmpresaTest, RecepcionConvertidaEnCompraNoEntraDosVeces) {
    // The receipt brings in 50 units, 1000 to 1050, and leaves the supplier's balance at 0. The
    // debt comes with the purchase.
    documento("CM", 8401, 'R', "R00000401", 1, {{3, 50, 2}});
    exec("execute procedure aplica_docto_cm 8401");
    EXPECT_DOUBLE_EQ(existencia(3), 1050);
    EXPECT_DOUBLE_EQ(saldoProveedor(1), 0);

    documento("CM", 8402, 'C', "C00000402", 1, {{3, 50, 2}, {2, 4, 25}});
    liga("cm", 8401, 8402, {{84011, 84021}});
    exec("execute procedure aplica_docto_cm 8402");
    EXPECT_DOUBLE_EQ(existencia(3), 1050);
    EXPECT_DOUBLE_EQ(existencia(2), 44);
    EXPECT_NEAR(saldoProveedor(1), 200 * 1.16, 0.001);

    // Linked by header alone, so its 5 units are not added to the 1050, while the payables
    // document is still generated.
    documento("CM", 8403, 'C', "C00000403", 1, {{3, 5, 2}});
    liga("cm", 8401, 8403);
    exec("execute procedure aplica_docto_cm 8403");
    EXPECT_DOUBLE_EQ(existencia(3), 1050);
    EXPECT_EQ(derivados("CM", 8403, "CP"), "C");

    // Both deletions sit in the try block because the refusal may come from the line links or from
    // the header link. Either one counts as a foreign key violation. Nothing follows, so no
    // savepoint is needed and TearDown discards the rest.
    try {
        exec("delete from doctos_cm_det where docto_cm_id = 8401");
        exec("delete from doctos_cm where docto_cm_id = 8401");
        FAIL() << "a receipt turned into a purchase was removed";
    } catch (const fb::Error& e) {
        EXPECT_EQ(e.kind(), fb::ErrorKind::ForeignKeyViolation) << e.what();
    }
}

// A return beyond what is owed to the supplier fails whole, with the error
// the client recognises; generating only its inventory document (what the
// client then does when purchases are integrated with inventory) takes the
// goods out without touching payables.
TEST_F(EmpresaTest, DevolucionQueExcedeElSaldoSoloAfectaInventario) {
    documento("CM", 8501, 'C', "C00000501", 2, {{3, 10, 2}});
    exec("execute procedure aplica_docto_cm 8501");
    // Twenty units at 2 are worth 46.40 with tax, twice the 23.20 owed for the purchase. The
    // database does not object to the quantity, as the inventory step below shows.
    documento("CM", 8502, 'D', "D00000502", 2, {{3, 20, 2}});
    liga("cm", 8501, 8502);
    try {
        exec("execute procedure aplica_docto_cm 8502");
        FAIL() << "a return above the purchase's balance was applied";
    } catch (const fb::Error& e) {
        EXPECT_EQ(e.exceptionName(), "EX_SALDO_CARGO_EXCEDIDO") << e.what();
        EXPECT_NE(e.message().find("SALDO_CARGO_EXCEDIDO"), std::string::npos) << e.what();
    }
    // No trace of a derived document may remain after the failure. If the inventory part had
    // survived, the separate call below would take the goods out a second time.
    EXPECT_EQ(integer("select count(*) from doctos_entre_sis where clave_sis_fte = 'CM' and "
                      "docto_fte_id = 8502"),
              0);
    EXPECT_DOUBLE_EQ(existencia(3), 1010);
    // Generates the inventory side alone. Stock falls by the returned 20 units, from 1010 to 990,
    // and the supplier's balance stays at 23.20.
    const int64_t entrada = integer("select docto_in_id from genera_docto_in_cm(8502, 'P')");
    EXPECT_GT(entrada, 0);
    EXPECT_DOUBLE_EQ(existencia(3), 990);
    EXPECT_NEAR(saldoProveedor(2), 23.20, 0.001);
    EXPECT_EQ(derivados("CM", 8502, "IN"), "c");
}

// Cancelling an applied purchase, by its cancelled flag (as a cancelled
// transfer does) or by its status, cancels what it generated; either column
// follows the other.
TEST_F(EmpresaTest, CompraCanceladaRegresaExistenciaYSaldo) {
    // Each pass sets only one of the two columns and expects "SC", cancelado followed by estatus,
    // so the other one must have been filled in by the database. The savepoint lets both passes
    // use document 8601.
    for (const char* cancela : {"cancelado = 'S'", "estatus = 'C'"}) {
        SCOPED_TRACE(cancela);
        tr_->execute("savepoint caso");
        documento("CM", 8601, 'C', "C00000601", 2, {{3, 10, 2}});
        exec("execute procedure aplica_docto_cm 8601");
        EXPECT_DOUBLE_EQ(existencia(3), 1010);
        EXPECT_NEAR(saldoProveedor(2), 23.20, 0.001);
        exec(std::string("update doctos_cm set ") + cancela + " where docto_cm_id = 8601");
        EXPECT_DOUBLE_EQ(existencia(3), 1000);
        EXPECT_DOUBLE_EQ(saldoProveedor(2), 0);
        EXPECT_EQ(text("select cancelado || estatus from doctos_cm where docto_cm_id = 8601"),
                  "SC");
        EXPECT_FALSE(
            text("select usuario_cancelacion from doctos_cm where docto_cm_id = 8601").empty());
        tr_->execute("rollback to savepoint caso");
    }
}

// The payables receiver writes an amount over the existing one of the same
// two documents ("UPDATE or INSERT"): rewritten in place, a credit is
// checked against the charge's balance as a new one is.
TEST_F(EmpresaTest, ImporteDeCxPReescritoNoExcedeElSaldo) {
    exec("insert into doctos_cp (docto_cp_id, proveedor_id, concepto_cp_id, folio, "
         "naturaleza_concepto) values (9901, 1, 1, 'C00000991', 'C')");
    exec("insert into doctos_cp (docto_cp_id, proveedor_id, concepto_cp_id, folio, "
         "naturaleza_concepto) values (9902, 1, 1, 'C00000992', 'C')");
    exec("insert into doctos_cp (docto_cp_id, proveedor_id, concepto_cp_id, folio, "
         "naturaleza_concepto) values (9903, 1, 3, 'P00000993', 'R')");
    exec("insert into importes_doctos_cp (impte_docto_cp_id, docto_cp_id, tipo_impte, "
         "docto_cp_acr_id, importe) values (-1, 9901, 'C', 9901, 100)");
    exec("insert into importes_doctos_cp (impte_docto_cp_id, docto_cp_id, tipo_impte, "
         "docto_cp_acr_id, importe) values (-1, 9902, 'C', 9902, 50)");
    // The credit starts by paying 60 of the first charge, which leaves 40 of its 100. Its row id
    // is kept because the cases below rewrite this same row.
    const int64_t credito =
        integer("insert into importes_doctos_cp (impte_docto_cp_id, docto_cp_id, tipo_impte, "
                "docto_cp_acr_id, importe) values (-1, 9903, 'R', 9901, 60) "
                "returning impte_docto_cp_id");
    struct Caso {
        int cargo;
        double importe;
        bool excede;
    };
    // Order matters, because each case starts from the last accepted one. Raising 60 to 100 fits
    // only if the old 60 is not counted as well. 100.01 is refused. Moving the credit to 9902 for
    // 50 frees 9901, 60 there is refused, and moving back with 40 leaves balances of 60 and 50.
    const Caso casos[] = {{9901, 100, false}, {9901, 100.01, true}, {9902, 50, false},
                          {9902, 60, true},   {9901, 40, false}};
    for (const auto& caso : casos) {
        SCOPED_TRACE(std::to_string(caso.cargo) + " " + std::to_string(caso.importe));
        // With no MATCHING clause Firebird matches on the primary key, so binding the existing id
        // turns this into an update. The returned id confirms that no second row was created.
        fb::Statement q(*tr_,
                        "update or insert into importes_doctos_cp (impte_docto_cp_id, "
                        "docto_cp_id, tipo_impte, docto_cp_acr_id, importe) "
                        "values (:id, 9903, 'R', :cargo, :importe) returning impte_docto_cp_id");
        q.set("id", credito);
        q.set("cargo", caso.cargo);
        q.set("importe", caso.importe);
        // Both outcomes are checked in one place: reaching the second EXPECT means the amount was
        // accepted, and reaching the catch means it was refused. A refused statement leaves the
        // row as the previous case wrote it.
        try {
            EXPECT_EQ(one(q).asInt64(), credito);
            EXPECT_FALSE(caso.excede) << "accepted";
        } catch (const fb::Error& e) {
            EXPECT_TRUE(caso.excede) << e.what();
            EXPECT_EQ(e.exceptionName(), "EX_SALDO_CARGO_EXCEDIDO") << e.what();
        }
    }
    EXPECT_DOUBLE_EQ(number("select saldo from saldo_cargo_cp(9901)"), 60);
    EXPECT_DOUBLE_EQ(number("select saldo from saldo_cargo_cp(9902)"), 50);
}

// What a cancelled transfer does to the purchase that backs it at a branch:
// the receiver's cancelling statement answers the document, the purchase's
// stock (with its serial) goes back, and lowering a lot's stock by one unit
// works as the receiver calls it.
TEST_F(EmpresaTest, TraspasoCanceladoCancelaLaCompraQueLoRespalda) {
    // A new serial is created for article 4, so the checks on it start with no stock of its own.
    // The purchase raises the article from 2 to 3 and the serial to 1.
    const int64_t serie = integer(
        "insert into articulos_discretos (art_discreto_id, articulo_id, clave, tipo) values (-1, "
        "4, 'TAL18-0003', 'S') returning art_discreto_id");
    documento("CM", 8701, 'C', "T00000701", 1, {{4, 1, 1200}});
    exec("insert into desglose_en_discretos_cm (desglose_discreto_cm_id, docto_cm_det_id, "
         "art_discreto_id, unidades) values (-1, 87011, " +
         std::to_string(serie) + ", 1)");
    exec("execute procedure aplica_docto_cm 8701");
    EXPECT_DOUBLE_EQ(existencia(4), 3);
    // Ends at the equals sign so that a serial's id can be appended. It is used for the new serial
    // and, at the end, for serial 2.
    const std::string exisSerie =
        "select existencia from exis_discretos where almacen_id = 1 and art_discreto_id = ";
    EXPECT_DOUBLE_EQ(number(exisSerie + std::to_string(serie)), 1);

    // The RETURNING clause answers type and folio joined together, "C" and "T00000701". That
    // answer is how the caller knows a document was found and cancelled.
    EXPECT_EQ(text("update doctos_cm set cancelado = 'S' where tipo_docto = 'C' and folio = "
                   "'T00000701' and cancelado = 'N' returning tipo_docto || folio"),
              "CT00000701");
    EXPECT_DOUBLE_EQ(existencia(4), 2);
    EXPECT_DOUBLE_EQ(number(exisSerie + std::to_string(serie)), 0);
    EXPECT_NEAR(saldoProveedor(1), 0, 0.001);
    // Cancelled already: the statement finds nothing to cancel.
    fb::Statement otra(*tr_,
                       "update doctos_cm set cancelado = 'S' where tipo_docto = 'C' and folio = "
                       "'T00000701' and cancelado = 'N' returning folio");
    otra.execute();
    EXPECT_TRUE(otra.eof() || otra.field(0).isNull());

    // Called directly, with no document behind it. The change of -1 leaves serial 2 at 0 in
    // warehouse 1.
    exec("execute procedure afecta_exis_discretos(2, 1, 1, -1)");
    EXPECT_DOUBLE_EQ(number(exisSerie + "2"), 0);
}

// The bank movement of an applied deposit (the replication's own procedure
// asks for it with the deposit's id) sums the collections it holds; a
// payables charge pays nothing out and gets no movement.
TEST_F(EmpresaTest, MovimientoBancarioDeDepositoYDeCargoCxP) {
    // Ten units at 45 with tax make a charge of 522, which covers the two collections of 116 that
    // follow.
    documento("VE", 7701, 'F', "F00000701", 3, {{2, 10, 45}});
    exec("execute procedure aplica_docto_ve 7701");
    const std::string cargo = std::to_string(integer(
        "select docto_dest_id from doctos_entre_sis where clave_sis_fte = 'VE' and "
        "docto_fte_id = 7701 and clave_sis_dest = 'CC'"));
    // The ids are kept as text because they are pasted both into the key and into the folio, as in
    // C00009801. The charge's id was turned into text above for the same reason.
    for (const char* cobro : {"9801", "9802"}) {
        exec(std::string("insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, "
                         "naturaleza_concepto, cliente_id, estatus) values (") +
             cobro + ", 5, 'C0000" + cobro + "', 'R', 3, 'P')");
        exec(std::string("execute procedure registra_importe_cc ") + cobro + ", " + cargo +
             ", 100, 16, null");
    }
    exec("insert into depositos_cc (deposito_cc_id, cuenta_ban_id, forma_cobro_cc_id, fecha, "
         "aplicado) values (9800, 1, 1, '2024-05-02', 'S')");
    exec("insert into depositos_cc_det (deposito_cc_det_id, deposito_cc_id, docto_cc_id) values "
         "(-1, 9800, 9801)");
    exec("insert into depositos_cc_det (deposito_cc_det_id, deposito_cc_id, docto_cc_id) values "
         "(-1, 9800, 9802)");
    // The procedure gets the deposit's id 9800, not that of a collection. It has to recognise the
    // deposit and add up its two collections: 116 twice makes 232.
    const std::string banco =
        std::to_string(integer("select docto_ba_id from genera_docto_ba_cc(9800, 'S', 1, 'N')"));
    // Amount, date, account and naturaleza are joined into one string. The date must be the one
    // given to the deposit, 2024-05-02, and the naturaleza is "I", while the supplier payment in
    // an earlier case has "E".
    EXPECT_EQ(text("select importe || ' ' || fecha || ' ' || cuenta_ban_id || naturaleza from "
                   "doctos_ba where docto_ba_id = " +
                   banco),
              "232.00 2024-05-02 1I");
    EXPECT_EQ(text("select list(docto_ba_id) from get_movban_docto_cc(9800, 'N')"), banco);

    // The charge is given a bank account on purpose, so having one is shown not to be enough for a
    // movement.
    exec("insert into doctos_cp (docto_cp_id, proveedor_id, concepto_cp_id, folio, "
         "naturaleza_concepto, cuenta_ban_id) values (9811, 1, 1, 'C00000981', 'C', 1)");
    const int64_t antes = integer("select count(*) from doctos_ba");
    // The procedure still answers one row, with a null id, instead of none. The count of doctos_ba
    // before and after shows that nothing was written behind that answer.
    EXPECT_EQ(integer("select count(*) from genera_docto_ba_cp(9811) where docto_ba_id is null"),
              1);
    EXPECT_EQ(integer("select count(*) from doctos_ba"), antes);
    EXPECT_EQ(integer("select count(*) from get_movban_docto_cp(9811)"), 0);
}

// With the ERP's triggers switched off (as the replication setup leaves
// them), a cash movement with its cashier and float rows is removed and
// written again under its till and creation time.
TEST_F(EmpresaTest, MovimientoDeCajaSeReescribeSinLosTriggersDelERP) {
    // The change has to be committed to take effect, so it cannot share the test's own
    // transaction. Rolling back first discards whatever the test has pending, so only the two
    // ALTER statements are committed. A fresh transaction is left open for the code that follows.
    const auto triggers = [this](const char* estado) {
        tr_->rollback();
        tr_->start();
        exec(std::string("alter trigger MOVTOS_CAJAS_BEFINS_0 ") + estado);
        exec(std::string("alter trigger MOVTOS_CAJAS_BEFDEL_0 ") + estado);
        tr_->commit();
        tr_->start();
    };
    triggers("inactive");
    // The trigger state is committed to the database that the suite shares, so it must be restored
    // even when the test leaves early. The destructor does that on a return or an exception. Its
    // call begins with a rollback, which also removes the rows the test wrote.
    struct Restaura {
        std::function<void()> f;
        ~Restaura() { f(); }
    } restaura{[&] { triggers("active"); }};
    // The creation time is fixed, not taken from the clock, so both rounds write the same movement
    // and `busca` can find it by till name and time.
    const std::string alta =
        "insert into movtos_cajas (movto_caja_id, caja_id, tipo_movto, fecha_hora_creacion) "
        "values (-1, 2, 'A', '2024-06-01 08:00') returning movto_caja_id";
    const std::string busca =
        "select m.movto_caja_id from movtos_cajas m join cajas c on c.caja_id = m.caja_id "
        "where c.nombre = 'CAJA NORTE' and m.fecha_hora_creacion = '2024-06-01 08:00'";
    int64_t id = 0;
    for (int vez = 0; vez < 2; ++vez) {
        SCOPED_TRACE(vez);
        // Only the movement is deleted. Its cashier and float rows must go with it, or the final
        // count would exceed one. With its trigger active this deletion would raise
        // EX_ELIMINACION_PROHIBIDA.
        if (vez > 0) exec("delete from movtos_cajas where movto_caja_id = " + std::to_string(id));
        const int64_t nuevo = integer(alta);
        // On the first round id is still 0, so this only asks for a real key. On the second it
        // shows that the rewritten movement got a new id instead of reusing the old one.
        EXPECT_NE(nuevo, id);
        id = nuevo;
        exec("insert into movtos_cajas_cajeros (movto_caja_id, cajero_id) values (" +
             std::to_string(id) + ", 2)");
        exec("insert into movtos_cajas_fondo (movto_caja_id, forma_cobro_id, importe) values (" +
             std::to_string(id) + ", 1, 500)");
        // Finding exactly the new id by till and time confirms that the earlier copy is gone from
        // the lookup.
        EXPECT_EQ(integer(busca), id);
        EXPECT_EQ(integer("select count(*) from movtos_cajas_cajeros c join movtos_cajas_fondo f "
                          "on f.movto_caja_id = c.movto_caja_id"),
                  1);
    }
}

// The replication setup patches these objects by inserting guard lines
// before an anchor line, which must exist and must not be the last line.
TEST_F(EmpresaTest, TextosAnclaDeLosObjetosParchados) {
    // `procedimiento` decides whether the source is read from the procedures or from the triggers.
    // An object with two anchors appears in two rows.
    struct Caso {
        const char* objeto;
        bool procedimiento;
        const char* ancla;
    };
    const Caso casos[] = {
        {"DESAPLICA_FAC_PV", true, "Antes un procedimiento"},
        {"GENPOL_DOC_CC_ALTA_CFDI_CARGOS", true, "FOR SELECT"},
        {"GENPOL_DOC_CP_ALTA_CFDI_CARGOS", true, "FOR SELECT"},
        {"GENPOL_DOC_PV_ALTA_CFDI_CARGOS", true, "FOR SELECT"},
        {"REGISTRA_IMPORTE_CC", true, "EXCEPTION EX_ANTICIPO_INSUFICIENTE"},
        {"USOS_ANTICIPOS_CC_AFTDEL_0", false, "IF (OLD.TIPO_USO"},
        {"USOS_ANTICIPOS_CC_BEFDEL_0", false, "EXCEPTION EX_"},
        {"USOS_ANTICIPOS_CC_BEFINS_0", false, "IF (NEW.TIPO_USO <> 'A') THEN"},
        {"DOCTOS_CC_BEFUPD_0", false, "IF (OLD.NATURALEZA_CONCEPTO = 'R') THEN"},
        {"DOCTOS_CC_BEFDEL_0", false, "SELECT DEPOSITO_CC_ID"},
        {"DOCTOS_CM_BEFUPD_0", false, "NEW.USUARIO_CANCELACION = USER;"},
        {"DOCTOS_CM_BEFUPD_0", false, "NEW.FECHA_HORA_CANCELACION ="},
        {"DOCTOS_IN_BEFUPD_0", false, "NEW.USUARIO_CANCELACION ="},
        {"DOCTOS_IN_BEFUPD_0", false, "NEW.FECHA_HORA_CANCELACION ="},
        {"ARTICULOS_BEFUPDDEL_RI", false, "En este trigger verificamos"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(std::string(caso.objeto) + ": " + caso.ancla);
        // For triggers the type list admits single-event ones (1 to 6) and those that combine two
        // events (17, 18, 25 to 28). A trigger of any other type is not found, even if its name
        // matches.
        const std::string fuente =
            caso.procedimiento
                ? text(std::string("select rdb$procedure_source from rdb$procedures where "
                                   "rdb$procedure_name = '") +
                       caso.objeto + "'")
                : text(std::string("select rdb$trigger_source from rdb$triggers where "
                                   "rdb$trigger_name = '") +
                       caso.objeto +
                       "' and rdb$trigger_type in (1, 2, 3, 4, 5, 6, 17, 18, 25, 26, 27, 28)");
        // The search is exact, with case and spacing included, so rewording or reformatting these
        // lines in the scripts breaks the match even when the logic stays the same.
        const auto pos = fuente.find(caso.ancla);
        // Fatal, since searching for the end of line from npos would say nothing. The next check
        // then requires a line break somewhere after the anchor.
        ASSERT_NE(pos, std::string::npos);
        EXPECT_NE(fuente.find('\n', pos), std::string::npos) << "anchor on the last line";
    }
    // Switched off by the setup: they must exist to be switched.
    EXPECT_EQ(integer("select count(*) from rdb$triggers where rdb$trigger_name in "
                      "('ARTICULOS_BEFINSUPD', 'MOVTOS_CAJAS_BEFINS_0', 'MOVTOS_CAJAS_BEFDEL_0', "
                      "'REPOSITORIO_CFDI_BEFUPD', 'DEPOSITOS_CC_DET_BEFINS')"),
              5);
}

// An ordinary user works on the ERP's tables, procedures and generators only
// through the role, as the replication account does.
TEST_F(EmpresaTest, ElRolDaAccesoALasTablasYProcedimientos) {
    // Users belong to the server and not to one database, so the process id keeps test runs that
    // share a server from using the same name.
    const std::string usuario = "CE_PRUEBA_" + std::to_string(::getpid());
    const std::string password = "Pr" + std::to_string(::getpid()) + "x!";
    fb::createOrAlterUser(*db_, usuario, password);
    // Removes the user however the test ends. Errors are swallowed because an exception leaving a
    // destructor would end the whole process. It holds references, so the attachment and the name
    // must outlive it, which their order of declaration guarantees.
    struct Limpieza {
        fb::Attachment& db;
        const std::string& usuario;
        ~Limpieza() {
            try {
                fb::dropUser(db, usuario);
            } catch (const fb::Error&) {
            }
        }
    } limpieza{*db_, usuario};
    fb::grantRole(*db_, "USUARIO_MICROSIP", usuario);

    // One statement for each kind of access: a table, a procedure and a generator.
    const char* trabajo[] = {
        "insert into articulos (articulo_id, nombre) values (-1, 'ARTICULO DEL ROL')",
        "execute procedure calc_acums_artalm 1, 1, '01-01-2000', current_timestamp",
        "select gen_id(ID_DOCTOS, 1) from rdb$database",
    };
    // The same user and statements run twice, and only the role differs. Refusals in the second
    // pass therefore show that the rights come from the role and not from grants to everyone.
    for (const bool conRol : {true, false}) {
        // Both objects live for one pass. The transaction goes first and takes the inserted
        // article with it, then the attachment closes, so no session of this user is open when it
        // is dropped.
        fb::Attachment db(fb::ConnectionParams{empresa_->ruta(), usuario, password,
                                               conRol ? "USUARIO_MICROSIP" : "", "UTF8"});
        fb::Transaction tr(db);
        for (const char* sql : trabajo) {
            SCOPED_TRACE(std::string(conRol ? "with role: " : "without role: ") + sql);
            if (conRol) {
                EXPECT_NO_THROW(fb::Statement(tr, sql).execute());
            } else {
                // Firebird may refuse while preparing or while executing, so the statement is
                // built and run inside the checked expression.
                EXPECT_THROW(fb::Statement(tr, sql).execute(), fb::Error);
            }
        }
    }
}

// Ids keep coming after the business trigger of a table is switched off.
TEST_F(EmpresaTest, IdsSinLosTriggersDeNegocio) {
    // The trigger must be committed as inactive before the insert. This movement of type 'C' has
    // no opening before it, so it is accepted only because the business rule is off. The key still
    // arrives, which means that it comes from somewhere other than this trigger.
    exec("alter trigger MOVTOS_CAJAS_BEFINS_0 inactive");
    tr_->commit();
    tr_->start();
    exec("insert into movtos_cajas (movto_caja_id, caja_id, tipo_movto) values (-1, 1, 'C')");
    EXPECT_GT(integer("select max(movto_caja_id) from movtos_cajas"), 0);
    // Drops the inserted movement before the trigger is switched on again. Otherwise the commit
    // below would keep it in the shared database.
    tr_->rollback();
    tr_->start();
    exec("alter trigger MOVTOS_CAJAS_BEFINS_0 active");
    tr_->commit();
    tr_->start();
    // Active again: closing a till that is not open is refused.
    try {
        exec("insert into movtos_cajas (movto_caja_id, caja_id, tipo_movto) values (-1, 1, 'C')");
        FAIL() << "a closing without opening was accepted";
    } catch (const fb::Error& e) {
        EXPECT_EQ(e.exceptionName(), "EX_ALTA_PROHIBIDA") << e.what();
    }
}

// A script with faults: every failing statement is reported with its script
// and line, the others still run, and no incomplete database stays behind.
TEST(CreacionTest, SentenciasFallidasSeReportanYLaBaseSeElimina) {
    const auto a = acceso(vorlat::test::uniqueDatabasePath("Fallida").string());
    const std::vector<Script> scripts{
        {"010_uno.sql",
         "CREATE TABLE T1 (ID INTEGER NOT NULL PRIMARY KEY);\n"
         "CREATE TABLE T1 (ID INTEGER);\n"},
        {"020_dos.sql",
         "INSERT INTO T1 (ID) VALUES (1);\n\nINSERT INTO NO_EXISTE VALUES (2);\n"
         "INSERT INTO T1 (ID) VALUES (3);\n"},
    };
    const auto r = creaDesdeScripts(a, scripts);
    // Fatal, because the checks below index both entries. The errors must come in the order of the
    // scripts.
    ASSERT_EQ(r.errores.size(), 2u) << describe(r);
    EXPECT_EQ(r.errores[0].script, "010_uno.sql");
    EXPECT_EQ(r.errores[0].linea, 2u);
    EXPECT_EQ(r.errores[1].script, "020_dos.sql");
    EXPECT_EQ(r.errores[1].linea, 3u);
    EXPECT_NE(r.errores[1].mensaje.find("NO_EXISTE"), std::string::npos) << r.errores[1].mensaje;
    // Only statements that succeeded are counted: the first CREATE and the inserts of 1 and 3. The
    // last one also shows that work continues after an error in the same script.
    EXPECT_EQ(r.sentencias, 3u);
    // The kind is checked so that only a missing database passes. A refused login or a server that
    // is down would fail the test. There is nothing to drop at the end for the same reason.
    try {
        fb::Attachment db(params(a));
        FAIL() << "the incomplete database was left behind";
    } catch (const fb::Error& e) {
        EXPECT_EQ(e.kind(), fb::ErrorKind::MissingDatabase) << e.what();
    }
}

// A company that never installed the loyalty add-on: its tables and its
// generator are missing, everything else is there, and the replication setup
// prepares it all the same (the setup only skips what concerns the add-on).
TEST(CreacionTest, EmpresaSinModuloDePuntos) {
    const auto a = acceso(vorlat::test::uniqueDatabasePath("SinPuntos").string());
    // Only the loyalty option is named, and the other members of the structure, if it has them,
    // keep their defaults.
    const OpcionesEmpresa sinPuntos{.moduloPuntos = false};
    const Resultado r = creaEmpresa(a, sinPuntos);
    ASSERT_TRUE(r.ok()) << describe(r);
    size_t sentencias = 0;
    // Counts what this reduced list should run and checks that the two add-on scripts, structure
    // and data, are not in it. The size comparison below shows that nothing else was left out.
    for (const auto& script : scriptsEmpresa(sinPuntos)) {
        EXPECT_NE(script.nombre, kScriptModuloPuntos);
        EXPECT_NE(script.nombre, kScriptDatosPuntos);
        for (const auto& s : fb::splitScript(script.texto))
            if (s.kind == fb::ScriptStatement::Kind::Sql) ++sentencias;
    }
    EXPECT_EQ(r.sentencias, sentencias);
    EXPECT_EQ(scriptsEmpresa(sinPuntos).size() + 2, scriptsEmpresa().size());
    {
        fb::Attachment db(params(a));
        fb::Transaction tr(db, fb::TransactionOptions::read());
        // Asks for six names and expects three. The EXP_ tables are gone, while OFERTAS_MM and
        // PUNTOS_MONEDERO must stay, since they do not come from the add-on's scripts.
        fb::Statement tablas(tr,
                             "select list(trim(rdb$relation_name), ',') from (select "
                             "rdb$relation_name from rdb$relations where rdb$relation_name in "
                             "('EXP_PUNTOS', 'EXP_TARJETAS', 'EXP_TARJETAS_BEN', 'OFERTAS_MM', "
                             "'PUNTOS_MONEDERO', 'MOVTOS_CAJAS') order by 1)");
        tablas.execute();
        EXPECT_EQ(tablas.field(0).asString(), "MOVTOS_CAJAS,OFERTAS_MM,PUNTOS_MONEDERO");
        fb::Statement generador(tr,
                                "select count(*) from rdb$generators where rdb$generator_name = "
                                "'GEN_EXP_PUNTOS'");
        generador.execute();
        EXPECT_EQ(generador.field(0).asInt64(), 0);
    }
    {
        // The setup gets a connection opened without the ERP's role, unlike those made by params.
        // The block closes it before the database is dropped.
        fb::Attachment db(fb::ConnectionParams{a.baseDatos, a.usuario, a.password, "", "UTF8"});
        // Declared before the callbacks that capture it by reference, so it outlives them. It is
        // shown only when the setup fails.
        std::string log;
        setup::Interaccion io;
        io.log = [&log](const std::string& l) { log += l + "\n"; };
        // Answers yes to whatever the setup asks, so it runs from start to finish with nobody
        // present.
        io.confirma = [](setup::Pregunta, const std::string&, const std::string&) { return true; };
        io.avisa = [&log](const std::string& t, const std::string& x, bool) {
            log += "[" + t + "] " + x + "\n";
        };
        setup::TPreparacionDB preparacion(db, vorlat::test::passwordReplicacionPrueba(), io);
        const auto resultado = preparacion.ejecuta();
        EXPECT_TRUE(resultado.continua && resultado.actualizado) << log;
        // Statements the setup already expected to skip are passed over. Any other one must
        // mention the add-on's tables. The search is for part of a name, so EXP_TARJETAS also
        // covers EXP_TARJETAS_BEN.
        for (const auto& o : resultado.omitidos) {
            if (o.esperado) continue;
            EXPECT_TRUE(o.sentencia.find("EXP_PUNTOS") != std::string::npos ||
                        o.sentencia.find("EXP_TARJETAS") != std::string::npos)
                << o.paso << ": " << o.sentencia << ": " << o.mensaje;
        }
    }
    fb::dropDatabase(params(a));
}

// Creates a configuration database that lists two companies, one of them with a space in its name,
// and reads both back in name order.
TEST(ConfigTest, ListaLasEmpresasYNoSobrescribe) {
    const auto a = acceso(vorlat::test::uniqueDatabasePath("Config").string());
    const auto r = creaConfig(a, {"Empresa_A", "Sucursal Norte"});
    ASSERT_TRUE(r.ok()) << describe(r);
    {
        fb::Attachment db(params(a));
        fb::Transaction tr(db, fb::TransactionOptions::read());
        fb::Statement q(tr, "select nombre_corto from empresas order by nombre_corto");
        std::vector<std::string> nombres;
        while (q.fetch()) nombres.push_back(q.field(0).asString());
        EXPECT_EQ(nombres, (std::vector<std::string>{"Empresa_A", "Sucursal Norte"}));
    }
    // An existing database is never overwritten.
    EXPECT_THROW(creaConfig(a, {"Otra"}), fb::Error);
    EXPECT_THROW(creaEmpresa(a), fb::Error);
    {
        fb::Attachment db(params(a));
        fb::Transaction tr(db, fb::TransactionOptions::read());
        fb::Statement q(tr, "select count(*) from empresas");
        q.execute();
        EXPECT_EQ(q.field(0).asInt(), 2);
    }
    fb::dropDatabase(params(a));
}

}  // namespace
}  // namespace vorlat::companydb
