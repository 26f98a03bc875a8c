// The loyalty programme (points, cards, card benefits) and Mix & Match
// offers between branches: what one branch records, the other holds, no
// point is lost whatever the order of its kinds, and a lost connection in
// the middle of a batch leaves nothing twice.

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "convergencia.h"
#include "entorno.h"
#include "proxy_fallas.h"

namespace vorlat::e2e {
namespace {

::testing::AssertionResult convergenAyB() {
    return test::convergen(test::fotoConvergencia(red().A().db()),
                           test::fotoConvergencia(red().B().db()));
}

std::string cliente(const std::string& nombre) {
    return "(select cliente_id from clientes where nombre = " + literal(nombre) + ")";
}

std::string tarjeta(const std::string& clave) {
    return "(select art_discreto_id from articulos_discretos where clave = " + literal(clave) + ")";
}

std::string articulo(const std::string& nombre) {
    return "(select articulo_id from articulos where nombre = " + literal(nombre) + ")";
}

// A points row as the add-on module writes it (one transaction each, so the
// log keeps the order of the calls). `duenio` is the owner's id as SQL: a
// client's, or a card serial's for the points of a card.
void punto(Sucursal& s, const std::string& duenio, const std::string& folio, int partida,
           int valor, const std::string& art = "MARTILLO DE UNA 16 OZ") {
    s.ejecuta(
        "insert into exp_puntos (exp_puntos_id, cliente_id, docto_id, articulo_id, tipo_docto, "
        "folio, naturaleza, unidades, valor_puntos, sistema, fecha, partida) values "
        "(gen_id(gen_exp_puntos, 1), " +
        duenio + ", 0, " + articulo(art) + ", 'V', " + literal(folio) + ", 'C', 1, " +
        std::to_string(valor) + ", 'PV', '2026-03-01 10:30:00', " + std::to_string(partida) +
        ")");
}

// The relay's transcript lines of `comando` with the five-line block of a
// loyalty confirmation from B: "<cmd> [2 | <id> | n | n | rows]".
int confirmaciones(const Sesion& s, const std::string& comando) {
    const std::regex linea(comando + R"( \[2 \| 102[34] \| (\d+) \| (\d+) \| \d+\])");
    int n = 0;
    for (std::sregex_iterator i(s.transcripcion.begin(), s.transcripcion.end(), linea), fin;
         i != fin; ++i)
        if ((*i)[1] == (*i)[2]) ++n;
    return n;
}

std::string puntosDe(Sucursal& s, const std::string& folio) {
    return s.escalar(
        "select list(coalesce(c.nombre, d.clave) || ':' || p.valor_puntos, ',') from "
        "exp_puntos p left join clientes c on c.cliente_id = p.cliente_id left join "
        "articulos_discretos d on d.art_discreto_id = p.cliente_id where p.folio = " +
        literal(folio));
}

// Client points and card points logged in turns travel in one batch in log
// order: a card point logged before a client point is not passed over.
TEST(Lealtad, PuntosDeClientesYDeTarjetasIntercalados) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    punto(a, cliente("JUAN PEREZ LOPEZ"), "PI0000001", 1, 10);
    punto(a, tarjeta("CF-0002"), "PI0000002", 1, 1);
    punto(a, cliente("CONSTRUCTORA DEL NORTE SA DE CV"), "PI0000003", 1, 7);
    punto(a, tarjeta("CF-0001"), "PI0000004", 2, 3, "DESARMADOR PLANO 1/4");
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion recepcion = red().sesion(b);
    ASSERT_TRUE(sesionNormal(recepcion));
    // One confirmation per row: the branch, the family, the row's order
    // number twice and the batch's rows.
    EXPECT_EQ(confirmaciones(recepcion, "PUNMAX"), 4) << recepcion.transcripcion;

    struct Caso {
        const char* folio;
        const char* esperado;
    };
    for (const Caso& c : std::vector<Caso>{{"PI0000001", "JUAN PEREZ LOPEZ:10"},
                                           {"PI0000002", "CF-0002:1"},
                                           {"PI0000003", "CONSTRUCTORA DEL NORTE SA DE CV:7"},
                                           {"PI0000004", "CF-0001:3"}})
        EXPECT_EQ(puntosDe(b, c.folio), c.esperado) << c.folio;
    // No document of that folio here: the points keep none.
    EXPECT_EQ(b.escalar("select list(distinct docto_id) from exp_puntos where folio starting "
                        "with 'PI'"),
              "0");
    EXPECT_TRUE(convergenAyB());

