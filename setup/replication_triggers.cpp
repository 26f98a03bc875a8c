/*
 * Writes the text of the logging triggers that record changes to replicated ERP tables as rows of
 * EXP_SYNC_ID. tablasEstandar() describes the tables as data; trigger() turns one description into
 * a statement, taking the paired column and value lists from valores(), and triggersEstandar()
 * joins the statements with "^" lines and adds the hand-written pair from triggersTarjetas(). No
 * database is touched here: the result is plain text. Table and column names go into the SQL as
 * they stand, so a misspelt one shows only when the server compiles the trigger.
 */
#include "setup/replication_triggers.h"

#include <stdexcept>
#include <vector>

namespace vorlat::setup {
namespace {

// Which events a table's logging triggers cover.
enum class Eventos {
    // Gives a table two triggers, TR_SYNC_ and TR_SDEL_; triggersEstandar() asks for the second
    // only in this case.
    Completo,    // after insert or update, plus after delete
    // A deletion in such a table leaves no row in the log.
    SinBorrado,  // after insert or update only
    // Neither a later update nor a deletion is logged. An insert-only trigger has no OLD record in
    // Firebird, so a table of this kind that lists descriptors must also set descriptoresNuevos.
    SoloAlta,    // after insert only
};

// One descriptive column of the log row and the record column it takes.
struct Descriptor {
    // A column of EXP_SYNC_ID. The exact text "ID2" is a signal to valores(), which then writes
    // three columns in place of one. Only the pointer is kept, so the text must outlive the list;
    // the string literals used below do.
    const char* destino;  // D_NOMBRE1, D_ID1, ID2, ...
    const char* origen;   // column of the replicated table
};

// A replicated table whose triggers follow the standard pattern: the id
// from NEW (insert or update) or OLD (delete), the descriptors from OLD,
// unless `descriptoresNuevos` takes them from NEW.
struct TablaEstandar {
    // Logged as TABLA_ID, which ties a log row to its table; after a change of number, rows
    // already logged keep the old one. The list below fills these fields by position, so their
    // order matters.
    int numero;
    const char* tabla;
    // Replaces the table name after the TR_SYNC_ or TR_SDEL_ prefix. Each prefix takes 8 of the 31
    // characters allowed, which leaves 23: POLITICAS_DSCTOS_MAXIMOS has 24 and needs a short form.
    // Changing a short form renames the trigger, so a database that already has the old one would
    // keep both and log each change twice.
    const char* abreviatura;  // nullptr: the table name fits in a trigger name
    const char* id;
    // May be empty, as for MOVTOS_CAJAS; the log row then gets only TABLA_ID, ID and D_TIPO.
    std::vector<Descriptor> descriptores;
    Eventos eventos = Eventos::Completo;
    // Has no effect on a delete trigger, where only OLD exists.
    bool descriptoresNuevos = false;
    // Firing order among the table's triggers for the same event: Firebird runs lower positions
    // first, so at 445 the logging comes after triggers with smaller numbers. PUNTOS_MONEDERO sets
    // 0 instead.
    int posicion = 445;
};

// Builds the list anew on each call, and the script follows its order. A table added here needs a
// number of its own; 1024 is also taken, by triggersTarjetas().
std::vector<TablaEstandar> tablasEstandar() {
    using D = Descriptor;
    const auto nombre = [](const char* c) { return std::vector<D>{{"D_NOMBRE1", c}}; };
    const auto par = [](const char* a, const char* b) {
        return std::vector<D>{{"D_ID1", a}, {"D_ID2", b}};
    };
    // The second column need not be a name: PLAZOS_COND_PAG passes DIAS_PLAZO and
    // HISTORIA_CAMBIARIA passes FECHA.
    const auto padreNombre = [](const char* a, const char* b) {
        return std::vector<D>{{"D_ID1", a}, {"D_NOMBRE1", b}};
    };
    const auto unidades = [](const char* a, const char* b) {
        return std::vector<D>{{"D_ID1", a}, {"D_ID2", b}, {"D_NOMBRE1", "UNIDADES"}};
    };
    // Names only the second key part. valores() adds D_ID1 and D_ID2 for it, so listing them here
    // as well would put those columns in the INSERT twice.
    const auto dosPartes = [](const char* b) { return std::vector<D>{{"ID2", b}}; };
    // Fields left out at the end of a row take the defaults of the struct: Completo, descriptors
    // from OLD, position 445. A row that needs a later field must spell out the ones before it, as
    // PUNTOS_MONEDERO does to reach the position.
    return {
        // D_NOMBRE1 only.
        {1, "ARTICULOS", nullptr, "ARTICULO_ID", nombre("NOMBRE")},
        {4, "MONEDAS", nullptr, "MONEDA_ID", nombre("NOMBRE")},
        {33, "CLAVES_ARTICULOS", nullptr, "CLAVE_ARTICULO_ID", nombre("CLAVE_ARTICULO")},
        {35, "CLAVES_CLIENTES", nullptr, "CLAVE_CLIENTE_ID", nombre("CLAVE_CLIENTE")},
        {37, "CLAVES_PROVEEDORES", nullptr, "CLAVE_PROV_ID", nombre("CLAVE_PROV")},
        {334, "REPOSITORIO_CFDI", nullptr, "CFDI_ID", nombre("UUID")},
        {321, "UNIDADES_VENTA", nullptr, "UNIDAD_VENTA_ID", nombre("UNIDAD_VENTA")},
        {11, "CLIENTES", nullptr, "CLIENTE_ID", nombre("NOMBRE")},
        {9, "COBRADORES", nullptr, "COBRADOR_ID", nombre("NOMBRE")},
        {156, "FORMAS_COBRO", nullptr, "FORMA_COBRO_ID", nombre("NOMBRE")},
        {157, "FORMAS_COBRO_CC", nullptr, "FORMA_COBRO_CC_ID", nombre("NOMBRE")},
        {2, "GRUPOS_LINEAS", nullptr, "GRUPO_LINEA_ID", nombre("NOMBRE")},
        {186, "IMPUESTOS", nullptr, "IMPUESTO_ID", nombre("NOMBRE")},
        {3, "LINEAS_ARTICULOS", nullptr, "LINEA_ARTICULO_ID", nombre("NOMBRE")},
        {248, "PAISES", nullptr, "PAIS_ID", nombre("NOMBRE")},
        {255, "POLITICAS_DSCTOS_MAXIMOS", "POLITCS_DSCTS_MXMS", "POLITICA_DSCTO_MAXIMO_ID",
         nombre("NOMBRE")},
        {258, "POLITICAS_DSCTOS_VOLUMEN", "POLITCS_DSCTS_VLMN", "POLITICA_DSCTO_VOLUMEN_ID",
         nombre("NOMBRE")},
        {260, "POLITICAS_PRECIOS_CLIENTES", "POLITICAS_PRCS_CLNTS", "POLITICA_PRECIOS_CLI_ID",
         nombre("NOMBRE")},
        {256, "POLITICAS_DSCTOS_PROMOCION", "POLITICS_DSCTS_PRMCN", "POLITICA_DSCTO_PROMO_ID",
         nombre("NOMBRE")},
        {254, "POLITICAS_DSCTOS_ART_CLI", "POLTCS_DSCTS_RT_CL", "POLITICA_DSCTO_ART_CLI_ID",
         nombre("NOMBRE")},
        {269, "PRECIOS_EMPRESA", nullptr, "PRECIO_EMPRESA_ID", nombre("NOMBRE")},
        {274, "PROVEEDORES", nullptr, "PROVEEDOR_ID", nombre("NOMBRE")},
        {281, "ROLES_CLAVES_ARTICULOS", nullptr, "ROL_CLAVE_ART_ID", nombre("NOMBRE")},
        {282, "ROLES_CLAVES_CLIENTES", nullptr, "ROL_CLAVE_CLI_ID", nombre("NOMBRE")},
        {284, "ROLES_CLAVES_PROVEEDORES", "ROLES_CLAVS_PRVDRS", "ROL_CLAVE_PROV_ID",
         nombre("NOMBRE")},
        {6, "TIPOS_CLIENTES", nullptr, "TIPO_CLIENTE_ID", nombre("NOMBRE")},
        {316, "TIPOS_IMPUESTOS", nullptr, "TIPO_IMPTO_ID", nombre("NOMBRE")},
        {319, "TIPOS_PROV", nullptr, "TIPO_PROV_ID", nombre("NOMBRE")},
        {10, "VENDEDORES", nullptr, "VENDEDOR_ID", nombre("NOMBRE")},
        {7, "ZONAS_CLIENTES", nullptr, "ZONA_CLIENTE_ID", nombre("NOMBRE")},
        {332, "VIAS_EMBARQUE", nullptr, "VIA_EMBARQUE_ID", nombre("NOMBRE")},
        {8, "POLITICAS_COMISIONES_COBRADORES", "POLTCS_CMSNS_CBRDRS", "POLITICA_COMIS_COB_ID",
         nombre("NOMBRE")},
        {12, "POLITICAS_COMISIONES_VENDEDORES", "POLTCS_CMSNS_VNDDRS", "POLITICA_COMIS_VEN_ID",
         nombre("NOMBRE")},
        {5, "CONDICIONES_PAGO", nullptr, "COND_PAGO_ID", nombre("NOMBRE")},
        {56, "CONDICIONES_PAGO_CP", nullptr, "COND_PAGO_ID", nombre("NOMBRE")},
        {31, "CENTROS_COSTO", nullptr, "CENTRO_COSTO_ID", nombre("NOMBRE")},
        {60, "CUENTAS_BANCARIAS", nullptr, "CUENTA_BAN_ID", nombre("NOMBRE")},
        {21, "BANCOS", nullptr, "BANCO_ID", nombre("NOMBRE")},
        {314, "TIPOS_CTAS_BAN", nullptr, "TIPO_CTABAN_ID", nombre("NOMBRE")},
        {340, "LUGARES_EXPEDICION", nullptr, "LUGAR_EXPEDICION_ID", nombre("NOMBRE")},
        {904, "MG_CENTROS_TRABAJO", nullptr, "CENTRO_TRABAJO_ID", nombre("NOMBRE")},
        {15, "ADUANAS", nullptr, "ADUANA_ID", nombre("NOMBRE")},
        {1026, "OFERTAS_MM", nullptr, "OFERTA_MM_ID", nombre("NOMBRE")},

        // D_ID1 = parent, D_ID2 = second reference.
        {18, "ARTICULOS_CLIENTES", nullptr, "ART_CLI_ID", par("ARTICULO_ID", "CLIENTE_ID")},
        {187, "IMPUESTOS_ARTICULOS", nullptr, "IMPUESTO_ART_ID", par("ARTICULO_ID", "IMPUESTO_ID")},
        {263, "PRECIOS_ARTICULOS", nullptr, "PRECIO_ARTICULO_ID",
         par("ARTICULO_ID", "PRECIO_EMPRESA_ID")},
        {267, "PRECIOS_COMPRA", nullptr, "PRECIO_COMPRA_ID", par("ARTICULO_ID", "PROVEEDOR_ID")},
        {268, "PRECIOS_COMPRA_DET", nullptr, "PRECIO_COMPRA_DET_ID",
         par("PRECIO_COMPRA_ID", "PRECIO_PROV_ID")},
        {264, "PRECIOS_CLI_CLI", nullptr, "PRECIO_CLI_CLI_ID",
         par("POLITICA_PRECIOS_CLI_ID", "CLIENTE_ID")},
        {265, "PRECIOS_CLI_TIPO", nullptr, "PRECIO_CLI_TIPO_ID",
         par("POLITICA_PRECIOS_CLI_ID", "TIPO_CLIENTE_ID")},
        {266, "PRECIOS_CLI_ZONA", nullptr, "PRECIO_CLI_ZONA_ID",
         par("POLITICA_PRECIOS_CLI_ID", "ZONA_CLIENTE_ID")},
        {105, "DSCTOS_ARTCLI_ARTS", nullptr, "DSCTO_ARTCLI_ART_ID",
         par("POLITICA_DSCTO_ART_CLI_ID", "ARTICULO_ID")},
        {106, "DSCTOS_ARTCLI_GRUPOS", nullptr, "DSCTO_ARTCLI_GRUPO_ID",
         par("POLITICA_DSCTO_ART_CLI_ID", "GRUPO_LINEA_ID")},
        {107, "DSCTOS_ARTCLI_LINEAS", nullptr, "DSCTO_ARTCLI_LINEA_ID",
         par("POLITICA_DSCTO_ART_CLI_ID", "LINEA_ARTICULO_ID")},
        {108, "DSCTOS_ARTPRO_ARTS", nullptr, "DSCTO_ARTPRO_ART_ID",
         par("POLITICA_PRECIOS_PROV_ID", "ARTICULO_ID")},
        {109, "DSCTOS_ARTPRO_GRUPOS", nullptr, "DSCTO_ARTPRO_GRUPO_ID",
         par("POLITICA_PRECIOS_PROV_ID", "GRUPO_LINEA_ID")},
        {110, "DSCTOS_ARTPRO_LINEAS", nullptr, "DSCTO_ARTPRO_LINEA_ID",
         par("POLITICA_PRECIOS_PROV_ID", "LINEA_ARTICULO_ID")},
        {111, "DSCTOS_MAX_ARTS", nullptr, "DSCTO_MAX_ART_ID",
         par("POLITICA_DSCTO_MAXIMO_ID", "ARTICULO_ID")},
        {112, "DSCTOS_MAX_GRUPOS", nullptr, "DSCTO_MAX_GRUPO_ID",
         par("POLITICA_DSCTO_MAXIMO_ID", "GRUPO_LINEA_ID")},
        {113, "DSCTOS_MAX_LINEAS", nullptr, "DSCTO_MAX_LINEA_ID",
         par("POLITICA_DSCTO_MAXIMO_ID", "LINEA_ARTICULO_ID")},
        {114, "DSCTOS_PROMO_ARTS", nullptr, "DSCTO_PROMO_ART_ID",
         par("POLITICA_DSCTO_PROMO_ID", "ARTICULO_ID")},
        {115, "DSCTOS_PROMO_GRUPOS", nullptr, "DSCTO_PROMO_GRUPO_ID",
         par("POLITICA_DSCTO_PROMO_ID", "GRUPO_LINEA_ID")},
        {116, "DSCTOS_PROMO_LINEAS", nullptr, "DSCTO_PROMO_LINEA_ID",
         par("POLITICA_DSCTO_PROMO_ID", "LINEA_ARTICULO_ID")},
        {117, "DSCTOS_PROMO_PROV_ARTS", nullptr, "DSCTO_PROMO_PROV_ART_ID",
         par("POL_DSCTO_PROMO_PROV_ID", "ARTICULO_ID")},
        {118, "DSCTOS_PROMO_PROV_GRUPOS", "DSCTS_PRM_PRV_GRPS", "DSCTO_PROMO_PROV_GRUPO_ID",
         par("POL_DSCTO_PROMO_PROV_ID", "GRUPO_LINEA_ID")},
        {119, "DSCTOS_PROMO_PROV_LINEAS", "DSCTOS_PRM_PRV_LNS", "DSCTO_PROMO_PROV_LINEA_ID",
         par("POL_DSCTO_PROMO_PROV_ID", "LINEA_ARTICULO_ID")},
        {40, "COMIS_COB_TIPO_CLI", nullptr, "COMIS_COB_TIPO_CLI_ID",
         par("POLITICA_COMIS_COB_ID", "TIPO_CLIENTE_ID")},
        {41, "COMIS_COB_ZONA", nullptr, "COMIS_COB_ZONA_ID",
         par("POLITICA_COMIS_COB_ID", "ZONA_CLIENTE_ID")},
        {42, "COMIS_VEN_ART", nullptr, "COMIS_VEN_ART_ID",
         par("POLITICA_COMIS_VEN_ID", "ARTICULO_ID")},
        {43, "COMIS_VEN_CLI", nullptr, "COMIS_VEN_CLI_ID",
         par("POLITICA_COMIS_VEN_ID", "CLIENTE_ID")},
        {44, "COMIS_VEN_GRUPO", nullptr, "COMIS_VEN_GRUPO_ID",
         par("POLITICA_COMIS_VEN_ID", "GRUPO_LINEA_ID")},
        {45, "COMIS_VEN_LINEA", nullptr, "COMIS_VEN_LINEA_ID",
         par("POLITICA_COMIS_VEN_ID", "LINEA_ARTICULO_ID")},
        {46, "COMIS_VEN_TIPO_CLI", nullptr, "COMIS_VEN_TIPO_CLI_ID",
         par("POLITICA_COMIS_VEN_ID", "TIPO_CLIENTE_ID")},
        {47, "COMIS_VEN_ZONA", nullptr, "COMIS_VEN_ZONA_ID",
         par("POLITICA_COMIS_VEN_ID", "ZONA_CLIENTE_ID")},

        // D_ID1 = parent, D_NOMBRE1 = name.
        {32, "CIUDADES", nullptr, "CIUDAD_ID", padreNombre("ESTADO_ID", "NOMBRE")},
        {134, "ESTADOS", nullptr, "ESTADO_ID", padreNombre("PAIS_ID", "NOMBRE")},
        {72, "DIRS_CLIENTES", nullptr, "DIR_CLI_ID", padreNombre("CLIENTE_ID", "NOMBRE_CONSIG")},
        {158, "FORMAS_COBRO_REFER", nullptr, "FORMA_COBRO_REFER_ID",
         padreNombre("FORMA_COBRO_ID", "NOMBRE")},
        {252, "PLAZOS_COND_PAG", nullptr, "PLAZO_COND_PAG_ID",
         padreNombre("COND_PAGO_ID", "DIAS_PLAZO")},
        {253, "PLAZOS_COND_PAG_CP", nullptr, "PLAZO_COND_PAG_ID",
         padreNombre("COND_PAGO_ID", "DIAS_PLAZO")},
        {257, "POLITICAS_DSCTOS_PROMO_PROV", "POLITCS_DSCTS_PRM_PRV", "POL_DSCTO_PROMO_PROV_ID",
         padreNombre("PROVEEDOR_ID", "NOMBRE")},
        {261, "POLITICAS_PRECIOS_PROV", nullptr, "POLITICA_PRECIOS_PROV_ID",
         padreNombre("PROVEEDOR_ID", "NOMBRE")},
        {259, "POLITICAS_DSCTOS_VOL_PROV", "POLTCS_DSCTS_VL_PRV", "POL_DSCTO_VOL_PROV_ID",
         padreNombre("PROVEEDOR_ID", "NOMBRE")},
        {270, "PRECIOS_PROV", nullptr, "PRECIO_PROV_ID", padreNombre("PROVEEDOR_ID", "NOMBRE")},
        {172, "HISTORIA_CAMBIARIA", nullptr, "HISTORIA_CAMB_ID", padreNombre("MONEDA_ID", "FECHA")},
        {121, "DSCTOS_VOL_GLOBALES", nullptr, "DSCTO_VOL_GLOBAL_ID",
         padreNombre("POLITICA_DSCTO_VOLUMEN_ID", "UNIDADES")},
        {125, "DSCTOS_VOL_PROV_GLOB", nullptr, "DSCTO_VOL_PROV_GLOB_ID",
         padreNombre("POL_DSCTO_VOL_PROV_ID", "UNIDADES")},

        // D_ID1, D_ID2 and D_NOMBRE1 = UNIDADES.
        {120, "DSCTOS_VOL_ARTS", nullptr, "DSCTO_VOL_ART_ID",
         unidades("POLITICA_DSCTO_VOLUMEN_ID", "ARTICULO_ID")},
        {122, "DSCTOS_VOL_GRUPOS", nullptr, "DSCTO_VOL_GRUPO_ID",
         unidades("POLITICA_DSCTO_VOLUMEN_ID", "GRUPO_LINEA_ID")},
        {123, "DSCTOS_VOL_LINEAS", nullptr, "DSCTO_VOL_LINEA_ID",
         unidades("POLITICA_DSCTO_VOLUMEN_ID", "LINEA_ARTICULO_ID")},
        {124, "DSCTOS_VOL_PROV_ARTS", nullptr, "DSCTO_VOL_PROV_ART_ID",
         unidades("POL_DSCTO_VOL_PROV_ID", "ARTICULO_ID")},
        {126, "DSCTOS_VOL_PROV_GRUPOS", nullptr, "DSCTO_VOL_PROV_GRUPO_ID",
         unidades("POL_DSCTO_VOL_PROV_ID", "GRUPO_LINEA_ID")},
        {127, "DSCTOS_VOL_PROV_LINEAS", nullptr, "DSCTO_VOL_PROV_LINEA_ID",
         unidades("POL_DSCTO_VOL_PROV_ID", "LINEA_ARTICULO_ID")},

        // Two-part keys: ID and ID2, repeated in D_ID1 and D_ID2.
        {199, "JUEGOS_A_ENSAMBLAR", nullptr, "REPORTE_ID", dosPartes("JUEGO_ID")},
        {200, "JUEGOS_DET", nullptr, "ARTICULO_ID", dosPartes("COMPONENTE_ID")},
        {191, "IMPUESTOS_GRAVADOS", nullptr, "TIPO_IMPTO_ID", dosPartes("TIPO_IMPTO_GRAVADO_ID")},
        {337, "ELEMENTOS_CAT_CLASIF", nullptr, "ELEMENTO_ID", dosPartes("VALOR_CLASIF_ID")},

        // D_ID1 only.
        {202, "LIBRES_ARTICULOS", nullptr, "ARTICULO_ID", {{"D_ID1", "ARTICULO_ID"}}},
        {206, "LIBRES_CLIENTES", nullptr, "CLIENTE_ID", {{"D_ID1", "CLIENTE_ID"}}},
        {224, "LIBRES_PROVEEDOR", nullptr, "PROVEEDOR_ID", {{"D_ID1", "PROVEEDOR_ID"}}},
        {901, "MG_ARTICULOS_FAB", nullptr, "ARTICULO_FAB_ID", {{"D_ID1", "ARTICULO_ID"}}},
        {902, "MG_COMPONENTES", nullptr, "MG_COMPONENTE_ID", {{"D_ID1", "MG_COMPONENTE_ID"}}},
        {903,
         "MG_COSTOS_ARTICULOS",
         nullptr,
         "MG_COSTO_ARTICULO_ID",
         {{"D_ID1", "MG_COSTO_ARTICULO_ID"}}},

        // Others.
        {1016,
         "FORMAS_COBRO_DOCTOS",
         nullptr,
         "FORMA_COBRO_DOC_ID",
         {{"D_NOMBRE1", "NOM_TABLA_DOCTOS"},
          {"D_ID1", "DOCTO_ID"},
          {"D_ID2", "FORMA_COBRO_ID"},
          {"D_NOMBRE2", "NUM_CTA_PAGO"}}},
        {335,
         "CLASIFICADORES_CAT",
         nullptr,
         "CLASIFICADOR_ID",
         {{"D_NOMBRE1", "TIPO_OBJETO"}, {"D_NOMBRE2", "NOMBRE"}}},
        {336,
         "CLASIFICADORES_CAT_VALORES",
         "CLASIFICADRS_CT_VLRS",
         "VALOR_CLASIF_ID",
         {{"D_ID1", "CLASIFICADOR_ID"}, {"D_NOMBRE1", "VALOR"}}},

        // Insert or update only; the descriptors are the new values.
        {1020, "MOVTOS_CAJAS", nullptr, "MOVTO_CAJA_ID", {}, Eventos::SinBorrado},
        {1027, "DOCTOS_TR", nullptr, "DOCTO_TR_ID", nombre("FOLIO"), Eventos::SinBorrado, true},
        {905, "PUNTOS_MONEDERO", nullptr, "PUNTOS_ID", nombre("CLAVE_CLIENTE"), Eventos::SinBorrado,
         true, 0},
        {906,
         "DOCTOS_PUNTOS",
         nullptr,
         "DOCTOS_PU_ID",
         {{"D_ID1", "DOCTO_PV_ID"}},
         Eventos::SinBorrado,
         true},

        // Insert only.
        {1023, "EXP_PUNTOS", nullptr, "EXP_PUNTOS_ID", nombre("FOLIO"), Eventos::SoloAlta, true},
        {1025, "EXP_TARJETAS_BEN", nullptr, "EXP_TAR_BEN_ID", {}, Eventos::SoloAlta},
        {19, "ARTICULOS_DISCRETOS", "ART_DISCRETOS", "ART_DISCRETO_ID", nombre("CLAVE"),
         Eventos::SoloAlta, true},
        {154, "FOLIOS_FISCALES", nullptr, "FOLIOS_FISCALES_ID", {}, Eventos::SoloAlta},
    };
}

// Returns the value list and overwrites `columnas` with the matching column list; both grow
// together, since INSERT pairs them by position. For ARTICULOS the insert-or-update form gives
// "TABLA_ID, ID, D_NOMBRE1, D_TIPO" and "1, NEW.ARTICULO_ID, OLD.NOMBRE, 'U'".
std::string valores(const TablaEstandar& t, bool borrado, std::string& columnas) {
    // Source of the key: a delete trigger has no NEW, and on an insert OLD holds nothing.
    const std::string fila = borrado ? "OLD." : "NEW.";
    // Source of the descriptors. With OLD, an update logs the values from before the change and an
    // insert logs nulls, because Firebird leaves OLD empty when a combined trigger fires for an
    // insert. DOCTOS_TR asks for NEW and so logs the FOLIO just written.
    const std::string desc = (t.descriptoresNuevos && !borrado) ? "NEW." : "OLD.";
    columnas = "TABLA_ID, ID";
    std::string v = std::to_string(t.numero) + ", " + fila + t.id;
    for (const auto& d : t.descriptores) {
        columnas += ", ";
        columnas += d.destino;
        // The second key part of a two-part key is part of the record's
        // identity: it follows the id, and D_ID1/D_ID2 repeat both parts.
        const bool clave = std::string(d.destino) == "ID2";
        v += ", " + (clave ? fila : desc) + d.origen;
        if (clave) {
            columnas += ", D_ID1, D_ID2";
            // For JUEGOS_DET the insert-or-update form reads "200, NEW.ARTICULO_ID,
            // NEW.COMPONENTE_ID, OLD.ARTICULO_ID, OLD.COMPONENTE_ID, 'U'". An update that changes
            // the key therefore logs the new key and the old one together.
            v += ", " + desc + t.id + ", " + desc + d.origen;
        }
    }
    // Inserts and updates are both logged as 'U'; only deletions get 'D'.
    columnas += ", D_TIPO";
    v += borrado ? ", 'D'" : ", 'U'";
    return v;
}

// Returns one statement without the closing "^", which triggersEstandar() adds. Throws
// std::logic_error when the table's row yields too long a name.
std::string trigger(const TablaEstandar& t, bool borrado) {
    const std::string sufijo = t.abreviatura ? t.abreviatura : t.tabla;
    // Both prefixes begin with TR_S, which is how activaReplicacionGrupo() recognises the triggers
    // it switches; a trigger with another prefix would escape it.
    const std::string nombre = (borrado ? "TR_SDEL_" : "TR_SYNC_") + sufijo;
    // 31 characters is Firebird's traditional limit for a name. Checking here reports the
    // offending name before any script text exists. A suffix of 23 characters just fits, one of 24
    // throws.
    if (nombre.size() > 31) throw std::logic_error("trigger name too long: " + nombre);
    const char* evento = borrado                          ? "AFTER DELETE"
                         : t.eventos == Eventos::SoloAlta ? "AFTER INSERT"
                                                          : "AFTER INSERT OR UPDATE";
    std::string columnas;
    const std::string v = valores(t, borrado, columnas);
    std::string sql;
    sql += "CREATE OR ALTER TRIGGER " + nombre + " FOR " + t.tabla + "\n";
    // CREATE OR ALTER replaces a trigger of the same name, so the script can run again over an
    // existing installation. ACTIVE applies then too: triggers that had been made INACTIVE are
    // switched on again.
    sql += "ACTIVE " + std::string(evento) + " POSITION " + std::to_string(t.posicion) + "\n";
    sql += "AS\nBEGIN\n";
    // Changes made under the EXP_SYNC_USER login are not logged, so what that user writes does not
    // produce further log rows.
    sql += "  IF (CURRENT_USER <> 'EXP_SYNC_USER') THEN\n";
    sql += "    INSERT INTO EXP_SYNC_ID (" + columnas + ")\n";
    sql += "    VALUES (" + v + ");\n";
    // An error in the INSERT ends the trigger quietly: the ERP's own statement still goes through,
    // but that change leaves no log row. WHEN must stay the last thing before END. The semicolons
    // inside the body are why statements are separated by "^".
    sql += "  WHEN ANY DO EXIT;\nEND\n";
    return sql;
}

// EXP_TARJETAS keeps two insert triggers of its own names.
std::string triggersTarjetas() {
    std::string sql;
    const auto uno = [&](const char* nombre, const char* evento) {
        sql += std::string("CREATE OR ALTER TRIGGER ") + nombre + " FOR EXP_TARJETAS\n";
        sql += std::string("ACTIVE ") + evento + " POSITION 445\n";
        sql += "AS\nBEGIN\n";
        sql += "  IF (CURRENT_USER <> 'EXP_SYNC_USER') THEN\n";
        sql += "    INSERT INTO EXP_SYNC_ID (TABLA_ID, ID, D_TIPO)\n";
        // The values are spelt out here, so a change to the log columns in valores() has to be
        // repeated in this text.
        sql += "    VALUES (1024, NEW.EXP_TARJETA_ID, 'U');\n";
        sql += "  WHEN ANY DO EXIT;\nEND\n^\n";
    };
    uno("TR_SYNC_EXP_TARJETAS", "AFTER INSERT");
    // Firebird stores unquoted names in upper case, so this trigger also matches the TR_S prefix.
    uno("tr_sync_exp_tarjetas_up", "AFTER INSERT OR UPDATE");
    return sql;
}

}  // namespace

// Each table's TR_SYNC_ trigger comes directly before its TR_SDEL_ one, and the EXP_TARJETAS pair
// comes last. An over-long name in a single row throws, and then no text is returned at all.
std::string triggersEstandar() {
    std::string sql;
    for (const auto& t : tablasEstandar()) {
        sql += trigger(t, false);
        sql += "^\n";
        // The other two kinds yield one statement. Moving a table to one of them does not drop a
        // TR_SDEL_ trigger that a database already has.
        if (t.eventos == Eventos::Completo) {
            sql += trigger(t, true);
            sql += "^\n";
        }
    }
    sql += triggersTarjetas();
    return sql;
}

}  // namespace vorlat::setup
