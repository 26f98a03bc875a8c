// Generic save of received rows against a prepared company database: rows
// in outgoing-row shape are built by hand, written by natural key with the
// references turned into local ids, and the marks sent to a loopback peer.

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <thread>

#include "base.h"
#include "engine/familias.h"
#include "engine/replica/replica.h"
#include "platform/fb/transaction.h"
#include "platform/net/listener.h"
#include "platform/net/socket.h"
#include "session/agreed.h"
#include "session/recordset.h"
#include "session/transport.h"
#include "shell/settings/config_cliente.h"

namespace vorlat::test {
namespace {

using memtable::FieldType;

struct Col {
    std::string nombre;
    FieldType tipo = FieldType::String;
    int escala = 0;
};

// The head of an outgoing row; dIds names the log's key-reference columns
// that carry a natural key ("D_ID1_1") instead of a plain id.
std::vector<Col> cabeza(std::initializer_list<const char*> dIds = {}) {
    std::vector<Col> c = {{"vorlat_orden", FieldType::Integer},
                          {"ID", FieldType::Integer},
                          {"ID2", FieldType::Integer},
                          {"D_NOMBRE1"},
                          {"D_NOMBRE2"}};
    for (int i = 1; i <= 4; ++i) {
        const std::string con = "D_ID" + std::to_string(i) + "_1";
        if (std::find(dIds.begin(), dIds.end(), con) != dIds.end())
            c.push_back({con});
        else if (i > 1)  // the query leaves D_ID1 out unless it is a reference
            c.push_back({"D_ID" + std::to_string(i), FieldType::Integer});
    }
    c.push_back({"D_TIPO"});
    c.push_back({"EXP_ORIGEN", FieldType::Integer});
    return c;
}

std::unique_ptr<memtable::MemTable> recibidos(std::vector<Col> cols,
                                              const std::vector<std::vector<Value>>& filas) {
    auto t = std::make_unique<memtable::MemTable>("recibidos");
    for (const auto& c : cols) t->addField(c.nombre, c.tipo, 0, c.escala);
    t->open();
    for (const auto& f : filas) t->appendRow(f);
    t->first();
    return t;
}

std::vector<Col> mas(std::vector<Col> a, const std::vector<Col>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Value V(int64_t i) {
    return Value(i);
}
Value V(const char* s) {
    return Value(std::string(s));
}
const Value N{};

// Outgoing head values: mark, the origin's id, the logged key, the code.
std::vector<Value> fila(int64_t orden, int64_t id, Value dNombre1, const char* tipo,
                        std::vector<Value> resto, std::vector<Value> dIds = {N, N, N}) {
    std::vector<Value> f = {V(orden), V(id), N, std::move(dNombre1), N};
    for (auto& d : dIds) f.push_back(std::move(d));
    f.push_back(V(tipo));
    f.push_back(N);
    for (auto& r : resto) f.push_back(std::move(r));
    return f;
}

class Bitacora : public engine::IPanelLog {
  public:
    void Log(const std::string& linea) override {
        std::lock_guard l(m_);
        lineas_.push_back(linea);
    }
    void Mensaje(const std::string&, uint32_t) override {}
    bool tiene(const std::string& linea) const {
        std::lock_guard l(m_);
        return std::find(lineas_.begin(), lineas_.end(), linea) != lineas_.end();
    }
    std::string todo() const {
        std::lock_guard l(m_);
        return junta(lineas_, "\n");
    }

  private:
    mutable std::mutex m_;
    std::vector<std::string> lineas_;
};

const std::vector<Col> kLineas = {
    {"LINEA_ARTICULO_ID", FieldType::Integer}, {"NOMBRE"}, {"GRUPO_LINEA_ID_1"}};

class Guardado : public ReplicaTest {
  protected:
    void SetUp() override {
        ReplicaTest::SetUp();
        eng_->setLogPane(&log_);
    }

    engine::TReplica& r() { return engine::TReplica::de(*eng_); }

    int guarda(int iTabla, const std::string& tabla, memtable::MemTable& dd, int limite = 0,
               bool enviarMax = true) {
        return r().guardaDatos(iTabla, tabla, dd, "", kSucursal, enviarMax, -1, nullptr, "-",
                               limite);
    }

    std::string uno(const std::string& sql) {
        const auto f = filasMotor(sql);
        return f.empty() ? "<none>" : f[0];
    }

    Bitacora log_;
};

TEST(GuardadoTextos, SentenciasDeEscrituraYBorrado) {
    struct Caso {
        std::string obtenido, esperado;
    } casos[] = {
        {engine::TReplica::SQLGuarda("PRECIOS_ARTICULOS",
                                     {"ARTICULO_ID", "PRECIO_EMPRESA_ID", "PRECIO"}, "",
                                     {"PRECIO_ARTICULO_ID"}),
         "UPDATE OR INSERT INTO PRECIOS_ARTICULOS\r\n"
         "(ARTICULO_ID, PRECIO_EMPRESA_ID, PRECIO, PRECIO_ARTICULO_ID)\r\n"
         "VALUES(:ARTICULO_ID,:PRECIO_EMPRESA_ID,:PRECIO,:PRECIO_ARTICULO_ID)\r\n"
         "RETURNING PRECIO_ARTICULO_ID"},
        // Several key columns, one already among the fields, and a clause.
        {engine::TReplica::SQLGuarda("T", {"A", "K2"}, "MATCHING (A,B)", {"K1", "K2"}),
         "UPDATE OR INSERT INTO T\r\n(A, K2, K1)\r\nVALUES(:A,:K2,:K1)\r\nMATCHING (A,B)\r\n"
         "RETURNING K1,K2"},
        {engine::TReplica::SQLGuarda("LIBRES_ARTICULOS", {"ARTICULO_ID", "COLOR"}, "", {}),
         "UPDATE OR INSERT INTO LIBRES_ARTICULOS\r\n(ARTICULO_ID, COLOR)\r\n"
         "VALUES(:ARTICULO_ID,:COLOR)"},
        {engine::TReplica::SQLElimina("PRECIOS_ARTICULOS", {"ARTICULO_ID", "PRECIO_EMPRESA_ID"}),
         "DELETE FROM PRECIOS_ARTICULOS\r\nWHERE ARTICULO_ID=:pk0\r\n"
         "  AND PRECIO_EMPRESA_ID=:pk1\r\n"},
        {engine::TReplica::SQLElimina("LINEAS_ARTICULOS", {"NOMBRE"}),
         "DELETE FROM LINEAS_ARTICULOS\r\nWHERE NOMBRE=:pk0\r\n"},
        {engine::TReplica::SQLElimina("X", {}), ""},
    };
    for (const auto& c : casos) EXPECT_EQ(c.obtenido, c.esperado);
}

TEST_F(Guardado, AltasCambiosYBajasPorLlaveNatural) {
    auto& e = empresa_->empresa();
    e.ejecuta("insert into grupos_lineas (grupo_linea_id, nombre) values (9501, 'Herrajes')");
    e.ejecuta("insert into lineas_articulos (linea_articulo_id, nombre) values (9502, 'Clavos')");
    e.ejecuta("insert into lineas_articulos (linea_articulo_id, nombre) values (9503, 'Tuercas')");

    auto dd = recibidos(mas(cabeza(), kLineas),
                        {
                            // New at the origin (its id 77 means nothing here).
                            fila(11, 77, N, "U", {V(77), V("Bisagras"), V("Herrajes")}),
                            // Renamed there: found by the old key.
                            fila(12, 77, V("Bisagras"), "U", {V(77), V("Bisagras finas"), N}),
                            // New there, but the key exists here under another id.
                            fila(13, 88, N, "U", {V(88), V("Clavos"), V("Herrajes")}),
                            fila(14, 99, V("Tuercas"), "D", {N, N, N}),
                            // Deleted with no logged key: nothing to delete.
                            fila(15, 98, N, "D", {N, N, N}),
                            // A code this save does not know.
                            fila(16, 97, N, "Q", {V(97), V("Otra"), N}),
                        });
    eng_->totalIns = 0;
    EXPECT_EQ(guarda(3, "LINEAS_ARTICULOS", *dd), 1) << log_.todo();
    EXPECT_EQ(eng_->totalIns, 6);

    const auto lineas = filasMotor(
        "select l.nombre, coalesce(g.nombre, '-') from lineas_articulos l left join grupos_lineas "
        "g on g.grupo_linea_id = l.grupo_linea_id where l.linea_articulo_id >= 9502 or "
        "l.nombre starting 'Bisagras' order by l.nombre");
    EXPECT_EQ(junta(lineas, ","), "Bisagras finas|-,Clavos|Herrajes");
    const std::string idBisagras =
        uno("select linea_articulo_id from lineas_articulos where nombre = 'Bisagras finas'");
    EXPECT_NE(idBisagras, "77");
    EXPECT_EQ(uno("select linea_articulo_id from lineas_articulos where nombre = 'Clavos'"),
              "9502");
    // The received rows carry the local ids they were written under.
    dd->first();
    EXPECT_EQ(std::to_string(dd->field("ID").asInt64()), idBisagras);
    dd->setRecNo(3);
    EXPECT_EQ(dd->field("ID").asInt64(), 9502);
    EXPECT_TRUE(log_.tiene("Guardando 6 registros")) << log_.todo();
}

// A group and its lines deleted at the origin in one sitting arrive group
// first: the group's delete is refused while its lines are here, logged
// with its key, and done once the lines' deletes have been applied. A group
// re-created at the origin after its delete keeps its record.
TEST_F(Guardado, BajaRechazadaPorReferenciasSeReintentaTrasLasTablasSiguientes) {
    auto& e = empresa_->empresa();
    e.ejecuta("insert into grupos_lineas (grupo_linea_id, nombre) values (9511, 'Pinturas')");
    e.ejecuta("insert into grupos_lineas (grupo_linea_id, nombre) values (9513, 'Barnices')");
    e.ejecuta(
        "insert into lineas_articulos (linea_articulo_id, nombre, grupo_linea_id) values (9512, "
        "'Esmaltes', 9511)");
    e.ejecuta(
        "insert into lineas_articulos (linea_articulo_id, nombre, grupo_linea_id) values (9514, "
        "'Lacas', 9513)");
    engine::limpiaRegistros();
    engine::registraReplica();
    const engine::GuardadoGenerico& guardaTabla = *engine::guardadoGenerico();

    const std::vector<Col> grupos = {{"GRUPO_LINEA_ID", FieldType::Integer}, {"NOMBRE"}};
    auto dg =
        recibidos(mas(cabeza(), grupos), {fila(21, 7, V("Barnices"), "D", {N, N}),
                                          fila(22, 8, V("Barnices"), "U", {V(8), V("Barnices")}),
                                          fila(23, 5, V("Pinturas"), "D", {N, N})});
    // Refused by the database: logged with its key, the save goes on.
    EXPECT_EQ(guardaTabla(*eng_, 4, "GRUPOS_LINEAS", *dg, kSucursal), -1) << log_.todo();
    EXPECT_TRUE(log_.tiene("  <> No se elimina porque tiene referencias a otros datos"))
        << log_.todo();
    EXPECT_TRUE(log_.tiene("  [Pinturas]")) << log_.todo();
    EXPECT_EQ(uno("select count(*) from grupos_lineas where grupo_linea_id in (9511, 9513)"), "2");
    EXPECT_EQ(r().bajasAplazadas(), 1u);

    auto dl = recibidos(mas(cabeza(), kLineas), {fila(24, 6, V("Esmaltes"), "D", {N, N, N}),
                                                 fila(25, 9, V("Lacas"), "D", {N, N, N})});
    EXPECT_NE(guardaTabla(*eng_, 3, "LINEAS_ARTICULOS", *dl, kSucursal), -2) << log_.todo();
    EXPECT_EQ(uno("select count(*) from lineas_articulos where linea_articulo_id in (9512, 9514)"),
              "0");
    EXPECT_EQ(uno("select list(nombre) from grupos_lineas where grupo_linea_id in (9511, 9513)"),
              "Barnices");
    EXPECT_TRUE(
        log_.tiene("  Se eliminó el registro de GRUPOS_LINEAS que tenía referencias a otros datos"))
        << log_.todo();
    EXPECT_EQ(r().bajasAplazadas(), 0u);
    engine::limpiaRegistros();
}

TEST_F(Guardado, ReferenciasPorLlaveNaturalYPreciosExactos) {
    auto& e = empresa_->empresa();
    e.ejecuta("insert into articulos (articulo_id, nombre) values (9601, 'Martillo')");
    e.ejecuta(
        "insert into roles_claves_articulos (rol_clave_art_id, nombre) values (9602, 'Barras')");
    e.ejecuta("insert into precios_empresa (precio_empresa_id, nombre) values (9604, 'Lista 1')");
    e.ejecuta("insert into monedas (moneda_id, nombre) values (9605, 'Peso')");
    e.ejecuta(
        "insert into precios_articulos (precio_articulo_id, articulo_id, precio_empresa_id,"
        " precio, moneda_id) values (9603, 9601, 9604, 10, 9605)");

    auto claves = recibidos(mas(cabeza(), {{"CLAVE_ARTICULO_ID", FieldType::Integer},
                                           {"CLAVE_ARTICULO"},
                                           {"ARTICULO_ID_1"},
                                           {"ROL_CLAVE_ART_ID_1"}}),
                            {fila(21, 5, N, "U", {V(5), V("750300"), V("Martillo"), V("Barras")})});
    EXPECT_GT(guarda(33, "CLAVES_ARTICULOS", *claves), 0) << log_.todo();
    EXPECT_EQ(uno("select articulo_id || '|' || rol_clave_art_id from claves_articulos"
                  " where clave_articulo = '750300'"),
              "9601|9602");

    // A natural key of two references, found by the logged old key.
    auto precios = recibidos(
        mas(cabeza({"D_ID1_1", "D_ID2_1"}), {{"PRECIO_ARTICULO_ID", FieldType::Integer},
                                             {"ARTICULO_ID_1"},
                                             {"PRECIO_EMPRESA_ID_1"},
                                             {"PRECIO", FieldType::Decimal, 6},
                                             {"MONEDA_ID_1"}}),
        {fila(22, 6, N, "U",
              {V(6), V("Martillo"), V("Lista 1"), Value(Decimal::parse("12.345678")), V("Peso")},
              {V("Martillo"), V("Lista 1"), N, N})});
    EXPECT_EQ(guarda(263, "PRECIOS_ARTICULOS", *precios), 9603) << log_.todo();
    EXPECT_EQ(uno("select count(*) || '|' || max(precio) from precios_articulos"
                  " where articulo_id = 9601"),
              "1|12.345678");

    auto clientes = recibidos(
        mas(cabeza(),
            {{"CLIENTE_ID", FieldType::Integer}, {"NOMBRE"}, {"LIMITE_CREDITO", FieldType::Float}}),
        {fila(23, 7, N, "U", {V(7), V("Ferretería Sol"), Value(1.005)})});
    EXPECT_GT(guarda(58, "CLIENTES", *clientes), 0) << log_.todo();
    // A NUMERIC received as floating point is stored as its decimal text.
    EXPECT_EQ(uno("select limite_credito from clientes where nombre = 'Ferretería Sol'"), "1.01");
}

// Amounts arrive as currency columns, kept in the received table as exact
// decimals at the sender's scale and bound as such: NUMERIC(15,2) at its
// limits keeps every digit (a double holds 15 of them, and 18 for
// NUMERIC(18,6) prices would not survive it either).
TEST_F(Guardado, ImportesRecibidosExactosHastaElParametro) {
    struct Caso {
        const char* recibido;
        const char* guardado;
    };
    const Caso casos[] = {
        {"9999999999999.99", "9999999999999.99"},
        {"-9999999999999.99", "-9999999999999.99"},
        {"0.01", "0.01"},
        {"-0.01", "-0.01"},
        {"1234567890123", "1234567890123.00"},
        {"0.005", "0.01"},  // the column rounds
    };
    std::vector<std::vector<Value>> filas;
    int64_t n = 0;
    for (const Caso& c : casos) {
        ++n;
        const std::string nombre = "Importe " + std::to_string(n);
        filas.push_back(fila(600 + n, 600 + n, N, "U",
                             {V(600 + n), Value(nombre), Value(std::string(c.recibido))}));
    }
    auto clientes =
        recibidos(mas(cabeza(), {{"CLIENTE_ID", FieldType::Integer},
                                 {"NOMBRE"},
                                 {"LIMITE_CREDITO", FieldType::Decimal, memtable::kEscalaLibre}}),
                  filas);
    EXPECT_GT(guarda(58, "CLIENTES", *clientes), 0) << log_.todo();
    n = 0;
    for (const Caso& c : casos) {
        ++n;
        EXPECT_EQ(uno("select limite_credito from clientes where nombre = 'Importe " +
                      std::to_string(n) + "'"),
                  c.guardado)
            << c.recibido;
    }
}

TEST_F(Guardado, ReferenciaSinServidorFallaLaFila) {
    empresa_->empresa().ejecuta(
        "insert into articulos (articulo_id, nombre) values (9621, 'Berbiqui')");
    auto claves =
        recibidos(mas(cabeza(), {{"CLAVE_ARTICULO_ID", FieldType::Integer},
                                 {"CLAVE_ARTICULO"},
                                 {"ARTICULO_ID_1"},
                                 {"ROL_CLAVE_ART_ID_1"}}),
                  {fila(31, 5, N, "U", {V(5), V("750400"), V("Berbiqui"), V("Sin rol")})});
    EXPECT_EQ(guarda(33, "CLAVES_ARTICULOS", *claves), -2);
    EXPECT_TRUE(log_.tiene("  -> Solicitando: ROLES_CLAVES_ARTICULOS")) << log_.todo();
    // The null left by the missing reference is refused by the column.
    EXPECT_TRUE(log_.tiene("    Verifique que la versión de Microsip sea la misma en ambos lados."))
        << log_.todo();
    EXPECT_EQ(uno("select count(*) from claves_articulos where clave_articulo = '750400'"), "0");
}

TEST_F(Guardado, DuplicadoSeIgnoraYSigue) {
    auto& e = empresa_->empresa();
    e.ejecuta("insert into lineas_articulos (linea_articulo_id, nombre) values (9701, 'Pernos')");
    e.ejecuta("insert into lineas_articulos (linea_articulo_id, nombre) values (9702, 'Pijas')");
    auto dd = recibidos(mas(cabeza(), kLineas),
                        {
                            // Renamed at the origin to a name this branch already has.
                            fila(41, 5, V("Pernos"), "U", {V(5), V("Pijas"), N}),
                            fila(42, 6, N, "U", {V(6), V("Remaches"), N}),
                        });
    EXPECT_GT(guarda(3, "LINEAS_ARTICULOS", *dd), 0) << log_.todo();
    const std::string t = log_.todo();
    EXPECT_NE(t.find("<> Duplicado, se ignora [LINEAS_ARTICULOS] (3)\n  [Pernos]\n"),
              std::string::npos)
        << t;
    // The ignored row is not counted as written.
    EXPECT_NE(t.find("  LINEAS_ARTICULOS: Total registros: 2 (escritos: 1, omitidos: 1, con "
                     "error: 0) - "),
              std::string::npos)
        << t;
    EXPECT_EQ(uno("select count(*) from lineas_articulos where nombre in ('Pernos', 'Remaches')"),
              "2");
}

TEST_F(Guardado, RegistroBloqueadoFallaElGuardado) {
    auto& e = empresa_->empresa();
    e.ejecuta("insert into lineas_articulos (linea_articulo_id, nombre) values (9801, 'Taquetes')");
    fb::Transaction otro(e.db(), fb::TransactionOptions::update());
    otro.execute(
        "update lineas_articulos set grupo_linea_id = null where linea_articulo_id = 9801");

    auto dd = recibidos(mas(cabeza(), kLineas), {
                                                    fila(51, 5, N, "U", {V(5), V("Taquetes"), N}),
                                                    fila(52, 6, N, "U", {V(6), V("Arandelas"), N}),
                                                });
    EXPECT_EQ(guarda(3, "LINEAS_ARTICULOS", *dd), -2);
    otro.rollback();
    EXPECT_TRUE(log_.tiene("<> El registro está bloqueado por otro usuario.")) << log_.todo();
    // The save stopped at the locked row.
    EXPECT_EQ(uno("select count(*) from lineas_articulos where nombre = 'Arandelas'"), "0");
}

TEST_F(Guardado, ConjuntoVacioYLimite) {
    memtable::MemTable cerrada;
    EXPECT_EQ(guarda(3, "LINEAS_ARTICULOS", cerrada), -1);
    auto vacia = recibidos(mas(cabeza(), kLineas), {});
    EXPECT_EQ(guarda(3, "LINEAS_ARTICULOS", *vacia), -1);
    EXPECT_TRUE(vacia->isOpen());

    auto dd = recibidos(mas(cabeza(), kLineas), {
                                                    fila(61, 5, N, "U", {V(5), V("Lim A"), N}),
                                                    fila(62, 6, N, "U", {V(6), V("Lim B"), N}),
                                                    fila(63, 7, N, "U", {V(7), V("Lim C"), N}),
                                                });
    dd->setRecNo(2);
    EXPECT_GT(guarda(3, "LINEAS_ARTICULOS", *dd, 1, false), 0) << log_.todo();
    eng_->TCommit();
    EXPECT_EQ(dd->recNo(), 2u);
    EXPECT_EQ(junta(filasMotor("select nombre from lineas_articulos where nombre starting 'Lim '")),
              "Lim B");
}

TEST_F(Guardado, LineasDeUnDocumento) {
    // Detail mode: the lines refer to their header by the origin's id, which
    // the received headers map to the local one; lines are always inserted.
    auto& e = empresa_->empresa();
    e.ejecuta("insert into clientes (cliente_id, nombre) values (9951, 'Abarrotes Luna')");
    auto maestro = recibidos({{"CLIENTE_ID", FieldType::Integer}, {"ID", FieldType::Integer}},
                             {{V(500), V(9951)}});
    auto lineas = recibidos(
        {{"DIR_CLI_ID", FieldType::Integer},
         {"CLIENTE_ID", FieldType::Integer},
         {"NOMBRE_CONSIG"},
         {"CALLE"}},
        {{V(1), V(500), V("Bodega"), V("Norte 1")}, {V(2), V(500), V("Tienda"), V("Sur 2")}});
    const int id = r().guardaDatos(10581, "DIRS_CLIENTES", *lineas, "", kSucursal, false, 9951,
                                   maestro.get(), "CLIENTE_ID", 0);
    EXPECT_GT(id, 2) << log_.todo();
    eng_->TCommit();
    EXPECT_EQ(junta(filasMotor("select nombre_consig || ':' || calle from dirs_clientes"
                               " where cliente_id = 9951 order by nombre_consig")),
              "Bodega:Norte 1,Tienda:Sur 2");
    EXPECT_EQ(uno("select max(dir_cli_id) from dirs_clientes where cliente_id = 9951"),
              std::to_string(id));
}

TEST_F(Guardado, ExistenciasDeOtraSucursal) {
    // Two key columns, one a reference; stock of an article this branch
    // does not have is skipped without asking for it.
    auto& e = empresa_->empresa();
    e.ejecuta("insert into articulos (articulo_id, nombre) values (9961, 'Pala')");
    auto dd = recibidos(mas(cabeza(), {{"ARTICULO_ID_1"},
                                       {"SUCURSAL_ID", FieldType::Integer},
                                       {"EXISTENCIA", FieldType::Float},
                                       {"COSTO", FieldType::Float}}),
                        {fila(91, 0, N, "U", {V("Pala"), V(7), Value(12.5), Value(80.25)}),
                         fila(92, 0, N, "U", {V("No la hay"), V(7), Value(3.0), Value(1.0)})});
    // What the stock family tells the save about its rows.
    engine::ReglasGuardado reglas;
    reglas.sucursalRecibida = true;
    reglas.comoCatalogo = true;
    engine::registraReglasGuardado(1004, reglas);
    EXPECT_GE(guarda(1004, "EXP_EXISTENCIAS", *dd), 0) << log_.todo();
    EXPECT_FALSE(log_.tiene("  -> Solicitando: ARTICULOS")) << log_.todo();
    EXPECT_EQ(junta(filasMotor("select articulo_id || '|' || existencia || '|' || costo"
                               " from exp_existencias where sucursal_id = 7")),
              "9961|12.50000|80.25");
    engine::limpiaRegistros();
}

TEST_F(Guardado, DatosAdicionalesDelDuenioQueIndicaLaFila) {
    // The owner's table travels in NOM_TABLA: an article and a client of the
    // same name are told apart; a repeated row replaces the stored one; an
    // owner that does not exist here skips the row.
    auto& e = empresa_->empresa();
    e.ejecuta("insert into articulos (articulo_id, nombre) values (9971, 'Cincel')");
    e.ejecuta("insert into clientes (cliente_id, nombre) values (9972, 'Cincel')");
    const auto cols = mas(cabeza(), {{"DATOS_ADICIONALES_ID", FieldType::Integer},
                                     {"NOM_TABLA"},
                                     {"ELEM_ID_1"},
                                     {"TIPO_REG", FieldType::Integer},
                                     {"CLAVE"},
                                     {"DATOS", FieldType::Memo}});
    auto dd = recibidos(
        cols, {fila(101, 1, N, "U",
                    {V(1), V("CLIENTES"), V("Cincel"), V(int64_t{0}), V("Color"), V("Rojo")}),
               fila(102, 2, N, "U",
                    {V(2), V("CLIENTES"), V("Cincel"), V(int64_t{0}), V("Color"), V("Azul")}),
               fila(103, 3, N, "U",
                    {V(3), V("ARTICULOS"), V("Nadie"), V(int64_t{0}), V("Color"), V("Gris")}),
               fila(104, 4, N, "U",
                    {V(4), V("ARTICULOS"), V("Cincel"), V(int64_t{0}), V("Peso"), V("2 kg")})});
    EXPECT_GT(guarda(63, "DATOS_ADICIONALES", *dd), 0) << log_.todo();
    EXPECT_EQ(junta(filasMotor("select nom_tabla || '|' || elem_id || '|' || datos"
                               " from datos_adicionales where elem_id in (9971, 9972)"
                               " order by nom_tabla")),
              "ARTICULOS|9971|2 kg,CLIENTES|9972|Azul");
    EXPECT_FALSE(log_.tiene("  -> Solicitando: ARTICULOS"));

    // A table name that is no relation here never reaches a query.
    auto ajeno = recibidos(cols, {fila(105, 5, N, "U",
                                       {V(5), V("X; drop table articulos"), V("Cincel"),
                                        V(int64_t{0}), V("Color"), V("Verde")})});
    EXPECT_EQ(guarda(63, "DATOS_ADICIONALES", *ajeno), -2);
    EXPECT_NE(log_.todo().find("No hay rutina interna para: [X; DROP TABLE ARTICULOS]"),
              std::string::npos)
        << log_.todo();
}

// Refusals of the database, one table of causes: the exceptions of the
// ERP's triggers by name (with the server's omit switches), a validation
// error and a duplicate. Each case is one received row; what the save
// returns, what the log says and whether the row is there afterwards.
TEST_F(Guardado, RechazosDeLaBaseSegunSuCausa) {
    auto& e = empresa_->empresa();
    e.ejecuta(
        "create table prueba_rechazos (prueba_id integer not null primary key,"
        " nombre varchar(40) not null, caso varchar(40))");
    e.ejecuta("create unique index prueba_rechazos_nombre on prueba_rechazos (nombre)");
    e.ejecuta("create sequence prueba_rechazos_gen");
    e.ejecuta(
        "create trigger prueba_rechazos_bi for prueba_rechazos active before insert or update"
        " as begin"
        "  if (coalesce(new.prueba_id, -1) < 0) then"
        "    new.prueba_id = gen_id(prueba_rechazos_gen, 1);"
        "  if (new.caso = 'LLAVE') then exception ex_llave_duplicada;"
        "  if (new.caso = 'SALDO') then exception ex_saldo_cargo_excedido;"
        "  if (new.caso = 'ANTICIPO') then exception ex_anticipo_insuficiente;"
        "  if (new.caso = 'MODIFICA') then exception ex_modificacion_prohibida;"
        "  if (new.caso = 'ELIMINA') then exception ex_eliminacion_prohibida;"
        "  if (new.caso = 'DESCANCELA') then exception ex_descancelando;"
        "  if (new.caso = 'ALTA') then exception ex_alta_prohibida;"
        "  if (new.caso = 'NULO') then new.nombre = null;"
        "  if (new.caso = 'FK') then insert into lineas_articulos (linea_articulo_id, nombre,"
        "    grupo_linea_id) values (-1, 'Rechazo ' || new.nombre, -999);"
        " end");
    e.ejecuta(
        "alter table prueba_rechazos add constraint prueba_rechazos_regla check "
        "(caso is distinct from 'REGLA')");
    e.ejecuta("grant all on prueba_rechazos to usuario_microsip");
    e.ejecuta("grant usage on sequence prueba_rechazos_gen to public");

    struct Caso {
        int iTabla;
        const char* nombre;
        const char* caso;
        bool omiteCxC, omiteCxP;
        int resultado;    // what the save returns
        const char* log;  // a line the log must hold ("" none)
        bool escrita;     // the row is there afterwards
    };
    const char* const kSaldo = "      <> El importe del crédito excede al saldo del cargo.";
    const Caso casos[] = {
        // A catalog row the ERP refuses as a duplicate is skipped.
        {50, "Llave", "LLAVE", false, false, 0, "", false},
        {950, "Llave 2", "LLAVE", false, false, -2, "", false},
        {50, "Saldo", "SALDO", false, false, -2, kSaldo, false},
        {10153, "Saldo CxC", "SALDO", true, false, 0, "      <> Se ignora", false},
        {10153, "Saldo CxC 2", "SALDO", false, true, -2, kSaldo, false},
        {10113, "Saldo CxP", "SALDO", false, true, 0, "      <> Se ignora", false},
        {50, "Anticipo", "ANTICIPO", false, false, -2,
         "      <> El importe del crédito excede al saldo de anticipos.", false},
        {50, "Modifica", "MODIFICA", false, false, 1, "      <> Se ignora", false},
        {50, "Elimina", "ELIMINA", false, false, -2, "", false},
        {50, "Descancela", "DESCANCELA", false, false, 0, "", false},
        {50, "Alta", "ALTA", false, false, -2, "", false},
        {50, "Nulo", "NULO", false, false, -2,
         "    Verifique que la versión de Microsip sea la misma en ambos lados.", false},
        // A reference the database refuses, and any other refusal, fail the save.
        {50, "Referencia", "FK", false, false, -2, "Error al guardar el registro: (335544466)",
         false},
        {50, "Regla", "REGLA", false, false, -2, "Error al guardar el registro: (335544558)",
         false},
        {50, "Bien", nullptr, false, false, 1, "", true},
    };
    // The amounts of receivables and payables, as their families register
    // them: each lets an exceeded balance pass by its own server option.
    engine::ReglasGuardado cxc, cxp;
    cxc.omiteSaldoExcedido = "OmiteSaldoEx_CxC";
    cxp.omiteSaldoExcedido = "OmiteSaldoEx_CxP";
    engine::registraReglasGuardado(10153, cxc);
    engine::registraReglasGuardado(10113, cxp);
    int64_t orden = 800;
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.nombre) + " / " + std::to_string(c.iTabla));
        eng_->opciones().pon("OmiteSaldoEx_CxC", c.omiteCxC ? "S" : "N");
        eng_->opciones().pon("OmiteSaldoEx_CxP", c.omiteCxP ? "S" : "N");
        ++orden;
        auto dd = recibidos(
            mas(cabeza(), {{"PRUEBA_ID", FieldType::Integer}, {"NOMBRE"}, {"CASO"}}),
            {fila(orden, orden, N, "U", {V(orden), V(c.nombre), c.caso ? V(c.caso) : N})});
        const std::size_t antes = log_.todo().size();
        const int r = guarda(c.iTabla, "PRUEBA_RECHAZOS", *dd);
        const std::string nuevo = log_.todo().substr(antes);
        if (c.resultado == 1)
            EXPECT_GT(r, 0) << nuevo;
        else
            EXPECT_EQ(r, c.resultado) << nuevo;
        if (*c.log) {
            EXPECT_NE(nuevo.find(c.log), std::string::npos) << nuevo;
        }
        if (c.resultado == -2) {
            EXPECT_EQ(nuevo.find("<> Se ignora"), std::string::npos) << nuevo;
        }
        EXPECT_EQ(uno("select count(*) from prueba_rechazos where nombre = '" +
                      std::string(c.nombre) + "'"),
                  c.escrita ? "1" : "0");
    }
    eng_->opciones().quita("OmiteSaldoEx_CxC");
    eng_->opciones().quita("OmiteSaldoEx_CxP");
    engine::registraReglasGuardado(10153, {});
    engine::registraReglasGuardado(10113, {});
    // Each refusal names its cause.
    const std::string t = log_.todo();
    for (const char* texto : {"Ya existe un registro con la misma clave", "1 ", "2 ",
                              "No se permite dar de alta el registro"})
        EXPECT_NE(t.find(texto), std::string::npos) << texto << "\n" << t;
    EXPECT_EQ(t.find("No se permite descancelar"), std::string::npos) << t;
}