    // The add-on writes a row again (delete unlogged, insert logged): the
    // other branch replaces its row of the same folio, nature and line.
    a.ejecuta("delete from exp_puntos where folio = 'PI0000001'");
    punto(a, cliente("JUAN PEREZ LOPEZ"), "PI0000001", 1, 12);
    ASSERT_TRUE(replicaAaB());
    EXPECT_EQ(puntosDe(b, "PI0000001"), "JUAN PEREZ LOPEZ:12");
    EXPECT_TRUE(convergenAyB());
}

// A received point refers to this branch's document of its folio: the
// point-of-sale document, else the inventory document, else none.
TEST(Lealtad, PuntosTomanElDocumentoLocalDeSuFolio) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    // Documents only B has (written by the replication account: not logged).
    b.ejecutaSinRegistro(
        "insert into doctos_pv (docto_pv_id, tipo_docto, folio, cliente_id) values (-1, 'V', "
        "'PD0000001', 1)");
    b.ejecutaSinRegistro(
        "insert into doctos_in (docto_in_id, concepto_in_id, folio, naturaleza_concepto, "
        "almacen_id) values (-1, 15, 'PD0000002', 'E', 1)");
    b.ejecutaSinRegistro(
        "insert into doctos_in (docto_in_id, concepto_in_id, folio, naturaleza_concepto, "
        "almacen_id) values (-1, 15, 'PD0000001', 'E', 1)");
    struct Caso {
        const char* folio;
        std::string documento;  // at B
    };
    const std::vector<Caso> casos = {
        {"PD0000001", b.escalar("select docto_pv_id from doctos_pv where folio = 'PD0000001'")},
        {"PD0000002", b.escalar("select docto_in_id from doctos_in where folio = 'PD0000002'")},
        {"PD0000003", "0"},
    };
    for (const Caso& c : casos) punto(a, cliente("JUAN PEREZ LOPEZ"), c.folio, 1, 2);
    ASSERT_TRUE(replicaAaB());
    for (const Caso& c : casos)
        EXPECT_EQ(b.escalar("select docto_id from exp_puntos where folio = " + literal(c.folio)),
                  c.documento)
            << c.folio;
    EXPECT_TRUE(convergenAyB());
}

// A point numbered above a gap in the log's commit numbering waits until
// the gap can no longer fill: the receiver's confirmation would otherwise
// move the mark past a point still being committed.
TEST(Lealtad, UnHuecoEnLaNumeracionRetieneLosPuntosPosteriores) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    punto(a, cliente("JUAN PEREZ LOPEZ"), "PH0000001", 1, 5);
    // A number taken by a commit that is not visible yet (here: gone).
    a.ejecuta("insert into exp_sync_id (tabla_id, id, d_tipo) values (3, -4711, 'D')");
    const std::string hueco =
        a.escalar("select vorlat_orden from exp_sync_id where tabla_id = 3 and id = -4711");
    a.ejecuta("delete from exp_sync_id where tabla_id = 3 and id = -4711");
    punto(a, cliente("JUAN PEREZ LOPEZ"), "PH0000002", 1, 6);
    ASSERT_TRUE(replicaAaB());
    EXPECT_EQ(puntosDe(b, "PH0000001"), "JUAN PEREZ LOPEZ:5");
    EXPECT_EQ(puntosDe(b, "PH0000002"), "");

    // The log purge records the numbers it removed: that gap never fills.
    a.ajuste("", "", "Cola_depurada_hasta", hueco);
    ASSERT_TRUE(replicaAaB());
    EXPECT_EQ(puntosDe(b, "PH0000002"), "JUAN PEREZ LOPEZ:6");
    EXPECT_TRUE(convergenAyB());
}

