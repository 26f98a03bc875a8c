#pragma once

// The one table of the replicated families: the document families and the
// special sets numbered from 1001. The session dispatcher (display names),
// the document families (master table, rows per send), the purge (which
// ids the send cycle serves), the send tool (which families its pages list)
// and the reference server (which ids it relays) all read it here. A new
// family adds one row.

#include <span>
#include <string>
#include <string_view>

namespace vorlat::familias {

struct FilaFamilia {
    int id = 0;
    // The master table: the name on the wire and in the replication log.
    std::string_view tabla;
    // The name the log and the status line show (empty: the table's name).
    std::string_view modulo;
    // The setting of the rows per send (`maximoPV`, ...; empty: no limit).
    std::string_view limite;
    // The purge keeps unsent rows until the send cycle confirms them
    // (false: the rows are never sent, so they age out like any other).
    bool purgaTrasEnvio = true;
    // The caption of the send tool's lists (empty: the send tool does not
    // list the family).
    std::string_view despachador;
};

inline constexpr FilaFamilia kFamilias[] = {
    {1001, "TRASPASOS", "Traspasos", "", true, ""},
    {1004, "EXISTENCIAS", "Existencias", "maximoExistencias", true, ""},
    {1005, "DOCTOS_PV", "Punto de Venta", "maximoPV", true, "Punto de venta"},
    {1007, "ACLARACIONES", "Aclaraciones de traspasos", "", true, ""},
    {1009, "DOCTOS_CM", "Compras", "maximoCompras", true, "Compras"},
    {1011, "DOCTOS_CP", "CxP", "maximoCxP", true, ""},
    {1012, "DOCTOS_IN", "Inventarios", "maximoInventarios", true, ""},
    {1013, "DOCTOS_INVFIS", "Tomas de inventario", "", true, ""},
    {1014, "DOCTOS_VE", "Ventas", "maximoVentas", true, "Ventas"},
    {1015, "DOCTOS_CC", "CxC", "maximoCxC", true, ""},
    {1017, "REQUERIMIENTOS", "Requerimientos", "", true, ""},
    {1018, "DEPOSITOS_CC", "Depositos de CxC", "maximoCxP", true, ""},
    {1019, "EXP_REQ_ACLARACION", "Aclaraciones de requerimientos", "", true, ""},
    {1020, "MOVTOS_CAJAS", "Aperturas y cierres de caja", "", true, "Movimientos de caja"},
    {1023, "EXP_PUNTOS", "Puntos electrónicos", "", true, ""},
    {1024, "EXP_TARJETAS", "Documentos Maestranza", "", true, ""},
    {1025, "EXP_TARJETAS_BEN", "Beneficios tarjetas", "", true, ""},
    {1026, "OFERTAS_MM", "Ofertas Mix & Match", "", true, ""},
    {1027, "DOCTOS_TR", "", "", true, ""},
};

inline constexpr std::span<const FilaFamilia> familias() {
    return kFamilias;
}

// The row of an id, or null.
inline constexpr const FilaFamilia* familia(int id) {
    for (const auto& f : kFamilias)
        if (f.id == id) return &f;
    return nullptr;
}

// Whether the id is a family's (what the server lists that is not a
// catalog table).
inline constexpr bool esFamilia(int id) {
    return familia(id) != nullptr;
}

// Whether the id is a family's or one of the detail codes its tag table
// derives from it (the family id and one or two more digits: 10141,
// 100901).
inline constexpr bool deFamilia(int id) {
    for (int i = 0; i < 3 && id > 0; ++i, id /= 10)
        if (esFamilia(id)) return true;
    return false;
}

// The id of a master table (case as written in the table), or 0.
inline constexpr int idDe(std::string_view tabla) {
    for (const auto& f : kFamilias)
        if (f.tabla == tabla) return f.id;
    return 0;
}

}  // namespace vorlat::familias

namespace vorlat::helpers {

// Display name of a document family by table id, else the given name.
inline std::string NombreModulo(int tablaId, std::string_view nombre) {
    const familias::FilaFamilia* f = familias::familia(tablaId);
    return f && !f->modulo.empty() ? std::string(f->modulo) : std::string(nombre);
}

}  // namespace vorlat::helpers