// A row the database refuses for a reason that fails the save confirms
// only the rows written before it: the mark of the last committed row goes
// to the server, never the refused row's, and the rows after it wait.
TEST_F(Guardado, UnRechazoQueTerminaElGuardadoConfirmaSoloLoEscrito) {
    auto& e = empresa_->empresa();
    e.ejecuta(
        "create table prueba_marcas (prueba_id integer not null primary key,"
        " nombre varchar(40) not null unique, caso varchar(10),"
        " constraint prueba_marcas_regla check (caso is distinct from 'REGLA'))");
    e.ejecuta("create sequence prueba_marcas_gen");
    e.ejecuta(
        "create trigger prueba_marcas_bi for prueba_marcas active before insert or update as"
        " begin"
        "  if (coalesce(new.prueba_id, -1) < 0) then new.prueba_id = gen_id(prueba_marcas_gen, 1);"
        "  if (new.caso = 'FK') then insert into lineas_articulos (linea_articulo_id, nombre,"
        "    grupo_linea_id) values (-1, 'Marca ' || new.nombre, -999);"
        " end");
    e.ejecuta("grant all on prueba_marcas to usuario_microsip");
    e.ejecuta("grant usage on sequence prueba_marcas_gen to public");

    struct Caso {
        const char* caso;
        const char* codigo;
    };
    int64_t orden = 900;
    for (const Caso c : {Caso{"FK", "335544466"}, Caso{"REGLA", "335544558"}}) {
        SCOPED_TRACE(c.caso);
        net::Listener listener;
        ASSERT_TRUE(listener.listen("127.0.0.1", 0));
        net::Socket cliente;
        ASSERT_TRUE(cliente.connect("127.0.0.1", listener.port()));
        const auto peer = listener.accept(5000);
        ASSERT_TRUE(peer);
        session::TTransport tsp(cliente), lado(*peer);
        lado.setTimeoutLectura(300);
        engine::TexpSQL motor(dm_, &cliente, &tsp);
        motor.setLogPane(&log_);

        const std::string pre = std::string("Marca ") + c.caso;
        const int64_t primero = ++orden, rechazado = ++orden, despues = ++orden;
        auto dd = recibidos(
            mas(cabeza(), {{"PRUEBA_ID", FieldType::Integer}, {"NOMBRE"}, {"CASO"}}),
            {fila(primero, primero, N, "U", {V(primero), V((pre + " 1").c_str()), N}),
             fila(rechazado, rechazado, N, "U", {V(rechazado), V((pre + " 2").c_str()), V(c.caso)}),
             fila(despues, despues, N, "U", {V(despues), V((pre + " 3").c_str()), N})});
        const std::size_t antes = log_.todo().size();
        EXPECT_EQ(engine::TReplica::de(motor).guardaDatos(50, "PRUEBA_MARCAS", *dd, "", kSucursal,
                                                          true, -1, nullptr, "-", 0),
                  -2);
        const std::string nuevo = log_.todo().substr(antes);
        EXPECT_NE(nuevo.find(std::string("Error al guardar el registro: (") + c.codigo + ")"),
                  std::string::npos)
            << nuevo;
        EXPECT_NE(nuevo.find("  PRUEBA_MARCAS: Total registros: 2 (escritos: 1, omitidos: 0, con "
                             "error: 1) - "),
                  std::string::npos)
            << nuevo;
        // The failed row and the one after it stay unconfirmed.
        EXPECT_EQ(engine::TReplica::de(motor).ultimaCuenta().pendientes, 2);
        EXPECT_EQ(junta(filasMotor("select nombre from prueba_marcas where nombre starting with '" +
                                   pre + "' order by nombre")),
                  pre + " 1");
        std::vector<std::string> comandos;
        while (true) {
            std::string cmd;
            try {
                cmd = lado.leeString();
            } catch (const std::exception&) {
                break;
            }
            if (cmd.empty()) break;
            comandos.push_back(cmd + " " + junta(session::lineasParametros(lado.leeParams())));
        }
        // A mark with no row count carries three lines.
        EXPECT_EQ(junta(comandos, ";"),
                  "MAX " + std::to_string(kSucursal) + ",50," + std::to_string(primero));
    }
}

