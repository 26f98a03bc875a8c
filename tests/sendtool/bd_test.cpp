// The send tool against a prepared substitute company database: every
// listing over a seeded period, the log rows written and deleted, the
// series change with its rollback, and the stock equalization.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "empresa_prueba.h"
#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"
#include "sendtool/conexion.h"
#include "sendtool/existencias.h"
#include "sendtool/listados.h"
#include "sendtool/marcado.h"
#include "sendtool/series.h"
#include "sendtool/tipos.h"
#include "test_env.h"

namespace vorlat::sendtool {
namespace {

using test::EmpresaPrueba;

// Three consecutive days. The tests mostly use one or two of them as the period and a neighbouring
// day for rows that must stay out, so the days must remain adjacent and in this order.
const Date kDia1 = Date::fromYmd(2024, 3, 1);
const Date kDia2 = Date::fromYmd(2024, 3, 2);
const Date kDia3 = Date::fromYmd(2024, 3, 3);

// One prepared company database for the whole suite; each test removes
// what it seeded and empties the replication log.
class Despachador : public ::testing::Test {
  protected:
    // The static company belongs to the fixture, and Igualacion inherits both it and this method.
    // GoogleTest calls it once for each of the two suites, so the second gets a fresh database
    // after TearDownTestSuite has released the first.
    static void SetUpTestSuite() {
        empresa_ = std::make_unique<EmpresaPrueba>("despachador", test::Plantilla::Preparada);
    }
    static void TearDownTestSuite() { empresa_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(empresa_);
        // Cleaning here as well as in TearDown gives a test an empty log even if an earlier one
        // left rows behind.
        limpia();
        // The connection under test is opened anew for each test and is separate from the one
        // empresa_ uses for seeding and checking. An assertion made through empresa_ therefore
        // sees only what the tool has committed.
        con_ = std::make_unique<TConexion>(empresa_->ruta());
        con_->conecta(test::firebirdServer().user, test::firebirdServer().password);
    }
    void TearDown() override {
        // The tool's connection is closed before the cleanup, so it can't hold a transaction open
        // on the rows about to be deleted.
        con_.reset();
        limpia();
    }

    static void limpia() {
        // Documents are removed by key: from 100000 up they count as seeded by tests, and lower
        // keys belong to the prepared data and stay. The log and the links between systems are
        // emptied whole. Rows added to movtos_cajas aren't covered, so a test must not assume that
        // table is empty.
        for (const char* sql : {"delete from exp_sync_id", "delete from doctos_entre_sis",
                                "delete from doctos_pv where docto_pv_id >= 100000",
                                "delete from doctos_ve where docto_ve_id >= 100000",
                                "delete from doctos_cm where docto_cm_id >= 100000",
                                "delete from doctos_in where docto_in_id >= 100000"})
            empresa_->ejecuta(sql);
    }

    // Valid only between SetUp and TearDown, while con_ exists. Code under test gets this
    // connection; seeding and checks go through empresa().
    fb::Attachment& db() { return con_->db(); }
    EmpresaPrueba& empresa() { return *empresa_; }

    // Executes with parameters and commits; the RETURNING value when any.
    int64_t inserta(const std::string& sql,
                    std::vector<std::pair<std::string, Value>> params = {}) {
        fb::Transaction tr(empresa_->db(), fb::TransactionOptions::update());
        fb::Statement q(tr, sql);
        for (auto& [n, v] : params) q.set(n, v);
        q.execute();
        // A statement without RETURNING has no columns and yields 0. With RETURNING, only the
        // first column is read, and it is read before the commit ends the transaction.
        const int64_t id = q.columnCount() ? q.field(0).asInt64() : 0;
        // Without this commit the tool's connection would not see the seeded row.
        tr.commit();
        return id;
    }
    int64_t pv(char tipo, const std::string& folio, Date fecha, int almacen = 1) {
        // The key goes in as -1 and the stored one comes back through RETURNING, so callers must
        // work with the returned id. Register and customer are fixed at 1; only type, folio, date
        // and warehouse vary.
        return inserta(
            "insert into doctos_pv (docto_pv_id, caja_id, tipo_docto, folio, fecha, cliente_id, "
            "almacen_id) values (-1, 1, :t, :f, :d, 1, :a) returning docto_pv_id",
            {{"t", std::string(1, tipo)}, {"f", folio}, {"d", fecha}, {"a", int64_t{almacen}}});
    }
    // A log row as the triggers write it, stamped at the given moment.
    int64_t log(int tabla, int64_t id, const std::string& tipo, const std::string& folio,
                Timestamp cuando) {
        // Returns the key of the log row, not of the document. The no-send listings identify their
        // rows by this key.
        const int64_t x = inserta(
            "insert into exp_sync_id (tabla_id, id, d_nombre1, d_nombre2, d_tipo) "
            "values (:t, :i, :tp, :f, 'U') returning exp_sync_id",
            {{"t", int64_t{tabla}}, {"i", id}, {"tp", tipo}, {"f", folio}});
        // The moment is set by a second statement after the insert, so f_sync ends up as cuando
        // whatever value the insert gave it.
        inserta("update exp_sync_id set f_sync=:f where exp_sync_id=:x", {{"f", cuando}, {"x", x}});
        return x;
    }
    std::vector<std::string> filasLog() {
        // Each row becomes one text with its columns joined by bars, and an empty column leaves
        // nothing between them. The status letter in d_tipo comes before the type and folio: a
        // return marked 'X' reads 1005, id, X, D, D00000001.
        return empresa_->filas(
            "select tabla_id, id, d_tipo, d_nombre1, d_nombre2 from exp_sync_id order by "
            "exp_sync_id");
    }
    // The commit numbers of every log row, in order.
    std::vector<std::string> numerosLog() {
        // Compared before and after rows are taken out of the queue, to show that no number
        // disappears.
        return empresa_->filas("select vorlat_orden from exp_sync_id order by 1");
    }
    // Keeps the listing's order, so comparing the result also checks the sorting. In the send
    // listings the id is the document's; in the no-send listings it is the log row's exp_sync_id.
    static std::vector<int64_t> ids(const std::vector<FilaDatos>& filas) {
        std::vector<int64_t> out;
        for (const auto& f : filas) out.push_back(f.id);
        return out;
    }
    static std::vector<bool> marcas(std::initializer_list<int> indices, size_t n) {
        // Builds the type check boxes by position: marcas({1, 7}, 8) gives eight flags with only 1
        // and 7 set, and an empty list gives all false. Indices must be below n, because
        // operator[] doesn't check them.
        std::vector<bool> v(n, false);
        for (int i : indices) v[i] = true;
        return v;
    }

