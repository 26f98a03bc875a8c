// Outgoing queries: the texts for representative tables, and that the
// change query returns the user's changes in the outgoing row shape.

#include "base.h"
#include "engine/familias.h"
#include "setup/replicacion.h"

namespace vorlat::test {
namespace {

// Checks the SQL that consultas_ builds, either by comparing its text with an expected string or
// by changing the company through ejecuta and reading back the rows that the engine gets from that
// text. The company is created once and shared by the tests here, while the connection, the engine
// and consultas_ are new for each test. Rows, marks and tables written by one test therefore stay
// for those that follow. For this reason the tests that read changes empty exp_sync_id first, use
// their own ids, and delete the marks they put in exp_sync_tmax.
class Consultas : public ReplicaTest {
  protected:
    void SetUp() override {
        // The base creates consultas_, so it has to run before the wait is set on it.
        ReplicaTest::SetUp();
        // These tests empty the log, which leaves a gap in the commit
        // numbering that never fills; the gap rule has its own tests.
        consultas_->setEsperaHueco(std::chrono::milliseconds(0));
    }

    // This hides the base's static method of the same name, so the base's must be called by hand,
    // and first: it creates empresa_, which the loop uses. TearDownTestSuite is still the
    // inherited one.
    static void SetUpTestSuite() {
        ReplicaTest::SetUpTestSuite();
        for (const char* tabla : {"LINEAS_ARTICULOS", "CLAVES_ARTICULOS", "ESTADOS"}) {
            // Replication is switched on by group, so the group of each table is looked up by the
            // table's name instead of being written here.
            const std::string grupo = empresa_->empresa().escalar(
                std::string("select grupo from exp_sync_tablas where nombre = '") + tabla + "'");
            setup::activaReplicacionGrupo(empresa_->empresa().db(), grupo, true);
        }
    }
};

// A limit of 10 becomes FIRST 10, and the table number goes into TABLA_ID. With no mark for the
// branch there is no condition on vorlat_orden. The LEFT JOIN together with "IS NOT NULL or D"
// keeps a deletion, whose record is gone, but drops other changes to a record that no longer
// exists.
TEST_F(Consultas, ConsultaDeCambiosSinIdEnLaLlave) {
    // Natural key without "_ID": the head carries D_ID2..D_ID4, no D_ID1.
    EXPECT_EQ(consultas_->getSQL(kSucursal, 3, "LINEAS_ARTICULOS", 10),
              "SELECT FIRST 10 XX.vorlat_orden, XX.ID, XX.ID2, XX.D_NOMBRE1, XX.D_NOMBRE2, D_ID2, "
              "D_ID3, D_ID4, XX.D_TIPO,XX.EXP_ORIGEN,\r\n"
              "  L.LINEA_ARTICULO_ID, L.NOMBRE, G.NOMBRE GRUPO_LINEA_ID_1\r\n"
              "FROM EXP_SYNC_ID XX\r\n"
              "  LEFT JOIN LINEAS_ARTICULOS L ON L.LINEA_ARTICULO_ID=XX.ID\r\n"
              "  LEFT JOIN GRUPOS_LINEAS G ON G.GRUPO_LINEA_ID=L.GRUPO_LINEA_ID\r\n"
              "WHERE XX.TABLA_ID=3\r\n"
              "  AND (L.LINEA_ARTICULO_ID IS NOT NULL or XX.D_TIPO='D')\r\n"
              "ORDER BY 1");
}

// PAISES is joined twice: P gives the country of the record as it is now, P2 the country logged in
// D_ID1, which is still there when the record has been deleted. The limit of 0 leaves out FIRST,
// and the mark of 7 becomes a strict "greater than 7".
TEST_F(Consultas, ConsultaDeCambiosConReferenciaEnLaLlave) {
    // One foreign key in the natural key: D_ID1_1 then D_ID3, D_ID4; the
    // mark of the branch limits the rows.
    empresa_->empresa().ejecuta(
        "update or insert into exp_sync_tmax (sucursal_id, tabla_id, max_vorlat) values (" +
        std::to_string(kSucursal) + ", 134, 7) matching (sucursal_id, tabla_id)");
    const std::string sql = consultas_->getSQL(kSucursal, 134, "ESTADOS", 0);
    // The text is already built, so the mark can go before the comparison. Left in the shared
    // company, it would add its condition to later ESTADOS queries for this branch.
    empresa_->empresa().ejecuta("delete from exp_sync_tmax where tabla_id = 134");
    EXPECT_EQ(sql,
              "SELECT XX.vorlat_orden, XX.ID, XX.ID2, XX.D_NOMBRE1, XX.D_NOMBRE2, P2.NOMBRE "
              "D_ID1_1, D_ID3, D_ID4, XX.D_TIPO,XX.EXP_ORIGEN,\r\n"
              "  E.ESTADO_ID, P.NOMBRE PAIS_ID_1, E.NOMBRE, E.NOMBRE_ABREV\r\n"
              "FROM EXP_SYNC_ID XX\r\n"
              "  LEFT JOIN ESTADOS E ON E.ESTADO_ID=XX.ID\r\n"
              "  LEFT JOIN PAISES P ON P.PAIS_ID=E.PAIS_ID\r\n"
              "  LEFT JOIN PAISES P2 ON P2.PAIS_ID=XX.D_ID1\r\n"
              "WHERE XX.TABLA_ID=134\r\n"
              "  AND (E.ESTADO_ID IS NOT NULL or XX.D_TIPO='D')\r\n"
              "  and XX.vorlat_orden>7\r\n"
              "ORDER BY 1");
}

TEST_F(Consultas, ConsultasDeUnRegistro) {
    // These forms do not read the log, so the head fills the log's columns with nulls and a fixed
    // 'U', and their rows arrive as updates.
    const std::string cabeza =
        "SELECT null vorlat_orden, null D_NOMBRE1, null D_NOMBRE2, null D_ID1, null D_ID2, null "
        "D_ID3, null D_ID4, 'U' D_TIPO, null EXP_ORIGEN, \r\n";
    const std::string comun =
        "  P.NOMBRE PAIS_ID_1, E.NOMBRE, E.ESTADO_ID, E.NOMBRE_ABREV\r\n"
        "FROM ESTADOS E\r\n"
        "  JOIN PAISES P ON P.PAIS_ID=E.PAIS_ID\r\n";
    // The second argument chooses the form: "@@" has no WHERE, a name searches by the natural key,
    // and an empty name searches by id. The values themselves stay out of the text, which has
    // parameters such as :NOMBRE and :id instead. The aliases P, P2 and P3 depend on the order of
    // these calls, so moving one changes the expected texts.
    EXPECT_EQ(consultas_->getSQL("ESTADOS", "@@", 0, kSucursal), cabeza + comun);
    // Each form is built on its own; the referenced table gets a new alias
    // in each.
    EXPECT_EQ(consultas_->getSQL("ESTADOS", "Cayo", 0, kSucursal),
              cabeza +
                  "  P2.NOMBRE PAIS_ID_1, E.NOMBRE, E.ESTADO_ID, E.NOMBRE_ABREV\r\n"
                  "FROM ESTADOS E\r\n"
                  "  JOIN PAISES P2 ON P2.PAIS_ID=E.PAIS_ID\r\n"
                  "WHERE P2.NOMBRE=:P21\r\n  and E.NOMBRE = :NOMBRE");
    EXPECT_EQ(consultas_->getSQL("ESTADOS", "", 5, kSucursal),
              cabeza +
                  "  P3.NOMBRE PAIS_ID_1, E.NOMBRE, E.ESTADO_ID, E.NOMBRE_ABREV\r\n"
                  "FROM ESTADOS E\r\n"
                  "  JOIN PAISES P3 ON P3.PAIS_ID=E.PAIS_ID\r\n"
                  "WHERE E.ESTADO_ID=:id");
    // Cached: a second call gives the same text.
    EXPECT_EQ(consultas_->getSQL("ESTADOS", "@@", 0, kSucursal), cabeza + comun);

    // The %% in the condition is replaced by the alias of the main table, here C, and :iart stays
    // as a parameter. References use LEFT JOIN here, so a key without a role or article still
    // gives a row.
    EXPECT_EQ(consultas_->getSQLdirecto("CLAVES_ARTICULOS", "WHERE %%.articulo_id=:iart"),
              "SELECT C.CLAVE_ARTICULO_ID, C.CLAVE_ARTICULO, A.NOMBRE ARTICULO_ID_1, R.NOMBRE "
              "ROL_CLAVE_ART_ID_1\r\n"
              "FROM CLAVES_ARTICULOS C\r\n"
              "  LEFT JOIN ARTICULOS A ON A.ARTICULO_ID=C.ARTICULO_ID\r\n"
              "  LEFT JOIN ROLES_CLAVES_ARTICULOS R ON R.ROL_CLAVE_ART_ID=C.ROL_CLAVE_ART_ID\r\n"
              "WHERE C.articulo_id=:iart");
    // The reference to the omitted table stays an id.
    EXPECT_EQ(
        consultas_->getSQLdirecto("CLAVES_ARTICULOS", "WHERE %%.articulo_id=:iart", "ARTICULOS"),
        "SELECT C.CLAVE_ARTICULO_ID, C.CLAVE_ARTICULO, C.ARTICULO_ID, R2.NOMBRE "
        "ROL_CLAVE_ART_ID_1\r\n"
        "FROM CLAVES_ARTICULOS C\r\n"
        "  LEFT JOIN ROLES_CLAVES_ARTICULOS R2 ON R2.ROL_CLAVE_ART_ID=C.ROL_CLAVE_ART_ID\r\n"
        "WHERE C.articulo_id=:iart");

    // The alias given to the main table comes back through the last argument, so that a caller can
    // add conditions to the text.
    std::string alias;
    EXPECT_EQ(consultas_->getSQLdoc("LINEAS_ARTICULOS", "FROM LINEAS_ARTICULOS", "", alias),
              "SELECT 0 vorlat_orden, null D_NOMBRE1, null D_NOMBRE2, null D_ID1_1, null D_ID2_1, "
              "null D_ID3, null D_ID4, 'U' D_TIPO,null EXP_ORIGEN,L.LINEA_ARTICULO_ID, L.NOMBRE, "
              "G.NOMBRE GRUPO_LINEA_ID_1\r\n"
              "FROM LINEAS_ARTICULOS L\r\n"
              "  LEFT JOIN GRUPOS_LINEAS G ON G.GRUPO_LINEA_ID=L.GRUPO_LINEA_ID\r\n");
    EXPECT_EQ(alias, "L");
}

TEST_F(Consultas, FiltroDeAlmacenes) {
    eng_->setAlmacenes("3,4");
    // As the inventory family registers it: a transfer's destination
    // warehouse does not filter.
    engine::ReglasConsulta reglas;
    reglas.almacenesSinFiltro = {"ALMACEN_DESTINO_ID"};
    // The rules are registered by table name outside the engine object, so they would outlast this
    // test. They are replaced by empty ones as soon as the text is built.
    engine::registraReglasConsulta("DOCTOS_IN", reglas);
    const std::string sql = consultas_->getSQL(kSucursal, 1012, "DOCTOS_IN", 0);
    engine::registraReglasConsulta("DOCTOS_IN", {});
    // The filter is in the ON and not in the WHERE: a document of another warehouse joins as null
    // and then fails the IS NOT NULL condition. The closing parenthesis right after the list shows
    // that the destination warehouse added no condition.
    EXPECT_NE(sql.find("ON D.DOCTO_IN_ID=XX.ID AND (D.ALMACEN_ID IN (3,4) )"), std::string::npos)
        << sql;
    // A deletion has no document left to filter, so the warehouse is taken from the logged ID2.
    // With "3,4", a deletion logged with ID2 = 3 goes out and one with 5 does not.
    EXPECT_NE(sql.find("  AND (D.DOCTO_IN_ID IS NOT NULL or (XX.D_TIPO='D' and XX.ID2 IN "
                       "(3,4)))"),
              std::string::npos)
        << sql;
}

// Four changes are made to LINEAS_ARTICULOS: two inserts, an update and a deletion. Three rows
// come back, because the insert of 9203 finds no record to join. The group inserted first belongs
// to another table and does not count.
TEST_F(Consultas, LaConsultaDeCambiosDevuelveLosCambiosDelUsuario) {
    auto& e = empresa_->empresa();
    e.ejecuta("delete from exp_sync_id");
    e.ejecuta("insert into grupos_lineas (grupo_linea_id, nombre) values (9201, 'Herrajes')");
    e.ejecuta(
        "insert into lineas_articulos (linea_articulo_id, nombre, grupo_linea_id)"
        " values (9202, 'Bisagras', 9201)");
    e.ejecuta("insert into lineas_articulos (linea_articulo_id, nombre) values (9203, 'Clavos')");
    e.ejecuta(
        "update lineas_articulos set nombre = 'Bisagras finas' where linea_articulo_id = 9202");
    e.ejecuta("delete from lineas_articulos where linea_articulo_id = 9203");

    const auto filas = cambios(3, "LINEAS_ARTICULOS", 0);
    // vorlat_orden, ID, ID2, D_NOMBRE1, D_NOMBRE2, D_ID2..4, D_TIPO, EXP_ORIGEN, columns.
    ASSERT_EQ(filas.size(), 3u) << junta(filas, "\n");
    std::vector<std::string> sinOrden;
    // Starting from 0 also requires the first order to be positive. The numbers depend on what ran
    // before, so just their strict growth is checked and they are cut from the rows before
    // comparing.
    int64_t anterior = 0;
    for (const auto& f : filas) {
        const int64_t orden = std::stoll(f.substr(0, f.find('|')));
        EXPECT_GT(orden, anterior);
        anterior = orden;
        sinOrden.push_back(f.substr(f.find('|') + 1));
    }
    // The record as it is now for its insert and update; the insert of a
    // record deleted since is dropped, the deletion carries the logged key.
    EXPECT_EQ(junta(sinOrden, "\n"),
              "9202|~|~|~|~|~|~|U|~|9202|Bisagras finas|Herrajes\n"
              "9202|~|Bisagras|~|~|~|~|U|~|9202|Bisagras finas|Herrajes\n"
              "9203|~|Clavos|~|~|~|~|D|~|~|~|~");

    // After the branch's mark only the later changes.
    e.ejecuta("update or insert into exp_sync_tmax (sucursal_id, tabla_id, max_vorlat) values (" +
              std::to_string(kSucursal) + ", 3, " + filas[0].substr(0, filas[0].find('|')) +
              ") matching (sucursal_id, tabla_id)");
    // The mark equals the order of the first row, so the update and the deletion remain, and the
    // limit of 1 leaves the update. A mark that included its own row would return filas[0] again.
    const auto despues = cambios(3, "LINEAS_ARTICULOS", 1);
    e.ejecuta("delete from exp_sync_tmax where tabla_id = 3");
    ASSERT_EQ(despues.size(), 1u);
    EXPECT_EQ(despues[0], filas[1]);
}

TEST_F(Consultas, ReferenciasComoLlavesNaturales) {
    auto& e = empresa_->empresa();
    e.ejecuta("delete from exp_sync_id");
    e.ejecuta(
        "insert into roles_claves_articulos (rol_clave_art_id, nombre) values (9301, 'Barras')");
    e.ejecuta("insert into articulos (articulo_id, nombre) values (9302, 'Tornillo 1/4')");
    e.ejecuta(
        "insert into claves_articulos (clave_articulo_id, clave_articulo, articulo_id,"
        " rol_clave_art_id) values (9303, '750100', 9302, 9301)");
    const auto filas = cambios(33, "CLAVES_ARTICULOS", 0);
    ASSERT_EQ(filas.size(), 1u);
    // Seven nulls stand between the ID and D_TIPO, one more than for LINEAS_ARTICULOS, because
    // this head does carry D_ID1. The ids 9302 and 9301 leave as the names of the article and the
    // role.
    const std::string f = filas[0].substr(filas[0].find('|') + 1);
    EXPECT_EQ(f, "9303|~|~|~|~|~|~|U|~|9303|750100|Tornillo 1/4|Barras");
}

TEST_F(Consultas, FormasPropiasDeDatosAdicionalesYPreciosPareados) {
    auto& e = empresa_->empresa();
    e.ejecuta("delete from exp_sync_id");
    e.ejecuta("insert into articulos (articulo_id, nombre) values (9401, 'Martillo')");
    e.ejecuta(
        "insert into datos_adicionales (datos_adicionales_id, nom_tabla, elem_id, clave)"
        " values (9402, 'ARTICULOS', 9401, 'Color')");
    // Inserting the record leaves no entry in the log here, so its change is logged by hand. The
    // elem_id 9401 must come out as 'Martillo', looked up in the table that nom_tabla names.
    e.ejecuta("insert into exp_sync_id (tabla_id, id, d_tipo) values (63, 9402, 'U')");
    const auto adicionales = cambios(63, "DATOS_ADICIONALES", 0);
    ASSERT_EQ(adicionales.size(), 1u);
    EXPECT_NE(adicionales[0].find("|9402|ARTICULOS|Martillo|0|Color|"), std::string::npos)
        << adicionales[0];
    const auto todos = filasMotor(consultas_->getSQL("DATOS_ADICIONALES", "@@", 0, kSucursal));
    ASSERT_EQ(todos.size(), 1u);
    EXPECT_EQ(todos[0], "~|~|~|~|~|~|~|U|~|9402|ARTICULOS|Martillo|0|Color|~");

    // Prices of a list paired with the branch travel under the paired name.
    e.ejecuta(
        "create table EXP_PRECIOS_SUC (SUCURSAL_ID integer, PRECIO_EMPRESA_DST_ID integer,"
        " PRECIO_EMPRESA_ORG_ID integer)");
    e.ejecuta("grant all on EXP_PRECIOS_SUC to USUARIO_MICROSIP");
    e.ejecuta("insert into precios_empresa (precio_empresa_id, nombre) values (9403, 'Local')");
    e.ejecuta("insert into precios_empresa (precio_empresa_id, nombre) values (9404, 'Central')");
    e.ejecuta("insert into monedas (moneda_id, nombre) values (9405, 'Peso pareado')");
    // The values are branch, destination list and origin list: a price stored under 9403 'Local'
    // goes out as 'Central', the name of 9404.
    e.ejecuta("insert into exp_precios_suc values (" + std::to_string(kSucursal) + ", 9403, 9404)");
    e.ejecuta(
        "insert into precios_articulos (precio_articulo_id, articulo_id, precio_empresa_id,"
        " precio, moneda_id) values (9406, 9401, 9403, 12, 9405)");
    // No price 9499 exists, so its article and list can come just from the logged d_id1 and d_id2.
    // This checks that the pairing also applies to the key of a deletion.
    e.ejecuta(
        "insert into exp_sync_id (tabla_id, id, d_id1, d_id2, d_tipo)"
        " values (263, 9499, 9401, 9403, 'D')");
    const auto precios = cambios(263, "PRECIOS_ARTICULOS", 0);
    ASSERT_EQ(precios.size(), 2u);
    EXPECT_NE(precios[0].find("|U|~|9406|Martillo|Central|12.000000|Peso pareado|"),
              std::string::npos)
        << precios[0];
    EXPECT_NE(precios[1].find("|Martillo|Central|~|~|D|"), std::string::npos) << precios[1];
    const auto catalogo = filasMotor(consultas_->getSQL("PRECIOS_ARTICULOS", "@@", 0, kSucursal));
    ASSERT_EQ(catalogo.size(), 1u);
    EXPECT_EQ(catalogo[0],
              "~|~|~|~|~|~|~|U|~|9406|Martillo|Central|12.000000|Peso pareado|0.000000|~");
    // The table stays for the rest of the suite, but without rows it pairs no list.
    e.ejecuta("delete from exp_precios_suc");
}

TEST_F(Consultas, FactoresDePrecioPorSucursal) {
    auto& e = empresa_->empresa();
    const std::string s =
        "SELECT P.PRECIO_ARTICULO_ID, P.PRECIO, A.NOMBRE FROM PRECIOS_ARTICULOS P\r\n"
        "  JOIN ARTICULOS A ON A.ARTICULO_ID=P.ARTICULO_ID\r\nWHERE P.ARTICULO_ID=:iart";
    // Without the factor tables the text stays.
    EXPECT_EQ(consultas_->textoPreciosArticulos(s, kSucursal), s);
    creaTablasFactores();
    // The engine may still hold a read transaction opened before the tables were created, so it is
    // ended for the next call to see them.
    renueva();
    // Tables, but no factor for the branch.
    EXPECT_EQ(consultas_->textoPreciosArticulos(s, kSucursal), s);
    e.ejecuta("update exp_sync_sucursales set zona_id = 5 where sucursal_id = " +
              std::to_string(kSucursal));
    // Article 9302, zone 5, price list 9306 and factor 1.5. These tables have no foreign keys, so
    // the row can go in before its article and list exist.
    e.ejecuta("insert into exp_precios_factor_zona_arts values (9302, 5, 9306, 1.5)");
    renueva();
    const std::string t = consultas_->textoPreciosArticulos(s, kSucursal);
    // The first factor that is not null wins: the branch's three come before the zone's three, and
    // 1.0 leaves the price as it is. The result keeps the name PRECIO, so readers of the column
    // need no change.
    EXPECT_NE(t.find("cast(P.PRECIO as double precision) * cast(coalesce(ef1.factor,ef2.factor,"
                     "ef3.factor,zf1.factor,zf2.factor,zf3.factor,1.0) as double precision) "
                     "PRECIO,"),
              std::string::npos);
    EXPECT_NE(t.find("EF1.SUCURSAL_ID=" + std::to_string(kSucursal) + "\r\n"), std::string::npos);
    // The joins go in ahead of the existing WHERE, which is kept whole.
    EXPECT_NE(t.find("ZF3.ZONA_ID=5\r\nWHERE P.ARTICULO_ID=:iart"), std::string::npos) << t;
    // A text that already uses the branch's price mapping stays.
    const std::string pareado = s + " and exists (select 1 from EXP_PRECIOS_SUC)";
    EXPECT_EQ(consultas_->textoPreciosArticulos(pareado, kSucursal), pareado);
    // The adapted text runs and applies the zone's factor. The article may
    // exist already when another test of this fixture ran first.
    e.ejecuta(
        "update or insert into articulos (articulo_id, nombre) values (9302, 'Tornillo 1/4')"
        " matching (articulo_id)");
    e.ejecuta(
        "insert into precios_empresa (precio_empresa_id, nombre) values (9306, 'Lista prueba')");
    e.ejecuta("insert into monedas (moneda_id, nombre) values (9304, 'Peso prueba')");
    e.ejecuta(
        "insert into precios_articulos (precio_articulo_id, articulo_id, precio_empresa_id,"
        " precio, moneda_id) values (9305, 9302, 9306, 10, 9304)");
    std::string sql = t;
    // filasMotor binds no parameters, so the five characters of :iart are replaced by the
    // article's id before running the text.
    const size_t p = sql.find(":iart");
    sql.replace(p, 5, "9302");
    const auto filas = filasMotor(sql);
    ASSERT_EQ(filas.size(), 1u);
    // The stored price of 10 times the zone's 1.5 gives 15.
    EXPECT_EQ(filas[0], "9305|15|Tornillo 1/4");
}

}  // namespace
}  // namespace vorlat::test