// Deletes with a rule of their own. An advance (table 341) takes its uses
// with it; the tax and kit-component pairs (191, 200) delete the row under
// its old key before writing it, so a pair whose second member changed at
// the origin replaces the old pair instead of standing beside it.
TEST_F(Guardado, BorradosConReglaPropia) {
    auto& e = empresa_->empresa();
    e.ejecuta("insert into clientes (cliente_id, nombre) values (9701, 'Cliente Anticipo')");
    e.ejecuta(
        "insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto, fecha, "
        "cliente_id) values (9702, 1, 'A00009702', 'C', '2024-05-01', 9701)");
    e.ejecuta(
        "insert into anticipos_cc (anticipo_cc_id, cliente_id, fecha, folio, importe, saldo) "
        "values (9703, 9701, '2024-05-01', 'ANT000001', 100, 100)");
    e.ejecuta(
        "insert into usos_anticipos_cc (uso_anticipo_cc_id, anticipo_cc_id, docto_cc_id, tipo_uso, "
        "docto_cc_acr_id, importe) values (9704, 9703, 9702, 'A', 9702, 40)");
    ASSERT_EQ(uno("select saldo from anticipos_cc where anticipo_cc_id = 9703"), "60.00");
    auto anticipo =
        recibidos(mas(cabeza({"D_ID1_1"}), {{"ANTICIPO_CC_ID", FieldType::Integer},
                                            {"CLIENTE_ID_1"},
                                            {"FECHA"},
                                            {"FOLIO"},
                                            {"IMPORTE"}}),
                  // Deleted at the origin: the logged key (date, folio, client), no values.
                  {{V(951), V(9703), N, V("2024-05-01"), V("ANT000001"), V("Cliente Anticipo"), N,
                    N, N, V("D"), N, N, N, N, N, N}});
    EXPECT_NE(guarda(341, "ANTICIPOS_CC", *anticipo), -2) << log_.todo();
    EXPECT_EQ(uno("select count(*) from usos_anticipos_cc where anticipo_cc_id = 9703"), "0");
    EXPECT_EQ(uno("select count(*) from anticipos_cc where anticipo_cc_id = 9703"), "0")
        << log_.todo();

    struct Caso {
        int iTabla;
        const char* tabla;
        const char* primera;  // the pair's first column, then its second
        const char* segunda;
        const char* padres;  // insert of the three referenced records
        const char* par;     // insert of the pair as it was
        std::vector<Value> nuevo;
        const char* esperado;  // second members of the first record's pairs
    };
    const Caso casos[] = {
        {200,
         "JUEGOS_DET",
         "ARTICULO_ID",
         "COMPONENTE_ID",
         "insert into articulos (articulo_id, nombre) select 9711 + i, n from (select 0 i, "
         "'Juego Base' n from rdb$database union all select 1, 'Componente Uno' from rdb$database "
         "union all select 2, 'Componente Dos' from rdb$database)",
         "insert into juegos_det (articulo_id, componente_id, unidades) values (9711, 9712, 1)",
         {V("Juego Base"), V("Componente Dos"), V("2")},
         "9713"},
        {191,
         "IMPUESTOS_GRAVADOS",
         "TIPO_IMPTO_ID",
         "TIPO_IMPTO_GRAVADO_ID",
         "insert into tipos_impuestos (tipo_impto_id, nombre) select 9721 + i, n from (select 0 i, "
         "'Impuesto Base' n from rdb$database union all select 1, 'Impuesto Uno' from "
         "rdb$database union all select 2, 'Impuesto Dos' from rdb$database)",
         "insert into impuestos_gravados (tipo_impto_id, tipo_impto_gravado_id) values (9721, "
         "9722)",
         {V("Impuesto Base"), V("Impuesto Dos")},
         "9723"},
    };
    int64_t orden = 960;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.tabla);
        e.ejecuta(c.padres);
        e.ejecuta(c.par);
        std::vector<Col> cols = {{std::string(c.primera) + "_1"}, {std::string(c.segunda) + "_1"}};
        if (c.nuevo.size() > 2) cols.push_back({"UNIDADES"});
        // The logged key names the pair as it was.
        const std::vector<Value> viejo = {
            c.nuevo[0], V(c.iTabla == 200 ? "Componente Uno" : "Impuesto Uno"), N, N};
        auto dd = recibidos(mas(cabeza({"D_ID1_1", "D_ID2_1"}), cols),
                            {fila(++orden, 5, N, "U", c.nuevo, viejo)});
        EXPECT_NE(guarda(c.iTabla, c.tabla, *dd), -2) << log_.todo();
        const std::string primeraId = c.iTabla == 200 ? "9711" : "9721";
        EXPECT_EQ(junta(filasMotor(std::string("select ") + c.segunda + " from " + c.tabla +
                                   " where " + c.primera + " = " + primeraId)),
                  c.esperado)
            << log_.todo();
    }
}