// Cards are replaced by their serial; a card product's benefits arrive
// together and replace the product's set.
TEST(Lealtad, TarjetasYBeneficios) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    a.ejecuta(
        "insert into exp_tarjetas (exp_tarjeta_id, cliente_id, art_discreto_id, estatus, "
        "f_vigencia, placas) values (-1, " +
        cliente("CONSTRUCTORA DEL NORTE SA DE CV") + ", " + tarjeta("CF-0002") +
        ", 'A', '2027-06-30', 'ABC-123')");
    a.ejecuta(
        "update exp_tarjetas set placas = 'XYZ-987', marca = 'NISSAN', modelo = 'NP300' where "
        "art_discreto_id = " +
        tarjeta("CF-0002"));
    // The add-on rewrites a product's benefits whole.
    a.ejecuta("execute block as begin delete from exp_tarjetas_ben where tarjeta_id = " +
              articulo("TARJETA CLIENTE FRECUENTE") +
              "; insert into exp_tarjetas_ben (exp_tar_ben_id, tarjeta_id, articulo_id, unidades) "
              "values (-1, " +
              articulo("TARJETA CLIENTE FRECUENTE") + ", " + articulo("MARTILLO DE UNA 16 OZ") +
              ", 1); insert into exp_tarjetas_ben (exp_tar_ben_id, tarjeta_id, articulo_id, "
              "unidades) values (-1, " +
              articulo("TARJETA CLIENTE FRECUENTE") + ", " + articulo("DESARMADOR PLANO 1/4") +
              ", 2); end");
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion recepcion = red().sesion(b);
    ASSERT_TRUE(sesionNormal(recepcion));
    // The card was logged three times (two insert triggers, one update).
    EXPECT_EQ(confirmaciones(recepcion, "TARMAX"), 3) << recepcion.transcripcion;
    EXPECT_EQ(b.filas("select c.nombre, t.estatus, t.f_vigencia, t.placas, t.marca, t.modelo from "
                      "exp_tarjetas t join clientes c on c.cliente_id = t.cliente_id where "
                      "t.art_discreto_id = " +
                      tarjeta("CF-0002")),
              std::vector<std::string>{
                  "CONSTRUCTORA DEL NORTE SA DE CV|A|2027-06-30|XYZ-987|NISSAN|NP300"});
    const std::string beneficios =
        "select a.nombre, b.unidades from exp_tarjetas_ben b join articulos a on a.articulo_id = "
        "b.articulo_id where b.tarjeta_id = " +
        articulo("TARJETA CLIENTE FRECUENTE") + " order by 1";
    EXPECT_EQ(b.filas(beneficios),
              (std::vector<std::string>{"DESARMADOR PLANO 1/4|2", "MARTILLO DE UNA 16 OZ|1"}));
    EXPECT_TRUE(convergenAyB());

    // A later set of one benefit leaves only that one.
    a.ejecuta("execute block as begin delete from exp_tarjetas_ben where tarjeta_id = " +
              articulo("TARJETA CLIENTE FRECUENTE") +
              "; insert into exp_tarjetas_ben (exp_tar_ben_id, tarjeta_id, articulo_id, unidades) "
              "values (-1, " +
              articulo("TARJETA CLIENTE FRECUENTE") + ", " + articulo("TORNILLO 1/4 X 2") +
              ", 5); end");
    ASSERT_TRUE(replicaAaB());
    EXPECT_EQ(b.filas(beneficios), std::vector<std::string>{"TORNILLO 1/4 X 2|5"});
    EXPECT_TRUE(convergenAyB());
}

