// The send tool's rules that need no database: renumbering, the next
// physical-count folio, the grid's filter, sorting, selection and counter,
// the listings built from the check boxes, start-up and connection texts.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "sendtool/conexion.h"
#include "sendtool/existencias.h"
#include "sendtool/listados.h"
#include "sendtool/seleccion.h"
#include "sendtool/series.h"
#include "sendtool/tipos.h"

namespace vorlat::sendtool {
namespace {

// Renumbering ------------------------------------------------------------------

struct CasoSerie {
    const char* folio;
    const char* anterior;
    const char* nueva;
    // When this is false the loop skips the row's other expectations, so compatible and nuevo are
    // placeholders in such rows.
    bool califica;
    bool compatible;
    // The full folio that would result, even when it is too long to be used: the incompatible rows
    // carry 11 and 10 characters.
    const char* nuevo;
};

TEST(Renumeracion, TablaDeFolios) {
    // A folio is nine characters, series plus number. Changing A to BB in A00000123 leaves the
    // number 123, zero-filled to the seven places that remain: BB0000123. With A12345678 and ABC
    // no leading zero can be dropped, so 3 + 8 = 11 characters and the row is incompatible.
    // A99999999 with BB fails by a single character.
    const CasoSerie casos[] = {
        {"A00000123", "A", "BB", true, true, "BB0000123"},
        {"AB0000001", "A", "BB", false, true, ""},  // a letter follows the old series
        {"A12345678", "A", "ABC", true, false, "ABC12345678"},
        {"A00000123", "A", "A", true, true, "A00000123"},
        {"AA0000012", "AA", "B", true, true, "B00000012"},
        {"A00000000", "A", "C", true, true, "C00000000"},
        {"B00000001", "A", "C", false, true, ""},
        {"A", "A", "C", false, true, ""},                    // nothing after the series
        {"A123     ", "A", "XYZ", true, true, "XYZ000123"},  // CHAR padding ignored
        {"ABC000001", "ABC", "Z", true, true, "Z00000001"},
        {"A99999999", "A", "BB", true, false, "BB99999999"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.folio) + " " + c.anterior + "->" + c.nueva);
        const Renumerado r = renumera(c.folio, c.anterior, c.nueva);
        EXPECT_EQ(r.califica, c.califica);
        if (!c.califica) continue;
        EXPECT_EQ(r.compatible, c.compatible);
        EXPECT_EQ(r.nuevo, c.nuevo);
    }
}

// A series is one to three upper-case letters. The quote, the digit and the lower-case letter are
// each tried where length alone would not reject the value.
TEST(Renumeracion, SerieValida) {
    EXPECT_TRUE(serieValida("A"));
    EXPECT_TRUE(serieValida("ABC"));
    EXPECT_FALSE(serieValida(""));
    EXPECT_FALSE(serieValida("ABCD"));
    EXPECT_FALSE(serieValida("a"));
    EXPECT_FALSE(serieValida("A1"));
    EXPECT_FALSE(serieValida("A'"));
}

// A verification is tied to the exact combination it was made for: the set of documents, the old
// series and the new one. Changing one of the three must withdraw the permission, otherwise a
// renumbering could run on folios that were not checked.
TEST(Renumeracion, LaVerificacionValeSoloParaLoVerificado) {
    TVerificacion v;
    const Documentos ventas{Documentos::Sistema::PuntoVenta, 'V', 0};
    const Documentos devoluciones{Documentos::Sistema::PuntoVenta, 'D', 0};
    const Documentos concepto7{Documentos::Sistema::Inventarios, 'V', 7};
    const Documentos concepto8{Documentos::Sistema::Inventarios, 'V', 8};
    EXPECT_FALSE(v.permite(ventas, "A", "B"));
    v.verificada(ventas, "A", "B");
    EXPECT_TRUE(v.permite(ventas, "A", "B"));
    EXPECT_FALSE(v.permite(devoluciones, "A", "B"));
    EXPECT_FALSE(v.permite(ventas, "A", "BB"));
    EXPECT_FALSE(v.permite(ventas, "AA", "B"));
    // Clearing must also withdraw the combination that was permitted just above, not merely those
    // that never matched.
    v.limpia();
    EXPECT_FALSE(v.permite(ventas, "A", "B"));
    // The two sets differ in their last value alone, 7 against 8, so that value has to take part
    // in the comparison.
    v.verificada(concepto7, "A", "B");
    EXPECT_TRUE(v.permite(concepto7, "A", "B"));
    EXPECT_FALSE(v.permite(concepto8, "A", "B"));
}

TEST(Renumeracion, TextosDeResultado) {
    ResultadoSerie r;
    r.estado = ResultadoSerie::Estado::Compatible;
    r.cuenta = 3;
    r.inicial = "A00000001";
    r.final = "A00000009";
    r.serieAnterior = "A";
    EXPECT_EQ(r.aviso().texto,
              "Las series son compatibles, \r\n\r\nDocumentos con la serie A: 3\r\nInicial: "
              "A00000001\r\n  Final: A00000009");
    // The same object goes on to the next outcome, so cuenta stays at 3 and reappears in the last
    // message. The text is chosen by estado, whatever the other fields still hold.
    r.estado = ResultadoSerie::Estado::Deshecha;
    r.folioMalo = "A12345678";
    // The length quoted in the message comes from this folio: ABC plus eight digits is 11.
    r.folioNuevo = "ABC12345678";
    const Aviso a = r.aviso();
    EXPECT_EQ(a.titulo, "Serie incompatible");
    EXPECT_EQ(a.texto,
              "La serie nueva no es compatible porque excede la longitud máxima(9)\r\n\r\n"
              "Con el folio: A12345678 resultaría: ABC12345678 (de longitud 11)\r\n\r\n"
              "Especifique una serie de la misma longitud o más pequeña\r\n\r\nSe deshizo el "
              "cambio");
    r.estado = ResultadoSerie::Estado::Cambiada;
    EXPECT_EQ(r.aviso().texto, "Documentos modificados: 3");
}

// Physical-count folio -----------------------------------------------------------

TEST(FolioInventarioFisico, Siguiente) {
    // The number after the letters goes up by one and is zero-filled back to nine characters. A
    // bare F counts as number zero and gives F00000001, and a trailing blank is ignored. IF9999999
    // would need eight digits after two letters, ten characters in all.
    const std::pair<const char*, const char*> casos[] = {
        {"F00000099", "F00000100"},  {"F00000001", "F00000002"}, {"AB0000009", "AB0000010"},
        {"000000001", "000000002"},  {"F", "F00000001"},         {"F00000099 ", "F00000100"},
        {"IF9999999", "IF10000000"},
    };
    for (const auto& [folio, siguiente] : casos) {
        SCOPED_TRACE(folio);
        // The length of the expected folio decides the expected outcome: a result of more than
        // nine characters must be refused with an exception, not cut or wrapped around.
        if (std::string(siguiente).size() > 9) {
            EXPECT_THROW(siguienteFolioInvFis(folio), std::invalid_argument);
        } else {
            EXPECT_EQ(siguienteFolioInvFis(folio), siguiente);
        }
    }
    // 99999999 + 1 takes nine digits, which with the F makes ten characters.
    EXPECT_THROW(siguienteFolioInvFis("F99999999"), std::invalid_argument);
    // A letter among the digits leaves no number to increase, so the folio is refused.
    EXPECT_THROW(siguienteFolioInvFis("F0000X001"), std::invalid_argument);
}

// The grid -------------------------------------------------------------------

FilaDatos fila(int tabla, int64_t id, const char* codigo, const char* folio,
               std::optional<Date> fecha) {
    FilaDatos f;
    f.tablaId = tabla;
    f.id = id;
    f.tipoDocto = codigo;
    // The label is derived from table and code as the program does it, because the type filter and
    // its list of options are tested below with labels, not codes.
    f.tipo = etiquetaTipo(tabla, codigo);
    f.folio = folio;
    f.fecha = fecha;
    return f;
}

TEST(Seleccion, Contador) {
    const std::tuple<int, int, const char*> casos[] = {
        {0, 0, "0 docs - 0 sel"},
        {1, 1, "1 doc 1 sel"},
        {1, 0, "1 doc 0 sel"},
        {3, 2, "3 docs - 2 sel"},
    };
    for (const auto& [n, sel, texto] : casos) {
        TSeleccion s;
        std::vector<FilaDatos> filas;
        // Rising dates make the display order equal to the load order, so index i stands for the
        // same row in both.
        for (int i = 0; i < n; ++i) filas.push_back(fila(1005, i, "V", "A1", Date{45000 + i}));
        s.carga(filas);
        // Rows arrive checked, so the wanted count is reached by unchecking the rest: with n = 3
        // and sel = 2, only row 2 is toggled.
        for (int i = sel; i < n; ++i) s.alterna(i);
        EXPECT_EQ(s.contador(), texto);
    }
}

// Two filter words may not share characters of the text. In A00000123 the word 12 lies inside 123,
// so "12 123" finds nothing, while A00123123 has a separate place for both.
TEST(Seleccion, PalabrasDelFiltroUsanCadaCoincidenciaUnaVez) {
    struct Caso {
        const char* folio;
        const char* filtro;
        bool muestra;
    };
    // Case, the order of the words and repeated blanks do not matter, as the last row shows. An
    // empty filter accepts the row.
    const Caso casos[] = {
        {"A00000123", "", true},
        {"A00000123", "12", true},
        {"A00000123", "a 3", true},
        {"A00000123", "1 1", false},
        {"A00000113", "1 1", true},
        {"A00000123", "B", false},
        {"A00000123", "12 123", false},
        {"A00123123", "12 123", true},
        {"CAJA: NORTE", "norte  caja", true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.folio) + " / " + c.filtro);
        EXPECT_EQ(coincidencias(c.folio, palabrasFiltro(c.filtro)).has_value(), c.muestra);
    }
    // A range is a zero-based start and a length. In A00123123 the word 123 takes positions 3 to
    // 5, which leaves the 12 at position 6 for the second word.
    const auto r = coincidencias("A00123123", palabrasFiltro("123 12"));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::vector<Rango>{{3, 3}, {6, 2}}));
}