// A mix-and-match offer line (table 339) whose article changed at the
// origin: its old key has no classifier (null), which for this table still
// looks the line up, so the line is updated instead of a second one added.
TEST_F(Guardado, LineaDeOfertaCambiadaSeEncuentraPorSuLlaveAnterior) {
    auto& e = empresa_->empresa();
    e.ejecuta("insert into ofertas_mm (oferta_mm_id, nombre) values (9801, 'Oferta Prueba')");
    e.ejecuta("insert into articulos (articulo_id, nombre) values (9802, 'Oferta Art A')");
    e.ejecuta("insert into articulos (articulo_id, nombre) values (9803, 'Oferta Art B')");
    e.ejecuta(
        "insert into ofertas_mm_det (oferta_mm_det_id, oferta_mm_id, articulo_id, es_requisito, "
        "tipo_dscto, unidades, dscto) values (9804, 9801, 9802, 'N', 'P', 1, 10)");
    const std::vector<Col> cols = {{"OFERTA_MM_DET_ID", FieldType::Integer},
                                   {"OFERTA_MM_ID_1"},
                                   {"ARTICULO_ID_1"},
                                   {"ES_REQUISITO"},
                                   {"TIPO_DSCTO"},
                                   {"CLASIFICADOR_ID_1"},
                                   {"VALOR_CLASIF_ID_1"},
                                   {"DSCTO"}};
    // Head: mark, id, ID2, D_NOMBRE1/2 (requirement, discount type), the
    // offer, the article, the classifier and its value as they were.
    auto dd = recibidos(
        mas(cabeza({"D_ID1_1", "D_ID2_1", "D_ID3_1", "D_ID4_1"}), cols),
        {{V(971), V(77), N, V("N"), V("P"), V("Oferta Prueba"), V("Oferta Art A"), N, N, V("U"), N,
          V(77), V("Oferta Prueba"), V("Oferta Art B"), V("N"), V("P"), N, N, V("15")}});
    EXPECT_GT(guarda(339, "OFERTAS_MM_DET", *dd), 0) << log_.todo();
    EXPECT_EQ(junta(filasMotor("select oferta_mm_det_id, articulo_id, dscto from ofertas_mm_det "
                               "where oferta_mm_id = 9801"),
                    ","),
              "9804|9803|15.000000")
        << log_.todo();
}

