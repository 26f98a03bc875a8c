// Change capture on a prepared substitute database with every group's
// triggers switched on: what the logging triggers write, who is not
// logged, the marks of EXP_SYNC_TMAX and the commit order.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "empresa_prueba.h"
#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"
#include "setup/preparacion.h"
#include "setup/replicacion.h"

namespace vorlat::test {
namespace {

// Changes rows of a substitute database by SQL and reads back what the triggers wrote to
// EXP_SYNC_ID and EXP_SYNC_TMAX. One database is built for the whole suite and shared through a
// static pointer, so the cases are kept apart by table and record ids of their own and do not
// start from an empty log. The shared helper returns the log rows of one table and record in
// writing order, which the cases compare with literal lists. The last two cases work with several
// open transactions to check how order numbers relate to commits.
class Registro : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        empresa_ = new EmpresaPrueba("registro", Plantilla::Preparada);
        // A prepared database has its replication triggers installed but inactive, so without this
        // call the cases that expect those triggers to log would find nothing.
        const auto triggers = setup::activaReplicacionGrupo(empresa_->db(), "*", true);
        // A count near zero would mean that the groups were not switched on. The assertion then
        // leaves this function, and the rows below are not inserted.
        ASSERT_GT(triggers.size(), 100u);
        // Rows the cases refer to.
        for (const char* sql : {
                 "insert into paises (pais_id, nombre) values (9001, 'PAIS PRUEBA')",
                 "insert into monedas (moneda_id, nombre) values (9001, 'MONEDA PRUEBA')",
                 "insert into almacenes (almacen_id, nombre) values (9001, 'ALM UNO')",
                 "insert into almacenes (almacen_id, nombre) values (9002, 'ALM DOS')",
                 "insert into articulos (articulo_id, nombre) values (9001, 'ARTICULO PRUEBA')",
                 "insert into articulos (articulo_id, nombre) values (9002, 'COMPONENTE')",
                 "insert into precios_empresa (precio_empresa_id, nombre) values (9001, 'PRECIO')",
                 "insert into clientes (cliente_id, nombre) values (9001, 'CLIENTE PRUEBA')",
             })
            empresa_->ejecuta(sql);
    }
    static void TearDownTestSuite() {
        delete empresa_;
        empresa_ = nullptr;
    }

    // The log rows of one record: D_TIPO|ID2|D_ID1|D_ID2|D_NOMBRE1|D_NOMBRE2.
    static std::vector<std::string> log(int tabla, int id) {
        // The result has six columns, so a row with only its type set reads "U|||||". Ordering by
        // exp_sync_id gives the order in which the triggers wrote the rows, and a record that was
        // not logged gives an empty list.
        return empresa_->filas(
            "select d_tipo, id2, d_id1, d_id2, d_nombre1, d_nombre2 from exp_sync_id"
            " where tabla_id = " +
            std::to_string(tabla) + " and id = " + std::to_string(id) + " order by exp_sync_id");
    }

    static EmpresaPrueba* empresa_;
};

EmpresaPrueba* Registro::empresa_ = nullptr;

