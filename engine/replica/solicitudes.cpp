// Catalog requests: articles and clients that a received row refers to and
// this branch lacks are fetched from another branch through the server,
// with their satellite tables; and this branch answers the same requests
// for its own records.
#include <memory>
#include <stdexcept>

#include "engine/replica/replica.h"
#include "session/agreed.h"
#include "session/consulta_fb.h"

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
    session::ConsultaFB c1(q1.q());
    t.OpenQuery(c1, true);
    int articuloId = 0;
    if (!q1.q().eof()) articuloId = q1.q().field("ARTICULO_ID").asInt();
    t.enviaQuery(&c1);
    t.esperaTareas();
    c1.cierra();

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
    session::ConsultaFB c1(q1.q());
    t.OpenQuery(c1, true);
    int clienteId = 0;
    if (!q1.q().eof()) clienteId = q1.q().field("CLIENTE_ID").asInt();
    t.enviaQuery(&c1);
    t.esperaTareas();
    c1.cierra();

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

// --- Requesting side (pending) ---

int TReplica::SolicitaArticulos(int) {
    throw std::logic_error("SolicitaArticulos: not built yet");
}
int TReplica::SolicitaClientes(int) {
    throw std::logic_error("SolicitaClientes: not built yet");
}
bool TReplica::ClavesNuevas(memtable::MemTable&) {
    throw std::logic_error("ClavesNuevas: not built yet");
}

}  // namespace vorlat::engine