TEST_F(Guardado, ConexionRenovadaConservaElOrigen) {
    // The connection is renewed after the first row; the rows after it are
    // written on the new one.
    auto dd = recibidos(mas(cabeza(), kLineas), {fila(71, 5, N, "U", {V(5), V("Renovada"), N}),
                                                 fila(72, 6, N, "U", {V(6), V("Renovada 2"), N}),
                                                 fila(73, 7, N, "U", {V(7), V("Renovada 3"), N})});
    const std::string ctx =
        "select coalesce(rdb$get_context('USER_SESSION', 'exp_origen'), '~')"
        " from rdb$database";
    ASSERT_EQ(uno(ctx), "~");
    eng_->totalIns = 30000;
    EXPECT_GT(guarda(3, "LINEAS_ARTICULOS", *dd), 0) << log_.todo();
    EXPECT_EQ(eng_->totalIns, 2);
    EXPECT_EQ(uno(ctx), std::to_string(kSucursal));
    EXPECT_EQ(uno("select count(*) from lineas_articulos where nombre starting with 'Renovada'"),
              "3");
}

TEST_F(Guardado, MarcasYPedidosAlServidor) {
    auto& e = empresa_->empresa();
    // A session with a peer: the engine that has the transport gets its own
    // replication state.
    net::Listener listener;
    ASSERT_TRUE(listener.listen("127.0.0.1", 0));
    net::Socket cliente;
    ASSERT_TRUE(cliente.connect("127.0.0.1", listener.port()));
    const auto peer = listener.accept(5000);
    ASSERT_TRUE(peer);
    session::TTransport tsp(cliente), lado(*peer);
    lado.setTimeoutLectura(300);
    engine::TexpSQL motor(dm_, &cliente, &tsp);
    motor.setLogPane(&log_);
    const auto guardaEn = [&](int iTabla, memtable::MemTable& dd) {
        return engine::TReplica::de(motor).guardaDatos(iTabla, "LINEAS_ARTICULOS", dd, "",
                                                       kSucursal, true, -1, nullptr, "-", 0);
    };

    auto vacia = recibidos(mas(cabeza(), kLineas), {});
    EXPECT_EQ(guardaEn(3, *vacia), -1);
    auto dd = recibidos(mas(cabeza(), kLineas), {
                                                    fila(81, 5, N, "U", {V(5), V("Mx A"), N}),
                                                    fila(82, 6, N, "U", {V(6), V("Mx B"), N}),
                                                });
    EXPECT_GT(guardaEn(3, *dd), 0) << log_.todo();
    // Fetched records (table -1) and documents report no mark.
    auto otra = recibidos(mas(cabeza(), kLineas), {fila(83, 7, N, "U", {V(7), V("Mx C"), N})});
    EXPECT_GT(guardaEn(-1, *otra), 0);
    // A role this branch lacks is asked for and saved first (the answer is
    // queued before the request, as a server answers it).
    e.ejecuta("insert into articulos (articulo_id, nombre) values (9901, 'Serrucho')");
    session::RecordSet rol;
    for (const char* c : {"vorlat_orden", "D_NOMBRE1", "D_NOMBRE2", "D_ID1", "D_ID2", "D_ID3",
                          "D_ID4", "D_TIPO", "EXP_ORIGEN", "NOMBRE", "ROL_CLAVE_ART_ID", "ES_PPAL"})
        rol.columnas.push_back({session::tipo::kTexto, 50, c});
    rol.filas.push_back({N, N, N, N, N, N, N, V("U"), N, V("Rol nuevo"), V("44"), V("N")});
    lado.enviaRecordSet(rol);
    auto claves =
        recibidos(mas(cabeza(), {{"CLAVE_ARTICULO_ID", FieldType::Integer},
                                 {"CLAVE_ARTICULO"},
                                 {"ARTICULO_ID_1"},
                                 {"ROL_CLAVE_ART_ID_1"}}),
                  {fila(84, 5, N, "U", {V(5), V("750500"), V("Serrucho"), V("Rol nuevo")})});
    EXPECT_GT(engine::TReplica::de(motor).guardaDatos(33, "CLAVES_ARTICULOS", *claves, "",
                                                      kSucursal, true, -1, nullptr, "-", 0),
              0)
        << log_.todo();
    EXPECT_TRUE(log_.tiene("  -> Solicitando: ROLES_CLAVES_ARTICULOS")) << log_.todo();
    EXPECT_EQ(uno("select r.nombre from claves_articulos c join roles_claves_articulos r on "
                  "r.rol_clave_art_id = c.rol_clave_art_id where c.clave_articulo = '750500'"),
              "Rol nuevo");

    // What the peer got, each command with its parameters.
    std::vector<std::string> comandos;
    while (true) {
        std::string cmd;
        try {
            cmd = lado.leeString();
        } catch (const std::exception&) {
            break;
        }
        if (cmd.empty()) break;
        if (cmd == "MAX" || cmd == "ENVIA")
            cmd += " " + junta(session::lineasParametros(lado.leeParams()));
        comandos.push_back(cmd);
    }
    // The request carries the wanted key as its encoded lines.
    const std::string suc = std::to_string(kSucursal);
    EXPECT_EQ(junta(comandos, ";"), "MAX " + suc + ",3,82,2;ENVIA 0,ROLES_CLAVES_ARTICULOS," +
                                        session::codificaTexto("Rol nuevo") + ",;MAX " + suc +
                                        ",33,84,1");
}