TEST(Seleccion, OrdenInicialFiltrosYOperacionesSobreLoVisible) {
    TSeleccion s;
    s.carga({fila(1005, 1, "V", "A00000003", Date{45002}),
             fila(1005, 2, "D", "A00000001", Date{45001}),
             fila(1005, 3, "V", "A00000002", Date{45001}),
             fila(1020, 4, "A", "CAJA: UNO", std::nullopt)});
    // By date (none first), then folio.
    std::vector<int64_t> ids;
    for (size_t i = 0; i < s.visibles().size(); ++i) ids.push_back(s.visible(i).id);
    EXPECT_EQ(ids, (std::vector<int64_t>{4, 2, 3, 1}));
    // The fixed entry comes first, then the distinct labels in alphabetical order; the two sales
    // share one entry.
    EXPECT_EQ(s.opcionesTipo(), (std::vector<std::string>{"< Todos los tipos >", "Apertura",
                                                          "Devolución", "Venta de mostrador"}));
    EXPECT_EQ(s.seleccionadas(), 4);

    s.filtraTipo("Venta de mostrador");
    ASSERT_EQ(s.visibles().size(), 2u);
    // Bulk operations act on the visible rows. The two sales are unchecked and the two hidden rows
    // keep their marks, so the counter, which covers hidden rows too, says 2 of 4.
    s.seleccionaNada();
    EXPECT_EQ(s.contador(), "4 docs - 2 sel");
    // The text filter is applied on top of the type filter. Of the two visible sales, A00000003 is
    // the one with a 3, at position 8.
    s.filtraTexto("3");
    ASSERT_EQ(s.visibles().size(), 1u);
    EXPECT_EQ(s.visible(0).id, 1);
    EXPECT_EQ(s.resaltado(0), (std::vector<Rango>{{8, 1}}));
    // One row is visible here, so row 1 alone is flipped back to checked. Row 3 stays unchecked
    // behind the filter, and the list below must lack it.
    s.invierte();
    s.filtraTexto("");
    s.filtraTipo(TSeleccion::kTodosLosTipos);
    EXPECT_EQ(s.visibles().size(), 4u);
    std::vector<int64_t> elegidas;
    for (const auto& f : s.filasSeleccionadas()) elegidas.push_back(f.id);
    EXPECT_EQ(elegidas, (std::vector<int64_t>{4, 2, 1}));
    // With no filter left the inversion reaches all four rows: 4, 2 and 1 are unchecked and 3
    // becomes the single checked one.
    s.invierte();
    EXPECT_EQ(s.seleccionadas(), 1);
    s.seleccionaTodo();
    EXPECT_EQ(s.seleccionadas(), 4);
}