    static std::unique_ptr<EmpresaPrueba> empresa_;
    std::unique_ptr<TConexion> con_;
};

std::unique_ptr<EmpresaPrueba> Despachador::empresa_;

TEST_F(Despachador, ConexionRechazadaDiceQuePasa) {
    // A second connection to the same database, so the refused login leaves con_ untouched. The
    // warehouse query at the end shows that con_ still works.
    TConexion mala(empresa().ruta());
    try {
        mala.conecta(test::firebirdServer().user, "no-es-la-clave");
        // FAIL records the failure and returns from the test, so an accepted wrong password ends
        // it here.
        FAIL() << "connected with a wrong password";
    } catch (const fb::Error& e) {
        EXPECT_EQ(avisoErrorConexion(e).texto,
                  "El nombre de usuario o la contraseña no son válidos");
    }
    EXPECT_FALSE(mala.conectada());
    const auto almacenes = leeAlmacenes(db());
    ASSERT_EQ(almacenes.size(), 3u);
    EXPECT_EQ(almacenes[0].nombre, "ALMACEN GENERAL");
}

TEST_F(Despachador, EnviarPuntoDeVentaPorTipoFechaYAlmacen) {
    const int64_t v1 = pv('V', "A00000001", kDia1);
    const int64_t v2 = pv('V', "A00000002", kDia2, 2);
    const int64_t d1 = pv('D', "D00000001", kDia2);
    pv('V', "A00000003", kDia3);  // outside the period
    const int64_t cobro = pv('P', "P00000001", kDia1);
    const int64_t cobroSinCxC = pv('P', "P00000002", kDia1);
    // The receivable exists only as a number in the link row below. The listing has to take it
    // from doctos_entre_sis, where the collection is the source (PV) and the receivable the
    // destination (CC).
    const int64_t cxc = 555001;
    inserta(
        "insert into doctos_entre_sis (docto_dest_id, clave_sis_dest, clave_sis_fte, "
        "docto_fte_id, tipo_docto) values (:d, 'CC', 'PV', :f, 'C')",
        {{"d", cxc}, {"f", cobro}});
    const int64_t mov = inserta(
        "insert into movtos_cajas (movto_caja_id, caja_id, tipo_movto, fecha) values (-1, 2, "
        "'A', :d) returning movto_caja_id",
        {{"d", kDia2}});
    // Seeding can itself leave rows in the log through the triggers. Emptying it now means the log
    // check at the end sees only what marcaParaEnvio writes.
    empresa().ejecuta("delete from exp_sync_id");

    OpcionesPV o;
    o.desde = kDia1;
    o.hasta = kDia2;
    // Flag 0 selects sales. Both v1 and v2 are expected although their warehouses differ, because
    // no warehouse has been chosen yet; v2 falls on the last day, which shows that hasta is
    // inclusive.
    o.tipos = marcas({0}, 8);
    auto filas = leeListado(db(), *listadoEnviarPV(o));
    EXPECT_EQ(ids(filas), (std::vector<int64_t>{v1, v2}));

    o.almacenId = 2;
    filas = leeListado(db(), *listadoEnviarPV(o));
    EXPECT_EQ(ids(filas), (std::vector<int64_t>{v2}));

    // Zero lifts the warehouse filter: the documents expected next are all in warehouse 1 and
    // still appear.
    o.almacenId = 0;
    o.tipos = marcas({1, 7}, 8);
    o.movCaja = true;
    filas = leeListado(db(), *listadoEnviarPV(o));
    // The four rows are the return, the two collections and the cash movement. The movement comes
    // from movCaja, not from a type flag.
    ASSERT_EQ(filas.size(), 4u);
    std::map<int64_t, FilaDatos> porId;
    // Looking rows up by id keeps the following checks independent of their position. An id that
    // is absent would produce an empty FilaDatos, so the comparison fails instead of reading out
    // of range.
    for (const auto& f : filas) porId[f.id] = f;
    EXPECT_EQ(porId[d1].tipo, "Devolución");
    EXPECT_EQ(porId[cobro].tipo, "Cobro de CxC");
    // Must stop the test when the id is absent, since the next line dereferences it.
    ASSERT_TRUE(porId[cobro].idSis);
    EXPECT_EQ(*porId[cobro].idSis, cxc);
    EXPECT_FALSE(porId[cobroSinCxC].idSis);
    EXPECT_EQ(porId[mov].tablaId, tabla::kMovtosCaja);
    EXPECT_EQ(porId[mov].tipo, "Apertura");
    EXPECT_EQ(porId[mov].folio, "CAJA: CAJA NORTE");
    EXPECT_EQ(porId[mov].fecha, kDia2);

    // The collection with its receivable goes with a 1015 row, everything as 'X'.
    EXPECT_EQ(marcaParaEnvio(db(), filas, 'X'), 5);
    // Five log rows come from four listed ones: the linked collection adds its receivable right
    // after itself, while the collection without a link adds nothing. The other rows keep the
    // listing's order. The receivable and the cash movement carry no type or folio.
    EXPECT_EQ(filasLog(), (std::vector<std::string>{
                              "1005|" + std::to_string(d1) + "|X|D|D00000001",
                              "1005|" + std::to_string(cobro) + "|X|P|P00000001",
                              "1015|" + std::to_string(cxc) + "|X||",
                              "1005|" + std::to_string(cobroSinCxC) + "|X|P|P00000002",
                              "1020|" + std::to_string(mov) + "|X||",
                          }));
}

TEST_F(Despachador, SoloPagoDeServiciosSeEnviaConU) {
    const int64_t s = pv('S', "S00000001", kDia1);
    pv('V', "A00000001", kDia1);
    empresa().ejecuta("delete from exp_sync_id");
    OpcionesPV o;
    // The same date at both ends makes a period of one day, which must still include that day's
    // documents.
    o.desde = o.hasta = kDia1;
    o.tipos = marcas({6}, 8);
    const auto filas = leeListado(db(), *listadoEnviarPV(o));
    ASSERT_EQ(ids(filas), (std::vector<int64_t>{s}));
    EXPECT_EQ(filas[0].tipo, "Pago de servicios");
    // The letter passed here is stored as the row's status; the previous test sends with 'X' in
    // the same way.
    EXPECT_EQ(marcaParaEnvio(db(), filas, 'U'), 1);
    EXPECT_EQ(filasLog(),
              (std::vector<std::string>{"1005|" + std::to_string(s) + "|U|S|S00000001"}));
}

TEST_F(Despachador, EnviarVentasYCompras) {
    auto ve = [&](char t, const char* folio, Date d) {
        return inserta(
            "insert into doctos_ve (docto_ve_id, tipo_docto, folio, fecha, cliente_id) "
            "values (-1, :t, :f, :d, 2) returning docto_ve_id",
            {{"t", std::string(1, t)}, {"f", std::string(folio)}, {"d", d}});
    };
    auto cm = [&](char t, const char* folio, Date d) {
        return inserta(
            "insert into doctos_cm (docto_cm_id, tipo_docto, folio, fecha, proveedor_id) "
            "values (-1, :t, :f, :d, 1) returning docto_cm_id",
            {{"t", std::string(1, t)}, {"f", std::string(folio)}, {"d", d}});
    };
    const int64_t fac = ve('F', "F00000001", kDia1);
    // The lower-case 'r' is a type of its own. Flag 3 matches it and the listing shows it as a
    // remission return, so the comparison must respect case.
    const int64_t rem = ve('r', "R00000001", kDia2);
    // This sale and the 'O' purchase below lie inside the period but have no flag set, so they
    // must not be listed.
    ve('C', "C00000001", kDia1);
    const int64_t com = cm('C', "C00000001", kDia1);
    cm('O', "O00000001", kDia1);
    empresa().ejecuta("delete from exp_sync_id");

    // Flags 0 and 3 stand for 'F' and 'r'. Sales have six type boxes and purchases five, unlike
    // the eight of the point of sale.
    auto v = leeListado(db(), *listadoEnviarVentas({marcas({0, 3}, 6), kDia1, kDia2}));
    EXPECT_EQ(ids(v), (std::vector<int64_t>{fac, rem}));
    EXPECT_EQ(v[1].tipo, "Dev de remisión VE");
    auto c = leeListado(db(), *listadoEnviarCompras({marcas({0}, 5), kDia1, kDia2}));
    EXPECT_EQ(ids(c), (std::vector<int64_t>{com}));
    EXPECT_EQ(c[0].tipo, "Compra");

    // Only point-of-sale rows carry type and folio in the log.
    EXPECT_EQ(marcaParaEnvio(db(), v, 'U') + marcaParaEnvio(db(), c, 'U'), 3);
    EXPECT_EQ(filasLog(), (std::vector<std::string>{"1014|" + std::to_string(fac) + "|U||",
                                                    "1014|" + std::to_string(rem) + "|U||",
                                                    "1009|" + std::to_string(com) + "|U||"}));
}

TEST_F(Despachador, UnFalloAMitadNoDejaNadaEscrito) {
    FilaDatos buena;
    buena.tablaId = tabla::kVentas;
    buena.id = 100;
    FilaDatos mala = buena;
    mala.id = int64_t{1} << 40;  // does not fit the log's id column
    // The valid row goes first on purpose: it can be written before the second one fails. The
    // empty log afterwards shows that both share one transaction, which is undone as a whole.
    EXPECT_THROW(marcaParaEnvio(db(), {buena, mala}, 'U'), fb::Error);
    EXPECT_TRUE(filasLog().empty());
}

TEST_F(Despachador, NoEnviarPuntoDeVentaCubreElDiaYMuestraDocumentosBorrados) {
    const int64_t v = pv('V', "A00000001", kDia1);
    const int64_t d = pv('D', "D00000001", kDia1);
    empresa().ejecuta("delete from exp_sync_id");
    // The period filters on the log's f_sync, not on the document's date: both documents are from
    // kDia1 but are listed for kDia2. This row and the next sit on the first and last instants of
    // the day.
    const int64_t temprano = log(1005, v, "V", "A00000001", {kDia2, Time::fromHms(0, 0, 0)});
    // 9999 ten-thousandths is the last step before midnight that a Firebird timestamp can hold. An
    // upper limit of 23:59:59 exactly would lose this row.
    const int64_t tarde = log(1005, v, "V", "A00000001", {kDia2, Time::fromHms(23, 59, 59, 9999)});
    // No document with this id was seeded, so type and folio can only come from what the log row
    // itself stored.
    const int64_t borrado = log(1005, 999999, "V", "A00000077", {kDia2, Time::fromHms(12, 0, 0)});
    const int64_t devol = log(1005, d, "D", "D00000001", {kDia2, Time::fromHms(12, 0, 0)});
    log(1005, v, "V", "A00000001", {kDia3, Time::fromHms(0, 0, 0)});     // the next day
    log(1005, v, "V", "A00000001", {kDia1, Time::fromHms(23, 59, 59)});  // the day before
    log(1014, v, "F", "F1", {kDia2, Time::fromHms(12, 0, 0)});           // another family

    auto filas = leeListado(db(), listadoNoEnviarPV({marcas({0}, 8), kDia2, kDia2}));
    EXPECT_EQ(ids(filas), (std::vector<int64_t>{temprano, tarde, borrado}));
    const FilaDatos& b = filas[2];
    EXPECT_EQ(b.tipo, "Venta de mostrador");
    EXPECT_EQ(b.folio, "A00000077");
    // The log keeps no document date, so a row whose document is gone is listed without one.
    EXPECT_FALSE(b.fecha);
    EXPECT_EQ(b.estatus, "U");
    EXPECT_EQ(filas[0].fecha, kDia1);  // the document's own date

    // Without a type box every type is listed.
    filas = leeListado(db(), listadoNoEnviarPV({marcas({}, 8), kDia2, kDia2}));
    EXPECT_EQ(ids(filas), (std::vector<int64_t>{temprano, tarde, borrado, devol}));

    filas = leeListado(db(), listadoNoEnviarPV({marcas({0}, 8), kDia2, kDia2}));
    // Drops tarde, leaving temprano and borrado. A row that was listed but not passed on must stay
    // in the queue.
    filas.erase(filas.begin() + 1);
    const auto numeros = numerosLog();
    EXPECT_EQ(quitaDeCola(db(), filas), 2);
    // Six rows were logged under 1005, those of the neighbouring days included; taking out two
    // leaves four.
    EXPECT_EQ(empresa().escalar("select count(*) from exp_sync_id where tabla_id = 1005"), "4");
    EXPECT_EQ(empresa().escalar("select count(*) from exp_sync_id where tabla_id = 1005 and "
                                "exp_sync_id in (" +
                                std::to_string(temprano) + "," + std::to_string(borrado) + ")"),
              "0");
    EXPECT_EQ(ids(leeListado(db(), listadoNoEnviarPV({marcas({0}, 8), kDia2, kDia2}))),
              (std::vector<int64_t>{tarde}));
    // The commit numbers stay taken: a hole would hold back every later row.
    EXPECT_EQ(numerosLog(), numeros);
    // Rows already out of the queue are not counted again.
    EXPECT_EQ(quitaDeCola(db(), filas), 0);

    // On the central server's database the server reads the log: the row
    // goes, as the server expects, and nothing is left with a negative table.
    filas = leeListado(db(), listadoNoEnviarPV({marcas({}, 8), kDia2, kDia2}));
    ASSERT_EQ(ids(filas), (std::vector<int64_t>{tarde, devol}));
    // Counted beforehand because the rows taken out above remain with a negative table number.
    // Deleting must leave this count unchanged.
    const std::string negativas =
        empresa().escalar("select count(*) from exp_sync_id where tabla_id < 0");
    // The third argument selects deletion: the rows really disappear, where the earlier call kept
    // them under a negative table number.
    EXPECT_EQ(quitaDeCola(db(), filas, true), 2);
    EXPECT_EQ(empresa().escalar("select count(*) from exp_sync_id where exp_sync_id in (" +
                                std::to_string(tarde) + "," + std::to_string(devol) + ")"),
              "0");
    EXPECT_EQ(empresa().escalar("select count(*) from exp_sync_id where tabla_id < 0"), negativas);
}

TEST_F(Despachador, NoEnviarCajaYCompras) {
    const int64_t mov = inserta(
        "insert into movtos_cajas (movto_caja_id, caja_id, tipo_movto, fecha) values (-1, 3, "
        "'A', :d) returning movto_caja_id",
        {{"d", kDia1}});
    const int64_t com = inserta(
        "insert into doctos_cm (docto_cm_id, tipo_docto, folio, fecha, proveedor_id) "
        "values (-1, 'C', 'C00000009', :d, 1) returning docto_cm_id",
        {{"d", kDia1}});
    empresa().ejecuta("delete from exp_sync_id");
    const Timestamp t{kDia1, Time::fromHms(10, 0, 0)};
    const int64_t xm = log(1020, mov, "A", "", t);
    const int64_t xmBorrado = log(1020, 888888, "C", "Caja: VIEJA", t);
    const int64_t xc = log(1009, com, "C", "C00000009", t);
    const int64_t xcBorrado = log(1009, 777777, "O", "O00000003", t);

    auto caja = leeListado(db(), listadoNoEnviarCaja(kDia1, kDia1));
    ASSERT_EQ(ids(caja), (std::vector<int64_t>{xm, xmBorrado}));
    // The log row was written with an empty folio, so this name is read from the register of the
    // existing movement. The next row's movement isn't there, and the text stored in its log row
    // is shown instead.
    EXPECT_EQ(caja[0].folio, "Caja: CAJA SUR");
    EXPECT_EQ(caja[0].tipo, "Apertura");
    EXPECT_EQ(caja[1].folio, "Caja: VIEJA");
    // Letters are decoded per table: 'C' is a closing for cash movements, while in the purchases
    // below it is a purchase.
    EXPECT_EQ(caja[1].tipo, "Cierre");

    // Flag 4 selects 'O'. The row found has no document, so the filter must work on the type kept
    // in the log.
    auto cm = leeListado(db(), listadoNoEnviarCompras({marcas({4}, 5), kDia1, kDia1}));
    EXPECT_EQ(ids(cm), (std::vector<int64_t>{xcBorrado}));
    cm = leeListado(db(), listadoNoEnviarCompras({marcas({}, 5), kDia1, kDia1}));
    EXPECT_EQ(ids(cm), (std::vector<int64_t>{xc, xcBorrado}));
}

TEST_F(Despachador, NoEnviarVentasBorraLosTiposMarcadosDeCualquierFecha) {
    auto ve = [&](char t, const char* folio) {
        return inserta(
            "insert into doctos_ve (docto_ve_id, tipo_docto, folio, fecha, cliente_id) "
            "values (-1, :t, :f, :d, 2) returning docto_ve_id",
            {{"t", std::string(1, t)}, {"f", std::string(folio)}, {"d", kDia1}});
    };
    const int64_t fac = ve('F', "F00000001");
    const int64_t ped = ve('P', "P00000001");
    empresa().ejecuta("delete from exp_sync_id");
    // Years outside any period used here. borraPendientesVentas takes no dates, so this row has to
    // go together with the one from kDia3.
    log(1014, fac, "F", "F00000001", {Date::fromYmd(2020, 1, 1), Time{}});
    log(1014, fac, "F", "F00000001", {kDia3, Time{}});
    const int64_t quedaPed = log(1014, ped, "P", "P00000001", {kDia1, Time{}});
    // Same id and type letter as the invoice but under table 1005, so it shows that only the sales
    // table is affected.
    const int64_t quedaPV = log(1005, fac, "F", "F00000001", {kDia1, Time{}});

    const auto numeros = numerosLog();
    EXPECT_EQ(ejecuta(db(), *borraPendientesVentas(marcas({0}, 6))), 2);
    // The two invoice rows are still stored, but with a negative table number, hence the
    // condition. The unchanged commit numbers below confirm that nothing was deleted.
    EXPECT_EQ(empresa().filas("select exp_sync_id from exp_sync_id where tabla_id > 0 order by 1"),
              (std::vector<std::string>{std::to_string(quedaPed), std::to_string(quedaPV)}));
    EXPECT_EQ(numerosLog(), numeros);

    // On the central server's database the rows are deleted.
    empresa().ejecuta("delete from exp_sync_id where tabla_id < 0");
    log(1014, fac, "F", "F00000001", {kDia3, Time{}});
    // Flag 0 takes the invoice just logged and flag 5 the order left from before, which makes two.
    EXPECT_EQ(ejecuta(db(), *borraPendientesVentas(marcas({0, 5}, 6), true)), 2);
    // Without a condition on tabla_id this time, so a leftover negative row would also make the
    // check fail.
    EXPECT_EQ(empresa().filas("select exp_sync_id from exp_sync_id order by 1"),
              (std::vector<std::string>{std::to_string(quedaPV)}));
}

// Series ---------------------------------------------------------------------------

TEST_F(Despachador, SeriePVVerificaYCambiaEnUnaTransaccion) {
    const int64_t a1 = pv('V', "A00000123", kDia1);
    const int64_t a2 = pv('V', "A00000007", kDia1);
    const int64_t ab = pv('V', "AB0000001", kDia1);   // a letter after the series
    const int64_t dev = pv('D', "A00000050", kDia1);  // another type
    const Documentos ventas{Documentos::Sistema::PuntoVenta, 'V', 0};

    // Only a1 and a2 count: the series must be followed directly by digits, and the type must be
    // 'V'. First and last are by folio, 7 and 123, not by order of insertion.
    ResultadoSerie r = verificaSerie(db(), ventas, "A", "BB");
    EXPECT_EQ(r.estado, ResultadoSerie::Estado::Compatible);
    EXPECT_EQ(r.cuenta, 2);
    EXPECT_EQ(r.inicial, "A00000007");
    EXPECT_EQ(r.final, "A00000123");

    EXPECT_EQ(verificaSerie(db(), ventas, "Q", "BB").estado, ResultadoSerie::Estado::SinDocumentos);

    r = cambiaSerie(db(), ventas, "A", "BB");
    EXPECT_EQ(r.estado, ResultadoSerie::Estado::Cambiada);
    EXPECT_EQ(r.aviso().texto, "Documentos modificados: 2");
    auto folio = [&](int64_t id) {
        return empresa().escalar("select trim(folio) from doctos_pv where docto_pv_id=" +
                                 std::to_string(id));
    };
    // The folio keeps its nine characters. "A" plus eight digits becomes "BB" plus seven, so
    // 00000123 gives up one leading zero.
    EXPECT_EQ(folio(a1), "BB0000123");
    EXPECT_EQ(folio(a2), "BB0000007");
    EXPECT_EQ(folio(ab), "AB0000001");
    EXPECT_EQ(folio(dev), "A00000050");
}

TEST_F(Despachador, SerieIncompatibleDeshaceTodo) {
    const int64_t corto = pv('V', "A00000001", kDia1);
    const int64_t largo = pv('V', "A12345678", kDia1);
    const Documentos ventas{Documentos::Sistema::PuntoVenta, 'V', 0};
    // A00000001 has zeros to spare for the longer series, but 12345678 has none: "ABC" plus eight
    // digits makes eleven characters, over the nine of a folio. One such document makes the whole
    // series incompatible.
    ResultadoSerie r = verificaSerie(db(), ventas, "A", "ABC");
    EXPECT_EQ(r.estado, ResultadoSerie::Estado::Incompatible);
    EXPECT_EQ(r.folioNuevo, "ABC12345678");

    r = cambiaSerie(db(), ventas, "A", "ABC");
    EXPECT_EQ(r.estado, ResultadoSerie::Estado::Deshecha);
    EXPECT_NE(r.aviso().texto.find("Se deshizo el cambio"), std::string::npos);
    // The short folio would have fitted, yet it must keep its old value as well: the change
    // applies to the whole series or to nothing.
    EXPECT_EQ(empresa().filas("select trim(folio) from doctos_pv where docto_pv_id in (" +
                              std::to_string(corto) + "," + std::to_string(largo) + ") order by 1"),
              (std::vector<std::string>{"A00000001", "A12345678"}));

    // A new folio that already exists: the database refuses, nothing is kept.
    pv('V', "B00000001", kDia1);
    // A00000001 would become B00000001, which is taken. Unlike a folio that doesn't fit, which
    // comes back as a state in the result, this arrives as an exception from the database.
    EXPECT_THROW(cambiaSerie(db(), ventas, "A", "B"), fb::Error);
    EXPECT_EQ(empresa().escalar("select count(*) from doctos_pv where folio starting with 'A'"),
              "2");
}

TEST_F(Despachador, SerieDeInventariosPorConcepto) {
    auto in = [&](int concepto, const char* folio) {
        return inserta(
            "insert into doctos_in (docto_in_id, concepto_in_id, folio, "
            "naturaleza_concepto, fecha, almacen_id) values (-1, :c, :f, 'E', :d, 1) "
            "returning docto_in_id",
            {{"c", int64_t{concepto}}, {"f", std::string(folio)}, {"d", kDia1}});
    };
    const int64_t e1 = in(15, "QA0000004");
    const int64_t e2 = in(15, "QA0000010");
    const int64_t otro = in(13, "QA0000011");
    // Concept 15 does the selecting here: the entry with concept 13 has the same series and must
    // keep its folio.
    const Documentos entradas{Documentos::Sistema::Inventarios, 'V', 15};
    const std::vector<Concepto> conceptos = leeConceptos(db());
    ASSERT_EQ(conceptos.size(), 16u);
    // By nature, then name: entries first.
    EXPECT_EQ(conceptos.front().texto, "E: Ajuste por inventario fisico");
    EXPECT_EQ(conceptos.back().texto, "S: Salida por venta de mostrador");
    const ResultadoSerie v = verificaSerie(db(), entradas, "QA", "X");
    EXPECT_EQ(v.cuenta, 2);
    EXPECT_EQ(cambiaSerie(db(), entradas, "QA", "X").cuenta, 2);
    // Going to a shorter series adds a zero: "QA" with seven digits becomes "X" with eight, so
    // QA0000004 turns into X00000004.
    EXPECT_EQ(empresa().filas("select trim(folio) from doctos_in where docto_in_id in (" +
                              std::to_string(e1) + "," + std::to_string(e2) + "," +
                              std::to_string(otro) + ") order by docto_in_id"),
              (std::vector<std::string>{"X00000004", "X00000010", "QA0000011"}));
}

// Stock equalization -------------------------------------------------------------

class Igualacion : public Despachador {
  protected:
    // Adds stockable articles with one key each and the given stock in the
    // default warehouse, on the server in one block.
    void articulos(int cuantos, const std::string& existencia) {
        // Each article gets 10 units in and 10 - e out, which leaves a stock of e. For -2.5 that
        // is 12.5 out, so negative stock needs no special case. A count of zero or less adds
        // nothing, because the loop never starts.
        inserta(
            "execute block (n integer = :n, e numeric(18,5) = :e) as\n"
            "declare i integer = 0; declare a integer;\n"
            "begin\n"
            "  while (i < n) do begin\n"
            "    a = gen_id(id_catalogos, 1);\n"
            "    insert into articulos (articulo_id, nombre, es_almacenable) values (:a, "
            "'PRUEBA ' || :a, 'S');\n"
            "    insert into claves_articulos (clave_articulo_id, clave_articulo, "
            "articulo_id, rol_clave_art_id) values (-1, 'P-' || :a, :a, 1);\n"
            "    insert into saldos_in (articulo_id, almacen_id, fecha, entradas_unidades, "
            "salidas_unidades) values (:a, 1, '2024-01-01', 10, 10 - :e);\n"
            "    i = i + 1;\n"
            "  end\n"
            "end",
            {{"n", int64_t{cuantos}}, {"e", Decimal::parse(existencia)}});
    }
    int existentesNoNegativos() {
        // Zero stock counts as non-negative. Articles stay in the database between tests, so
        // callers measure with this instead of assuming a starting number.
        return std::stoi(empresa().escalar(
            "select count(*) from articulos a where a.es_almacenable='S' and (select "
            "entradas_unidades - salidas_unidades from calc_acums_artalm(a.articulo_id, 1, "
            "'2000-01-01', current_date)) >= 0"));
    }
    void limpiaDocumentos() {
        // Lines go before their headers. The fixture's general cleanup doesn't touch these tables,
        // so each equalization test calls this first. The next folio is set to F00000099 so that
        // the second document has to carry into another digit.
        empresa().ejecuta("delete from doctos_invfis_det");
        empresa().ejecuta("delete from libres_invfis");
        empresa().ejecuta("delete from doctos_invfis");
        empresa().ejecuta("update registry set valor='F00000099' where nombre='SIG_FOLIO_INVFIS'");
    }
    std::vector<std::string> lineas;
    // Keeps the progress messages in the order they arrive. GoogleTest builds a new fixture object
    // per test, so the list starts empty.
    std::function<void(const std::string&)> registra = [this](const std::string& l) {
        lineas.push_back(l);
    };
};

TEST_F(Igualacion, TresDocumentosDeFoliosConsecutivosEnUnaTransaccion) {
    limpiaDocumentos();
    // Capture of physical counts switched on, as a branch replicating them has it.
    empresa().ejecuta("alter trigger TR_SYNC_DOCTOS_INVFIS active");
    articulos(1, "-2.5");
    articulos(1, "3.123456");
    // Tops up to exactly 3200 articles with non-negative stock, counting those already present and
    // the one just added. The total is chosen to fill two documents of 1500 lines and leave 200
    // for a third.
    articulos(3200 - existentesNoNegativos(), "7");
    // Together with the article at -2.5 these make the three omitted ones; they don't alter the
    // 3200.
    articulos(2, "-1");
    ASSERT_EQ(existentesNoNegativos(), 3200);

    const ResultadoIgualacion r = igualaExistencias(db(), registra);
    EXPECT_EQ(r.documentos, 3);
    EXPECT_EQ(r.lineas, 3200);
    EXPECT_EQ(r.omitidos, 3);
    EXPECT_EQ(
        empresa().filas("select trim(d.folio), d.almacen_id, d.descripcion, "
                        "d.usuario_aut_creacion, count(*) from doctos_invfis d join "
                        "doctos_invfis_det l on l.docto_invfis_id=d.docto_invfis_id "
                        "group by 1, 2, 3, 4 order by 1"),
        (std::vector<std::string>{"F00000099|1|Toma inventario automática|EXP_SYNC_USER|1500",
                                  "F00000100|1|Toma inventario automática|EXP_SYNC_USER|1500",
                                  "F00000101|1|Toma inventario automática|EXP_SYNC_USER|200"}));
    // The registry holds the next free folio, one past the last one used.
    EXPECT_EQ(empresa().escalar("select valor from registry where nombre='SIG_FOLIO_INVFIS'"),
              "F00000102");
    EXPECT_EQ(empresa().escalar("select count(*) from libres_invfis"), "3");
    // Stock rounded to 4 decimals, with the article's key.
    EXPECT_EQ(empresa().escalar("select count(*) from doctos_invfis_det where unidades = 3.1235 "
                                "and clave_articulo starting with 'P-'"),
              "1");
    EXPECT_EQ(empresa().escalar("select count(*) from doctos_invfis_det where unidades < 0"), "0");
    EXPECT_EQ(lineas.front(), "Iniciado");
    EXPECT_EQ(std::count(lineas.begin(), lineas.end(), "Artículos: 500"), 1);
    EXPECT_EQ(std::count(lineas.begin(), lineas.end(), "Artículos: 3000"), 1);
    // Finding the text at position 0 means the line starts with it: one such message per document.
    EXPECT_EQ(std::count_if(lineas.begin(), lineas.end(),
                            [](const std::string& l) { return l.rfind("Folio: ", 0) == 0; }),
              3);
    // Guards the index below: size() is unsigned, so subtracting 3 from a shorter list would wrap
    // to a huge position.
    ASSERT_GE(lineas.size(), 3u);
    EXPECT_EQ(lineas[lineas.size() - 3], " - Se omitieron: 3 por existencia negativa");
    EXPECT_EQ(lineas.back(), "Terminado");
    // Written by the tool's user, so the capture triggers logged them.
    EXPECT_EQ(empresa().escalar("select count(*) from exp_sync_id where tabla_id=1013"), "3");
}

TEST_F(Igualacion, UnErrorNoDejaNiDocumentosNiFolioAvanzado) {
    limpiaDocumentos();
    // 1600 new articles exceed the 1500 lines of one document whatever the database already holds,
    // so a second document is certain to be needed.
    articulos(1600, "1");
    // The second document's folio is taken: its insert fails after the first
    // document and 1,500 lines were written.
    inserta(
        "insert into doctos_invfis (docto_invfis_id, folio, almacen_id) values (-1, "
        "'F00000100', 2)");
    EXPECT_THROW(igualaExistencias(db(), registra), fb::Error);
    // The one remaining header is the row planted above. The first document, its lines and the
    // folio advance must all have been undone together.
    EXPECT_EQ(empresa().escalar("select count(*) from doctos_invfis"), "1");
    EXPECT_EQ(empresa().escalar("select count(*) from doctos_invfis_det"), "0");
    EXPECT_EQ(empresa().escalar("select valor from registry where nombre='SIG_FOLIO_INVFIS'"),
              "F00000099");
}

TEST_F(Igualacion, SinAlmacenPredeterminadoNoEscribeNada) {
    limpiaDocumentos();
    empresa().ejecuta("update almacenes set es_predet='N'");
    EXPECT_FALSE(leeAlmacenPredeterminado(db()));
    const ResultadoIgualacion r = igualaExistencias(db(), registra);
    // Restored before the checks, so a failing one doesn't leave the shared database without a
    // default warehouse for later tests.
    empresa().ejecuta("update almacenes set es_predet='S' where almacen_id=1");
    EXPECT_TRUE(r.sinAlmacen);
    // The run reports the problem through the result and the log instead of throwing, and ends
    // without the closing "Terminado".
    EXPECT_EQ(lineas, (std::vector<std::string>{"Iniciado", kSinAlmacen}));
    EXPECT_EQ(empresa().escalar("select count(*) from doctos_invfis"), "0");
    // Confirms that the default is back, and must stop the test if not, because the next line
    // dereferences the result.
    ASSERT_TRUE(leeAlmacenPredeterminado(db()));
    EXPECT_EQ(leeAlmacenPredeterminado(db())->nombre, "ALMACEN GENERAL");
}

}  // namespace
}  // namespace vorlat::sendtool
