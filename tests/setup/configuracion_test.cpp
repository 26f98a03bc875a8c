// The configuration window's rules without a database: series, the tree of
// replicated tables and its filter, the readiness decisions and the limits
// of the settings.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "setup/arbol_replicacion.h"
#include "setup/carga_config.h"
#include "setup/configuracion.h"
#include "setup/series.h"

namespace vorlat::setup {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

FilaFolio F(int id, char tipo, std::string serie = "", std::string consecutivo = "",
            std::string modalidad = "") {
    return FilaFolio{id, tipo, "", std::move(serie), std::move(consecutivo), std::move(modalidad)};
}
FilaCaja C(int caja, char tipo, std::string serie) {
    return FilaCaja{caja, "C" + std::to_string(caja), tipo, "", std::move(serie), ""};
}

// Adding one works from the last letter: Z wraps to A and carries left, so "AZ" gives "BA" and
// "AZZ" gives "BAA". When every letter wraps, the series grows, as "ZZ" to "AAA". Three letters is
// the limit, so "ZZZ" has no successor. Empty, lower-case, mixed or longer input also gives the
// text "Error", not an exception.
TEST(SiguienteSerie, CountsLikeANumberWrittenInLetters) {
    const std::pair<const char*, const char*> casos[] = {
        {"A", "B"},      {"Y", "Z"},        {"Z", "AA"},      {"AZ", "BA"},
        {"ZZ", "AAA"},   {"AZZ", "BAA"},    {"ZZZ", "Error"}, {"", "Error"},
        {"A1", "Error"}, {"ABCD", "Error"}, {"a", "Error"},
    };
    for (const auto& [serie, siguiente] : casos)
        EXPECT_EQ(siguienteSerie(serie), siguiente) << serie;
}

// Each register gets two rows, V then D, so rows 2(c-1) and 2(c-1)+1 belong to register c. Every
// register row starts with series "X", which lets a test tell an untouched row from a rewritten
// one. Purchases and sales both hold one repeated type, to exercise the counting per type.
SeriesEmpresa empresaConCajas(int cajas) {
    SeriesEmpresa s;
    for (int c = 1; c <= cajas; ++c)
        for (char t : {'V', 'D'})
            s.cajas.push_back({c, "CAJA " + std::to_string(c), t, "", "X", ""});
    s.compras = {F(1, 'O', "", "5"), F(2, 'C'), F(3, 'C')};
    s.ventas = {F(1, 'F', "A", "", "CFDI"), F(2, 'F', "B"), F(3, 'R')};
    s.inventarios = {{1, "Entrada", "IF", ""}};
    s.folioInvFis = "IF123";
    return s;
}

TEST(AplicaSerieGeneral, GivesEachRegisterAndEachRepeatedTypeTheNextSeries) {
    SeriesEmpresa s = empresaConCajas(3);
    // The lower-case "y" is accepted and applied as "Y", although siguienteSerie() itself refuses
    // lower case. An empty optional means success.
    ASSERT_EQ(aplicaSerieGeneral(s, "y", Modulos{}), std::nullopt);
    std::vector<std::string> cajas;
    for (const FilaCaja& c : s.cajas) cajas.push_back(c.serie);
    // The series advances per register, not per row: both rows of register 1 get "Y", those of
    // register 2 "Z", and register 3 carries over to "AA".
    EXPECT_THAT(cajas, ElementsAre("Y", "Y", "Z", "Z", "AA", "AA"));
    EXPECT_EQ(s.cajas[0].consecutivo, "1");
    EXPECT_EQ(s.compras[0].serie, "Y");
    // A consecutive number already there is kept; the empty ones checked here become "1".
    EXPECT_EQ(s.compras[0].consecutivo, "5");
    // Counting restarts for each document type. The O row took "Y", and so does the first C row;
    // only the second C row moves on to "Z".
    EXPECT_EQ(s.compras[1].serie, "Y");
    EXPECT_EQ(s.compras[2].serie, "Z");
    EXPECT_EQ(s.ventas[0].serie, "Y");
    EXPECT_EQ(s.ventas[1].serie, "Z");
    EXPECT_EQ(s.ventas[2].serie, "Y");
    EXPECT_EQ(s.inventarios[0].serie, "Y");
    EXPECT_EQ(s.inventarios[0].consecutivo, "1");
    // Only the letters of the physical inventory folio are replaced: "IF123" keeps its digits and
    // becomes "Y123".
    EXPECT_EQ(s.folioInvFis, "Y123");
}

TEST(AplicaSerieGeneral, NamesTheRegisterThatCannotGetASeriesAndLeavesTheRegisters) {
    SeriesEmpresa s = empresaConCajas(2);
    // Register 1 could take "ZZZ", but register 2 needs the series after it, which does not exist.
    // The returned text is the name of that register.
    EXPECT_EQ(aplicaSerieGeneral(s, "ZZZ", Modulos{}), "CAJA 2");
    // Register 1 also keeps "X", so a failure must not leave the registers half renumbered.
    for (const FilaCaja& c : s.cajas) EXPECT_EQ(c.serie, "X");

    // Unchecked modules keep their series; an empty physical folio gets "1".
    SeriesEmpresa t = empresaConCajas(1);
    t.folioInvFis.clear();
    Modulos m;
    m.compras = m.puntoVenta = false;
    ASSERT_EQ(aplicaSerieGeneral(t, "B", m), std::nullopt);
    EXPECT_EQ(t.compras[0].serie, "");
    EXPECT_EQ(t.cajas[0].serie, "X");
    EXPECT_EQ(t.folioInvFis, "B1");
}

TEST(ChequeosDeSeries, RepeatedTypesAndSeries) {
    // Among sales rows, types F and D may repeat, while a second R counts as a repetition. For
    // purchases a second C counts, but "C" and "c" are different types.
    EXPECT_FALSE(tiposRepetidosVentas({F(1, 'F'), F(2, 'F'), F(3, 'D'), F(4, 'D'), F(5, 'R')}));
    EXPECT_TRUE(tiposRepetidosVentas({F(1, 'R'), F(2, 'P'), F(3, 'R')}));
    EXPECT_TRUE(tiposRepetidosCompras({F(1, 'C'), F(2, 'C')}));
    EXPECT_FALSE(tiposRepetidosCompras({F(1, 'C'), F(2, 'c'), F(3, 'O')}));

    // Series are compared within one type, ignoring case and outer blanks. Row 1 shares "A" with
    // row 0 but is a D, so the clash is row 3, whose "a " equals the "A" of row 0. The result is
    // the zero-based position of the later row.
    const std::vector<FilaFolio> ventas = {F(1, 'F', "A"), F(2, 'D', "A"), F(3, 'F', "B"),
                                           F(4, 'F', "a ")};
    EXPECT_EQ(serieRepetidaVentas(ventas), 3u);
    // The same series on two R rows is not reported, unlike on two F rows.
    EXPECT_EQ(serieRepetidaVentas({F(1, 'R', "A"), F(2, 'R', "A")}), std::nullopt);

    // One register may use the same series for V and D. Row 3 clashes with row 0, since both are V
    // rows with "A" in different registers.
    const std::vector<FilaCaja> cajas = {C(1, 'V', "A"), C(1, 'D', "A"), C(2, 'D', "B"),
                                         C(2, 'V', "A")};
    EXPECT_EQ(serieRepetidaCajas(cajas), 3u);
    EXPECT_EQ(serieRepetidaCajas({C(1, 'V', "A"), C(2, 'V', "B")}), std::nullopt);

    // At most three characters may come before the digits: "ABC0001" passes and "ABCD1" does not.
    // The prefix need not be all letters ("A-1") and may be missing, but a letter after the digits
    // ("A1B") is refused. An empty folio is valid.
    const std::pair<const char*, bool> folios[] = {
        {"IF123", true}, {"ABC0001", true}, {"123", true}, {"ABCD1", false},
        {"A1B", false},  {"A-1", true},     {"", true}};
    for (const auto& [f, valido] : folios) EXPECT_EQ(folioInvFisValido(f), valido) << f;

    SeriesEmpresa s = empresaConCajas(2);
    // Rows 0 and 2 are the V rows of registers 1 and 2, so both registers now share "Q" for one
    // type.
    s.cajas[2].serie = s.cajas[0].serie = "Q";
    EXPECT_EQ(verificaSeries(s, Modulos{}).donde, ErrorSeries::Donde::Cajas);
    Modulos sinCajas;
    // Switching the module off skips the register check, though the repeated series is still
    // there. The two C purchase rows of the fixture raise no error either.
    sinCajas.puntoVenta = false;
    EXPECT_EQ(verificaSeries(s, sinCajas).donde, ErrorSeries::Donde::Ninguno);
    s.compras[0].consecutivo = "x";
    EXPECT_EQ(verificaSeries(s, sinCajas).donde, ErrorSeries::Donde::Consecutivo);
    // The bad consecutive number "x" is still in place, so this also fixes the order: the folio's
    // message is the one reported.
    s.folioInvFis = "ABCD1";
    EXPECT_EQ(verificaSeries(s, sinCajas).mensaje, kMsgFolioInvFis);
}

TEST(Folios, SplitAndJoin) {
    // Leading zeros go but inner and final ones stay, so "00000120" gives "120". The case of the
    // prefix is kept.
    EXPECT_EQ(separaFolio("IF0000001"), std::make_pair(std::string("IF"), std::string("1")));
    EXPECT_EQ(separaFolio("c00000120"), std::make_pair(std::string("c"), std::string("120")));
    EXPECT_EQ(separaFolio(""), std::make_pair(std::string(), std::string()));
    // The number is padded so that prefix and digits fill nine characters: one letter leaves eight
    // digits, giving "A00000012".
    EXPECT_EQ(folioDe("A", "12"), "A00000012");
}

// Catalogue groups ARTICULOS (with a sub-heading) and CLIENTES, one
// document group; the articles' table has two triggers.
std::vector<TriggerReplicacion> triggersPrueba() {
    // The boolean marks an inactive trigger: the tables given true load switched off. The tests
    // rely on the resulting row order: 0 articulos (on), 1 precios_articulos (off), 2 clientes
    // (off), 3 doctos_pv (on).
    return {
        {1, "ARTICULOS", "articulos", "TR_S_ARTICULOS_1", false, "Artículos", 'C', ""},
        {1, "ARTICULOS", "articulos", "TR_S_ARTICULOS_2", false, "Artículos", 'C', ""},
        {2, "ARTICULOS", "precios_articulos", "TR_S_PRECIOS", true, "Precios de artículos", 'C',
         "PRECIOS"},
        {3, "CLIENTES", "clientes", "TR_S_CLIENTES", true, "Clientes", 'C', ""},
        {1005, "PUNTO DE VENTA", "doctos_pv", "TR_S_DOCTOS_PV", false, "Punto de venta", 'D', ""},
    };
}

TEST(ArbolReplicacion, BuildsGroupsAndSubHeadingsWithTheirChecks) {
    TArbolReplicacion a;
    a.carga(triggersPrueba());
    // Five triggers make four rows, because the two triggers of articulos share one table.
    ASSERT_EQ(a.filas().size(), 4u);
    // The argument is the table's number from the trigger list, not its row position; position 1
    // would be the prices table.
    EXPECT_THAT(a.triggers(1), ElementsAre("TR_S_ARTICULOS_1", "TR_S_ARTICULOS_2"));
    const NodoArbol& cat = a.nodo(TArbolReplicacion::kCatalogos);
    ASSERT_EQ(cat.hijos.size(), 2u);
    const NodoArbol& articulos = a.nodo(cat.hijos[0]);
    EXPECT_EQ(articulos.caption, "Articulos");
    ASSERT_EQ(articulos.hijos.size(), 1u);
    EXPECT_EQ(a.nodo(articulos.hijos[0]).caption, "Precios");
    EXPECT_FALSE(a.nodo(articulos.hijos[0]).checked);
    // The heading stays checked although the prices row below it is off.
    EXPECT_TRUE(articulos.checked);
    EXPECT_FALSE(a.nodo(cat.hijos[1]).checked);
    EXPECT_TRUE(a.nodo(TArbolReplicacion::kDocumentos).checked);
    // A node's rows include those of its sub-headings: articulos plus prices here, and clientes as
    // well for the whole catalogue.
    EXPECT_EQ(a.filasDeNodo(articulos.numero).size(), 2u);
    EXPECT_EQ(a.filasDeNodo(TArbolReplicacion::kCatalogos).size(), 3u);
    EXPECT_FALSE(a.hayCambios());
    EXPECT_TRUE(a.sentenciasAlter().empty());
}

TEST(ArbolReplicacion, CheckingANodeSwitchesItsRowsAndMarksTheChanges) {
    TArbolReplicacion a;
    a.carga(triggersPrueba());
    a.marcaNodo(TArbolReplicacion::kCatalogos, false);
    EXPECT_FALSE(a.nodo(TArbolReplicacion::kCatalogos).checked);
    EXPECT_TRUE(a.nodo(TArbolReplicacion::kCatalogos).cambiado);
    EXPECT_FALSE(a.nodo(TArbolReplicacion::kDocumentos).cambiado);
    // Prices and clientes were already off, so only articulos changes, with one statement for each
    // of its triggers.
    EXPECT_THAT(a.sentenciasAlter(), ElementsAre("ALTER TRIGGER \"TR_S_ARTICULOS_1\" INACTIVE",
                                                 "ALTER TRIGGER \"TR_S_ARTICULOS_2\" INACTIVE"));
    // Toggling the row back leaves nothing to save.
    a.cambiaActivo(0, true);
    // Changes are measured against the loaded state, so returning to it clears the marks up
    // through the parent nodes.
    EXPECT_FALSE(a.hayCambios());
    EXPECT_FALSE(a.nodo(TArbolReplicacion::kCatalogos).cambiado);
    EXPECT_TRUE(a.nodo(TArbolReplicacion::kCatalogos).checked);

    a.cambiaActivo(2, true);  // clientes on
    EXPECT_THAT(a.sentenciasAlter(), ElementsAre("ALTER TRIGGER \"TR_S_CLIENTES\" ACTIVE"));
    a.confirmaGuardado();
    EXPECT_FALSE(a.hayCambios());
    // Saving makes the current state the new reference, so nothing is pending, yet the row still
    // remembers that it was modified.
    EXPECT_TRUE(a.filas()[2].Modificada);
}

TEST(ArbolReplicacion, SelectionOperationsOnAllRowsOrTheRowsGroup) {
    struct Caso {
        Seleccion op;
        size_t fila;
        std::vector<bool> activos;  // articulos, precios, clientes, doctos_pv
    };
    const Caso casos[] = {
        {Seleccion::Todo, 0, {true, true, true, true}},
        {Seleccion::Nada, 0, {false, false, false, false}},
        {Seleccion::Invierte, 0, {false, true, true, false}},
        {Seleccion::TodoGrupo, 0, {true, true, false, true}},
        {Seleccion::NadaGrupo, 1, {false, false, false, true}},
        {Seleccion::InvierteGrupo, 2, {true, false, true, true}},
    };
    for (const Caso& c : casos) {
        TArbolReplicacion a;
        a.carga(triggersPrueba());
        a.selecciona(c.op, c.fila);
        std::vector<bool> activos;
        for (const FilaSync& f : a.filas()) activos.push_back(f.Activo);
        EXPECT_EQ(activos, c.activos) << static_cast<int>(c.op);
    }
}

TEST(FiltroReplicacion, EveryWordInTheTableNameOrInTheDescription) {
    TArbolReplicacion a;
    a.carga(triggersPrueba());
    auto visibles = [&](const std::string& filtro) {
        std::vector<std::string> r;
        const auto p = palabrasFiltro(filtro);
        for (const FilaSync& f : a.filas())
            if (pasaFiltro(f, p)) r.push_back(f.Tabla);
        return r;
    };
    EXPECT_EQ(visibles("").size(), 4u);
    EXPECT_THAT(visibles("articulo"), ElementsAre("articulos", "precios_articulos"));
    // Case and accents are ignored, so "artículos" matches the plain "articulos" in the table
    // name.
    EXPECT_THAT(visibles("PRECIOS artículos"), ElementsAre("precios_articulos"));
    // Words are found in the name or in the description, never mixed.
    EXPECT_THAT(visibles("doctos venta"), ElementsAre());
    EXPECT_THAT(visibles("punto venta"), ElementsAre("doctos_pv"));
    // One occurrence serves one word only.
    EXPECT_THAT(visibles("cli cli"), ElementsAre());
    // "articulos" has a single o and drops out, while "precios_articulos" and "doctos_pv" have two
    // each. A third o finds no row.
    EXPECT_THAT(visibles("o o"), ElementsAre("precios_articulos", "doctos_pv"));
    EXPECT_THAT(visibles("o o o"), ElementsAre());

    // Each pair is a start and a length, ordered by position and not by the order of the words.
    // Lengths count characters, not UTF-8 bytes: the í takes two bytes, yet "artículo" measures 8.
    EXPECT_THAT(resaltados("Precios de artículos", palabrasFiltro("articulo DE")),
                ElementsAre(Pair(8, 2), Pair(11, 8)));
    EXPECT_THAT(resaltados("Artículos", palabrasFiltro("x")), ElementsAre());
}

TEST(DecideListo, ReadinessDecisions) {
    EstadoDB lista{true, "", "000511"};
    EstadoDB vieja{false, "Es necesario actualizar la base de datos para continuar", "000400"};
    struct Caso {
        const char* nombre;
        DatosListo d;
        bool listo;
        std::string estatus;
        ColorEstatus color;
        std::string msg;
        bool actualizar, bloquea;
    };
    // Each input lists the library version, the Firebird version, the database state, whether
    // branches exist and the chosen branch. Unknown versions do not count as a mismatch, and
    // branch "0" counts as none chosen. Only the branch problems block replication, while the
    // version mismatch is the one case that withholds the update.
    const Caso casos[] = {
        {"2.5 against 3.0",
         {"2.5.9", "3.0.11", lista, true, "1"},
         false,
         "fbclient.dll incorrecto",
         ColorEstatus::Rojo,
         "La versión del fbclient.dll (2.5.9) no coincide con la de firebird (3.0.11)",
         false,
         false},
        {"unknown library",
         {"", "", lista, true, "3"},
         true,
         "La base de datos está actualizada",
         ColorEstatus::Azul,
         "",
         true,
         false},
        {"same version",
         {"3.0.11", "3.0.11", lista, true, "3"},
         true,
         "La base de datos está actualizada",
         ColorEstatus::Azul,
         "",
         true,
         false},
        {"old mark",
         {"3.0.11", "3.0.11", vieja, true, "3"},
         false,
         vieja.mensaje,
         ColorEstatus::Rojo,
         vieja.mensaje,
         true,
         false},
        {"no branches",
         {"", "", lista, false, "3"},
         false,
         "La base de datos está actualizada",
         ColorEstatus::Azul,
         "No hay sucursales configuradas, debe solicitarlas al servidor",
         true,
         true},
        {"no branch chosen",
         {"", "", lista, true, std::nullopt},
         false,
         "La base de datos está actualizada",
         ColorEstatus::Azul,
         "Debe seleccionar una sucursal principal para esta empresa",
         true,
         true},
        {"branch 0",
         {"", "", lista, true, "0"},
         false,
         "La base de datos está actualizada",
         ColorEstatus::Azul,
         "Debe seleccionar una sucursal principal para esta empresa",
         true,
         true},
    };
    for (const Caso& c : casos) {
        const DecisionListo r = decideListo(c.d);
        EXPECT_EQ(r.listo, c.listo) << c.nombre;
        EXPECT_EQ(r.estatus, c.estatus) << c.nombre;
        EXPECT_EQ(r.color, c.color) << c.nombre;
        EXPECT_EQ(r.msgPrincipal, c.msg) << c.nombre;
        EXPECT_EQ(r.actualizarDB, c.actualizar) << c.nombre;
        EXPECT_EQ(r.bloqueaReplicar, c.bloquea) << c.nombre;
        EXPECT_EQ(r.muestraMain, c.bloquea) << c.nombre;
        // A log text is expected only for the library mismatch. The old database mark is red too,
        // but it offers the update, so its log stays empty.
        EXPECT_EQ(!r.log.empty(), c.color == ColorEstatus::Rojo && !c.actualizar) << c.nombre;
    }
}

TEST(ValoresConfig, LimitsAndChecks) {
    ValoresConfig v;
    v.puerto = 5;
    v.segundos = 5000;
    v.existencias = 3;
    v.limites.maximoPV = 0;
    v.limites.maximoCatalogos = 200000;
    v.limites.maximoExistencias = 1;
    v.diasColaReplicacion = 200;
    v.diasLogs = 1;
    // The limits are applied to a returned copy. v keeps its out-of-range values, and the checks
    // below run on those.
    const ValoresConfig l = limitaValores(v);
    EXPECT_EQ(l.puerto, 10);
    EXPECT_EQ(l.segundos, 999);
    EXPECT_EQ(l.existencias, 10);
    EXPECT_EQ(l.limites.maximoPV, 1);
    EXPECT_EQ(l.limites.maximoCatalogos, 99999);
    EXPECT_EQ(l.limites.maximoExistencias, 10);
    EXPECT_EQ(l.diasColaReplicacion, 90);
    EXPECT_EQ(l.diasLogs, 10);

    v.servidor = "   ";
    EXPECT_EQ(validaValores(v), "Debe indicar el servidor de replicación");
    v.servidor = "central";
    // The port is still 5 here. limitaValores() would raise it to 10, but validaValores() accepts
    // anything from 1 to 65535.
    EXPECT_EQ(validaValores(v), "");
    v.passwordSucursal = settings::Secreto("1234567890123456");
    EXPECT_EQ(validaValores(v), "La contraseña no debe pasar de 15 caracteres");
    // Cleared so that the password error cannot hide the result for the servers below.
    v.passwordSucursal = {};
    // The server must name a host: whatever else is refused, never trimmed
    // into something that is saved.
    const std::vector<std::pair<std::string, bool>> servidores = {
        {"central", true},
        {" 127.0.0.1 ", true},
        {"replica.cadena.mx", true},
        {"srv_norte-2", true},
        {"::1", true},
        {"fe80::1", true},
        {"127.0.0.1 ; rm -rf /", false},
        {"127.0.0.1;rm-rf/", false},
        {"999.1.1.1", false},
        {"-central", false},
        {"central..mx", false},
        {"$(reboot)", false},
        {"http://central", false},
        {std::string(64, 'a') + ".mx", false},
    };
    // Outer blanks are tolerated, but a number over 255 in a dotted address, an empty label or a
    // label of 64 characters is refused; DNS allows 63.
    for (const auto& [servidor, valido] : servidores) {
        SCOPED_TRACE(servidor);
        v.servidor = servidor;
        if (valido) {
            EXPECT_EQ(validaValores(v), "");
        } else {
            // rfind() with start position 0 can match only at the beginning, so this is a prefix
            // test and the message may go on after it.
            EXPECT_EQ(validaValores(v).rfind("El servidor de replicación debe ser un nombre de "
                                             "equipo o una dirección IP",
                                             0),
                      0u)
                << validaValores(v);
        }
    }
    // The last server tried was an invalid one, so a valid name is restored to let the port error
    // show.
    v.servidor = "central";
    for (const int puerto : {0, -1, 65536}) {
        v.puerto = puerto;
        EXPECT_EQ(validaValores(v), "El puerto TCP debe estar entre 1 y 65535");
    }
    EXPECT_FALSE(microsipSoportado(1086));
    EXPECT_TRUE(microsipSoportado(1087));
}

TEST(ValoresConfig, TheServerAddressIsANameOrAnAddress) {
    struct Caso {
        std::string servidor;
        bool valido;
    };
    // Outer spaces are accepted, but a final newline is not, so it is refused instead of being
    // trimmed away.
    const Caso casos[] = {
        {"central", true},       {" central.cadena.mx ", true},
        {"10.0.0.7", true},      {"fe80::1", true},
        {"mi_servidor-2", true}, {"", false},
        {"  ", false},           {"central;rm", false},
        {"central\n", false},    {"a\tb", false},
        {"ñandú", false},        {std::string(201, 'a'), false},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(validaServidor(c.servidor).empty(), c.valido) << c.servidor;
    for (const int p : {10, 4445, 65535}) EXPECT_EQ(validaPuerto(p), "") << p;
    // The lower bound here is 10, stricter than the 1 of validaValores(): 9 fails this check.
    for (const int p : {0, 9, 65536, -1})
        EXPECT_EQ(validaPuerto(p), "El puerto TCP debe estar entre 10 y 65535") << p;
    // The window's save refuses what the command line refuses.
    ValoresConfig v;
    v.servidor = "central;rm";
    EXPECT_NE(validaValores(v), "");
}

}  // namespace
}  // namespace vorlat::setup