TEST(Seleccion, UnSegundoClicInvierteElOrden) {
    TSeleccion s;
    s.carga({fila(1005, 1, "V", "B1", Date{45001}), fila(1005, 2, "D", "A1", Date{45002}),
             fila(1009, 3, "C", "C1", Date{45000})});
    // Reads the ids through visible(), so the comparison is with the order shown and not with the
    // order of loading.
    auto orden = [&] {
        std::vector<int64_t> ids;
        for (size_t i = 0; i < s.visibles().size(); ++i) ids.push_back(s.visible(i).id);
        return ids;
    };
    s.ordena(Columna::Folio);
    EXPECT_EQ(orden(), (std::vector<int64_t>{2, 1, 3}));
    s.ordena(Columna::Folio);
    EXPECT_EQ(orden(), (std::vector<int64_t>{3, 1, 2}));
    // Moving to another column goes back to ascending, although the last click left the order
    // descending. Rows 1 and 2 tie on the table, and 1 must come first even though 2 has the lower
    // folio.
    s.ordena(Columna::Tabla);
    EXPECT_FALSE(s.descendente());
    EXPECT_EQ(orden(), (std::vector<int64_t>{1, 2, 3}));
    s.ordena(Columna::Fecha);  // the rows start by date: the first click still sorts ascending
    EXPECT_EQ(orden(), (std::vector<int64_t>{3, 1, 2}));
    s.ordena(Columna::Fecha);
    EXPECT_EQ(orden(), (std::vector<int64_t>{2, 1, 3}));
}

