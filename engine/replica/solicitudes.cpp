// Catalog requests: articles and clients that a received row refers to and
// this branch lacks are fetched from another branch through the server,
// with their satellite tables; and this branch answers the same requests
// for its own records.
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "engine/replica/replica.h"
#include "platform/core/clock.h"
#include "session/agreed.h"
#include "session/consulta_fb.h"
#include "shell/helpers/tiempo.h"

namespace vorlat::engine {

namespace {

const std::string kCrLf = "\r\n";

session::TTransport& transporteDe(TexpSQL& eng) {
    session::TTransport* t = eng.transporte();
    if (!t) throw std::logic_error("La sesión no tiene conexión con el servidor");
    return *t;
}

// Whether EXP_PRECIOS_SUC pairs price lists for the branch; `q` is the
// query that will carry the prices, borrowed for the check.
bool preciosPareados(TexpSQL& eng, TQuery& q, int iSucursal) {
    if (!eng.ExisteTabla("EXP_PRECIOS_SUC")) return false;
    q.SQL("select count(*) from exp_precios_suc where sucursal_id = :suc");
    fb::Statement& st = q.q();
    st.set("suc", iSucursal);
    st.execute();
    const bool hay = !st.eof() && st.field(0).asInt64() > 0;
    st.close();
    return hay;
}

// Each paired list travels under the name of the list it is paired with.
std::string sqlPreciosPareados(int iSucursal) {
    return "SELECT null vorlat_orden, null D_NOMBRE1, null D_NOMBRE2, null D_ID1_1, null D_ID2_1, "
           "null D_ID3, null D_ID4, 'U' D_TIPO, null EXP_ORIGEN," +
           kCrLf +
           "  P.PRECIO_ARTICULO_ID, A.NOMBRE ARTICULO_ID_1, P1.NOMBRE PRECIO_EMPRESA_ID_1, "
           "P.PRECIO, M.NOMBRE MONEDA_ID_1, P.MARGEN, P.FECHA_HORA_ULT_MODIF" +
           kCrLf + "FROM PRECIOS_ARTICULOS P" + kCrLf +
           "  JOIN EXP_PRECIOS_SUC S ON S.PRECIO_EMPRESA_DST_ID=P.PRECIO_EMPRESA_ID and "
           "S.SUCURSAL_ID=" +
           std::to_string(iSucursal) + kCrLf +
           "  LEFT JOIN ARTICULOS A ON A.ARTICULO_ID=P.ARTICULO_ID" + kCrLf +
           "  LEFT JOIN PRECIOS_EMPRESA P1 ON P1.PRECIO_EMPRESA_ID=S.PRECIO_EMPRESA_ORG_ID" +
           kCrLf + "  LEFT JOIN MONEDAS M ON M.MONEDA_ID=P.MONEDA_ID" + kCrLf +
           "WHERE P.ARTICULO_ID=:iAart";
}

// The owner travels by its natural key, like every other reference: the
// article's id means nothing in the receiving database.
const char* const kSqlDatosAdicionales =
    "SELECT d.datos_adicionales_id, d.nom_tabla, a.nombre elem_id_1, d.tipo_reg, d.clave "
    "FROM datos_adicionales d JOIN articulos a ON a.articulo_id = d.elem_id "
    "WHERE d.nom_tabla = 'ARTICULOS' and d.elem_id = :id";

// getSQL by value reads the whole table for "@@": a record that happens to
// bear that name is still looked up by its key.
std::string valorLlave(const std::string& nombre) {
    return nombre == "@@" ? std::string() : nombre;
}

}  // namespace

// --- Answering side ---

void TReplica::EnviaRDetalle(int ID, const std::string& Folio, const std::string& Tablas,
                             TListaUQ* lst) {
    int paso = 1;
    try {
        if (!Folio.empty()) eng_.Log("  " + Folio);
        paso = 2;
        eng_.TStart();
        paso = 3;
        session::TTransport& t = transporteDe(eng_);
        const TListaUQ& lista = lst ? *lst : meta_.listaRDet;
        paso = 4;
        for (const auto& [tag, q] : lista.entradas()) {
            paso = 5;
            if (!Tablas.empty() && Tablas.find(tag) == std::string::npos) continue;
            paso = 6;
            std::unique_ptr<session::ConsultaFB> c;
            if (q && q->tieneSQL()) {
                fb::Statement& st = q->q();
                paso = 7;
                st.close();
                for (std::size_t i = 0; i < st.paramCount(); ++i) st.set(i, ID);
                paso = 8;
                c = std::make_unique<session::ConsultaFB>(st);
                t.OpenQuery(*c, true);
            }
            paso = 9;
            t.enviaStr("<go>");
            t.enviaStr(tag);
            paso = 10;
            t.enviaQuery(c.get());
            paso = 11;
            t.esperaTareas();
            if (c) c->cierra();
            paso = 12;
            if (!t.conectado()) throw std::runtime_error("se perdió la conexión");
        }
        paso = 13;
        t.enviaStr("<fin>");
        paso = 14;
    } catch (const std::exception& e) {
        eng_.Log(" envRErr (" + std::to_string(paso) + ")" + e.what());
        eng_.fConectado = false;
    }
}

void TReplica::enviaArticulo(int iSucursal, const std::string& Articulo) {
    const std::string nombre = session::decodificaTexto(Articulo);
    eng_.Log("  Artículo: [" + nombre + "]");
    session::TTransport& t = transporteDe(eng_);
    eng_.TStart();

    TQuery& q1 = *eng_.qCat[0];
    q1.SQL(consultas_.getSQL("ARTICULOS", valorLlave(nombre), 0, 0));
    q1.q().set(0, nombre);
    int articuloId = 0;
    session::EnvioConsulta e;
    e.alAbrir = [&] {
        if (!q1.q().eof()) articuloId = q1.q().field("ARTICULO_ID").asInt();
    };
    session::enviaConsulta(t, q1.q(), e);

    TListaUQ lista;
    if (articuloId > 0) {
        const std::string filtro = "WHERE %%.articulo_id=:iart";
        TQuery& q2 = *eng_.qCat[1];
        if (preciosPareados(eng_, q2, iSucursal)) {
            q2.SQL(sqlPreciosPareados(iSucursal));
        } else {
            // The factor joins name the aliases P and A: the price query
            // must give them to PRECIOS_ARTICULOS and ARTICULOS.
            meta_.vaciaAlias();
            consultas_.SQLPreciosArticulos(
                q2, consultas_.getSQLdirecto("PRECIOS_ARTICULOS", filtro), iSucursal);
        }
        lista.addUQ("PRECIOS_ARTICULOS", &q2);
        eng_.qCat[2]->SQL(consultas_.getSQLdirecto("CLAVES_ARTICULOS", filtro));
        lista.addUQ("CLAVES_ARTICULOS", eng_.qCat[2]);
        eng_.qCat[3]->SQL(consultas_.getSQLdirecto("IMPUESTOS_ARTICULOS", filtro));
        lista.addUQ("IMPUESTOS_ARTICULOS", eng_.qCat[3]);
        eng_.qCat[4]->SQL(consultas_.getSQLdirecto("NIVELES_ARTICULOS", filtro));
        lista.addUQ("NIVELES_ARTICULOS", eng_.qCat[4]);
        if (eng_.ExisteCampo("DATOS_ADICIONALES", "CLAVE")) {
            eng_.qCat[5]->SQL(kSqlDatosAdicionales);
            lista.addUQ("DATOS_ADICIONALES", eng_.qCat[5]);
        }
    }
    EnviaRDetalle(articuloId, {}, {}, &lista);
}

void TReplica::enviaCliente(int, const std::string& Cliente) {
    const std::string nombre = session::decodificaTexto(Cliente);
    eng_.Log("  Cliente: [" + nombre + "]");
    session::TTransport& t = transporteDe(eng_);
    eng_.TStart();

    TQuery& q1 = *eng_.qCat[0];
    q1.SQL(consultas_.getSQL("CLIENTES", valorLlave(nombre), 0, 0));
    q1.q().set(0, nombre);
    int clienteId = 0;
    session::EnvioConsulta e;
    e.alAbrir = [&] {
        if (!q1.q().eof()) clienteId = q1.q().field("CLIENTE_ID").asInt();
    };
    session::enviaConsulta(t, q1.q(), e);

    // The requester reads a list after the record set even when the client
    // is unknown: an empty one keeps both sides in step.
    TListaUQ lista;
    if (clienteId > 0) {
        const std::string filtro = "WHERE %%.cliente_id=:icte";
        eng_.qCat[1]->SQL(consultas_.getSQLdirecto("CLAVES_CLIENTES", filtro));
        lista.addUQ("CLAVES_CLIENTES", eng_.qCat[1]);
        eng_.qCat[3]->SQL(consultas_.getSQLdirecto("DIRS_CLIENTES", filtro));
        lista.addUQ("DIRS_CLIENTES", eng_.qCat[3]);
    }
    EnviaRDetalle(clienteId, {}, {}, &lista);
}

// --- Requesting side ---

namespace {

// The named record sets that follow a fetched record, taken over from the
// transport: a nested request while they are saved reads its own list into
// the transport and must not free these.
std::vector<std::unique_ptr<memtable::MemTable>> tablasDinamicas(session::TTransport& t) {
    t.RTablasRecibeDinamico();
    std::vector<std::unique_ptr<memtable::MemTable>> tablas;
    for (const auto& origen : t.RTablasDyn()) {
        auto copia = std::make_unique<memtable::MemTable>(origen->name());
        if (origen->isOpen())
            copia->copyFrom(*origen);
        else
            copia->copyStructure(*origen);
        tablas.push_back(std::move(copia));
    }
    t.RTablasDynClear();
    return tablas;
}

// Short statements on the replication state's pool of prepared ones, each
// given back as soon as it has run (also on an error), so that a nested
// request can borrow the same text again.
class Sentencias {
  public:
    using Toma = std::function<TQuery&(const std::string&)>;
    using Devuelve = std::function<void(TQuery&)>;
    Sentencias(Toma toma, Devuelve devuelve)
        : toma_(std::move(toma)), devuelve_(std::move(devuelve)) {}