// A card this branch cannot write (its serial is missing here) fails the
// whole batch: nothing of it is kept or confirmed, the server hears why,
// and the batch comes again until it can be written.
TEST(Lealtad, UnaTarjetaQueNoSePuedeGuardarDetieneElLote) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    // A serial made at A without the log (B never gets it from A).
    a.ejecutaSinRegistro(
        "insert into articulos_discretos (art_discreto_id, articulo_id, clave, tipo) values (-1, " +
        articulo("TARJETA CLIENTE FRECUENTE") + ", 'CF-0777', 'S')");
    a.ejecuta("update exp_tarjetas set placas = 'LOTE-1' where art_discreto_id = " +
              tarjeta("CF-0001"));
    a.ejecuta("insert into exp_tarjetas (exp_tarjeta_id, cliente_id, art_discreto_id, estatus, "
              "placas) values (-1, " +
              cliente("JUAN PEREZ LOPEZ") + ", " + tarjeta("CF-0777") + ", 'A', 'LOTE-1')");
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion fallida = red().sesion(b);
    EXPECT_EQ(b.escalar("select count(*) from exp_tarjetas where placas = 'LOTE-1'"), "0");
    EXPECT_EQ(confirmaciones(fallida, "TARMAX"), 0) << fallida.transcripcion;
    bool reportado = false;
    for (const auto& e : red().erroresRelay())
        reportado = reportado || e.find("Tarjeta [CF-0777]") != std::string::npos;
    EXPECT_TRUE(reportado) << fallida.log;

    // Once the serial is here, the batch comes again and is written whole.
    b.ejecutaSinRegistro(
        "insert into articulos_discretos (art_discreto_id, articulo_id, clave, tipo) values (-1, " +
        articulo("TARJETA CLIENTE FRECUENTE") + ", 'CF-0777', 'S')");
    const Sesion otra = red().sesion(b);
    ASSERT_TRUE(sesionNormal(otra));
    EXPECT_EQ(b.escalar("select count(*) from exp_tarjetas where placas = 'LOTE-1'"), "2");
    EXPECT_TRUE(convergenAyB());
}

// An offer travels with its lines; received again it replaces the local
// offer and all its lines.
TEST(Lealtad, OfertasMixAndMatchConSusLineas) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    a.ejecuta(
        "execute block as declare id integer; begin "
        "insert into ofertas_mm (oferta_mm_id, nombre, fecha_ini, fecha_fin) values (-1, 'E2E "
        "DOS POR UNO', '2026-03-01', '2026-03-31') returning oferta_mm_id into :id; "
        "insert into ofertas_mm_det (oferta_mm_det_id, oferta_mm_id, articulo_id, es_requisito, "
        "unidades, dscto) values (-1, :id, " +
        articulo("MARTILLO DE UNA 16 OZ") +
        ", 'S', 2, 0); "
        "insert into ofertas_mm_det (oferta_mm_det_id, oferta_mm_id, articulo_id, es_requisito, "
        "unidades, dscto) values (-1, :id, " +
        articulo("DESARMADOR PLANO 1/4") + ", 'N', 1, 100); end");
    ASSERT_TRUE(replicaAaB());
    const std::string lineas =
        "select a.nombre, l.es_requisito, l.unidades, l.dscto from ofertas_mm o join "
        "ofertas_mm_det l on l.oferta_mm_id = o.oferta_mm_id join articulos a on a.articulo_id = "
        "l.articulo_id where o.nombre = 'E2E DOS POR UNO' order by 1";
    EXPECT_EQ(b.filas(lineas),
              (std::vector<std::string>{"DESARMADOR PLANO 1/4|N|1.00000|100.000000",
                                        "MARTILLO DE UNA 16 OZ|S|2.00000|0.000000"}));
    EXPECT_TRUE(convergenAyB());

    // Edited at the origin: a line gone, the header changed.
    a.ejecuta(
        "delete from ofertas_mm_det where articulo_id = " + articulo("DESARMADOR PLANO 1/4") +
        " and oferta_mm_id = (select oferta_mm_id from ofertas_mm where nombre = 'E2E DOS POR "
        "UNO')");
    a.ejecuta("update ofertas_mm set fecha_fin = '2026-04-30' where nombre = 'E2E DOS POR UNO'");
    ASSERT_TRUE(replicaAaB());
    EXPECT_EQ(b.filas(lineas), std::vector<std::string>{"MARTILLO DE UNA 16 OZ|S|2.00000|0.000000"});
    EXPECT_EQ(b.escalar("select fecha_fin from ofertas_mm where nombre = 'E2E DOS POR UNO'"),
              "2026-04-30");
    EXPECT_TRUE(convergenAyB());

    // Deleted at the origin: gone here with its lines.
    a.ejecuta("delete from ofertas_mm where nombre = 'E2E DOS POR UNO'");
    ASSERT_TRUE(replicaAaB());
    EXPECT_EQ(b.escalar("select count(*) from ofertas_mm where nombre = 'E2E DOS POR UNO'"), "0");
    EXPECT_EQ(b.escalar("select count(*) from ofertas_mm_det l where not exists (select 1 from "
                        "ofertas_mm o where o.oferta_mm_id = l.oferta_mm_id)"),
              "0");
    EXPECT_TRUE(convergenAyB());
}