// Two conditions must hold together: type P and a nonzero idSis. An unset id and a zero id both
// count as no linked document, and the sale shows that an id without the type is not enough.
TEST(Seleccion, CompaneroSoloParaCobroConDocumentoDeCxC) {
    FilaDatos cobro = fila(1005, 1, "P", "A1", Date{45000});
    EXPECT_FALSE(cobro.llevaCompanero());
    cobro.idSis = 0;
    EXPECT_FALSE(cobro.llevaCompanero());
    cobro.idSis = 77;
    EXPECT_TRUE(cobro.llevaCompanero());
    FilaDatos venta = fila(1005, 2, "V", "A2", Date{45000});
    venta.idSis = 78;
    EXPECT_FALSE(venta.llevaCompanero());
}

TEST(Seleccion, TextosDeConfirmacionYFechas) {
    // The flag picks the wording, true for sending and false for removing from the queue; the
    // count picks singular or plural.
    EXPECT_EQ(preguntaConfirmacion(true, 1), "¿Desea enviar 1 documento?");
    EXPECT_EQ(preguntaConfirmacion(true, 2), "¿Desea enviar 2 documentos?");
    EXPECT_EQ(preguntaConfirmacion(false, 1),
              "¿Desea eliminar 1 documento de la cola de replicación?");
    EXPECT_EQ(preguntaConfirmacion(false, 5),
              "¿Desea eliminar 5 documentos de la cola de replicación?");
    EXPECT_EQ(textoFecha(Date::fromYmd(2024, 3, 7)), "07-mar-2024");
    EXPECT_EQ(textoFecha(Date::fromYmd(2023, 12, 31)), "31-dic-2023");
    EXPECT_EQ(textoFecha(std::nullopt), "");
    // Day zero is treated like a missing date, so the grid shows a blank and not a date far in the
    // past.
    EXPECT_EQ(textoFecha(Date{0}), "");
}

TEST(Tipos, Etiquetas) {
    // A code has meaning only together with its table: C is a credit note in 1005, a quotation in
    // 1014 and a closing in 1020. An unknown code is returned unchanged, so the row still shows
    // something.
    const std::tuple<int, const char*, const char*> casos[] = {
        {1005, "V", "Venta de mostrador"},
        {1005, "C", "Nota de crédito PV"},
        {1005, "S", "Pago de servicios"},
        {1009, "r", "Dev de remisión CM"},
        {1009, "O", "Órden de compra"},
        {1014, "C", "Cotizacion"},
        {1014, "r", "Dev de remisión VE"},
        {1020, "A", "Apertura"},
        {1020, "C", "Cierre"},
        {1005, "Z", "Z"},
        {1014, "", ""},
    };
    for (const auto& [tabla, codigo, texto] : casos) EXPECT_EQ(etiquetaTipo(tabla, codigo), texto);
    EXPECT_EQ(etiquetaTabla(1005), "Punto de venta");
    EXPECT_EQ(etiquetaTabla(1020), "Movimientos de caja");
    EXPECT_EQ(etiquetaTabla(1234), "1234");
}