// Catalog rows committed in groups (here one group for the whole set): a
// row that fails in the middle of a group is undone alone. The rows before
// it stay, and those after it too when the save goes on.
TEST_F(Guardado, EnUnGrupoSoloSeDeshaceLaFilaQueFalla) {
    settings::LimitesEnvio l;
    l.filasPorGrupo = 100;
    l.msPorGrupo = 5000;
    settings::publicaLimites(l);
    auto& e = empresa_->empresa();
    e.ejecuta(
        "insert into lineas_articulos (linea_articulo_id, nombre) values (9721, 'Grapas de grupo')");
    e.ejecuta(
        "insert into lineas_articulos (linea_articulo_id, nombre) values (9722, 'Clavos de grupo')");
    struct Caso {
        const char* que;
        bool bloquea;     // the failing row is locked by another user
        bool sigue;       // the save goes on after it
    };
    int64_t orden = 700;
    for (const Caso c : {Caso{"duplicado", false, true}, Caso{"bloqueado", true, false}}) {
        SCOPED_TRACE(c.que);
        const std::string pre = std::string("Grupo ") + c.que;
        std::optional<fb::Transaction> otro;
        if (c.bloquea) {
            otro.emplace(e.db(), fb::TransactionOptions::update());
            otro->execute(
                "update lineas_articulos set grupo_linea_id = null where linea_articulo_id = 9722");
        }
        // The middle row: renamed at the origin to a name this branch has
        // (a duplicate), or a change of the locked record.
        const std::vector<Value> falla =
            c.bloquea
                ? fila(orden + 2, 6, N, "U", {V(6), V("Clavos de grupo"), N})
                : fila(orden + 2, 6, V("Grapas de grupo"), "U", {V(6), V("Clavos de grupo"), N});
        auto dd = recibidos(mas(cabeza(), kLineas),
                            {fila(orden + 1, 5, N, "U", {V(5), V((pre + " 1").c_str()), N}), falla,
                             fila(orden + 3, 7, N, "U", {V(7), V((pre + " 3").c_str()), N})});
        orden += 3;
        const int r = guarda(3, "LINEAS_ARTICULOS", *dd);
        if (otro) otro->rollback();
        if (c.sigue)
            EXPECT_GT(r, 0) << log_.todo();
        else
            EXPECT_EQ(r, -2) << log_.todo();
        EXPECT_EQ(e.escalar("select list(nombre, ',') from (select nombre from lineas_articulos "
                            "where nombre starting with '" +
                            pre + "' order by nombre)"),
                  c.sigue ? pre + " 1," + pre + " 3" : pre + " 1");
        EXPECT_EQ(e.escalar("select count(*) from lineas_articulos where nombre in ('Grapas de "
                            "grupo', 'Clavos de grupo')"),
                  "2");
    }
    settings::publicaLimites({});
}