TEST_F(Registro, CadaTipoDeTablaEstandarRegistraAltaCambioYBaja) {
    // The three statements run one after another on the same record, and esperado is the whole log
    // after the last one. A statement that should log nothing therefore shows as a missing row.
    struct Caso {
        const char* nombre;
        int tabla;
        int id;
        const char* alta;
        const char* cambio;
        const char* baja;
        std::vector<std::string> esperado;
    };
    // The D_ columns carry the values from before the change: renaming VIEJO to NUEVO logs VIEJO,
    // and the delete that follows logs NUEVO. An insert has no earlier values and leaves them
    // empty. The last entry differs: only its insert is logged, with the new value LOTE1, and the
    // update and delete add nothing. In the two-part key the second part, 9002, goes to ID2.
    const Caso casos[] = {
        {"name only",
         4,
         9101,
         "insert into monedas (moneda_id, nombre) values (9101, 'VIEJO')",
         "update monedas set nombre = 'NUEVO' where moneda_id = 9101",
         "delete from monedas where moneda_id = 9101",
         {"U|||||", "U||||VIEJO|", "D||||NUEVO|"}},
        {"parent and name",
         134,
         9101,
         "insert into estados (estado_id, pais_id, nombre) values (9101, 9001, 'EDO')",
         "update estados set nombre = 'EDO2' where estado_id = 9101",
         "delete from estados where estado_id = 9101",
         {"U|||||", "U||9001||EDO|", "D||9001||EDO2|"}},
        {"two references",
         263,
         9101,
         "insert into precios_articulos (precio_articulo_id, articulo_id, precio_empresa_id,"
         " precio, moneda_id) values (9101, 9001, 9001, 10, 9001)",
         "update precios_articulos set precio = 12 where precio_articulo_id = 9101",
         "delete from precios_articulos where precio_articulo_id = 9101",
         {"U|||||", "U||9001|9001||", "D||9001|9001||"}},
        {"two-part key",
         200,
         9001,
         "insert into juegos_det (articulo_id, componente_id, unidades) values (9001, 9002, 1)",
         "update juegos_det set unidades = 2 where articulo_id = 9001",
         "delete from juegos_det where articulo_id = 9001",
         {"U|9002||||", "U|9002|9001|9002||", "D|9002|9001|9002||"}},
        {"parent only",
         202,
         9001,
         "insert into libres_articulos (articulo_id, notas) values (9001, 'A')",
         "update libres_articulos set notas = 'B' where articulo_id = 9001",
         "delete from libres_articulos where articulo_id = 9001",
         {"U|||||", "U||9001|||", "D||9001|||"}},
        {"insert only, new values",
         19,
         9101,
         "insert into articulos_discretos (art_discreto_id, articulo_id, clave) values"
         " (9101, 9001, 'LOTE1')",
         "update articulos_discretos set clave = 'LOTE2' where art_discreto_id = 9101",
         "delete from articulos_discretos where art_discreto_id = 9101",
         {"U||||LOTE1|"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        empresa_->ejecuta(c.alta);
        empresa_->ejecuta(c.cambio);
        empresa_->ejecuta(c.baja);
        EXPECT_EQ(log(c.tabla, c.id), c.esperado);
    }
}

TEST_F(Registro, MoverUnNivelDeAlmacenRegistraBajaYAlta) {
    empresa_->ejecuta(
        "insert into niveles_articulos (nivel_art_id, articulo_id, almacen_id) values"
        " (9201, 9001, 9001)");
    // An ordinary change that keeps the warehouse gives one "U" row; it is here to contrast with
    // the move on the next line.
    empresa_->ejecuta("update niveles_articulos set localizacion = 'A1' where nivel_art_id = 9201");
    // Moving the level gives two rows: a "D" with the old warehouse 9001 in ID2, then a "U". The
    // four statements of this case therefore leave five rows, and the final delete carries the new
    // warehouse 9002.
    empresa_->ejecuta("update niveles_articulos set almacen_id = 9002 where nivel_art_id = 9201");
    empresa_->ejecuta("delete from niveles_articulos where nivel_art_id = 9201");
    EXPECT_EQ(log(244, 9201),
              (std::vector<std::string>{"U|||||", "U||9001|9001||", "D|9001|9001|9001||",
                                        "U||9001|9001||", "D|9002|9001|9002||"}));
}

TEST_F(Registro, LosDocumentosRegistranSusCodigos) {
    // A remission whose folio begins with "_" is not logged on insert.
    empresa_->ejecuta(
        "insert into doctos_ve (docto_ve_id, tipo_docto, folio, cliente_id,"
        " almacen_id) values (9301, 'R', '_00000001', 9001, 9001)");
    // Same data as the remission above except for id and folio, so the leading "_" alone decides
    // whether the insert is logged.
    empresa_->ejecuta(
        "insert into doctos_ve (docto_ve_id, tipo_docto, folio, cliente_id,"
        " almacen_id) values (9302, 'R', 'R00000001', 9001, 9001)");
    EXPECT_TRUE(log(1014, 9301).empty());
    EXPECT_EQ(log(1014, 9302), (std::vector<std::string>{"U||||R|R00000001"}));
    empresa_->ejecuta("delete from doctos_ve where docto_ve_id = 9302");
    // The delete adds its row after that of the insert, so it is the last one. Unlike the insert
    // it also fills ID2, because the document can no longer be read afterwards.
    EXPECT_EQ(log(1014, 9302).back(), "D|9001|||R|R00000001");

    // Applying a point-of-sale document logs it whole and its sources by
    // status.
    empresa_->ejecuta(
        "insert into doctos_pv (docto_pv_id, tipo_docto, folio, cliente_id,"
        " almacen_id) values (9401, 'O', 'O00000001', 9001, 9001)");
    empresa_->ejecuta(
        "insert into doctos_pv (docto_pv_id, tipo_docto, folio, cliente_id,"
        " almacen_id) values (9402, 'V', 'V00000001', 9001, 9001)");
    empresa_->ejecuta(
        "insert into doctos_pv_ligas (docto_pv_liga_id, docto_pv_fte_id,"
        " docto_pv_dest_id) values (9403, 9401, 9402)");
    // Inserting a point-of-sale document and linking it to its source logs nothing for it yet; the
    // change of aplicado below does.
    EXPECT_TRUE(log(1005, 9402).empty());
    // One update reaches two records: 9402 itself is logged as "U" with type and folio, and 9401,
    // found through the row in doctos_pv_ligas, as "E" without further data.
    empresa_->ejecuta("update doctos_pv set aplicado = 'S' where docto_pv_id = 9402");
    EXPECT_EQ(log(1005, 9402), (std::vector<std::string>{"U||||V|V00000001"}));
    EXPECT_EQ(log(1005, 9401), (std::vector<std::string>{"E|||||"}));
}

TEST_F(Registro, InventariosCxCYTraspasosRegistranSusCodigos) {
    empresa_->ejecuta(
        "insert into conceptos_in (concepto_in_id, nombre, naturaleza) values"
        " (9001, 'ENTRADA PRUEBA', 'E')");
    empresa_->ejecuta(
        "insert into conceptos_cc (concepto_cc_id, nombre, naturaleza) values"
        " (9001, 'CARGO PRUEBA', 'C')");
    // Each entry holds a list of statements, because the number of steps differs. Cancelling an
    // inventory document gives "E" and not "U". The receivable with folio A00000001 leaves two
    // rows for three statements, while the lower-case folio leaves none. A new destination on a
    // transfer gives a "D" with the old destination 2 in ID2 and then a "U".
    const struct {
        const char* nombre;
        int tabla;
        int id;
        std::vector<const char*> sentencias;
        std::vector<std::string> esperado;
    } casos[] = {
        {"inventory: insert, cancel, delete",
         1012,
         9901,
         {"insert into doctos_in (docto_in_id, concepto_in_id, folio, naturaleza_concepto,"
          " almacen_id) values (9901, 9001, 'E00000001', 'E', 9001)",
          "update doctos_in set cancelado = 'S' where docto_in_id = 9901",
          "delete from doctos_in where docto_in_id = 9901"},
         {"U||9001||E00000001|", "E||9001||E00000001|", "D|9001|9001||E00000001|"}},
        {"receivables with an upper-case folio",
         1015,
         9902,
         {"insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto,"
          " cliente_id) values (9902, 9001, 'A00000001', 'C', 9001)",
          "update doctos_cc set descripcion = 'X' where docto_cc_id = 9902",
          "delete from doctos_cc where docto_cc_id = 9902"},
         {"E||9001||A00000001|", "D||9001||A00000001|"}},
        {"receivables with an internal folio are not logged",
         1015,
         9903,
         {"insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto,"
          " cliente_id) values (9903, 9001, 'cv0000001', 'C', 9001)",
          "update doctos_cc set descripcion = 'X' where docto_cc_id = 9903",
          "delete from doctos_cc where docto_cc_id = 9903"},
         {}},
        {"own transfer: insert, new destination",
         1001,
         9904,
         {"insert into exp_traspasos (exp_trasp_id, origen, destino, folio) values"
          " (9904, 1, 2, 'T00000001')",
          "update exp_traspasos set destino = 3 where exp_trasp_id = 9904"},
         {"I|||||", "D|2|||T00000001|", "U||||T00000001|"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        for (const char* sql : c.sentencias) empresa_->ejecuta(sql);
        EXPECT_EQ(log(c.tabla, c.id), c.esperado);
    }
}

TEST_F(Registro, ElUsuarioDeReplicacionNoSeRegistraSalvoEnDatosAdicionales) {
    // A connection of its own is needed, because the triggers distinguish by the user who makes
    // the change.
    fb::Attachment repl({empresa_->ruta(), "EXP_SYNC_USER", passwordReplicacionPrueba(),
                         "USUARIO_MICROSIP", "UTF8"});
    {
        fb::Transaction tr(repl);
        // The session tag a worker sets to its own branch.
        fb::Statement etiqueta(
            tr, "select rdb$set_context('USER_SESSION', 'exp_origen', '7') from rdb$database");
        // The function runs when the row is fetched, so without this call the tag would not be
        // set. A USER_SESSION value belongs to the connection and is there for the inserts that
        // follow.
        etiqueta.fetch();
        tr.execute("insert into monedas (moneda_id, nombre) values (9501, 'DE OTRA SUCURSAL')");
        tr.execute(
            "insert into datos_adicionales (datos_adicionales_id, nom_tabla, elem_id,"
            " tipo_reg) values (9502, 'ARTICULOS', 9001, 1)");
        // The log is read below through another connection, which sees these rows only after the
        // commit.
        tr.commit();
    }
    EXPECT_TRUE(log(4, 9501).empty());
    // The row written by the replication account carries the session tag 7, so a reader of the log
    // can tell which branch the change came from.
    EXPECT_EQ(empresa_->escalar("select d_tipo || '|' || exp_origen from exp_sync_id"
                                " where tabla_id = 63 and id = 9502"),
              "U|7");
    // The same change by any other user is logged.
    empresa_->ejecuta("insert into monedas (moneda_id, nombre) values (9503, 'LOCAL')");
    // The control for the empty log above: with the monedas trigger switched off, both inserts
    // would go unlogged and the first check would prove nothing.
    EXPECT_EQ(log(4, 9503).size(), 1u);
    empresa_->ejecuta("delete from datos_adicionales where datos_adicionales_id = 9502");
    // The insert above already logged this record, hence the filter on 'D'. The delete row holds
    // the table name, the name of record 9001 looked up in it, and tipo_reg, which is 1, in D_ID1.
    EXPECT_EQ(empresa_->escalar("select d_tipo || '|' || d_nombre1 || '|' || d_nombre2 || '|'"
                                " || d_id1 from exp_sync_id where tabla_id = 63 and id = 9502"
                                " and d_tipo = 'D'"),
              "D|ARTICULOS|ARTICULO PRUEBA|1");
}

TEST_F(Registro, ElMensajeDeConcurrenciaNombraObjetoYConexiones) {
    // This connection runs no statement; it only has to stay open while the messages are built, so
    // that there is another user to list.
    fb::Attachment otra({empresa_->ruta(), "EXP_SYNC_USER", passwordReplicacionPrueba(),
                         "USUARIO_MICROSIP", "UTF8"});
    // The kind and name in the message come from the statement's text, and the name ends at the
    // parenthesis in EXP_ELIMINA_CC(IDCC integer). A statement of another kind, such as the
    // delete, gives the general text about the database.
    const struct {
        const char* sentencia;
        const char* inicio;
    } casos[] = {
        {"CREATE OR ALTER PROCEDURE EXP_ELIMINA_CC(IDCC integer)",
         "No fue posible actualizar el procedimiento EXP_ELIMINA_CC\nPorque otros usuarios lo "
         "están usando\n"},
        {"TRIGGER DOCTOS_IN_BEFUPD_0",
         "No fue posible actualizar el trigger DOCTOS_IN_BEFUPD_0\nPorque otros usuarios lo "
         "están usando\n"},
        {"ALTER TABLE EXP_SYNC_ID ADD X integer",
         "No fue posible actualizar la tabla EXP_SYNC_ID\nPorque otros usuarios la están "
         "usando\n"},
        {"DELETE FROM EXP_SYNC_TABLAS",
         "No fue posible actualizar la base de datos\nPorque otros usuarios la están usando\n"},
    };
    for (const auto& c : casos) {
        // The error text passed in is made up and names no transaction, so no conflict has to be
        // provoked and the list of connections is the expected fallback.
        const std::string texto =
            setup::textoConcurrencia(empresa_->db(), c.sentencia, "lock conflict on no wait");
        EXPECT_EQ(texto.find(c.inicio), 0u) << texto;
        // Without a conflicting transaction named, every other attachment is listed.
        EXPECT_NE(texto.find("Cierre todos los sistemas y vuelva a intentar.\n\nUsuarios "
                             "conectados: \nUsuario: "),
                  std::string::npos)
            << texto;
        EXPECT_NE(texto.find("Usuario: EXP_SYNC_USER\nSistema: setup_test\n"), std::string::npos)
            << texto;
    }
}

// The stock recalculation writes and logs only what changed.
TEST_F(Registro, ElCalculoDeExistenciasRegistraSoloLoQueCambia) {
    // Gives warehouse 9001 a branch; the stored quantities are later counted by this branch's id.
    empresa_->ejecuta(
        "insert into exp_sync_sucursales (sucursal_id, nombre, estatus,"
        " almacen_id, tipo) values (9001, 'SUC PRUEBA', 'A', 9001, 'L')");
    // Read from the database and not fixed as a number, because the count depends on what the
    // template and the suite's set-up have put into articulos.
    const std::string articulos = empresa_->escalar("select count(*) from articulos");
    // On the first calculation no quantity is stored yet, so each article counts as changed and
    // cantidad equals the number of articles.
    EXPECT_EQ(empresa_->filas("select cantidad, alm_id from exp_calc_existencias"
                              " where alm_id = 9001"),
              (std::vector<std::string>{articulos + "|9001"}));
    EXPECT_EQ(empresa_->escalar("select count(*) from exp_sync_id where tabla_id = 1004"
                                " and id2 = 9001"),
              articulos);
    // Nothing moved between the two calls, so the second must report 0. A calculation that rewrote
    // equal values would log every article again each time.
    EXPECT_EQ(empresa_->filas("select cantidad from exp_calc_existencias where alm_id = 9001"),
              (std::vector<std::string>{"0"}));
    EXPECT_EQ(empresa_->escalar("select count(*) from exp_existencias where sucursal_id = 9001"),
              articulos);
    // An article without stock still gives a row with zeros and not an empty result; the decimals
    // shown are those of the column types.
    EXPECT_EQ(empresa_->filas("select existencia, costo from exp_costo_art_alm(9001, 9001)"),
              (std::vector<std::string>{"0.00000|0.00"}));
}

TEST_F(Registro, LasMarcasEnviadasNoBajan) {
    empresa_->ejecuta(
        "insert into exp_sync_tmax (sucursal_id, tabla_id, max_cons, max_vorlat)"
        " values (9601, 4, 100, 200)");
    // The changes are applied in turn to one row without a reset, so each expected text depends on
    // the one before. From 100|200 the pair 50 and 150 changes nothing, nor do the nulls; 120 and
    // 190 raise only the first value, giving 120|200, which shows that each column is guarded on
    // its own; 130 and 260 raise both.
    const struct {
        const char* cambio;
        const char* esperado;
    } casos[] = {
        {"max_cons = 50, max_vorlat = 150", "100|200"},
        {"max_cons = null, max_vorlat = null", "100|200"},
        {"max_cons = 120, max_vorlat = 190", "120|200"},
        {"max_cons = 130, max_vorlat = 260", "130|260"},
    };
    for (const auto& c : casos) {
        empresa_->ejecuta(std::string("update exp_sync_tmax set ") + c.cambio +
                          " where sucursal_id = 9601");
        EXPECT_EQ(empresa_->escalar("select max_cons || '|' || max_vorlat from exp_sync_tmax"
                                    " where sucursal_id = 9601"),
                  c.esperado)
            << c.cambio;
    }
}

TEST_F(Registro, ElOrdenEsElDeLosCommits) {
    // Two transactions are open at the same time on one connection: a inserts first, but b commits
    // first.
    fb::Transaction a(empresa_->db());
    fb::Transaction b(empresa_->db());
    a.execute("insert into exp_sync_id (tabla_id, id) values (9701, 1)");
    b.execute("insert into exp_sync_id (tabla_id, id) values (9701, 2)");
    // Uncommitted rows carry no number yet.
    {
        // Read inside a, which does not see the uncommitted row of b, so the first row fetched is
        // its own. The number reads 0 because it is assigned at commit and not at insert.
        fb::Statement q(a, "select vorlat_orden from exp_sync_id where tabla_id = 9701");
        ASSERT_TRUE(q.fetch());
        EXPECT_EQ(q.field(0).asInt64(), 0);
    }
    // Committing in the opposite order of the inserts is the point of the case: b must get the
    // lower number.
    b.commit();
    a.commit();
    const auto filas =
        empresa_->filas("select id from exp_sync_id where tabla_id = 9701 order by vorlat_orden");
    EXPECT_EQ(filas, (std::vector<std::string>{"2", "1"}));
    // exp_sync_id was given at insert, so the row of a has the lower one. Sorting by it would give
    // 1, 2, the reverse of the commit order checked above.
    EXPECT_EQ(empresa_->escalar("select count(*) from exp_sync_id where tabla_id = 9701"
                                " and exp_sync_id < (select exp_sync_id from exp_sync_id"
                                " where tabla_id = 9701 and id = 2)"),
              "1");
}

// While a large transaction's commit trigger still numbers its rows, a small
// transaction that commits meanwhile gets a higher number, and a reader sees
// that number committed while the lower ones are not yet visible. A sender
// that keeps "the highest number sent" must allow for this gap.
TEST_F(Registro, UnLectorPuedeVerUnNumeroMayorAntesQueLosMenores) {
    // A step of 0 reads the generator without advancing it. Generators work outside transactions,
    // so the same open transaction sees the numbers another one is taking at that moment.
    auto generador = [&](fb::Transaction& tr) {
        fb::Statement q(tr, "select gen_id(gen_kr_sync_orden, 0) from rdb$database");
        q.fetch();
        return q.field(0).asInt64();
    };
    bool visto = false;
    // The gap depends on timing, so the number of rows doubles from 100000 to 800000, at most four
    // attempts, until the commit lasts long enough to be observed.
    for (int filas = 100000; filas <= 800000 && !visto; filas *= 2) {
        // The long commit occupies its connection in another thread, so the small writer and the
        // reader need connections of their own.
        fb::Attachment grande(empresa_->admin());
        fb::Attachment chica(empresa_->admin());
        fb::Attachment lector(empresa_->admin());
        fb::Transaction trLector(lector, fb::TransactionOptions::update());
        // Taken before a row is numbered, so the large transaction alone would receive inicio + 1
        // to inicio + filas.
        const int64_t inicio = generador(trLector);
        fb::Transaction trGrande(grande);
        // The loop runs on the server in a single statement, which avoids sending each insert
        // separately.
        trGrande.execute(
            "execute block as declare variable i integer = 0; begin"
            " while (i < " +
            std::to_string(filas) +
            ") do begin"
            " insert into exp_sync_id (tabla_id, id) values (9801, :i);"
            " i = i + 1; end end");
        // Written by the committing thread and read by this one, hence atomic.
        std::atomic<bool> listo{false};
        // From here until the join the large transaction belongs to the other thread, and this one
        // must not use it.
        std::thread t([&] {
            trGrande.commit();
            listo = true;
        });
        // Wait until the commit trigger has numbered part of the rows.
        int64_t actual = inicio;
        while (!listo && actual < inicio + filas / 10) actual = generador(trLector);
        // If the commit has already ended there is no gap left to observe; the attempt is dropped
        // and the next one uses twice as many rows.
        if (!listo) {
            fb::Transaction trChica(chica);
            trChica.execute("insert into exp_sync_id (tabla_id, id) values (9802, 1)");
            trChica.commit();
            // Begun after the small commit, so its row is visible to this transaction. Both values
            // come from one query, so no step of the test falls between them.
            fb::Transaction lectura(lector, fb::TransactionOptions::update());
            fb::Statement q(lectura,
                            "select (select vorlat_orden from exp_sync_id where tabla_id = 9802"
                            " and id = 1), (select count(*) from exp_sync_id where tabla_id = 9801"
                            " and vorlat_orden > 0)"
                            " from rdb$database");
            q.fetch();
            const int64_t numeroChica = q.field(0).asInt64();
            const int64_t grandesVisibles = q.field(1).asInt64();
            q.close();
            lectura.rollback();
            // Joined before the result is judged. Both branches join, because destroying a thread
            // that is still joinable ends the program.
            t.join();
            // The small transaction's number lies inside the large one's
            // range, yet none of the large one's rows is visible.
            if (grandesVisibles == 0 && numeroChica > inicio + 1) {
                // With inicio at 0 and 100000 rows, a small number of 1 would mean the large
                // commit had taken none yet, so it has to be above 1. If the large one had taken
                // all of its numbers the small one would get 100001, so it must be below that.
                visto = true;
                EXPECT_LT(numeroChica, inicio + filas + 1);
            }
        } else {
            t.join();
        }
        // Kept open until here because it is used to poll the generator during the whole wait.
        trLector.rollback();
        // Removes the rows of both table numbers, so the next attempt does not count large rows
        // left over from this one.
        empresa_->ejecuta("delete from exp_sync_id where tabla_id in (9801, 9802)");
    }
    // An attempt that misses the gap is not an error; the case fails only when no attempt shows
    // it.
    EXPECT_TRUE(visto) << "the large commit never stayed open long enough";
}

}  // namespace
}  // namespace vorlat::test