// Listings ------------------------------------------------------------------------

std::vector<bool> marcas(std::initializer_list<int> indices, size_t n) {
    std::vector<bool> v(n, false);
    // The indices are not range-checked, so each must be below n.
    for (int i : indices) v[i] = true;
    return v;
}

const Value* parametro(const Consulta& c, const std::string& nombre) {
    // The pointer refers to storage inside the query, which has to outlive it. A missing name
    // gives null, so a test that dereferences the result directly depends on the parameter being
    // there.
    for (const auto& [n, v] : c.parametros)
        if (n == nombre) return &v;
    return nullptr;
}

TEST(Listados, PuntoDeVentaSegunLasCasillas) {
    OpcionesPV o;
    o.desde = Date::fromYmd(2024, 3, 1);
    o.hasta = Date::fromYmd(2024, 3, 7);
    o.tipos = marcas({}, 8);
    // With no type checked and no cash movements there is nothing to list, and no query is
    // returned at all.
    EXPECT_FALSE(listadoEnviarPV(o));

    o.tipos = marcas({6}, 8);  // only "Pago de servicios"
    auto c = listadoEnviarPV(o);
    ASSERT_TRUE(c);
    EXPECT_NE(c->sql.find("and p.tipo_docto in ('S')"), std::string::npos);
    EXPECT_EQ(c->sql.find("union all"), std::string::npos);
    EXPECT_EQ(c->sql.find("almacen_id"), std::string::npos);
    ASSERT_TRUE(parametro(*c, "fecha1"));
    EXPECT_EQ(std::get<Date>(*parametro(*c, "fecha1")), o.desde);
    EXPECT_EQ(std::get<Date>(*parametro(*c, "fecha2")), o.hasta);

    // Boxes 0, 1 and 7 become V, D and P, in box order. Setting a warehouse adds both the
    // condition and its parameter.
    o.tipos = marcas({0, 1, 7}, 8);
    o.almacenId = 3;
    o.movCaja = true;
    c = listadoEnviarPV(o);
    ASSERT_TRUE(c);
    EXPECT_NE(c->sql.find("in ('V','D','P')"), std::string::npos);
    EXPECT_NE(c->sql.find("and p.almacen_id=:almacen"), std::string::npos);
    EXPECT_EQ(std::get<int64_t>(*parametro(*c, "almacen")), 3);
    // The cash movements form the second half of the union. If the union were missing, find would
    // give npos, the largest position, and the comparison would fail.
    EXPECT_LT(c->sql.find("union all"), c->sql.find("from movtos_cajas"));

    o.tipos = marcas({}, 8);  // cash movements alone
    c = listadoEnviarPV(o);
    ASSERT_TRUE(c);
    // Searching backwards from position 0 tests that the text starts this way, so no sales half
    // precedes it.
    EXPECT_EQ(c->sql.rfind("select 1020", 0), 0u);
    // The warehouse is still 3 in the options, but the cash query does not use it, so the
    // parameter must not be supplied.
    EXPECT_FALSE(parametro(*c, "almacen"));
}

TEST(Listados, VentasYCompras) {
    OpcionesDocs o{marcas({}, 6), Date::fromYmd(2024, 1, 1), Date::fromYmd(2024, 1, 31)};
    EXPECT_FALSE(listadoEnviarVentas(o));
    // With no box checked there must be no delete statement, rather than one without a type
    // condition.
    EXPECT_FALSE(borraPendientesVentas(o.tipos));
    o.tipos = marcas({2, 3}, 6);
    auto v = listadoEnviarVentas(o);
    ASSERT_TRUE(v);
    EXPECT_NE(v->sql.find("tipo_docto in ('R','r')"), std::string::npos);
    auto b = borraPendientesVentas(o.tipos);
    ASSERT_TRUE(b);
    EXPECT_NE(b->sql.find("v.tipo_docto in ('R','r')"), std::string::npos);
    // The delete goes by document type alone; the dates of the listing play no part in it.
    EXPECT_TRUE(b->parametros.empty());

    OpcionesDocs cm{marcas({4}, 5), o.desde, o.hasta};
    auto c = listadoEnviarCompras(cm);
    ASSERT_TRUE(c);
    EXPECT_NE(c->sql.find("tipo_docto in ('O')"), std::string::npos);
    cm.tipos = marcas({}, 5);
    EXPECT_FALSE(listadoEnviarCompras(cm));
    // Not sending lists every type when no box is checked.
    const Consulta n = listadoNoEnviarCompras(cm);
    EXPECT_EQ(n.sql.find(" in ("), std::string::npos);
}

