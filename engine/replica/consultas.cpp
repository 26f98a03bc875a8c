/*
 * Builds the SELECT texts that send local rows to other systems, replacing local ids by the
 * natural keys of the tables they refer to. TMetadatos supplies columns, keys and aliases and
 * caches finished texts; what changes from call to call, such as the mark and the horizon, is
 * added after the cached part. The change query joins the log EXP_SYNC_ID with the table and stops
 * before number gaps that a running commit may still fill. The small lookups share the query q_,
 * so each one must close it before another begins.
 */
#include "engine/replica/consultas.h"

#include "engine/familias.h"
#include "engine/replica/huecos.h"
#include "shell/helpers/texto.h"
#include "shell/settings/nombre_registro.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace vorlat::engine {

namespace {

const std::string kCrLf = "\r\n";
const std::string kSepCondicion = "\r\n  and ";

// Removes the ending once and only if it is there, so an empty list passes unchanged: "a, b, "
// without ", " gives "a, b".
std::string quitaFinal(std::string s, const std::string& fin) {
    if (s.size() >= fin.size() && s.compare(s.size() - fin.size(), fin.size(), fin) == 0)
        s.resize(s.size() - fin.size());
    return s;
}

// The search goes on after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
std::string reemplaza(std::string s, const std::string& de, const std::string& a) {
    for (size_t p = s.find(de); p != std::string::npos; p = s.find(de, p + a.size()))
        s.replace(p, de.size(), a);
    return s;
}

// Only ASCII letters change; the bytes of accented UTF-8 characters stay as they are.
std::string mayusculas(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string juntaJoins(const std::vector<std::string>& joins) {
    std::string s;
    for (const auto& j : joins) s += j;
    return s;
}

// Gives catalog rows leading columns like those of a change query. The log data is null and the
// type is always 'U', since these rows come straight from the table and not from the log. The text
// ends in a comma so that the column list can follow.
const char* const kEncabezadoCatalogo =
    "SELECT null vorlat_orden, null D_NOMBRE1, null D_NOMBRE2, null D_ID1, null D_ID2, null "
    "D_ID3, null D_ID4, 'U' D_TIPO, null EXP_ORIGEN, ";

// Needs the aliases P, A, P1 and M in the query that uses it. The deletion half of the paired
// price query lists a null for each of these columns, in the same order, so both lists must change
// together.
const char* const kColumnasPrecio =
    "P.PRECIO_ARTICULO_ID, A.NOMBRE ARTICULO_ID_1, P1.NOMBRE PRECIO_EMPRESA_ID_1, P.PRECIO, "
    "M.NOMBRE MONEDA_ID_1, P.MARGEN, P.FECHA_HORA_ULT_MODIF";

}  // namespace

TConsultas::TConsultas(TMetadatos& meta) : meta_(meta), eng_(meta.motor()) {}

// True when the branch has at least one row in EXP_PRECIOS_SUC. The table is checked first because
// a database may not have it, and preparing the count would then fail.
bool TConsultas::preciosPareados(int iSucursal) {
    if (!eng_.ExisteTabla("EXP_PRECIOS_SUC")) return false;
    if (!q_) q_ = &eng_.creaQuery(true, "qConsultas");
    q_->SQL("select count(*) from exp_precios_suc where sucursal_id = :suc");
    q_->q().set("suc", iSucursal);
    q_->q().execute();
    const bool hay = !q_->q().eof() && q_->q().field(0).asInt64() > 0;
    q_->q().close();
    return hay;
}

namespace {

// A warehouse column the owning family leaves out of the filter.
bool sinFiltro(const std::string& tabla, const std::string& campo) {
    // Rules are registered under upper-case table names, hence the conversion. A table without
    // rules keeps all its warehouse columns in the filter.
    const ReglasConsulta* r = reglasConsulta(mayusculas(tabla));
    return r && std::find(r->almacenesSinFiltro.begin(), r->almacenesSinFiltro.end(), campo) !=
                    r->almacenesSinFiltro.end();
}

}  // namespace

// Returns conditions joined by "or", so a row passes when one of its warehouses matches; the
// caller must put them in parentheses. Almacenes() is appended right after the column name and so
// has to carry the comparison itself: if it were " in (3,5)", a column X under alias A would give
// "A.X in (3,5) ". An empty result means no filter.
std::string TConsultas::filtroAlmacenes(int iTabla, const std::string& tabla,
                                        const std::string& alias) {
    if (iTabla == 900 || iTabla == 901 || eng_.Almacenes().empty()) return {};
    std::string w;
    for (const auto& fk : meta_.llavesForaneas(tabla)) {
        if (fk.tabla != "ALMACENES") continue;
        if (sinFiltro(tabla, fk.campo)) continue;
        if (!w.empty()) w += "or ";
        w += alias + "." + fk.campo + eng_.Almacenes() + " ";
    }
    return w;
}

// Builds the column list and adds to joins what the list needs. A plain column goes out as it is,
// while a reference is joined and replaced by the natural key of its table. The joins are LEFT so
// that a row with an empty reference is not lost.
std::string TConsultas::listaSelect(const std::string& tabla, const std::string& alias,
                                    std::vector<std::string>& joins, const std::string& omitirTabla,
                                    const std::string& OmitirCampo) {
    std::vector<std::string> campos;
    meta_.get_FF(tabla, campos);
    std::string lista;
    for (const auto& c : campos) {
        const LlaveForanea* fk = meta_.llaveDe(tabla, c);
        // An omitted reference keeps its raw local id. With OmitirCampo empty, every reference to
        // omitirTabla is omitted; otherwise just that column is.
        const bool omitida = fk && !omitirTabla.empty() && fk->tabla == omitirTabla &&
                             (OmitirCampo.empty() || OmitirCampo == c);
        if (!fk || fk->tabla.empty() || omitida) {
            lista += alias + "." + c + ", ";
            continue;
        }
        const std::string a2 = meta_.getAlias(fk->tabla, false);
        joins.push_back("  LEFT JOIN " + fk->tabla + " " + a2 + " ON " + a2 + "." + fk->destino +
                        "=" + alias + "." + c + kCrLf);
        int n = 1;
        meta_.ExpandeLlave(fk->tabla, c, lista, FormaLlave::Select, ", ", " LEFT", joins, a2, n);
    }
    return quitaFinal(lista, ", ");
}

// --- change query ---

std::string TConsultas::getSQL(int iSucursal, int iTabla, const std::string& tabla, int Limite,
                               const std::string& condicion) {
    // The rows asked for lie above the mark and, when there is a horizon, not above it. With mark
    // 100 and horizon 102 only 101 and 102 can go out, and the later ones wait for another
    // session.
    const int64_t marca = eng_.getMaxTabla(iSucursal, iTabla);
    // Only the numbers up to the table's newest change can hold it back.
    std::optional<int64_t> horizonte;
    if (const auto ultimo = ultimoCambio(iTabla, marca)) horizonte = horizonteSeguro(marca, ultimo);
    const std::string tope =
        horizonte ? "  and XX.vorlat_orden<=" + std::to_string(*horizonte) : std::string();

    if (iTabla == 63) {
        // Additional data of articles, clients and suppliers, each owner
        // named by its NOMBRE.
        struct Duenio {
            const char* tabla;
            const char* alias;
            const char* id;
            const char* nomTabla;
        };
        const Duenio duenios[] = {{"articulos", "a", "articulo_id", "ARTICULOS"},
                                  {"clientes", "c", "cliente_id", "CLIENTES"},
                                  {"proveedores", "p", "proveedor_id", "PROVEEDORES"}};
        std::string sql;
        // One SELECT per owner table, because elem_id points to a different table depending on
        // nom_tabla. The parts are joined by union and must keep the same columns in the same
        // order.
        for (const auto& d : duenios) {
            if (!sql.empty()) sql += kCrLf + "union" + kCrLf;
            sql +=
                "select xx.vorlat_orden, xx.d_nombre1, xx.d_nombre2, d_id2, d_id3, d_id4, "
                "xx.d_tipo,xx.exp_origen, " +
                kCrLf + "d.datos_adicionales_id, d.nom_tabla, " + d.alias +
                ".nombre elem_id_1, d.tipo_reg, d.clave, d.datos" + kCrLf + "from exp_sync_id xx" +
                kCrLf + "  left join datos_adicionales d on d.datos_adicionales_id=xx.id" + kCrLf +
                "  left join " + d.tabla + " " + d.alias + " on " + d.alias + "." + d.id +
                "=d.elem_id" + kCrLf +
                "where xx.tabla_id=63 and (d.datos_adicionales_id is not null or "
                "xx.d_tipo='D') and d.nom_tabla='" +
                d.nomTabla + "' and xx.vorlat_orden>" + std::to_string(marca);
            if (horizonte) sql += kCrLf + tope;
        }
        return sql;
    }

    // With paired price lists, a local list (PRECIO_EMPRESA_DST_ID) goes out under the name of the
    // list it is paired with (precio_empresa_org_id), and lists without a pair for this branch are
    // left out. The text holds the branch's number, so it is built anew each time and never
    // cached.
    if (iTabla == 263 && preciosPareados(iSucursal)) {
        meta_.vaciaAlias();
        const std::string suc = std::to_string(iSucursal);
        std::string condMarca;
        if (marca > 0) condMarca += kCrLf + "  and XX.vorlat_orden>" + std::to_string(marca);
        if (horizonte) condMarca += kCrLf + tope;
        // The first half brings prices that still exist. The second brings deletions, whose price
        // row is gone: the article and the list are found through D_ID1 and D_ID2 of the log, and
        // the price columns are null. The mark and horizon conditions go into both halves, since a
        // condition after the UNION would reach only the second.
        return "SELECT XX.vorlat_orden, XX.D_NOMBRE1, XX.D_NOMBRE2, null D_ID1_1, null D_ID2_1, "
               "D_ID3, D_ID4, XX.D_TIPO,XX.EXP_ORIGEN," +
               kCrLf + "  " + kColumnasPrecio + kCrLf + "FROM EXP_SYNC_ID XX" + kCrLf +
               "  JOIN PRECIOS_ARTICULOS P ON P.PRECIO_ARTICULO_ID=XX.ID" + kCrLf +
               "  JOIN EXP_PRECIOS_SUC S ON S.PRECIO_EMPRESA_DST_ID=P.PRECIO_EMPRESA_ID and "
               "S.SUCURSAL_ID=" +
               suc + kCrLf + "  LEFT JOIN ARTICULOS A ON A.ARTICULO_ID=P.ARTICULO_ID" + kCrLf +
               "  LEFT JOIN PRECIOS_EMPRESA P1 ON P1.PRECIO_EMPRESA_ID=S.precio_empresa_org_id" +
               kCrLf + "  LEFT JOIN MONEDAS M ON M.MONEDA_ID=P.MONEDA_ID" + kCrLf +
               "WHERE XX.TABLA_ID=263" + kCrLf + "  and P.PRECIO_ARTICULO_ID IS NOT NULL" +
               condMarca + kCrLf + "UNION" + kCrLf +
               "SELECT XX.vorlat_orden, XX.D_NOMBRE1, XX.D_NOMBRE2, A1.NOMBRE D_ID1_1, P2.NOMBRE "
               "D_ID2_1, D_ID3, D_ID4, XX.D_TIPO,XX.EXP_ORIGEN," +
               kCrLf +
               "  null PRECIO_ARTICULO_ID, null ARTICULO_ID_1, null PRECIO_EMPRESA_ID_1, null "
               "PRECIO, null MONEDA_ID_1, null MARGEN, null FECHA_HORA_ULT_MODIF" +
               kCrLf + "FROM EXP_SYNC_ID XX" + kCrLf +
               "  LEFT JOIN ARTICULOS A1 ON A1.ARTICULO_ID=XX.D_ID1" + kCrLf +
               "  JOIN EXP_PRECIOS_SUC S ON S.PRECIO_EMPRESA_DST_ID=XX.D_ID2 and S.SUCURSAL_ID=" +
               suc + kCrLf +
               "  LEFT JOIN PRECIOS_EMPRESA P2 ON P2.PRECIO_EMPRESA_ID=S.precio_empresa_org_id" +
               kCrLf + "WHERE XX.TABLA_ID=263" + kCrLf + "  and (XX.D_TIPO='D')" + condMarca +
               kCrLf + "ORDER BY 1";
    }

    // The text up to the mark depends only on the table and the limit.
    const std::string clave = "CHG-" + std::to_string(iTabla) + "-" + tabla + "-" +
                              std::to_string(Limite) + "-" + eng_.Almacenes() + "-" + condicion;
    std::string sql;
    if (const auto* cache = meta_.textoCache(clave)) {
        sql = cache->first;
    } else {
        const std::string a = meta_.getAlias(tabla, true);
        const std::string w = filtroAlmacenes(iTabla, tabla, a);

        std::vector<std::string> campos;
        if (iTabla == 900)
            campos = {"SUCURSAL_ID", "NOMBRE", "ESTATUS", "FECHA_ALTA"};
        else
            meta_.get_FF(tabla, campos);
        // A branch column of an ERP table names the branch by its name.
        const bool sucursalComoFK =
            iTabla != 900 && tabla.compare(0, 3, "EXP") != 0 &&
            std::find(campos.begin(), campos.end(), "SUCURSAL_ID") != campos.end();

        std::vector<std::string> uq, pk;
        meta_.get_UQ(tabla, uq);
        meta_.get_PK(tabla, pk);
        // A table with a compound primary key and no natural key is identified by the primary key
        // itself, so its parts take the role of the D_ID columns below.
        if (pk.size() > 1 && uq.empty()) uq = pk;
        if (pk.empty()) throw std::runtime_error("La tabla " + tabla + " no tiene llave primaria");

        std::vector<std::string> joins;
        std::string lista;
        for (const auto& c : campos) {
            const LlaveForanea* fk = meta_.llaveDe(tabla, c);
            // Declared outside the condition because fk may point to it until the end of this
            // pass.
            LlaveForanea sucursal{"SUCURSAL_ID", "SUCURSALES", "SUCURSAL_ID"};
            if (!fk && sucursalComoFK && c == "SUCURSAL_ID") fk = &sucursal;
            if (!fk || fk->tabla.empty()) {
                lista += a + "." + c + ", ";
                continue;
            }
            const std::string a2 = meta_.getAlias(fk->tabla, false);
            joins.push_back("  LEFT JOIN " + fk->tabla + " " + a2 + " ON " + a2 + "." +
                            fk->destino + "=" + a + "." + c + kCrLf);
            int n = 1;
            meta_.ExpandeLlave(fk->tabla, c, lista, FormaLlave::Select, ", ", " LEFT", joins, a2,
                               n);
        }
        lista = quitaFinal(lista, ", ");

        std::string cuerpo = lista + kCrLf + "FROM EXP_SYNC_ID XX" + kCrLf + "  LEFT JOIN " +
                             tabla + " " + a + " ON " + a + "." + pk[0] + "=XX.ID";
        // The log identifies the changed row by ID and, for a compound key, ID2.
        if (pk.size() >= 2) cuerpo += " and " + a + "." + pk[1] + "=XX.ID2";
        // The warehouse filter belongs in the ON of the join: a row of another warehouse then
        // comes out with a null key and is dropped by the IS NOT NULL test in the WHERE, while
        // deletions, which have no row to join, can still pass.
        if (!w.empty()) cuerpo += " AND (" + w + ")";

        std::string cabeza =
            Limite >= 1 ? "SELECT FIRST " + std::to_string(Limite) + " " : std::string("SELECT ");
        cabeza += "XX.vorlat_orden, XX.ID, XX.ID2, XX.D_NOMBRE1, XX.D_NOMBRE2, ";
        int c = 1;
        // A deleted row can no longer tell its natural key, so the ids saved in the log are joined
        // to the tables they refer to. These joins start from XX and need aliases of their own,
        // apart from the ones that start from the live row.
        for (const auto& u : uq) {
            if (!terminaEnId(u)) continue;
            const LlaveForanea* fk = meta_.llaveDe(tabla, u);
            if (fk && !fk->tabla.empty()) {
                const std::string a3 = meta_.getAlias(fk->tabla, false);
                const std::string prefijo = "D_ID" + std::to_string(c);
                joins.push_back("  LEFT JOIN " + fk->tabla + " " + a3 + " ON " + a3 + "." +
                                fk->destino + "=XX." + prefijo + kCrLf);
                int n = 1;
                meta_.ExpandeLlave(fk->tabla, prefijo, cabeza, FormaLlave::Select, ", ", " LEFT",
                                   joins, a3, n);
            }
            // Counts key columns ending in ID even when they have no foreign key, so that D_ID1,
            // D_ID2 and so on stay tied to the position of the column in the key.
            ++c;
        }
        for (int i = c + 1; i <= 4; ++i) cabeza += "D_ID" + std::to_string(i) + ", ";

        sql = cabeza + "XX.D_TIPO,XX.EXP_ORIGEN," + kCrLf + "  " + cuerpo + kCrLf +
              juntaJoins(joins) + "WHERE XX.TABLA_ID=" + std::to_string(iTabla) + kCrLf;
        // A condition can only be tested on a row that exists, so deletions pass beside it. With
        // just a warehouse filter, a deletion passes when its ID2 meets the filter; without
        // either, every deletion passes.
        if (!condicion.empty())
            sql += "  AND ((" + a + "." + pk[0] + " IS NOT NULL and " +
                   reemplaza(condicion, "%%", a) + ") or XX.D_TIPO='D')";
        else if (!w.empty())
            sql += "  AND (" + a + "." + pk[0] + " IS NOT NULL or (XX.D_TIPO='D' and XX.ID2" +
                   eng_.Almacenes() + "))";
        else
            sql += "  AND (" + a + "." + pk[0] + " IS NOT NULL or XX.D_TIPO='D')";
        meta_.guardaTexto(clave, sql, a);
    }
    if (marca > 0) sql += kCrLf + "  and XX.vorlat_orden>" + std::to_string(marca);
    if (horizonte) sql += kCrLf + tope;
    // Order matters together with FIRST: of 1200 pending changes and a limit of 500, the 500
    // lowest numbers go out. Without it a higher number could go first, and a mark moved up to it
    // would skip lower ones.
    sql += kCrLf + "ORDER BY 1";
    return sql;
}

// --- gap-safe reading ---

std::optional<int64_t> TConsultas::ultimoCambio(int iTabla, int64_t marca) {
    if (!q_) q_ = &eng_.creaQuery(true, "qConsultas");
    TQuery& q = *q_;
    q.SQL(
        "select max(vorlat_orden) from exp_sync_id where tabla_id = :tabla and vorlat_orden > "
        ":marca");
    q.q().set("tabla", iTabla);
    q.q().set("marca", marca);
    q.q().execute();
    std::optional<int64_t> ultimo;
    if (!q.q().eof() && !q.q().field(0).isNull()) ultimo = q.q().field(0).asInt64();
    q.q().close();
    return ultimo;
}

std::optional<int64_t> TConsultas::horizonteTabla(int iTabla, int64_t marca) {
    const auto ultimo = ultimoCambio(iTabla, marca);
    // Without this return, horizonteSeguro would get no upper bound and walk the whole log above
    // the mark. An empty result therefore means either no changes or nothing that holds them back.
    if (!ultimo) return std::nullopt;
    return horizonteSeguro(marca, ultimo);
}

bool TConsultas::huecoViejo(int64_t inicio) {
    // With no wait configured, every gap counts as permanent and never holds rows back.
    if (esperaHueco_.count() <= 0) return true;
    // The key joins the database and the first missing number, so equal numbers of two databases
    // do not mix. When a gap is partly filled its start moves, and the rest waits under a new key:
    // if 103 of the gap 103-104 appears, the remaining gap is followed as 104.
    const std::string clave = eng_.dm().fbDatabase.params().database + "#" + std::to_string(inicio);
    const auto desde = RegistroHuecos::de(archivoHuecos_).primeraVez(clave);
    return RegistroHuecos::Reloj::now() - desde >= esperaHueco_;
}

// Walks the visible log numbers upwards from the mark and returns the last one before a gap that
// is still too young, or nothing when no gap holds the reading back. The numbers are read without
// looking at the table, because a missing number does not tell which table it will belong to.
std::optional<int64_t> TConsultas::horizonteSeguro(int64_t marca, std::optional<int64_t> hasta) {
    if (!q_) q_ = &eng_.creaQuery(true, "qConsultas");
    TQuery& q = *q_;
    // Numbers up to the highest one the log purge deleted never come back.
    q.SQL("select valor from exp_registro where padre_id = 0 and nombre = :nombre");
    q.q().set("nombre", settings::nombreRegistro(settings::clave::kColaDepuradaHasta.nombre));
    q.q().execute();
    // Stays 0, which covers nothing, when the value was never written or is negative.
    int64_t depurado = 0;
    if (!q.q().eof() && !q.q().field(0).isNull())
        depurado = std::max<int64_t>(0, helpers::ValEntero(q.q().field(0).asString()));
    q.q().close();
    // The bound keeps gaps above the table's newest change from delaying it.
    if (hasta) {
        q.SQL(
            "select vorlat_orden from exp_sync_id where vorlat_orden > :marca and vorlat_orden "
            "<= :hasta order by 1");
        q.q().set("hasta", *hasta);
    } else {
        q.SQL("select vorlat_orden from exp_sync_id where vorlat_orden > :marca order by 1");
    }
    q.q().set("marca", marca);
    int64_t anterior = marca;
    std::optional<int64_t> horizonte;
    while (q.q().fetch()) {
        const int64_t v = q.q().field(0).asInt64();
        if (v <= anterior) continue;
        // Numbers anterior+1 .. v-1 are not visible: a commit still running
        // may publish them, unless the gap is old enough to be permanent.
        const int64_t cubierto = std::max(anterior, depurado);
        if (v > cubierto + 1 && !huecoViejo(cubierto + 1)) {
            // This can be the mark itself: with mark 100, first visible number 102 and a young gap
            // at 101, the change query asks for numbers above 100 and up to 100, and gets no rows.
            horizonte = anterior;
            break;
        }
        anterior = v;
    }
    // Closed after the break too, since the next lookup reuses the same query.
    q.q().close();
    return horizonte;
}

// --- single-record and catalog queries ---

std::string TConsultas::getSQL(const std::string& tabla, const std::string& valor, int ID,
                               int iSucursal) {
    // The value "@@" asks for the whole table, and an ID of 1 or more wins over either choice. The
    // value itself never enters the text: it only selects the form, and the caller binds it as
    // parameters.
    const bool conFiltro = valor != "@@";
    const std::string forma = ID >= 1 ? "id" : (conFiltro ? "llave" : "todo");

    // Returns before the cache because the text holds the branch's number.
    if (tabla == "PRECIOS_ARTICULOS" && preciosPareados(iSucursal)) {
        std::string sql = std::string(kEncabezadoCatalogo) + kColumnasPrecio + kCrLf +
                          "from precios_articulos p" + kCrLf +
                          "  join exp_precios_suc s on s.precio_empresa_dst_id=p.precio_empresa_id "
                          "and s.sucursal_id=" +
                          std::to_string(iSucursal) + kCrLf +
                          "  left join articulos a on a.articulo_id=p.articulo_id" + kCrLf +
                          "  left join precios_empresa p1 on "
                          "p1.precio_empresa_id=s.precio_empresa_org_id" +
                          kCrLf + "  left join monedas m on m.moneda_id=p.moneda_id" + kCrLf;
        if (ID >= 1) sql += "WHERE p.PRECIO_ARTICULO_ID=:id";
        return sql;
    }
    if (tabla == "DATOS_ADICIONALES") {
        const char* duenios[][3] = {{"articulos", "articulo_id", "ARTICULOS"},
                                    {"clientes", "cliente_id", "CLIENTES"},
                                    {"proveedores", "proveedor_id", "PROVEEDORES"}};
        std::string sql;
        for (const auto& d : duenios) {
            if (!sql.empty()) sql += kCrLf + "UNION" + kCrLf;
            sql += std::string(kEncabezadoCatalogo) +
                   "D.DATOS_ADICIONALES_ID, D.NOM_TABLA, E.NOMBRE ELEM_ID_1, D.TIPO_REG, D.CLAVE, "
                   "D.DATOS" +
                   kCrLf + "FROM DATOS_ADICIONALES D" + kCrLf + "  JOIN " + d[0] + " E ON E." +
                   d[1] + "=D.elem_id" + kCrLf + "WHERE D.nom_tabla='" + d[2] + "'";
        }
        return sql;
    }

    const std::string clave = "SID-" + tabla + "-" + forma;
    if (const auto* c = meta_.textoCache(clave)) return c->first;

    std::vector<std::string> uq, campos, pk;
    meta_.get_UQ(tabla, uq);
    meta_.get_FF(tabla, campos);
    meta_.get_PK(tabla, pk);
    // Natural-key columns first, in key order: the receiver reads them there.
    std::vector<std::string> orden = uq;
    for (const auto& c : campos)
        if (std::find(uq.begin(), uq.end(), c) == uq.end()) orden.push_back(c);
    const std::string a = meta_.getAlias(tabla, true);

    std::string lista, filtro;
    std::vector<std::string> joins;
    for (const auto& c : orden) {
        const bool esLlave = std::find(uq.begin(), uq.end(), c) != uq.end();
        const LlaveForanea* fk = meta_.llaveDe(tabla, c);
        if (!fk || fk->tabla.empty()) {
            lista += a + "." + c + ", ";
            // A key column that is not an id is compared directly, with a parameter named after
            // it. References are compared through the natural key of the table they point to,
            // because ids differ between databases.
            if (esLlave && !terminaEnId(c)) filtro += a + "." + c + " = :" + c + kSepCondicion;
            continue;
        }
        const std::string a2 = meta_.getAlias(fk->tabla, false);
        // A key reference uses an inner join, so a row whose key cannot be completed is left out;
        // other references may be missing.
        joins.push_back((esLlave ? "  JOIN " : "  LEFT JOIN ") + fk->tabla + " " + a2 + " ON " +
                        a2 + "." + fk->destino + "=" + a + "." + c + kCrLf);
        int n = 1;
        std::string filtroFk;
        meta_.ExpandeLlaveFiltro(fk->tabla, c, lista, esLlave, filtroFk, joins, a2, n);
        // Each piece has to end in kSepCondicion, because the pieces are simply appended and a
        // single separator is removed at the end.
        filtro += filtroFk;
    }
    filtro = quitaFinal(filtro, kSepCondicion);

    std::string sql = std::string(kEncabezadoCatalogo) + kCrLf + "  " + quitaFinal(lista, ", ") +
                      kCrLf + "FROM " + tabla + " " + a + kCrLf + juntaJoins(joins);
    if (ID >= 1) {
        if (pk.empty()) throw std::runtime_error("La tabla " + tabla + " no tiene llave primaria");
        sql += "WHERE " + a + "." + pk[0] + "=:id";
    } else if (conFiltro && !filtro.empty()) {
        sql += "WHERE " + filtro;
    }
    meta_.guardaTexto(clave, sql, a);
    return sql;
}

// Builds a query without the log columns. `where` is free text in which "%%" stands for the
// table's alias. When it is empty, the conditions come from the references in the natural key.
std::string TConsultas::getSQLdirecto(const std::string& tabla, const std::string& where,
                                      const std::string& omitirTabla,
                                      const std::string& OmitirCampo) {
    // Almacenes() is part of the key because the filter is written into the cached text.
    const std::string clave =
        "DS-" + tabla + where + "|" + omitirTabla + "|" + OmitirCampo + "|" + eng_.Almacenes();
    if (const auto* c = meta_.textoCache(clave)) return c->first;
    const std::string a = meta_.getAlias(tabla, true);
    std::vector<std::string> joins;
    const std::string lista = listaSelect(tabla, a, joins, omitirTabla, OmitirCampo);
    std::string sql =
        "SELECT " + lista + kCrLf + "FROM " + tabla + " " + a + kCrLf + juntaJoins(joins);
    bool hayWhere = false;
    if (!where.empty()) {
        sql += reemplaza(where, "%%", a);
        // `where` may hold only joins, so its content decides whether the warehouse filter goes on
        // with AND or starts the WHERE.
        hayWhere = mayusculas(where).find("WHERE") != std::string::npos;
    } else {
        std::vector<std::string> uq;
        meta_.get_UQ(tabla, uq);
        int n = 0;
        for (const auto& fk : meta_.llavesForaneas(tabla)) {
            if (std::find(uq.begin(), uq.end(), fk.campo) == uq.end()) continue;
            // Parameters are numbered by the references actually used, in the order of the foreign
            // keys: two of them give "WHERE A.X=:ID0" and "  AND A.Y=:ID1". The caller has to bind
            // the values in that order.
            sql += (hayWhere ? "  AND " : "WHERE ") + a + "." + fk.campo + "=:ID" +
                   std::to_string(n++) + kCrLf;
            hayWhere = true;
        }
    }
    const ReglasConsulta* reglas = reglasConsulta(mayusculas(tabla));
    if (tabla != "EXP_SYNC_SUCURSALES" && !(reglas && reglas->sinFiltroAlmacen) &&
        !eng_.Almacenes().empty()) {
        std::string w;
        for (const auto& fk : meta_.llavesForaneas(tabla)) {
            if (fk.tabla != "ALMACENES") continue;
            if (sinFiltro(tabla, fk.campo)) continue;
            if (!w.empty()) w += "or ";
            w += a + "." + fk.campo + eng_.Almacenes() + " ";
        }
        // The filter goes at the very end, so a `where` used with it cannot close with an ORDER
        // BY.
        if (!w.empty()) {
            // Without a condition of its own the filter starts the WHERE.
            const std::string enlace = hayWhere ? " AND (" : " WHERE (";
            if (reglas && !reglas->pasaSinAlmacen.empty())
                sql += enlace + w + " or " + reemplaza(reglas->pasaSinAlmacen, "%%", a) + ")";
            else
                sql += enlace + w + ")";
        }
    }
    meta_.guardaTexto(clave, sql, a);
    return sql;
}

// `join` must end in the name of `tabla`, since the alias is written right after it. `where` is
// appended as it comes, without replacing "%%". `condicion` brings its own WHERE, so the two
// cannot both have one.
std::string TConsultas::getSQLdoc(const std::string& tabla, const std::string& join,
                                  const std::string& where, std::string& alias,
                                  const std::string& condicion) {
    const std::string clave = "DOC-" + tabla + join + where + "|" + condicion;
    if (const auto* c = meta_.textoCache(clave)) {
        // The caller gets the alias used inside the cached text; a freshly made one might not
        // match it.
        alias = c->second;
        return c->first;
    }
    alias = meta_.getAlias(tabla, true);
    std::vector<std::string> joins;
    const std::string lista = listaSelect(tabla, alias, joins, {}, {});
    std::string sql =
        "SELECT 0 vorlat_orden, null D_NOMBRE1, null D_NOMBRE2, null D_ID1_1, null D_ID2_1, null "
        "D_ID3, null D_ID4, 'U' D_TIPO,null EXP_ORIGEN," +
        lista + kCrLf + join + " " + alias + kCrLf + juntaJoins(joins) + where;
    if (!condicion.empty()) sql += "WHERE " + reemplaza(condicion, "%%", alias);
    meta_.guardaTexto(clave, sql, alias);
    return sql;
}

// --- price factors ---

std::string TConsultas::textoPreciosArticulos(const std::string& S, int isucursal) {
    // Adapts a price query so that PRECIO comes out multiplied by the branch's factor. The text
    // must use P for PRECIOS_ARTICULOS and A for ARTICULOS, since the added joins refer to both.
    // Texts with paired lists come back unchanged, as do all texts when the factor table does not
    // exist.
    if (mayusculas(S).find("EXP_PRECIOS_SUC") != std::string::npos ||
        !eng_.ExisteTabla("EXP_PRECIOS_FACTOR_ARTS"))
        return S;
    if (!q_) q_ = &eng_.creaQuery(true, "qConsultas");
    TQuery& q = *q_;
    // One trip brings the zone and the total of factors in the six tables, by branch and by zone.
    // A branch without a row here leaves the total at 0.
    q.SQL(
        "select s.zona_id,\r\n"
        "  (select count(*) from exp_precios_factor_arts f where f.sucursal_id = s.sucursal_id) "
        "+\r\n"
        "  (select count(*) from exp_precios_factor_lineas f where f.sucursal_id = "
        "s.sucursal_id) +\r\n"
        "  (select count(*) from exp_precios_factor_grupos f where f.sucursal_id = "
        "s.sucursal_id) +\r\n"
        "  (select count(*) from exp_precios_factor_zona_arts f where f.zona_id = s.zona_id) +\r\n"
        "  (select count(*) from exp_precios_factor_zona_lineas f where f.zona_id = s.zona_id) "
        "+\r\n"
        "  (select count(*) from exp_precios_factor_zona_grupos f where f.zona_id = s.zona_id)\r\n"
        "from exp_sync_sucursales s where s.sucursal_id = :suc");
    q.q().set("suc", isucursal);
    q.q().execute();
    int64_t zona = 0, factores = 0;
    if (!q.q().eof()) {
        zona = q.q().field(0).asInt64();
        factores = q.q().field(1).asInt64();
    }
    q.q().close();
    if (factores == 0) return S;

    // The first factor found wins: article, line and group of the branch, then the same three of
    // its zone, then 1.0. A price of 100 with a branch line factor of 1.10 and a zone article
    // factor of 0.95 goes out as 110. The result keeps the name PRECIO, so the receiver sees the
    // same column.
    std::string texto = reemplaza(S, "P.PRECIO,",
                                  "cast(P.PRECIO as double precision) * "
                                  "cast(coalesce(ef1.factor,ef2.factor,ef3.factor,zf1.factor,"
                                  "zf2.factor,zf3.factor,1.0) as double precision) PRECIO,");
    const std::string joins =
        "  LEFT JOIN EXP_PRECIOS_FACTOR_ARTS EF1 ON EF1.ARTICULO_ID=P.ARTICULO_ID and "
        "EF1.PRECIO_EMPRESA_ID=P.PRECIO_EMPRESA_ID and EF1.SUCURSAL_ID=:SUC\r\n"
        "  LEFT JOIN EXP_PRECIOS_FACTOR_LINEAS EF2 ON EF2.LINEA_ARTICULO_ID=A.LINEA_ARTICULO_ID "
        "and EF2.PRECIO_EMPRESA_ID=P.PRECIO_EMPRESA_ID and EF2.SUCURSAL_ID=:SUC\r\n"
        "  LEFT JOIN LINEAS_ARTICULOS EL ON EL.LINEA_ARTICULO_ID=A.LINEA_ARTICULO_ID\r\n"
        "  LEFT JOIN EXP_PRECIOS_FACTOR_GRUPOS EF3 ON EF3.GRUPO_LINEA_ID=EL.GRUPO_LINEA_ID and "
        "EF3.PRECIO_EMPRESA_ID=P.PRECIO_EMPRESA_ID and EF3.SUCURSAL_ID=:SUC\r\n"
        "  LEFT JOIN EXP_PRECIOS_FACTOR_ZONA_ARTS ZF1 ON ZF1.ARTICULO_ID=P.ARTICULO_ID and "
        "ZF1.PRECIO_EMPRESA_ID=P.PRECIO_EMPRESA_ID and ZF1.ZONA_ID=:ZON\r\n"
        "  LEFT JOIN EXP_PRECIOS_FACTOR_ZONA_LINEAS ZF2 ON "
        "ZF2.LINEA_ARTICULO_ID=A.LINEA_ARTICULO_ID and ZF2.PRECIO_EMPRESA_ID=P.PRECIO_EMPRESA_ID "
        "and ZF2.ZONA_ID=:ZON\r\n"
        "  LEFT JOIN EXP_PRECIOS_FACTOR_ZONA_GRUPOS ZF3 ON ZF3.GRUPO_LINEA_ID=EL.GRUPO_LINEA_ID "
        "and ZF3.PRECIO_EMPRESA_ID=P.PRECIO_EMPRESA_ID and ZF3.ZONA_ID=:ZON\r\n";
    // The new joins must stand before the WHERE. The search is case-sensitive and takes the first
    // match, so the query's main WHERE has to be in capitals.
    const size_t donde = texto.find("WHERE ");
    if (donde == std::string::npos) {
        if (!texto.empty() && texto.back() != '\n') texto += kCrLf;
        texto += joins;
    } else {
        texto.insert(donde, joins);
    }
    // The branch and the zone are written as numbers instead of staying as parameters, so the
    // caller has nothing more to bind than the original text asked for.
    texto = reemplaza(texto, ":SUC", std::to_string(isucursal));
    return reemplaza(texto, ":ZON", std::to_string(zona));
}

// Only loads the text into Q; binding and running it is left to the caller.
void TConsultas::SQLPreciosArticulos(TQuery& Q, const std::string& S, int isucursal) {
    Q.SQL(textoPreciosArticulos(S, isucursal));
}

}  // namespace vorlat::engine
