// Catalog requests over a real loopback connection: what this branch answers
// for an article or a client (record, satellite tables, their order and
// shape), the detail lists, and the requesting side that saves what another
// branch sent.

#include <future>
#include <optional>
#include <regex>

#include "base.h"
#include "engine/replica/replica.h"
#include "platform/net/listener.h"
#include "refserver/crudo.h"
#include "session/agreed.h"
#include "setup/replicacion.h"

namespace vorlat::test {
namespace {

using refserver::Conjunto;
using refserver::ListaNombrada;

class PanelCaptura : public engine::IPanelLog {
  public:
    void Log(const std::string& linea) override { lineas.push_back(linea); }
    void Mensaje(const std::string&, uint32_t) override {}
    bool contiene(const std::string& texto) const {
        for (const auto& l : lineas)
            if (l.find(texto) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lineas;
};

// The text of column `nombre` in every row of a record set, "~" for null.
std::vector<std::string> columna(const session::RecordSet& rs, const std::string& nombre) {
    const int c = refserver::columna(rs.columnas, nombre);
    std::vector<std::string> v;
    for (const auto& f : rs.filas)
        v.push_back(c < 0 ? "?" : (isNull(f[c]) ? "~" : refserver::texto(f[c])));
    return v;
}

std::vector<std::string> nombres(const std::vector<session::Columna>& cols) {
    std::vector<std::string> v;
    for (const auto& c : cols) v.push_back(c.nombre);
    return v;
}

std::vector<std::string> nombres(const ListaNombrada& lista) {
    std::vector<std::string> v;
    for (const auto& [n, rs] : lista) v.push_back(n);
    return v;
}

const session::RecordSet* tabla(const ListaNombrada& lista, const std::string& nombre) {
    for (const auto& [n, rs] : lista)
        if (n == nombre) return &rs;
    return nullptr;
}

// An engine whose transport talks to a peer transport over loopback TCP;
// the test plays the server on the peer.
class Solicitudes : public ReplicaTest {
  protected:
    static void SetUpTestSuite() {
        ReplicaTest::SetUpTestSuite();
        auto& e = empresa_->empresa();
        // Additional data is logged even for the replication account, with
        // the session's origin: the fetch must clean those rows up.
        setup::activaReplicacionGrupo(
            e.db(), e.escalar("select grupo from exp_sync_tablas where id = 63"), true);
        e.ejecuta(
            "insert into lineas_articulos (linea_articulo_id, nombre) values (801, 'Taller')");
        e.ejecuta(
            "insert into roles_claves_articulos (rol_clave_art_id, nombre) values (802, 'Barras')");
        e.ejecuta("insert into precios_empresa (precio_empresa_id, nombre) values (803, 'Lista')");
        e.ejecuta(
            "insert into precios_empresa (precio_empresa_id, nombre) values (804, 'Mayoreo')");
        e.ejecuta("insert into monedas (moneda_id, nombre) values (805, 'Peso')");
        e.ejecuta("insert into impuestos (impuesto_id, nombre) values (806, 'IVA 16')");
        e.ejecuta(
            "insert into almacenes (almacen_id, nombre, es_predet) values (807, 'General', 'N')");
        e.ejecuta(
            "insert into roles_claves_clientes (rol_clave_cli_id, nombre) values (808, 'Cuenta')");
    }

    void SetUp() override {
        std::string msg;
        ASSERT_TRUE(engine::TexpSQL::Conectar(dm_, msg, false, true, empresa_->conexion())) << msg;
        ASSERT_TRUE(escucha_.listen());
        cliente_ = std::make_unique<net::Socket>();
        ASSERT_TRUE(cliente_->connect("127.0.0.1", escucha_.port()));
        servidor_ = escucha_.accept(5000);
        ASSERT_TRUE(servidor_);
        tCliente_ = std::make_unique<session::TTransport>(*cliente_);
        tServidor_ = std::make_unique<session::TTransport>(*servidor_);
        tCliente_->setTimeoutLectura(20000);
        tServidor_->setTimeoutLectura(20000);
        eng_ = std::make_unique<engine::TexpSQL>(dm_, cliente_.get(), tCliente_.get());
        eng_->setLogPane(&panel_);
        tCliente_->setLog(&panel_);
        eng_->setCarpeta(databaseFolder());
        eng_->iSucursalMsp = 1;
        r_ = &engine::TReplica::de(*eng_);
        r_->consultas().setArchivoHuecos(archivoHuecos());
    }

    void TearDown() override {
        r_ = nullptr;
        eng_.reset();
        tServidor_.reset();
        tCliente_.reset();
    }

    // Runs `accion` on the engine while the peer reads what it answers:
    // one record set and one named list.
    std::pair<Conjunto, ListaNombrada> respuesta(const std::function<void()>& accion) {
        auto lector = std::async(std::launch::async, [this] {
            Conjunto c = refserver::leeConjunto(*tServidor_);
            ListaNombrada l = refserver::leeLista(*tServidor_);
            return std::make_pair(std::move(c), std::move(l));
        });
        accion();
        return lector.get();
    }

    // A tool article with every satellite table.
    void creaArticulo(int id, const std::string& nombre) {
        auto& e = empresa_->empresa();
        const std::string i = std::to_string(id);
        e.ejecuta(
            "insert into articulos (articulo_id, nombre, linea_articulo_id, notas_ventas)"
            " values (" +
            i + ", '" + nombre + "', 801, 'Frágil')");
        e.ejecuta("insert into claves_articulos values (" + i + "1, 'C" + i + "-1', " + i +
                  ", 802)");
        e.ejecuta("insert into claves_articulos values (" + i + "2, 'C" + i + "-2', " + i +
                  ", 802)");
        e.ejecuta(
            "insert into precios_articulos (precio_articulo_id, articulo_id,"
            " precio_empresa_id, precio, moneda_id) values (" +
            i + "3, " + i + ", 803, 10, 805)");
        e.ejecuta("insert into impuestos_articulos values (" + i + "4, " + i + ", 806)");
        e.ejecuta(
            "insert into niveles_articulos (nivel_art_id, articulo_id, almacen_id,"
            " inventario_maximo) values (" +
            i + "5, " + i + ", 807, 40)");
        e.ejecuta(
            "insert into datos_adicionales (datos_adicionales_id, nom_tabla, elem_id,"
            " tipo_reg, clave) values (" +
            i + "6, 'ARTICULOS', " + i + ", 3, 'Rojo')");
    }

    struct Comando {
        std::string nombre;
        std::vector<std::string> lineas;
    };

    // Plays the server for one request: reads the command and its key,
    // answers with `rs` (and `lista` when given), then records what the
    // engine sends until the test's closing line. A nested request for a
    // plain table gets an empty answer.
    std::future<std::vector<Comando>> sirve(const std::string& esperado, session::RecordSet rs,
                                            std::optional<ListaNombrada> lista) {
        return std::async(std::launch::async,
                          [this, esperado, rs = std::move(rs), lista = std::move(lista)] {
                              std::vector<Comando> vistos;
                              const std::string cmd = refserver::leeComando(*tServidor_);
                              vistos.push_back({cmd, refserver::leeLineas(*tServidor_)});
                              if (cmd != esperado) return vistos;
                              tServidor_->enviaRecordSet(rs);
                              if (lista) refserver::enviaLista(*tServidor_, *lista);
                              for (std::string c = refserver::leeComando(*tServidor_);
                                   c != "FINPRUEBA"; c = refserver::leeComando(*tServidor_)) {
                                  Comando visto{c, {}};
                                  if (c == "MAX" || c == "ERROR" || c == "ENVIA")
                                      visto.lineas = refserver::leeLineas(*tServidor_);
                                  if (c == "ENVIA")
                                      tServidor_->enviaRecordSet(session::RecordSet{});
                                  vistos.push_back(std::move(visto));
                              }
                              return vistos;
                          });
    }
    std::vector<Comando> terminaServidor(std::future<std::vector<Comando>>& f) {
        tCliente_->enviaStr("FINPRUEBA");
        return f.get();
    }

    // The key of a request, as a failed look-up leaves it.
    void llave(const std::string& nombre) {
        r_->meta().limpiaDato();
        r_->meta().agregaDato(Value(nombre));
    }

    // The session's origin tag as the engine's connection sees it.
    std::string origenSesion() {
        engine::TQuery& q = eng_->creaQuery(false, "qOrigen");
        q.SQL("select rdb$get_context('USER_SESSION', 'exp_origen') from rdb$database");
        q.q().execute();
        const std::string v = q.q().field(0).asString();
        q.q().close();
        return v;
    }

    PanelCaptura panel_;
    net::Listener escucha_;
    std::unique_ptr<net::Socket> cliente_;
    std::unique_ptr<net::Socket> servidor_;
    std::unique_ptr<session::TTransport> tCliente_;
    std::unique_ptr<session::TTransport> tServidor_;
    engine::TReplica* r_ = nullptr;
};

TEST_F(Solicitudes, RespondeArticulosClientesYDetalles) {
    creaArticulo(910, "Taladro 3/8");

    auto [art, lista] =
        respuesta([&] { r_->enviaArticulo(kSucursal, session::codificaTexto("Taladro 3/8")); });
    EXPECT_TRUE(panel_.contiene("  Artículo: [Taladro 3/8]"));
    ASSERT_EQ(art.rs.filas.size(), 1u);
    // Single-record shape: the nine-column head, the natural key, then the
    // rest with references as natural keys.
    const auto cols = nombres(art.rs.columnas);
    ASSERT_GE(cols.size(), 12u);
    EXPECT_EQ(junta({cols.begin(), cols.begin() + 11}),
              "VORLAT_ORDEN,D_NOMBRE1,D_NOMBRE2,D_ID1,D_ID2,D_ID3,D_ID4,D_TIPO,EXP_ORIGEN,NOMBRE,"
              "ARTICULO_ID");
    EXPECT_EQ(columna(art.rs, "D_TIPO"), std::vector<std::string>{"U"});
    EXPECT_EQ(columna(art.rs, "LINEA_ARTICULO_ID_1"), std::vector<std::string>{"Taller"});

    // Sorted by name, not in the order the queries were registered.
    EXPECT_EQ(junta(nombres(lista)),
              "CLAVES_ARTICULOS,DATOS_ADICIONALES,IMPUESTOS_ARTICULOS,NIVELES_ARTICULOS,"
              "PRECIOS_ARTICULOS");
    const auto* claves = tabla(lista, "CLAVES_ARTICULOS");
    ASSERT_TRUE(claves);
    EXPECT_EQ(junta(columna(*claves, "CLAVE_ARTICULO")), "C910-1,C910-2");
    EXPECT_EQ(junta(columna(*claves, "ARTICULO_ID_1")), "Taladro 3/8,Taladro 3/8");
    EXPECT_EQ(junta(columna(*claves, "ROL_CLAVE_ART_ID_1")), "Barras,Barras");
    const auto* precios = tabla(lista, "PRECIOS_ARTICULOS");
    ASSERT_TRUE(precios);
    EXPECT_EQ(junta(columna(*precios, "PRECIO_EMPRESA_ID_1")), "Lista");
    EXPECT_EQ(junta(columna(*precios, "MONEDA_ID_1")), "Peso");
    EXPECT_EQ(std::stod(columna(*precios, "PRECIO").at(0)), 10.0);
    EXPECT_EQ(junta(columna(*tabla(lista, "IMPUESTOS_ARTICULOS"), "IMPUESTO_ID_1")), "IVA 16");
    EXPECT_EQ(junta(columna(*tabla(lista, "NIVELES_ARTICULOS"), "ALMACEN_ID_1")), "General");
    const auto* adicionales = tabla(lista, "DATOS_ADICIONALES");
    ASSERT_TRUE(adicionales);
    // The owner by its name: its id means nothing to the receiver.
    EXPECT_EQ(junta(nombres(adicionales->columnas)),
              "DATOS_ADICIONALES_ID,NOM_TABLA,ELEM_ID_1,TIPO_REG,CLAVE");
    EXPECT_EQ(junta(columna(*adicionales, "ELEM_ID_1")), "Taladro 3/8");
    EXPECT_EQ(junta(columna(*adicionales, "CLAVE")), "Rojo");

    // Unknown article, and a name that reads like the whole-table marker:
    // an empty record set and an empty list.
    for (const std::string nombre : {"No existe", "@@"}) {
        auto [vacio, sinTablas] =
            respuesta([&] { r_->enviaArticulo(kSucursal, session::codificaTexto(nombre)); });
        EXPECT_TRUE(vacio.marcaVacio) << nombre;
        EXPECT_TRUE(sinTablas.empty()) << nombre;
    }

    auto& e = empresa_->empresa();
    e.ejecuta("insert into clientes (cliente_id, nombre) values (920, 'Ferretería Luna')");
    e.ejecuta("insert into claves_clientes values (921, 'L-01', 920, 808)");
    e.ejecuta(
        "insert into dirs_clientes (dir_cli_id, cliente_id, nombre_consig, calle)"
        " values (922, 920, 'Matriz', 'Juárez 5')");
    // A session's read snapshot sees what was committed before it began.
    renueva();
    auto [cte, cteLista] =
        respuesta([&] { r_->enviaCliente(0, session::codificaTexto("Ferretería Luna")); });
    EXPECT_TRUE(panel_.contiene("  Cliente: [Ferretería Luna]"));
    ASSERT_EQ(cte.rs.filas.size(), 1u);
    EXPECT_EQ(junta(nombres(cteLista)), "CLAVES_CLIENTES,DIRS_CLIENTES");
    EXPECT_EQ(junta(columna(*tabla(cteLista, "CLAVES_CLIENTES"), "CLIENTE_ID_1")),
              "Ferretería Luna");
    EXPECT_EQ(junta(columna(*tabla(cteLista, "DIRS_CLIENTES"), "CALLE")), "Juárez 5");

    auto [cteVacio, cteSinTablas] =
        respuesta([&] { r_->enviaCliente(0, session::codificaTexto("Nadie")); });
    EXPECT_TRUE(cteVacio.marcaVacio);
    EXPECT_TRUE(cteSinTablas.empty());
    EXPECT_TRUE(eng_->fConectado);

    // Detail lists by tag, as DOCDET2 asks for them.
    creaArticulo(930, "Pinza");
    renueva();
    auto& rdet = r_->meta().listaRDet;
    auto etiqueta = [&](const std::string& tag, const std::string& sql) {
        engine::TQuery& q = eng_->creaQuery(true, "qTag");
        q.SQL(sql);
        rdet.addUQ(tag, &q);
    };
    // Every parameter is bound to the record's id. Tags go out sorted by
    // name whatever the order of registration; a tag registered again
    // (in other letter case) replaces its query.
    etiqueta("NADA", "select 1 from rdb$database where 1 = 0");
    etiqueta("IMPTO", "select 1 from rdb$database");
    etiqueta("DET",
             "select clave_articulo from claves_articulos where articulo_id = :a and "
             "articulo_id = :b order by 1");
    etiqueta("impto", "select impuesto_id from impuestos_articulos where articulo_id = :a");

    auto leeLista = [&](const std::string& tablas) {
        auto lector =
            std::async(std::launch::async, [&] { return refserver::leeLista(*tServidor_); });
        r_->EnviaRDetalle(930, "A-17", tablas, nullptr);
        return lector.get();
    };
    const ListaNombrada todas = leeLista("");
    EXPECT_TRUE(panel_.contiene("  A-17"));
    EXPECT_EQ(junta(nombres(todas)), "DET,IMPTO,NADA");
    EXPECT_EQ(junta(columna(todas[0].second, "CLAVE_ARTICULO")), "C930-1,C930-2");
    EXPECT_EQ(junta(columna(todas[1].second, "IMPUESTO_ID")), "806");
    EXPECT_TRUE(todas[2].second.filas.empty());
    // Only the tags that occur in the filter text.
    EXPECT_EQ(junta(nombres(leeLista("IMPTO,XML"))), "IMPTO");
    EXPECT_TRUE(eng_->fConectado);

    // A failing query ends the session with the step reached.
    etiqueta("MAL", "select columna_inexistente from rdb$database where 1 = :a");
    r_->EnviaRDetalle(930, "", "MAL", nullptr);
    EXPECT_FALSE(eng_->fConectado);
    bool registrado = false;
    for (const auto& l : panel_.lineas) registrado |= l.rfind(" envRErr (", 0) == 0;
    EXPECT_TRUE(registrado);
}

TEST_F(Solicitudes, PreciosPareadosConLaSucursalOMultiplicadosPorSuFactor) {
    auto& e = empresa_->empresa();
    creaArticulo(940, "Serrucho");
    e.ejecuta(
        "insert into precios_articulos (precio_articulo_id, articulo_id, precio_empresa_id,"
        " precio, moneda_id) values (9407, 940, 804, 8, 805)");
    e.ejecuta(
        "create table EXP_PRECIOS_SUC (SUCURSAL_ID integer, PRECIO_EMPRESA_DST_ID integer,"
        " PRECIO_EMPRESA_ORG_ID integer)");
    creaTablasFactores();
    e.ejecuta("grant all on EXP_PRECIOS_SUC to USUARIO_MICROSIP");
    // Branch 2 receives our "Mayoreo" prices as its "Lista"; branch 3 has
    // factors for its zone and, on "Lista" of this article, for itself.
    e.ejecuta("insert into exp_precios_suc values (" + std::to_string(kSucursal) + ", 804, 803)");
    e.ejecuta(
        "insert into exp_sync_sucursales (sucursal_id, nombre, estatus, tipo, zona_id)"
        " values (3, 'Sucursal Norte', 'A', 'L', 7)");
    e.ejecuta("insert into exp_precios_factor_zona_arts values (940, 7, 803, 2)");
    e.ejecuta("insert into exp_precios_factor_zona_arts values (940, 7, 804, 3)");
    e.ejecuta("insert into exp_precios_factor_arts values (940, 3, 803, 1.5)");

    struct Caso {
        int sucursal;
        std::string listas;  // PRECIO_EMPRESA_ID_1 by price row
        std::vector<double> precios;
    };
    const Caso casos[] = {
        // Only paired lists, under the paired name, with the plain price.
        {kSucursal, "Lista", {8}},
        // Every list; the branch's own factor wins over its zone's.
        {3, "Lista,Mayoreo", {15, 24}},
        // No pairing and no factor: the prices as they are.
        {4, "Lista,Mayoreo", {10, 8}},
    };
    for (const auto& c : casos) {
        auto [art, lista] =
            respuesta([&] { r_->enviaArticulo(c.sucursal, session::codificaTexto("Serrucho")); });
        const auto* precios = tabla(lista, "PRECIOS_ARTICULOS");
        ASSERT_TRUE(precios) << c.sucursal;
        session::RecordSet orden = *precios;
        const int col = refserver::columna(orden.columnas, "PRECIO_EMPRESA_ID_1");
        ASSERT_GE(col, 0);
        std::sort(orden.filas.begin(), orden.filas.end(), [&](const auto& a, const auto& b) {
            return refserver::texto(a[col]) < refserver::texto(b[col]);
        });
        EXPECT_EQ(junta(columna(orden, "PRECIO_EMPRESA_ID_1")), c.listas) << c.sucursal;
        std::vector<double> valores;
        for (const auto& p : columna(orden, "PRECIO")) valores.push_back(std::stod(p));
        EXPECT_EQ(valores, c.precios) << c.sucursal;
        EXPECT_EQ(junta(columna(orden, "ARTICULO_ID_1")),
                  c.listas.find(',') == std::string::npos ? "Serrucho" : "Serrucho,Serrucho");
    }
}

TEST_F(Solicitudes, TraeArticulosYClientesSinRastroDelOrigen) {
    auto& e = empresa_->empresa();
    struct Caso {
        int id;
        std::string nombre;
        std::string notas;  // sales notes at the origin
        bool claveOcupada;  // one of its keys belongs to a local article
        bool lineaAjena;    // its line does not exist here: the save asks for it
    };
    const Caso casos[] = {
        {950, "Martillo", "Frágil", false, false},
        {960, "Cincel", "Sucursal origen: Sucursal Sur\r\n01-ene-2026 10:00:00", true, false},
        {980, "Formón", "", false, true},
    };
    // The session tags its connection with the branch it serves.
    engine::TQuery& q = eng_->creaQuery(false, "qTag");
    q.SQL("select rdb$set_context('USER_SESSION', 'exp_origen', '" + std::to_string(kSucursal) +
          "') from rdb$database");
    q.q().execute();
    q.q().close();

    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        const std::string i = std::to_string(c.id);
        creaArticulo(c.id, c.nombre);
        e.ejecuta("update articulos set notas_ventas = '" + c.notas + "' where articulo_id = " + i);
        if (c.lineaAjena) {
            e.ejecuta("insert into lineas_articulos (linea_articulo_id, nombre) values (" + i +
                      "7, 'Carpintería')");
            e.ejecuta("update articulos set linea_articulo_id = " + i +
                      "7 where articulo_id = " + i);
        }
        renueva();
        // What another branch would answer, taken from this one; then the
        // article goes, as if it had never been here.
        auto [art, lista] =
            respuesta([&] { r_->enviaArticulo(4, session::codificaTexto(c.nombre)); });
        ASSERT_EQ(art.rs.filas.size(), 1u);
        ASSERT_EQ(lista.size(), 5u);
        e.ejecuta("delete from datos_adicionales where elem_id = " + i);
        e.ejecuta("delete from articulos where articulo_id = " + i);
        if (c.lineaAjena)
            e.ejecuta("delete from lineas_articulos where linea_articulo_id = " + i + "7");
        if (c.claveOcupada) {
            e.ejecuta("insert into articulos (articulo_id, nombre) values (" + i + "9, 'Otro " +
                      c.nombre + "')");
            e.ejecuta("insert into claves_articulos values (" + i + "8, 'C" + i + "-2', " + i +
                      "9, 802)");
        }

        auto servidor = sirve("ARTICULO", art.rs, lista);
        llave(c.nombre);
        const int id = r_->SolicitaArticulos(kSucursal);
        const auto vistos = terminaServidor(servidor);
        ASSERT_FALSE(vistos.empty());
        EXPECT_EQ(vistos[0].nombre, "ARTICULO");
        EXPECT_EQ(vistos[0].lineas, std::vector<std::string>{session::codificaTexto(c.nombre)});
        ASSERT_GT(id, 0) << junta(panel_.lineas, "\n");
        // The missing line is asked for after the whole answer was read, so
        // the reply to that request is what the save reads next.
        bool pideLinea = false;
        for (const auto& v : vistos)
            pideLinea |=
                v.nombre == "ENVIA" && v.lineas.size() > 1 && v.lineas[1] == "LINEAS_ARTICULOS";
        EXPECT_EQ(pideLinea, c.lineaAjena);

        const std::string nuevo = std::to_string(id);
        EXPECT_EQ(e.escalar("select nombre from articulos where articulo_id = " + nuevo), c.nombre);
        const std::string notas =
            e.escalar("select notas_ventas from articulos where articulo_id = " + nuevo);
        if (c.notas.find("Sucursal origen") != std::string::npos)
            EXPECT_EQ(notas, c.notas);
        else
            EXPECT_TRUE(std::regex_match(
                notas, std::regex("Sucursal origen: Sucursal Centro\r\n[0-3][0-9]-(ene|feb|mar|"
                                  "abr|may|jun|jul|ago|sep|oct|nov|dic)-20[0-9]{2} "
                                  "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")))
                << notas;
        EXPECT_EQ(junta(e.filas("select clave_articulo from claves_articulos where articulo_id = " +
                                nuevo + " order by 1")),
                  c.claveOcupada ? "" : "C" + i + "-1,C" + i + "-2");
        EXPECT_EQ(junta(e.filas("select p.nombre || ' ' || cast(pa.precio as integer) from "
                                "precios_articulos pa join precios_empresa p on "
                                "p.precio_empresa_id = pa.precio_empresa_id where articulo_id = " +
                                nuevo)),
                  "Lista 10");
        EXPECT_EQ(
            e.escalar("select impuesto_id from impuestos_articulos where articulo_id = " + nuevo),
            "806");
        EXPECT_EQ(e.escalar("select cast(inventario_maximo as integer) from niveles_articulos "
                            "where articulo_id = " +
                            nuevo),
                  "40");
        EXPECT_EQ(junta(e.filas("select clave || ' ' || tipo_reg from datos_adicionales where "
                                "nom_tabla = 'ARTICULOS' and elem_id = " +
                                nuevo)),
                  "Rojo 3");
        // Nothing written for the request is logged as this branch's change,
        // and the session's tag is back.
        EXPECT_EQ(e.escalar("select count(*) from exp_sync_id where exp_origen = -4"), "0");
        EXPECT_EQ(origenSesion(), std::to_string(kSucursal));
    }

    // An article that cannot be written: its satellite tables are left
    // alone rather than asking for the article again on their behalf.
    creaArticulo(990, "Gubia");
    renueva();
    auto [mala, listaMala] =
        respuesta([&] { r_->enviaArticulo(4, session::codificaTexto("Gubia")); });
    e.ejecuta("delete from datos_adicionales where elem_id = 990");
    e.ejecuta("delete from articulos where articulo_id = 990");
    const int estatus = refserver::columna(mala.rs.columnas, "ESTATUS");
    ASSERT_GE(estatus, 0);
    mala.rs.filas[0][estatus] = Value(std::string("XYZ"));  // longer than CHAR(1)
    auto rechazo = sirve("ARTICULO", mala.rs, listaMala);
    llave("Gubia");
    EXPECT_LT(r_->SolicitaArticulos(kSucursal), 1);
    int pedidos = 0;
    for (const auto& v : terminaServidor(rechazo)) pedidos += v.nombre == "ARTICULO";
    EXPECT_EQ(pedidos, 1);
    EXPECT_EQ(e.escalar("select count(*) from claves_articulos where clave_articulo like 'C990-%'"),
              "0");
    EXPECT_EQ(e.escalar("select count(*) from exp_sync_id where exp_origen = -4"), "0");
    EXPECT_EQ(origenSesion(), std::to_string(kSucursal));

    // An article the server does not have: nothing saved, the context
    // untouched, and the connection still in step.
    auto servidor = sirve("ARTICULO", session::RecordSet{}, std::nullopt);
    llave("Inexistente");
    EXPECT_EQ(r_->SolicitaArticulos(kSucursal), -1);
    const auto vistos = terminaServidor(servidor);
    EXPECT_EQ(vistos.size(), 1u);
    EXPECT_EQ(origenSesion(), std::to_string(kSucursal));

    // A client is fetched inside the caller's transaction: nothing of it
    // is committed by the fetch.
    e.ejecuta("insert into clientes (cliente_id, nombre) values (970, 'Tlapalería Sol')");
    e.ejecuta("insert into claves_clientes values (971, 'S-01', 970, 808)");
    e.ejecuta(
        "insert into dirs_clientes (dir_cli_id, cliente_id, nombre_consig, calle)"
        " values (972, 970, 'Bodega', 'Hidalgo 9')");
    renueva();
    auto [cte, lista] =
        respuesta([&] { r_->enviaCliente(0, session::codificaTexto("Tlapalería Sol")); });
    ASSERT_EQ(cte.rs.filas.size(), 1u);
    e.ejecuta("delete from clientes where cliente_id = 970");

    auto servidorCte = sirve("CLIENTE", cte.rs, lista);
    llave("Tlapalería Sol");
    const int idCte = r_->SolicitaClientes(kSucursal);
    const auto vistosCte = terminaServidor(servidorCte);
    ASSERT_GT(idCte, 0) << junta(panel_.lineas, "\n");
    EXPECT_EQ(vistosCte[0].nombre, "CLIENTE");

    // Inside the caller's transaction the client and its tables are there;
    // nobody else sees them until the caller commits.
    engine::TQuery& qVer = eng_->creaQuery(false, "qVer");
    qVer.SQL(
        "select c.nombre, k.clave_cliente, d.calle from clientes c"
        " join claves_clientes k on k.cliente_id = c.cliente_id"
        " join dirs_clientes d on d.cliente_id = c.cliente_id where c.cliente_id = :id");
    qVer.q().set(0, idCte);
    qVer.q().execute();
    ASSERT_FALSE(qVer.q().eof());
    EXPECT_EQ(qVer.q().field(0).asString() + "|" + qVer.q().field(1).asString() + "|" +
                  qVer.q().field(2).asString(),
              "Tlapalería Sol|S-01|Hidalgo 9");
    qVer.q().close();
    EXPECT_EQ(e.escalar("select count(*) from clientes where nombre = 'Tlapalería Sol'"), "0");
    eng_->TCommit();
    EXPECT_EQ(e.escalar("select count(*) from clientes where nombre = 'Tlapalería Sol'"), "1");

    // Unknown client: an empty record set and an empty list, read whole.
    auto otro = sirve("CLIENTE", session::RecordSet{}, ListaNombrada{});
    llave("Nadie");
    EXPECT_EQ(r_->SolicitaClientes(kSucursal), -1);
    EXPECT_EQ(terminaServidor(otro).size(), 1u);
}

}  // namespace
}  // namespace vorlat::test