TEST(Listados, NoEnviarCubreElUltimoDiaEntero) {
    const Date d = Date::fromYmd(2024, 2, 29);
    const auto [f1, f2] = limitesLog(d, d);
    EXPECT_EQ(f1, (Timestamp{d, Time{}}));
    // The upper limit is midnight of the following day, compared with a strict less-than. A record
    // from 23:59 on 29 February is therefore included, and one from 00:00 on 1 March is not.
    EXPECT_EQ(f2, (Timestamp{Date::fromYmd(2024, 3, 1), Time{}}));
    const Consulta c = listadoNoEnviarPV({marcas({0}, 8), d, d});
    EXPECT_EQ(std::get<Timestamp>(*parametro(c, "f2")), f2);
    EXPECT_NE(c.sql.find("f_sync < :f2"), std::string::npos);
    // When the document's own type is null, the type is taken from x.d_nombre1, so such records
    // can still be filtered.
    EXPECT_NE(c.sql.find("coalesce(v.tipo_docto, x.d_nombre1) in ('V')"), std::string::npos);
    const Consulta caja = listadoNoEnviarCaja(d, d);
    EXPECT_EQ(std::get<Timestamp>(*parametro(caja, "f1")), f1);
}

// The codes are written into the SQL as quoted text, not passed as parameters. Anything outside
// the fixed lists, such as a quote or an unknown letter, must throw before it gets there.
TEST(Listados, SoloCodigosDeLasListasFijas) {
    EXPECT_EQ(listaCodigos({'V', 'r'}), "'V','r'");
    EXPECT_THROW(listaCodigos({'\''}), std::invalid_argument);
    EXPECT_THROW(listaCodigos({'Z'}), std::invalid_argument);
    // More flags than boxes are ignored, fewer count as unchecked.
    EXPECT_EQ(codigosMarcados(kCasillasCM, std::vector<bool>(20, true)).size(), 5u);
    EXPECT_EQ(codigosMarcados(kCasillasCM, {true}), (std::vector<char>{'C'}));
}

// Start-up ----------------------------------------------------------------------

class Inicio_ : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vorlat-despachador-XXXXXX").string();
        // mkdtemp writes the final name over the X characters in the buffer, so pattern has to be
        // writable and is read only after the call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        std::filesystem::create_directories(dir_ / "prog");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void escribe(const std::filesystem::path& p, const std::string& s) {
        std::ofstream(p, std::ios::binary) << s;
    }
    // The three sources are read at the moment of the call, so a test must write its files first.
    // Those it leaves out count as absent.
    Inicio lee() {
        return leeInicio(dir_ / "prog", dir_ / "ProgramData.xml", dir_ / "registry.reg");
    }
    // An XML name cannot begin with a digit or contain blanks, so connection 2020 is stored as
    // _2020_ and the blanks of the value names as underscores.
    void xml() {
        escribe(dir_ / "ProgramData.xml",
                "<?xml version=\"1.0\"?><ProgramData><LocalMachine><Software><Microsip>"
                "<Conexiones><_2020_><Nombre_del_servidor>srv:3051</Nombre_del_servidor>"
                "<Directorio_de_datos>/datos/</Directorio_de_datos></_2020_></Conexiones>"
                "</Microsip></Software></LocalMachine></ProgramData>");
    }
    std::filesystem::path dir_;
};

// The connection list is present and readable, yet without an ini there is no user and no database
// path.
TEST_F(Inicio_, SinIniNoHayUsuario) {
    xml();
    const Inicio i = lee();
    EXPECT_FALSE(i.hayIni);
    EXPECT_EQ(i.usuario, "");
    EXPECT_FALSE(i.rutaDB);
}