// The connection is cut right after the first points confirmation: the
// receiver stops the batch there instead of writing on unconfirmed, and the
// next session brings the rest, each point once.
TEST(Lealtad, CorteEnMedioDeUnLoteDePuntos) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    constexpr int kPuntos = 12;
    for (int i = 1; i <= kPuntos; ++i)
        punto(a, i % 3 ? cliente("JUAN PEREZ LOPEZ") : tarjeta("CF-0001"),
              "PC" + std::string(i < 10 ? "000000" : "00000") + std::to_string(i), 1, i);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));

    test::ProxyFallas proxy("127.0.0.1", red().puerto());
    red().puertoCliente(b, proxy.puerto());
    test::Corte corte;
    corte.sentido = test::Sentido::ClienteServidor;
    corte.accion = test::Accion::Corta;
    corte.trasLinea = "PUNMAX";
    corte.descripcion = "tras la primera confirmación de puntos";
    proxy.programa(corte);
    const Sesion cortada = red().sesion(b);
    red().puertoCliente(b, 0);
    ASSERT_TRUE(proxy.disparado()) << cortada.log;
    const int escritos =
        std::stoi(b.escalar("select count(*) from exp_puntos where folio starting with 'PC'"));
    EXPECT_LT(escritos, kPuntos) << "the batch went on after the connection was lost\n"
                                 << cortada.log;

    ASSERT_TRUE(sesionNormal(red().sesion(b)));
    EXPECT_EQ(b.escalar("select count(*) from exp_puntos where folio starting with 'PC'"),
              std::to_string(kPuntos));
    EXPECT_TRUE(convergenAyB());
}

// Without the add-on module (in a process of its own: B loses the
// module's tables, which no other attachment may have used): points are confirmed whole without being written,
// cards and benefits stay unconfirmed and come again.
TEST(LealtadSinModulo, PuntosSeConfirmanTarjetasYBeneficiosQuedanPendientes) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    for (const char* t : {"EXP_PUNTOS", "EXP_TARJETAS", "EXP_TARJETAS_BEN"})
        b.ejecuta(std::string("drop table ") + t);
    punto(a, cliente("JUAN PEREZ LOPEZ"), "PS0000001", 1, 4);
    a.ejecuta(
        "update exp_tarjetas set placas = 'SIN-001' where art_discreto_id = " + tarjeta("CF-0001"));
    a.ejecuta("insert into exp_tarjetas_ben (exp_tar_ben_id, tarjeta_id, articulo_id, unidades) "
              "values (-1, " +
              articulo("TARJETA CLIENTE FRECUENTE") + ", " + articulo("TORNILLO 1/4 X 2") +
              ", 3)");
    ASSERT_TRUE(sesionNormal(red().sesion(a)));

    const Sesion primera = red().sesion(b);
    ASSERT_TRUE(sesionNormal(primera));
    EXPECT_TRUE(primera.enLog("No existe la tabla EXP_PUNTOS: se confirman 1 registros"))
        << primera.log;
    EXPECT_TRUE(primera.enTranscripcion("PUNMAX")) << primera.transcripcion;
    EXPECT_TRUE(primera.enLog("No existe la tabla EXP_TARJETAS: ")) << primera.log;
    EXPECT_TRUE(primera.enLog("No existe la tabla EXP_TARJETAS_BEN: ")) << primera.log;

    const Sesion segunda = red().sesion(b);
    ASSERT_TRUE(sesionNormal(segunda));
    EXPECT_FALSE(segunda.enLog("No existe la tabla EXP_PUNTOS")) << segunda.log;
    EXPECT_TRUE(segunda.enLog("No existe la tabla EXP_TARJETAS: ")) << segunda.log;
    EXPECT_TRUE(segunda.enLog("No existe la tabla EXP_TARJETAS_BEN: ")) << segunda.log;

    // A card change logged before the module went: its sender answers with
    // an empty set and the session goes on.
    b.ejecuta("insert into exp_sync_id (tabla_id, id, d_tipo) values (1024, 1, 'U')");
    const Sesion envio = red().sesion(b);
    ASSERT_TRUE(sesionNormal(envio));
    EXPECT_TRUE(envio.enLog("Enviando: Tarjetas de puntos")) << envio.log;
}

}  // namespace
}  // namespace vorlat::e2e