// A record asked for in the middle of a group (a reference this branch
// lacks) is saved after the group's rows are committed: the request's own
// commits never catch the group half done, and the server sees rows
// committed before the request.
TEST_F(Guardado, UnPedidoEnMedioDeUnGrupoLlegaTrasSuCommit) {
    settings::LimitesEnvio l;
    l.filasPorGrupo = 100;
    l.msPorGrupo = 5000;
    settings::publicaLimites(l);
    auto& e = empresa_->empresa();
    net::Listener listener;
    ASSERT_TRUE(listener.listen("127.0.0.1", 0));
    net::Socket cliente;
    ASSERT_TRUE(cliente.connect("127.0.0.1", listener.port()));
    const auto peer = listener.accept(5000);
    ASSERT_TRUE(peer);
    session::TTransport tsp(cliente), lado(*peer);
    lado.setTimeoutLectura(20000);
    engine::TexpSQL motor(dm_, &cliente, &tsp);
    motor.setLogPane(&log_);
    e.ejecuta("insert into articulos (articulo_id, nombre) values (9911, 'Escoplo')");
    e.ejecuta("insert into roles_claves_articulos (rol_clave_art_id, nombre, es_ppal) values "
              "(-1, 'Rol que existe', 'N')");
    const std::string cuenta =
        "select count(*) from claves_articulos where clave_articulo in ('750601', '750602')";

    // The server: at the request it looks, from its own connection, at what
    // the branch has committed, then answers; then it takes the mark.
    std::vector<std::string> vistos;
    std::thread servidor([&] {
        try {
            while (true) {
                const std::string cmd = lado.leeString();
                const auto prm = session::lineasParametros(lado.leeParams());
                vistos.push_back(cmd + " " + (prm.size() > 2 ? prm[2] : "") + " " +
                                 e.escalar(cuenta));
                if (cmd == "MAX") break;
                session::RecordSet rol;
                for (const char* c : {"vorlat_orden", "D_NOMBRE1", "D_NOMBRE2", "D_ID1", "D_ID2",
                                      "D_ID3", "D_ID4", "D_TIPO", "EXP_ORIGEN", "NOMBRE",
                                      "ROL_CLAVE_ART_ID", "ES_PPAL"})
                    rol.columnas.push_back({session::tipo::kTexto, 50, c});
                rol.filas.push_back({N, N, N, N, N, N, N, V("U"), N, V("Rol del grupo"), V("45"),
                                     V("N")});
                lado.enviaRecordSet(rol);
            }
        } catch (const std::exception& ex) {
            vistos.push_back(ex.what());
        }
    });
    auto claves = recibidos(
        mas(cabeza(), {{"CLAVE_ARTICULO_ID", FieldType::Integer},
                       {"CLAVE_ARTICULO"},
                       {"ARTICULO_ID_1"},
                       {"ROL_CLAVE_ART_ID_1"}}),
        {fila(753, 5, N, "U", {V(5), V("750601"), V("Escoplo"), V("Rol que existe")}),
         fila(754, 6, N, "U", {V(6), V("750602"), V("Escoplo"), V("Rol del grupo")})});
    EXPECT_GT(engine::TReplica::de(motor).guardaDatos(33, "CLAVES_ARTICULOS", *claves, "",
                                                      kSucursal, true, -1, nullptr, "-", 0),
              0)
        << log_.todo();
    servidor.join();
    // The first row was committed before the request went out, both before
    // the mark.
    EXPECT_EQ(junta(vistos, ";"), "ENVIA " + session::codificaTexto("Rol del grupo") +
                                      " 1;MAX 754 2")
        << log_.todo();
    settings::publicaLimites({});
}