TEST_F(Inicio_, IniDelClienteConXml) {
    xml();
    escribe(dir_ / "prog" / "VorlatCliente.ini",
            "[vorlat_cliente]\r\nconexion=2020\r\ndb_empresa=ACME\r\nempresa=OTRA\r\n");
    escribe(dir_ / "prog" / "VorlatServidor.ini",
            "[servidor_vorlat]\r\nconexion=x\r\nempresa=y\r\n");
    const Inicio i = lee();
    EXPECT_TRUE(i.hayIni);
    EXPECT_EQ(i.usuario, "SYSDBA");
    EXPECT_EQ(i.etiquetaConexion, "2020");
    EXPECT_EQ(i.empresa, "ACME");
    ASSERT_TRUE(i.rutaDB);
    // The port moves from srv:3051 to the srv/3051 form that Firebird expects, followed by the
    // data directory and the company. db_empresa wins over empresa, hence ACME and not OTRA.
    EXPECT_EQ(*i.rutaDB, "srv/3051:/datos/ACME.fdb");
    EXPECT_EQ(i.error, "");
    // The client's ini comes first: a branch database.
    EXPECT_FALSE(i.servidor);
}

TEST_F(Inicio_, IniDelServidorYConexionDesconocida) {
    xml();
    escribe(dir_ / "prog" / "VorlatServidor.ini",
            "[servidor_vorlat]\r\nconexion=Otra\r\nempresa=ACME\r\n");
    const Inicio i = lee();
    EXPECT_TRUE(i.hayIni);
    EXPECT_EQ(i.usuario, "SYSDBA");
    // A connection missing from the list is flagged in its label and yields no path, while the
    // user is still filled in.
    EXPECT_EQ(i.etiquetaConexion, "Otra (no es válida)");
    EXPECT_FALSE(i.rutaDB);
    EXPECT_TRUE(i.servidor);
}

// Without the XML file the same two values come from the registry export. This server has no port,
// so the path carries no slash after the host.
TEST_F(Inicio_, RegistroCuandoNoHayXml) {
    escribe(dir_ / "prog" / "VorlatCliente.ini",
            "[vorlat_cliente]\r\nconexion=Local\r\ndb_empresa=ACME\r\n");
    escribe(dir_ / "registry.reg",
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsip\\Conexiones\\Local]\r\n"
            "\"Nombre del servidor\"=\"127.0.0.1\"\r\n"
            "\"Directorio de datos\"=\"/var/datos/\"\r\n");
    const Inicio i = lee();
    ASSERT_TRUE(i.rutaDB);
    EXPECT_EQ(*i.rutaDB, "127.0.0.1:/var/datos/ACME.fdb");
}

TEST_F(Inicio_, XmlIlegible) {
    escribe(dir_ / "ProgramData.xml", "<ProgramData><LocalMachine>");
    escribe(dir_ / "prog" / "VorlatCliente.ini",
            "[vorlat_cliente]\r\nconexion=2020\r\ndb_empresa=ACME\r\n");
    const Inicio i = lee();
    EXPECT_TRUE(i.hayIni);
    EXPECT_FALSE(i.rutaDB);
    // A broken file is reported through error and does not throw. Only the beginning is compared,
    // which leaves the detail after the line break open.
    EXPECT_EQ(i.error.rfind("No fue posible cargar la configuración XML\r\n", 0), 0u);
}

TEST(Conexion, TextosDeError) {
    // The first three codes show the server's message by itself, the login code replaces it with a
    // fixed text, and another code puts its number in front.
    const std::tuple<intptr_t, const char*, const char*> casos[] = {
        {335544375, "unavailable database", "unavailable database"},
        {335544706, "host unknown", "host unknown"},
        {335544721, "network error", "network error"},
        {335544472, "login", "El nombre de usuario o la contraseña no son válidos"},
        {335544344, "I/O error", "Error 335544344\r\nI/O error"},
    };
    for (const auto& [codigo, mensaje, texto] : casos) {
        const Aviso a = avisoErrorConexion(fb::Error(codigo, {codigo}, mensaje, "", ""));
        EXPECT_EQ(a.titulo, "Error");
        EXPECT_TRUE(a.error);
        EXPECT_EQ(a.texto, texto);
    }
}

}  // namespace
}  // namespace vorlat::sendtool
