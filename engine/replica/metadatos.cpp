/*
 * Builds and runs the searches that turn a row's natural key into its local id, reading keys and
 * references from Firebird's system tables and from fixed lists that override or complete them.
 * QueryUQ goes through PreparaBusquedas, which gathers a table's references, primary key and
 * natural key, has SQLBuscaId write the text, prepares it and files the query in listaUQ.
 * BuscaIdFK then runs such a query with values from a memory table and remembers the ids found.
 * What is learnt about the schema is kept from first use, so a later change to the schema is not
 * noticed by the same object.
 */
#include "engine/replica/metadatos.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "platform/core/numtext.h"
#include "platform/fb/error.h"
#include "session/agreed.h"

namespace vorlat::engine {

namespace {

const char* const kCrLf = "\r\n";
// Written after each condition, the last one included, so a finished list still ends in it.
// quitaFinal must be given this same constant, or the WHERE clause would end in a dangling "and".
const char* const kSepCondicion = "\r\n  and ";

// A natural key that refers back to its own table (or a cycle of them)
// would never end; real keys are at most a few levels deep.
constexpr int kProfundidadMaxima = 8;

// Catalog names come back as fixed-width text padded with blanks, and comparisons such as c ==
// "APLICADO" need them bare: "FOLIO   " gives a=0, b=4 and so "FOLIO". Text made of blanks alone
// gives an empty string.
std::string recorta(const std::string& s) {
    const auto a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    const auto b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char above 127 may have.
std::string mayusculas(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// compare clips the range to the length of s, so a text shorter than the prefix is simply unequal
// and needs no check of its own.
bool empiezaCon(const std::string& s, const std::string& prefijo) {
    return s.compare(0, prefijo.size(), prefijo) == 0;
}

// Removes one occurrence at most, and leaves the text as it was when it does not end in fin.
std::string quitaFinal(std::string s, const std::string& fin) {
    if (s.size() >= fin.size() && s.compare(s.size() - fin.size(), fin.size(), fin) == 0)
        s.resize(s.size() - fin.size());
    return s;
}

// Natural keys that get_UQ takes instead of asking the catalog. The order of the columns matters:
// it becomes the order of the conditions and so of the parameters that BuscaIdFK fills by
// position. An empty list means that the table has no natural key, and it also stops get_UQ from
// looking for a unique index.
const std::map<std::string, std::vector<std::string>>& llavesFijas() {
    static const std::map<std::string, std::vector<std::string>> m = {
        {"EXP_TRASPASOS", {"ORIGEN", "FOLIO"}},
        {"EXP_EXISTENCIAS", {"ARTICULO_ID", "SUCURSAL_ID"}},
        {"FOLIOS_FISCALES", {"SERIE", "FOLIO_INI", "FOLIO_FIN"}},
        {"USOS_FOLIOS_FISCALES", {"SISTEMA", "DOCTO_ID"}},
        {"USOS_FOLIOS_FISCALES_CANCELADOS", {"DOCTO_ID"}},
        {"JUEGOS_DET", {"ARTICULO_ID", "COMPONENTE_ID"}},
        {"EXP_SYNC_SUCURSALES", {"NOMBRE"}},
        {"REPOSITORIO_CFDI", {"UUID"}},
        {"DEPOSITOS_CC", {"CUENTA_BAN_ID", "FECHA_HORA_CREACION"}},
        {"CFD_RECIBIDOS", {"CLAVE_SISTEMA", "DOCTO_ID"}},
        {"IMPUESTOS_GRAVADOS", {"TIPO_IMPTO_ID", "TIPO_IMPTO_GRAVADO_ID"}},
        {"MG_CENTROS_TRABAJO", {"NOMBRE"}},
        {"MG_COMPONENTES", {"ARTICULO_ID", "SUB_ARTICULO_ID"}},
        {"OFERTAS_MM_DET",
         {"OFERTA_MM_ID", "ARTICULO_ID", "ES_REQUISITO", "TIPO_DSCTO", "CLASIFICADOR_ID",
          "VALOR_CLASIF_ID"}},
        {"ANTICIPOS_CC", {"CLIENTE_ID", "FECHA", "FOLIO"}},
        {"DOCTOS_IN_DET_COMPRAS", {"ARTICULO_ID", "DOCTO_IN_DET_ID"}},
        {"DOCTOS_PV", {"TIPO_DOCTO", "FOLIO"}},
        {"DOCTOS_VE", {"TIPO_DOCTO", "FOLIO"}},
        {"DOCTOS_CM", {"TIPO_DOCTO", "FOLIO"}},
        {"IMAGENES_CAJAS_DET", {"IMAGENES_CAJA_ID", "NOMBRE"}},
        {"IMAGENES_ARTICULOS", {"ARTICULO_ID", "ROL_IMAGEN_ART_ID"}},
        {"IMAGENES_CLIENTES", {"CLIENTE_ID", "ROL_IMAGEN_CLI_ID"}},
        {"IMAGENES_PROVEEDORES", {"PROVEEDOR_ID", "ROL_IMAGEN_PROV_ID"}},
        {"PUNTOS_MONEDERO", {"CLAVE_CLIENTE"}},
        {"DOCTOS_PUNTOS", {"DOCTO_PV_ID"}},
        {"KR_VENTAS", {}},
        {"KR_VENTAS_DET", {}},
        {"KR_VENTAS_DISCRETOS", {}},
    };
    return m;
}

// Lookup texts that the ERP's keys do not give by themselves.
const std::map<std::string, std::string>& busquedasFijas() {
    // SQLBuscaId returns these as they are, before looking at any key. The id must be the first
    // column selected, since BuscaIdFK reads field 0, and the parameters must follow the order of
    // the values in the data set, because they are set by position and not by name.
    static const std::map<std::string, std::string> m = {
        {"ARTICULOS", "SELECT ARTICULO_ID FROM ARTICULOS WHERE NOMBRE=:N"},
        {"LIBRES_ARTICULOS", "SELECT ARTICULO_ID FROM ARTICULOS WHERE NOMBRE=:N"},
        {"PROVEEDOR", "SELECT PROVEEDOR_ID FROM PROVEEDORES WHERE NOMBRE=:N"},
        {"LIBRES_PROVEEDOR", "SELECT PROVEEDOR_ID FROM PROVEEDORES WHERE NOMBRE=:N"},
        {"CLIENTES", "SELECT CLIENTE_ID FROM CLIENTES WHERE NOMBRE=:N"},
        {"LIBRES_CLIENTES", "SELECT CLIENTE_ID FROM CLIENTES WHERE NOMBRE=:N"},
        {"MONEDAS", "SELECT MONEDA_ID FROM MONEDAS WHERE NOMBRE=:N"},
        {"CFD_RECIBIDOS",
         "SELECT CFD_RECIBIDO_ID FROM CFD_RECIBIDOS WHERE CLAVE_SISTEMA=:SISTEMA and "
         "DOCTO_ID=:ID"},
        {"USOS_FOLIOS_FISCALES",
         "SELECT USO_FOLIO_ID FROM USOS_FOLIOS_FISCALES WHERE SISTEMA=:S and DOCTO_ID=:ID"},
        {"USOS_FOLIOS_FISCALES_CANCELADOS",
         "SELECT USO_FOLIO_ID FROM USOS_FOLIOS_FISCALES WHERE UUID=:u"},
        {"OFERTAS_MM_DET",
         "SELECT d.OFERTA_MM_DET_ID FROM OFERTAS_MM_DET d\r\n"
         "  JOIN OFERTAS_MM o ON o.OFERTA_MM_ID=d.OFERTA_MM_ID\r\n"
         "  JOIN ARTICULOS a ON a.ARTICULO_ID=d.ARTICULO_ID\r\n"
         "WHERE o.NOMBRE=:OFR and a.NOMBRE=:ART and d.ES_REQUISITO=:ESR and "
         "d.TIPO_DSCTO=:TIP\r\n"
         "UNION\r\n"
         "SELECT d.OFERTA_MM_DET_ID FROM OFERTAS_MM_DET d\r\n"
         "  JOIN OFERTAS_MM o ON o.OFERTA_MM_ID=d.OFERTA_MM_ID\r\n"
         "  JOIN CLASIFICADORES_CAT c ON c.CLASIFICADOR_ID=d.CLASIFICADOR_ID\r\n"
         "  JOIN CLASIFICADORES_CAT_VALORES v ON v.VALOR_CLASIF_ID=d.VALOR_CLASIF_ID\r\n"
         "WHERE o.NOMBRE=:OFR and c.tipo_objeto=:CTO and c.nombre=:CLA and v.valor=:VAL and "
         "d.ES_REQUISITO=:ESR and d.TIPO_DSCTO=:TIP\r\n"
         "UNION\r\n"
         "SELECT d.OFERTA_MM_DET_ID FROM OFERTAS_MM_DET d\r\n"
         "  JOIN OFERTAS_MM o ON o.OFERTA_MM_ID=d.OFERTA_MM_ID\r\n"
         "  JOIN CLASIFICADORES_CAT c ON c.CLASIFICADOR_ID=d.CLASIFICADOR_ID\r\n"
         "WHERE o.NOMBRE=:OFR and c.tipo_objeto=:CTO and c.nombre=:CLA and "
         "d.VALOR_CLASIF_ID is null and d.ES_REQUISITO=:ESR and d.TIPO_DSCTO=:TIP"},
        {"DOCTOS_TR",
         "select d.docto_in_id from doctos_in d\r\n"
         "  join conceptos_in c on c.concepto_in_id=d.concepto_in_id\r\n"
         "where c.nombre=:d1 and d.folio=:d2"},
    };
    return m;
}

// A key value as the resolution cache holds it: date-times as their day
// number, everything else as text.
std::string textoDato(const Value& v) {
    // The mark keeps a day number apart from a plain number with the same digits. A time of day
    // goes in as its fraction of a day, so noon is half a day.
    const auto dia = [](double d) { return "<!d!>" + textoGeneral(d); };
    if (const auto* d = std::get_if<Date>(&v)) return dia(d->days);
    if (const auto* t = std::get_if<Time>(&v))
        return dia(static_cast<double>(t->fractions) / Time::kPerDay);
    if (const auto* ts = std::get_if<Timestamp>(&v)) return dia(ts->toDayNumber());
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (const auto* x = std::get_if<Decimal>(&v)) return x->toString();
    if (const auto* f = std::get_if<double>(&v)) return textoGeneral(*f);
    if (const auto* b = std::get_if<bool>(&v)) return *b ? "True" : "False";
    if (const auto* by = std::get_if<Bytes>(&v))
        return std::string(by->data.begin(), by->data.end());
    // A value of none of the types above gives empty text.
    return {};
}

}  // namespace

// The test by which a key column counts as a reference to be followed rather than a value to be
// compared. Case is ignored and the suffix must come last: CLIENTE_ID passes, PROV_ID_HABITUAL
// does not.
bool terminaEnId(const std::string& nombre) {
    if (nombre.size() < 3) return false;
    return mayusculas(nombre.substr(nombre.size() - 3)) == "_ID";
}

// --- TListaUQ ---

namespace {

// The order in which TListaUQ keeps its entries, without regard to case. Insertion and search must
// both use it, since a binary search over a list sorted in another way would miss entries.
bool antesQue(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](unsigned char x, unsigned char y) { return std::toupper(x) < std::toupper(y); });
}

}  // namespace

std::vector<std::pair<std::string, TQuery*>>::const_iterator TListaUQ::busca(
    const std::string& tabla) const {
    const auto it = std::lower_bound(Lista.begin(), Lista.end(), tabla,
                                     [](const std::pair<std::string, TQuery*>& e,
                                        const std::string& t) { return antesQue(e.first, t); });
    // lower_bound gives the first entry not before tabla. It is a match when tabla is not before
    // that entry either; otherwise it is just the place where tabla would go.
    return it != Lista.end() && !antesQue(tabla, it->first) ? it : Lista.end();
}

// Keeps the list sorted by inserting at the position found. A table already present keeps its
// entry and gets the new query; the former one is not destroyed here, as the list holds plain
// pointers. The last argument has no effect.
void TListaUQ::addUQ(const std::string& tabla, TQuery* Query, bool) {
    const auto it = std::lower_bound(Lista.begin(), Lista.end(), tabla,
                                     [](const std::pair<std::string, TQuery*>& e,
                                        const std::string& t) { return antesQue(e.first, t); });
    if (it != Lista.end() && !antesQue(tabla, it->first))
        it->second = Query;
    else
        Lista.emplace(it, tabla, Query);
}

TQuery* TListaUQ::getUQ(const std::string& tabla) const {
    const auto it = busca(tabla);
    return it == Lista.end() ? nullptr : it->second;
}

bool TListaUQ::contiene(const std::string& tabla) const {
    return busca(tabla) != Lista.end();
}

// --- TMetadatos ---

TMetadatos::TMetadatos(TexpSQL& eng) : eng_(eng) {}

// One query, created on first use, serves the catalog reads of this class. Setting a new text
// while another method is still fetching from it would spoil that reading, so each reader drains
// its rows, closes the query and only then calls anything that may need it.
TQuery& TMetadatos::consulta() {
    if (!qMeta_) qMeta_ = &eng_.creaQuery(true, "qMeta");
    return *qMeta_;
}

// Both answers are remembered, so a table created after a negative answer goes on counting as
// absent for this object.
bool TMetadatos::existeTabla(const std::string& tabla) {
    const auto it = tablasExistentes_.find(tabla);
    if (it != tablasExistentes_.end()) return it->second;
    const bool existe = eng_.ExisteTabla(tabla);
    tablasExistentes_[tabla] = existe;
    return existe;
}

// The names in lista follow the column order of the table. tabla is compared with the catalog as
// given, so it must be written as Firebird stores it, normally in capitals.
void TMetadatos::get_FF(const std::string& tabla, std::vector<std::string>& lista, bool noIDs) {
    lista.clear();
    if (tabla == "EXP_SYNC_SUCURSALES") {
        // This list is returned before the noIDs filter, so SUCURSAL_ID stays in it even when ids
        // are not wanted.
        lista = {"SUCURSAL_ID", "NOMBRE", "ESTATUS", "FECHA_ALTA"};
        return;
    }
    auto it = mFF.find(tabla);
    if (it == mFF.end()) {
        // Inventory counts keep the links to their generated movements local.
        const bool invfis = tabla == "DOCTOS_INVFIS_DET" || tabla == "DOCTOS_INVFIS";
        std::vector<std::string> campos;
        TQuery& q = consulta();
        q.SQL(
            "select rdb$field_name,rdb$field_position \r\n"
            "from rdb$relation_fields f \r\n"
            "where f.rdb$relation_name=:t\r\n"
            "order by 2");
        q.q().set("t", tabla);
        while (q.q().fetch()) {
            const std::string c = recorta(q.q().field(0).asString());
            if (invfis && (c == "DOCTO_IN_DET_ID_ENT" || c == "DOCTO_IN_DET_ID_SAL")) continue;
            campos.push_back(c);
        }
        q.q().close();
        it = mFF.emplace(tabla, std::move(campos)).first;
    }
    // The cache holds the full list and the ids are left out while copying, so one entry serves
    // calls with noIDs and without it.
    for (const auto& c : it->second)
        if (!noIDs || !terminaEnId(c)) lista.push_back(c);
}

// Tells whether a column refuses nulls. The mandatory columns of the table are read once as a set;
// an unknown table leaves an empty set and so answers false. Names are trimmed and put in capitals
// here, unlike in get_FF or get_PK.
bool TMetadatos::obligatoria(const std::string& tabla, const std::string& campo) {
    const std::string t = mayusculas(recorta(tabla));
    auto it = mObligatorias.find(t);
    if (it == mObligatorias.end()) {
        std::set<std::string> columnas;
        TQuery& q = consulta();
        // NOT NULL may be declared on the column or on the domain it is based on, so the column's
        // flag is looked at first, then the domain's, and two nulls count as 0.
        q.SQL(
            "select f.rdb$field_name\r\n"
            "from rdb$relation_fields f\r\n"
            "  join rdb$fields d on d.rdb$field_name = f.rdb$field_source\r\n"
            "where f.rdb$relation_name = :t\r\n"
            "  and coalesce(f.rdb$null_flag, d.rdb$null_flag, 0) = 1");
        q.q().set("t", t);
        while (q.q().fetch()) columnas.insert(recorta(q.q().field(0).asString()));
        q.q().close();
        it = mObligatorias.emplace(t, std::move(columnas)).first;
    }
    return it->second.count(mayusculas(recorta(campo))) != 0;
}

// Gives the columns in their order within the key. A table without a primary key gives an empty
// list, with which SQLBuscaId builds no text unless a fixed one exists.
void TMetadatos::get_PK(const std::string& tabla, std::vector<std::string>& lista) {
    auto it = mPK.find(tabla);
    if (it == mPK.end()) {
        std::vector<std::string> campos;
        TQuery& q = consulta();
        q.SQL(
            "select i.rdb$field_name \r\n"
            "from rdb$relation_constraints rc \r\n"
            "  join rdb$index_segments i on i.rdb$index_name = rc.rdb$index_name \r\n"
            "  join rdb$indices idx on idx.rdb$index_name = rc.rdb$index_name \r\n"
            "where rc.rdb$constraint_type = 'PRIMARY KEY'\r\n"
            "  and rc.rdb$relation_name = :t \r\n"
            "order by i.rdb$field_position");
        q.q().set("t", tabla);
        while (q.q().fetch()) campos.push_back(recorta(q.q().field(0).asString()));
        q.q().close();
        it = mPK.emplace(tabla, std::move(campos)).first;
    }
    lista = it->second;
}

// The natural key identifies a row in databases whose ids differ. It comes from llavesFijas or
// else from a unique index, and an empty result is remembered like any other.
void TMetadatos::get_UQ(const std::string& tabla, std::vector<std::string>& lista) {
    auto it = mUQ.find(tabla);
    if (it == mUQ.end()) {
        std::vector<std::string> campos;
        const auto fija = llavesFijas().find(tabla);
        if (fija != llavesFijas().end()) {
            campos = fija->second;
        } else {
            const bool doctos = empiezaCon(tabla, "DOCTOS_");
            TQuery& q = consulta();
            // Indexes that back a constraint are left out, and with them the one of the primary
            // key, whose ids mean nothing in another database. Sorting by index name first keeps
            // the columns of one index together, which the loop below relies on.
            q.SQL(
                "select s.rdb$field_name,s.rdb$index_name \r\n"
                "from rdb$indices i \r\n"
                "  join RDB$INDEX_SEGMENTS  s on s.rdb$index_name=i.rdb$index_name \r\n"
                "  join rdb$relation_fields f on f.rdb$field_name=s.rdb$field_name and "
                "f.rdb$relation_name=i.rdb$relation_name \r\n"
                "where i.rdb$relation_name=:t\r\n"
                "  and rdb$unique_flag=1 \r\n"
                "  and 0=(select count(*) \r\n"
                "         from rdb$relation_constraints rc \r\n"
                "         where s.rdb$index_name = rc.rdb$index_name) \r\n"
                "order by s.rdb$index_name,s.rdb$field_position");
            q.q().set("t", tabla);
            std::string indice;
            while (q.q().fetch()) {
                const std::string nombre = recorta(q.q().field(1).asString());
                if (indice.empty()) indice = nombre;
                // Just the first index by name makes the key. With indexes X1 (SERIE, FOLIO) and
                // X2 (UUID) the loop stops at UUID and leaves SERIE, FOLIO; mixing both would
                // demand more matches than either index does.
                if (nombre != indice) break;
                const std::string c = recorta(q.q().field(0).asString());
                // A document applied or not is still the same document.
                if (doctos && !campos.empty() && c == "APLICADO") continue;
                campos.push_back(c);
            }
            q.q().close();
        }
        it = mUQ.emplace(tabla, std::move(campos)).first;
    }
    lista = it->second;
}

// A repeated pair of column and table is ignored and the first destination stays. This lets
// llavesForaneas add its own references without checking whether the database already declares
// them.
void TMetadatos::agregaFK(std::vector<LlaveForanea>& lista, const std::string& campo,
                          const std::string& tabla, const std::string& destino) {
    for (const auto& fk : lista)
        if (fk.campo == campo && fk.tabla == tabla) return;
    lista.push_back({campo, tabla, destino});
}

// Gives the references of a table, worked out once. expande keeps a pointer into this cache, and
// the table name it points to, while its recursion adds other tables, so mFK must be a container
// that does not move its elements when it grows.
const std::vector<LlaveForanea>& TMetadatos::llavesForaneas(const std::string& t) {
    auto it = mFK.find(t);
    if (it != mFK.end()) return it->second;
    std::vector<LlaveForanea> l;
    const auto add = [&](const char* campo, const char* tabla, const char* destino) {
        agregaFK(l, campo, tabla, destino);
    };
    // Adding a reference to a table that the database lacks would put that table into a JOIN and
    // make the search fail to prepare, hence the check.
    const auto addCfdi = [&]() {
        if (existeTabla("REPOSITORIO_CFDI")) add("CFDI_ID", "REPOSITORIO_CFDI", "CFDI_ID");
    };
    // Tables whose references are fixed: they declare none or the wrong ones.
    if (t == "EXP_EXISTENCIAS") {
        add("ARTICULO_ID", "ARTICULOS", "ARTICULO_ID");
    } else if (t == "DATOS_ADICIONALES") {
        add("ELEM_ID", "ARTICULOS", "ARTICULO_ID");
    } else if (t == "USOS_FOLIOS_FISCALES") {
        add("FOLIOS_FISCALES_ID", "FOLIOS_FISCALES", "FOLIOS_FISCALES_ID");
        // An empty table name means that the column refers to a document whose table is not fixed.
        // SQLBuscaId then compares the column as a plain value, and expande leaves it out.
        add("DOCTO_ID", "", "DOCTO_ID");
        addCfdi();
    } else if (t == "CFD_RECIBIDOS" || t == "FORMAS_COBRO_DOCTOS") {
        add("DOCTO_ID", "", "DOCTO_ID");
        addCfdi();
    } else if (t == "MG_ARTICULOS_FAB") {
        add("ARTICULO_ID", "ARTICULOS", "ARTICULO_ID");
        add("ARTICULO_MERMA_ID", "ARTICULOS", "ARTICULO_ID");
        add("PROV_ID_HABITUAL", "PROVEEDORES", "PROVEEDOR_ID");
        add("ALM_ID_HABITUAL", "ALMACENES", "ALMACEN_ID");
    } else if (t == "MG_COMPONENTES") {
        add("ARTICULO_ID", "ARTICULOS", "ARTICULO_ID");
        add("SUB_ARTICULO_ID", "ARTICULOS", "ARTICULO_ID");
    } else if (t == "MG_COSTOS_ARTICULOS") {
        add("ARTICULO_ID", "ARTICULOS", "ARTICULO_ID");
    } else {
        // Declared references come first, in column order, followed by the undeclared ones below.
        // The order counts in llaveDe, which gives the first match when a column has references to
        // more than one table.
        TQuery& q = consulta();
        q.SQL(
            "select d.rdb$field_name as onfield, c.rdb$relation_name as fk_table, "
            "e.rdb$field_name field\r\n"
            "from rdb$ref_constraints b \r\n"
            "  join rdb$relation_constraints a on a.rdb$constraint_name = "
            "b.rdb$constraint_name \r\n"
            "  join rdb$relation_constraints c on b.rdb$const_name_uq=c.rdb$constraint_name \r\n"
            "  join rdb$index_segments       d on a.rdb$index_name=d.rdb$index_name \r\n"
            "  join rdb$index_segments       e on e.rdb$index_name=c.rdb$index_name \r\n"
            "  join rdb$relation_fields      f on f.rdb$field_name=d.rdb$field_name and "
            "f.rdb$relation_name=:t\r\n"
            "where (a.rdb$constraint_type = 'FOREIGN KEY') \r\n"
            "  and (a.rdb$relation_name = :t)\r\n"
            "order by f.rdb$field_position");
        q.q().set("t", t);
        while (q.q().fetch())
            agregaFK(l, recorta(q.q().field(0).asString()), recorta(q.q().field(1).asString()),
                     recorta(q.q().field(2).asString()));
        q.q().close();

        // References the ERP keeps without declaring them.
        if (t == "ELEMENTOS_CAT_CLASIF") add("ELEMENTO_ID", "ARTICULOS", "ARTICULO_ID");
        if (t == "DOCTOS_PV" || t == "DOCTOS_VE" || t == "DOCTOS_CC" || t == "CONSTANCIAS_RET" ||
            t == "CARGOS_PERIODICOS_CC") {
            if (existeTabla("LUGARES_EXPEDICION"))
                add("LUGAR_EXPEDICION_ID", "LUGARES_EXPEDICION", "LUGAR_EXPEDICION_ID");
        }
        if (t == "IMPUESTOS_DOCTOS_PV_DET") {
            add("DOCTO_PV_ID", "DOCTOS_PV", "DOCTO_PV_ID");
            add("DOCTO_PV_DET_ID", "DOCTOS_PV_DET", "DOCTO_PV_DET_ID");
        }
        if (t == "IMPUESTOS_DOCTOS_VE_DET") {
            add("DOCTO_VE_ID", "DOCTOS_VE", "DOCTO_VE_ID");
            add("DOCTO_VE_DET_ID", "DOCTOS_VE_DET", "DOCTO_VE_DET_ID");
        }
        if (t == "DOCTOS_TR") {
            // A marker: the receiver resolves the origin by its system.
            add("DOCTO_ORIGEN_ID", "DOCTOS_TR", "DOCTO_ORIGEN_ID");
            add("LUGAR_EXPEDICION_ID", "LUGARES_EXPEDICION", "LUGAR_EXPEDICION_ID");
        }
        if (t == "CLAVES_ARTICULOS")
            add("ROL_CLAVE_ART_ID", "ROLES_CLAVES_ARTICULOS", "ROL_CLAVE_ART_ID");
        if (t == "CLAVES_CLIENTES")
            add("ROL_CLAVE_CLI_ID", "ROLES_CLAVES_CLIENTES", "ROL_CLAVE_CLI_ID");
        if (t == "CLAVES_PROVEEDORES")
            add("ROL_CLAVE_PROV_ID", "ROLES_CLAVES_PROVEEDORES", "ROL_CLAVE_PROV_ID");
        if (t == "IMAGENES_ARTICULOS")
            add("ROL_IMAGEN_ART_ID", "ROLES_IMAGENES_ARTICULOS", "ROL_IMAGEN_ART_ID");
        if (t == "IMAGENES_CLIENTES")
            add("ROL_IMAGEN_CLI_ID", "ROLES_IMAGENES_CLIENTES", "ROL_IMAGEN_CLI_ID");
        if (t == "IMAGENES_PROVEEDORES")
            add("ROL_IMAGEN_PROV_ID", "ROLES_IMAGENES_PROVEEDORES", "ROL_IMAGEN_PROV_ID");
        if (t == "PROVEEDORES") {
            add("ESTADO_ID", "ESTADOS", "ESTADO_ID");
            add("PAIS_ID", "PAISES", "PAIS_ID");
        }
        if (t == "DOCTOS_IN_DET_COMPRAS" || t == "ARTICULOS_DISCRETOS")
            add("ARTICULO_ID", "ARTICULOS", "ARTICULO_ID");
        if (t == "DOCTOS_IN") add("CONCEPTO_IN_ID", "CONCEPTOS_IN", "CONCEPTO_IN_ID");
        if (t == "DOCTOS_CC") add("CONCEPTO_CC_ID", "CONCEPTOS_CC", "CONCEPTO_CC_ID");
        if (t == "DIRS_CLIENTES") add("VIA_EMBARQUE_ID", "VIAS_EMBARQUE", "VIA_EMBARQUE_ID");
        if (t == "DOCTOS_PUNTOS") add("DOCTO_PV_ID", "DOCTOS_PV", "DOCTO_PV_ID");
    }
    return mFK.emplace(t, std::move(l)).first->second;
}

void TMetadatos::get_FK(const std::string& tabla, std::vector<std::string>& campos_fk,
                        std::vector<std::string>& tablas_fk,
                        std::vector<std::string>& campos_dest) {
    campos_fk.clear();
    tablas_fk.clear();
    campos_dest.clear();
    for (const auto& fk : llavesForaneas(tabla)) {
        campos_fk.push_back(fk.campo);
        tablas_fk.push_back(fk.tabla);
        campos_dest.push_back(fk.destino);
    }
}

// Returns null when the column has no reference. The pointer leads into the cache of
// llavesForaneas and is not the caller's to free.
const LlaveForanea* TMetadatos::llaveDe(const std::string& tabla, const std::string& campo) {
    for (const auto& fk : llavesForaneas(tabla))
        if (fk.campo == campo) return &fk;
    return nullptr;
}

// Gives an alias that is not in mAlias yet, or with reusar the first one the table got. Tables
// starting with A get A, A2, A3 and so on up to A989, then AA, AA2. An empty name uses x.
std::string TMetadatos::getAlias(const std::string& tabla, bool reusar) {
    if (reusar)
        for (const auto& [t, a] : mAlias)
            if (t == tabla) return a;
    // Aliases are compared across tables, not within one, because ARTICULOS and ALMACENES both
    // start from A and may meet in the same text.
    std::set<std::string> usados;
    for (const auto& [t, a] : mAlias) usados.insert(a);
    const std::string letra = tabla.empty() ? std::string("x") : tabla.substr(0, 1);
    std::string base = letra;
    for (;;) {
        if (!usados.count(base)) {
            mAlias.emplace_back(tabla, base);
            return base;
        }
        for (int i = 2; i < 990; ++i) {
            const std::string candidato = base + std::to_string(i);
            if (!usados.count(candidato)) {
                mAlias.emplace_back(tabla, candidato);
                return candidato;
            }
        }
        base += letra;
    }
}

// The prefix goes before each name and also picks the separator: none gives "A,B", while "d."
// gives "d.A, d.B".
std::string TMetadatos::ListaCampos(const std::string& tabla, const std::string& prefijo,
                                    bool noIDs) {
    std::vector<std::string> campos;
    get_FF(tabla, campos, noIDs);
    std::string s;
    const std::string sep = prefijo.empty() ? "," : ", ";
    for (size_t i = 0; i < campos.size(); ++i) {
        if (i) s += sep;
        s += prefijo + campos[i];
    }
    return s;
}

void TMetadatos::tiposCampos(const std::string& tabla, std::vector<std::string>& lfd,
                             std::vector<std::string>& ltp) {
    lfd.clear();
    ltp.clear();
    // Entries have the form name=type and are cut at the last equals sign. One without it goes in
    // whole as the name with an empty type, so both lists keep the same length and their positions
    // match.
    for (const auto& par : eng_.tiposCampos(tabla)) {
        const auto igual = par.rfind('=');
        lfd.push_back(par.substr(0, igual));
        ltp.push_back(igual == std::string::npos ? std::string() : par.substr(igual + 1));
    }
}

// Replaces a table's natural key by columns that mean the same in any database, following
// references until plain values remain. Both forms walk the key in the same order, so the columns
// of a Select line up with the parameters of a Condicion. Texts are appended with their separator,
// and the last one is left for the caller to remove. n is shared by the whole recursion, so
// numbers go on rising through nested tables.
void TMetadatos::expande(const std::string& tabla, const std::string& prefijo, std::string& salida,
                         FormaLlave forma, const std::string& separador,
                         const std::string& tipoJoin, std::vector<std::string>& joins,
                         const std::string& alias, int& n, bool esLlave, std::string* filtro,
                         int profundidad) {
    // Depths 0 to 8 are accepted and 9 throws. This is a runtime_error and not an fb::Error, so
    // PreparaBusquedas lets it through to its caller.
    if (profundidad > kProfundidadMaxima)
        throw std::runtime_error("La llave natural de " + tabla + " se refiere a sí misma");
    std::vector<std::string> uq;
    get_UQ(tabla, uq);
    for (const auto& k : uq) {
        if (!terminaEnId(k)) {
            if (forma == FormaLlave::Select) {
                // The number is used first and raised afterwards, so a filter condition carries
                // the same number as its column. Starting from n=1, NOMBRE under alias A gives
                // "A.NOMBRE p_1" for a prefix p, with "A.NOMBRE=:A1" in the filter.
                salida += alias + "." + k + " " + prefijo + "_" + std::to_string(n) + separador;
                if (esLlave && filtro)
                    *filtro += alias + "." + k + "=:" + alias + std::to_string(n) + kSepCondicion;
                ++n;
            } else {
                // Here the number is raised before use, so the first parameter is one above the
                // starting n: from n=1, alias A gives "A.NOMBRE=:A2".
                ++n;
                salida += alias + "." + k + "=:" + alias + std::to_string(n) + kSepCondicion;
            }
            continue;
        }
        const LlaveForanea* fk = llaveDe(tabla, k);
        // An id without a known table cannot be turned into values that hold elsewhere, so it adds
        // neither a column nor a condition.
        if (!fk || fk->tabla.empty()) continue;
        const std::string a2 = getAlias(fk->tabla, false);
        // The join goes into the list before the recursion because the joins of the nested table
        // name a2 in their ON clause and must come after it.
        joins.push_back(" " + tipoJoin + " JOIN " + fk->tabla + " " + a2 + " ON " + a2 + "." +
                        fk->destino + "=" + alias + "." + k + kCrLf);
        expande(fk->tabla, prefijo, salida, forma, separador, tipoJoin, joins, a2, n, esLlave,
                filtro, profundidad + 1);
    }
}

void TMetadatos::ExpandeLlave(const std::string& tabla, const std::string& prefijo,
                              std::string& salida, FormaLlave forma, const std::string& separador,
                              const std::string& tipoJoin, std::vector<std::string>& joins,
                              const std::string& alias, int& n) {
    expande(tabla, prefijo, salida, forma, separador, tipoJoin, joins, alias, n, false, nullptr, 0);
}

// For a key the joins are inner and filtro receives the matching conditions. For other references
// they are LEFT joins, so that a row with a null reference is not lost, and filtro stays
// untouched.
void TMetadatos::ExpandeLlaveFiltro(const std::string& tabla, const std::string& prefijo,
                                    std::string& salida, bool esLlave, std::string& filtro,
                                    std::vector<std::string>& joins, const std::string& alias,
                                    int& n) {
    expande(tabla, prefijo, salida, FormaLlave::Select, ", ", esLlave ? "" : " LEFT", joins, alias,
            n, esLlave, &filtro, 0);
}

// Writes the search of a table's id by natural key. The lists count only the first time, since the
// text is then kept under the table's name. The result is empty when there is no fixed text and
// either key is missing, and that empty text is kept too.
std::string TMetadatos::SQLBuscaId(const std::string& tabla, const std::vector<std::string>& pk,
                                   const std::vector<std::string>& campos_dest,
                                   const std::vector<std::string>& tablas_fk,
                                   const std::vector<std::string>& campos_fk,
                                   const std::vector<std::string>& uq) {
    const std::string clave = "UQ-" + tabla;
    if (const auto* c = textoCache(clave)) return c->first;
    std::string sql;
    const auto fija = busquedasFijas().find(tabla);
    if (fija != busquedasFijas().end()) {
        sql = fija->second;
    } else if (!pk.empty() && !uq.empty()) {
        const std::string a = getAlias(tabla, true);
        sql = "SELECT ";
        for (size_t i = 0; i < pk.size(); ++i) sql += (i ? ", " : "") + a + "." + pk[i];
        sql += std::string(kCrLf) + "FROM " + tabla + " " + a + kCrLf;
        std::vector<std::string> joins;
        std::string condiciones;
        for (const auto& c : uq) {
            const auto pos = std::find(campos_fk.begin(), campos_fk.end(), c);
            const size_t i = static_cast<size_t>(pos - campos_fk.begin());
            // A column without a reference, or with one to no fixed table, is compared directly
            // under its own name.
            if (pos == campos_fk.end() || tablas_fk[i].empty()) {
                condiciones += a + "." + c + "=:" + c + kSepCondicion;
                continue;
            }
            // A new alias each time, because one table may be joined twice. For MG_COMPONENTES,
            // with NOMBRE as the key of ARTICULOS and no aliases taken, ARTICULO_ID joins
            // ARTICULOS as A and SUB_ARTICULO_ID joins it as A2, giving "A.NOMBRE=:A2" and
            // "A2.NOMBRE=:A22".
            const std::string a2 = getAlias(tablas_fk[i], false);
            joins.push_back("  JOIN " + tablas_fk[i] + " " + a2 + " ON " + a2 + "." +
                            campos_dest[i] + "=" + a + "." + c + kCrLf);
            // Numbering starts again for each key column; the alias inside the parameter name
            // tells them apart.
            int n = 1;
            ExpandeLlave(tablas_fk[i], c, condiciones, FormaLlave::Condicion, ", ", "", joins, a2,
                         n);
        }
        for (const auto& j : joins) sql += j;
        sql += "WHERE " + quitaFinal(condiciones, kSepCondicion);
    }
    guardaTexto(clave, sql, {});
    return sql;
}

// Leaves a prepared query in listaUQ for each table that has a search text, skipping excepto and
// those already there. An error from the database is logged and ends the whole round, so the
// tables after it stay without a query until a later call.
void TMetadatos::PreparaBusquedas(const std::vector<std::string>& tablas,
                                  const std::string& excepto) {
    for (const auto& t : tablas) {
        if (t == excepto || listaUQ.contiene(t)) continue;
        TQuery* q = nullptr;
        try {
            std::vector<std::string> cf, tf, cd, pk, uq;
            get_FK(t, cf, tf, cd);
            get_PK(t, pk);
            get_UQ(t, uq);
            q = &eng_.creaQuery(false, "qUQFK");
            const std::string sql = SQLBuscaId(t, pk, cd, tf, cf, uq);
            if (sql.empty()) continue;
            q->SQL(sql);
            q->q().prepare();
            // Filed after prepare has succeeded, so a query that failed to prepare does not reach
            // listaUQ from here.
            listaUQ.addUQ(t, q);
        } catch (const fb::Error& e) {
            eng_.Log("<--- UQuery error --->");
            eng_.Log(e.what());
            if (q && q->tieneSQL()) eng_.DebugQuery(q->q(), e.what());
            return;
        }
    }
}

// Prepares the query on first demand. The result is null when the table has no search text or its
// preparation failed.
TQuery* TMetadatos::QueryUQ(const std::string& tabla) {
    PreparaBusquedas({tabla});
    return listaUQ.getUQ(tabla);
}

// Finds the local id for the key values that start at field i of the current row. Besides an id it
// may return -2 for a null first value, -1 when no row matches, or -100 times the step reached
// when something failed. The values tried remain in dato_, for textoDato to give afterwards.
int TMetadatos::BuscaIdFK(int i, memtable::MemTable& DD, const std::string& tabla, TQuery* query) {
    dato_.clear();
    int paso = 1;
    try {
        if (DD.field(i).isNull()) return -2;
        // Without warehouses in use every reference is the branch's own.
        if (!eng_.fUsarAlmacenes && tabla == "ALMACENES") return eng_.iAlm;
        // Thrown inside the try on purpose of the common exit: it is logged like any other failure
        // and gives -100, as paso is still 1. A null value or the branch's own warehouse returns
        // earlier and needs no query.
        if (!query) throw std::runtime_error("No hay consulta de búsqueda para " + tabla);
        fb::Statement& q = query->q();
        std::string texto;
        for (size_t p = 0; p < q.paramCount(); ++p) {
            // Parameter p takes field i+p, so the key values must sit in consecutive fields, in
            // the order in which the search text names its parameters.
            const Value v = DD.field(i + static_cast<int>(p)).value();
            q.set(p, v);
            agregaDato(v);
            texto += dato_.back() + "\r\n";
        }
        paso = 2;
        const auto clave = std::make_pair(tabla, texto);
        const auto it = mFKdato.find(clave);
        if (it != mFKdato.end()) {
            paso = 3;
            return it->second;
        }
        paso = 10;
        // The whole memory is dropped once it exceeds 1500 entries, which bounds its size; the ids
        // are simply searched for again.
        if (mFKdato.size() > 1500) mFKdato.clear();
        paso = 11;
        q.execute();
        paso = 12;
        // A miss is not remembered, so a row inserted later can be found by the next call with the
        // same values.
        if (q.eof() || q.field(0).isNull()) {
            q.close();
            return -1;
        }
        paso = 13;
        const int id = q.field(0).asInt();
        q.close();
        paso = 14;
        mFKdato[clave] = id;
        return id;
    } catch (const std::exception& e) {
        // Any exception undoes the transaction and marks the connection as down. paso tells how
        // far the search got: a failure in execute happens at step 11 and returns -1100, which
        // cannot be confused with -1 or -2.
        eng_.TRollback();
        eng_.Log("No fue posible obtener un valor de los datos (" + std::to_string(paso) + ")");
        eng_.Log(e.what());
        eng_.Log("-----");
        std::string d;
        for (const auto& x : dato_) d += x + "\r\n";
        eng_.Log(d);
        eng_.Log("-----");
        eng_.fConectado = false;
        return -paso * 100;
    }
}

void TMetadatos::agregaDato(const Value& v) {
    // The qualified name is needed: inside the class, textoDato means the member without
    // arguments, which hides the function of the namespace.
    dato_.push_back(session::codificaTexto(vorlat::engine::textoDato(v)));
}

// Joins the values in the same form as the key that BuscaIdFK builds, so the result can be handed
// to recuerdaFK.
std::string TMetadatos::textoDato() const {
    std::string t;
    for (const auto& x : dato_) t += x + "\r\n";
    return t;
}

// Records an id learnt outside BuscaIdFK, so that the next search with those values needs no
// query. texto must have the form given by textoDato, with a line break after each value, or it
// will not be matched.
void TMetadatos::recuerdaFK(const std::string& tabla, const std::string& texto, int id) {
    if (mFKdato.size() > 1500) mFKdato.clear();
    mFKdato[{tabla, texto}] = id;
}

// Null means that no text was stored, which differs from a stored empty text. The pointer leads
// into the cache, so a later guardaTexto with the same key changes what it shows.
const std::pair<std::string, std::string>* TMetadatos::textoCache(const std::string& clave) const {
    const auto it = mUQ_sql.find(clave);
    return it == mUQ_sql.end() ? nullptr : &it->second;
}

void TMetadatos::guardaTexto(const std::string& clave, std::string sql, std::string alias) {
    mUQ_sql[clave] = {std::move(sql), std::move(alias)};
}

}  // namespace vorlat::engine