// Rows that cannot be written: a table name that finds no columns here is
// neither written nor confirmed (the server keeps the rows and is told);
// a catalog row that needs a record the server no longer has (deleted at
// its origin) is skipped with its reason and confirmed, so the table does
// not fail at every session.
TEST_F(Guardado, FilasQueNoSePuedenEscribir) {
    net::Listener listener;
    ASSERT_TRUE(listener.listen("127.0.0.1", 0));
    net::Socket cliente;
    ASSERT_TRUE(cliente.connect("127.0.0.1", listener.port()));
    const auto peer = listener.accept(5000);
    ASSERT_TRUE(peer);
    session::TTransport tsp(cliente), lado(*peer);
    lado.setTimeoutLectura(300);
    engine::TexpSQL motor(dm_, &cliente, &tsp);
    motor.setLogPane(&log_);
    auto& r = engine::TReplica::de(motor);

    auto lineas = recibidos(mas(cabeza(), kLineas), {fila(91, 5, N, "U", {V(5), V("Minus"), N})});
    EXPECT_EQ(
        r.guardaDatos(3, "lineas_articulos", *lineas, "", kSucursal, true, -1, nullptr, "-", 0),
        -1);
    EXPECT_EQ(uno("select count(*) from lineas_articulos where nombre = 'Minus'"), "0");

    // The server answers the article request with nothing.
    lado.enviaRecordSet(session::RecordSet{});
    auto claves =
        recibidos(mas(cabeza(), {{"CLAVE_ARTICULO_ID", FieldType::Integer},
                                 {"CLAVE_ARTICULO"},
                                 {"ARTICULO_ID_1"},
                                 {"ROL_CLAVE_ART_ID_1"}}),
                  {fila(92, 5, N, "U", {V(5), V("750600"), V("Borrado"), V("Clave principal")})});
    EXPECT_EQ(
        r.guardaDatos(33, "CLAVES_ARTICULOS", *claves, "", kSucursal, true, -1, nullptr, "-", 0), 0)
        << log_.todo();
    EXPECT_TRUE(
        log_.tiene("  <> Se omite un registro de CLAVES_ARTICULOS: no existe ARTICULOS "
                   "[Borrado]"))
        << log_.todo();
    EXPECT_NE(log_.todo().find("  CLAVES_ARTICULOS: Total registros: 1 (escritos: 0, omitidos: 1, "
                               "con error: 0) - "),
              std::string::npos)
        << log_.todo();
    EXPECT_EQ(r.ultimaCuenta().pendientes, 0);
    EXPECT_EQ(uno("select count(*) from claves_articulos where clave_articulo = '750600'"), "0");
    EXPECT_TRUE(motor.fConectado);

    std::vector<std::string> comandos;
    while (true) {
        std::string cmd;
        try {
            cmd = lado.leeString();
        } catch (const std::exception&) {
            break;
        }
        if (cmd.empty()) break;
        auto prm = session::lineasParametros(lado.leeParams());
        if (cmd == "ERROR" || cmd == "ARTICULO")
            for (auto& p : prm) p = session::decodificaTexto(p);
        comandos.push_back(cmd + " " + junta(prm));
    }
    const std::string suc = std::to_string(kSucursal);
    EXPECT_EQ(junta(comandos, ";"),
              "ERROR <> No se guardaron 1 registros de lineas_articulos: ninguna columna "
              "recibida existe en la tabla;ARTICULO Borrado;MAX " +
                  suc + ",33,92,1");
}

}  // namespace
}  // namespace vorlat::test