    // Runs `uso` on the statement of `sql` and returns what it returns.
    template <class Uso>
    auto usa(const std::string& sql, Uso&& uso) {
        TQuery& q = toma_(sql);
        struct Regreso {
            const Devuelve& devuelve;
            TQuery& q;
            ~Regreso() {
                try {
                    devuelve(q);
                } catch (...) {
                    // Closing on a lost connection fails; the error that
                    // matters is already on its way.
                }
            }
        } regreso{devuelve_, q};
        return uso(q.q());
    }
    void ejecuta(const std::string& sql) {
        usa(sql, [](fb::Statement& st) { st.execute(); });
    }
    // The first column of the first row for one parameter; nullopt when no
    // row or null.
    std::optional<Value> valor(const std::string& sql, const Value& p) {
        return usa(sql, [&](fb::Statement& st) -> std::optional<Value> {
            st.set(0, p);
            st.execute();
            if (st.eof() || st.field(0).isNull()) return std::nullopt;
            return st.field(0).value();
        });
    }

  private:
    Toma toma_;
    Devuelve devuelve_;
};

int64_t entero(const std::optional<Value>& v) {
    if (!v) return 0;
    if (const auto* i = std::get_if<int64_t>(&*v)) return *i;
    if (const auto* d = std::get_if<Decimal>(&*v)) return d->rescaled(0).unscaled();
    return 0;
}

const char* const kSqlNombreSucursal =
    "SELECT nombre FROM exp_sync_sucursales WHERE sucursal_id = :id";
const char* const kSqlNumeroTabla = "SELECT id FROM exp_sync_tablas WHERE nombre = :nombre";
const char* const kSqlClaveArticulo =
    "SELECT articulo_id FROM claves_articulos WHERE clave_articulo = :cve_art";
const char* const kSqlBorraOrigenSolicitud = "delete from exp_sync_id where exp_origen=-4";

std::string sqlOrigen(const std::string& origen) {
    return "select rdb$set_context('USER_SESSION', 'exp_origen', " + origen + ") from rdb$database";
}

}  // namespace

int TReplica::SolicitaArticulos(int iSucursal) {
    session::TTransport& t = transporteDe(eng_);
    Sentencias s([this](const std::string& sql) -> TQuery& { return tomaConsulta(sql, "qSol"); },
                 [this](TQuery& q) { devuelveConsulta(q); });
    // The look-ups of the saves below overwrite dato.
    const std::string llave = meta_.textoDato();
    std::vector<std::string> prm = meta_.dato();
    t.enviaStr("ARTICULO", &prm);
    memtable::MemTable articulo("ARTICULOS");
    t.recibeDataSet(articulo, true, false);
    if (!articulo.isOpen() || articulo.isEmpty()) return -1;
    // The satellite tables come right behind the record. They are read
    // before anything is saved: a save may ask the server for a missing
    // reference, and the answer to that must be the next thing it reads.
    const auto satelites = tablasDinamicas(t);

    // What is written on behalf of the request is logged with origin -4,
    // and those log rows are dropped at the end: the data is the other
    // branch's, not a change of this one.
    auto termina = [&] {
        s.ejecuta(kSqlBorraOrigenSolicitud);
        eng_.TCommit();
        s.ejecuta(sqlOrigen(std::to_string(iSucursal)));
    };
    int id = -1;
    try {
        s.ejecuta(sqlOrigen("'-4'"));
        const int notas = articulo.fieldIndex("NOTAS_VENTAS");
        if (notas >= 0) {
            std::optional<std::string> origen;
            for (articulo.first(); !articulo.eof(); articulo.next()) {
                if (articulo.field(notas).asString().find("Sucursal origen") != std::string::npos)
                    continue;
                if (!origen) {
                    const auto v = s.valor(kSqlNombreSucursal, iSucursal);
                    const auto* texto = v ? std::get_if<std::string>(&*v) : nullptr;
                    origen = texto ? *texto : std::string();
                }
                articulo.edit();
                articulo.field(notas).setAsString(
                    "Sucursal origen: " + *origen + kCrLf +
                    helpers::FechaHoraCorta(systemClock().localNow()));
                articulo.post();
            }
            articulo.first();
        }
        id = guardaDatos(1, "ARTICULOS", articulo, "  ", iSucursal, false, -1, nullptr, "-", 0);
        if (id > 0) meta_.recuerdaFK("ARTICULOS", llave, id);
        eng_.TCommit();
        // Without the article its satellites cannot be written, and looking
        // it up for them would request it again, without end.
        if (id > 0) {
            for (const auto& tabla : satelites) {
                if (!tabla->isOpen() || tabla->isEmpty()) continue;
                const int numero =
                    static_cast<int>(entero(s.valor(kSqlNumeroTabla, tabla->name())));
                if (numero <= 0) continue;
                if (tabla->name() == "CLAVES_ARTICULOS" && !ClavesNuevas(*tabla)) continue;
                guardaDatos(numero, tabla->name(), *tabla, "  ", iSucursal, false, -1, nullptr, "-",
                            0);
                eng_.TCommit();
            }
        }
    } catch (...) {
        try {
            termina();
        } catch (...) {
            // The first error is the one to report.
        }
        throw;
    }
    termina();
    return id;
}

bool TReplica::ClavesNuevas(memtable::MemTable& claves) {
    Sentencias s([this](const std::string& sql) -> TQuery& { return tomaConsulta(sql, "qSol"); },
                 [this](TQuery& q) { devuelveConsulta(q); });
    const int columna = claves.fieldIndex("CLAVE_ARTICULO");
    if (columna < 0) throw std::runtime_error("Las claves recibidas no traen CLAVE_ARTICULO");
    for (claves.first(); !claves.eof(); claves.next()) {
        if (entero(s.valor(kSqlClaveArticulo, claves.field(columna).value())) > 0) return false;
    }
    return true;
}

int TReplica::SolicitaClientes(int iSucursal) {
    session::TTransport& t = transporteDe(eng_);
    Sentencias s([this](const std::string& sql) -> TQuery& { return tomaConsulta(sql, "qSol"); },
                 [this](TQuery& q) { devuelveConsulta(q); });
    const std::string llave = meta_.textoDato();
    std::vector<std::string> prm = meta_.dato();
    t.enviaStr("CLIENTE", &prm);
    memtable::MemTable cliente("CLIENTES");
    t.recibeDataSet(cliente, true, false);
    // A list follows even an empty answer.
    const auto satelites = tablasDinamicas(t);
    // No commit here: the caller's transaction carries the client.
    const int id = guardaDatos(1, "CLIENTES", cliente, "  ", iSucursal, false, -1, nullptr, "-", 0);
    if (id > 0) {
        meta_.recuerdaFK("CLIENTES", llave, id);
        for (const auto& tabla : satelites) {
            const int numero = static_cast<int>(entero(s.valor(kSqlNumeroTabla, tabla->name())));
            if (numero > 0)
                guardaDatos(numero, tabla->name(), *tabla, "  ", iSucursal, false, -1, nullptr, "-",
                            0);
        }
    }
    return id;
}

}  // namespace vorlat::engine
