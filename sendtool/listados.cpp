/*
 * Builds the SQL text and named parameters of the send tool's listings and of one statement that
 * takes sales out of the pending log; nothing is executed here. Ticked boxes become type codes
 * written into the text, while dates and the warehouse travel as parameters. "Enviar" listings
 * select documents by their own date, both ends included; "NO Enviar" listings select log rows by
 * the time they were written, up to but not including the day after the last.
 */
#include "sendtool/listados.h"

#include <string_view>

#include "sendtool/tipos.h"

namespace vorlat::sendtool {
namespace {

// The names must match :fecha1 and :fecha2 in the SQL. limites does the same for :f1 and :f2.
void fechas(Consulta& c, Date desde, Date hasta) {
    c.parametros.emplace_back("fecha1", desde);
    c.parametros.emplace_back("fecha2", hasta);
}

void limites(Consulta& c, Date desde, Date hasta) {
    const auto [f1, f2] = limitesLog(desde, hasta);
    c.parametros.emplace_back("f1", f1);
    c.parametros.emplace_back("f2", f2);
}

// An "Enviar" listing of "Ventas" or "Compras": the documents of the
// `codigos` types dated between the bounds; nullopt without any.
std::optional<Consulta> delPeriodo(int tabla, std::string_view documentos,
                                   std::string_view columnaId, const std::vector<char>& codigos,
                                   Date desde, Date hasta) {
    // An empty "in ()" is not valid SQL, so no ticked type means no query at all.
    if (codigos.empty()) return std::nullopt;
    const std::string id(columnaId);
    Consulta c;
    c.sql = "select " + std::to_string(tabla) + ", " + id +
            ", tipo_docto, folio, fecha, estatus\nfrom " + std::string(documentos) +
            "\nwhere fecha between :fecha1 and :fecha2\n    and tipo_docto in (" +
            listaCodigos(codigos) + ")\norder by " + id;
    fechas(c, desde, hasta);
    return c;
}

// The document's columns of a not-send listing.
struct ColumnasDocto {
    // SQL expressions, not just column names: the cash listing passes a concatenation as folio.
    // They are views, so the text behind them must last through the call; the callers pass
    // literals.
    std::string_view tipo, folio, fecha;
};

// A "NO Enviar" listing: the log rows of table `tabla` written between the
// bounds, with the joined document's type, folio and date or, when the
// document is gone, the type and folio the log row recorded; only the
// `codigos` types when there are any.
Consulta pendientes(int tabla, std::string_view joins, const ColumnasDocto& d,
                    const std::vector<char>& codigos, Date desde, Date hasta) {
    // The same expression serves as column and as filter, so a log row whose document is gone is
    // still matched by the type it recorded.
    const std::string tipo = "coalesce(" + std::string(d.tipo) + ", x.d_nombre1)";
    const std::string t = std::to_string(tabla);
    Consulta c;
    // `joins` must end in a line break or be empty, because "where" follows it directly.
    c.sql = "select " + t + ", x.exp_sync_id, " + tipo + " tipo,\n  coalesce(" +
            std::string(d.folio) + ", x.d_nombre2) folio, " + std::string(d.fecha) +
            ", d_tipo\nfrom exp_sync_id x\n" + std::string(joins) + "where x.tabla_id=" + t +
            "\n  and x.f_sync >= :f1 and x.f_sync < :f2\n";
    if (!codigos.empty()) c.sql += "  and " + tipo + " in (" + listaCodigos(codigos) + ")\n";
    // Column 2 is exp_sync_id, so the rows come in the order of the log's ids.
    c.sql += "order by 2";
    limites(c, desde, hasta);
    return c;
}

}  // namespace

// A half-open range: for the single day number 100 it runs from midnight of day 100 to midnight of
// day 101, so the last fraction of a second of the day is included.
std::pair<Timestamp, Timestamp> limitesLog(Date desde, Date hasta) {
    return {Timestamp{desde, Time{}}, Timestamp{Date{hasta.days + 1}, Time{}}};
}

// Joins up to two selects, documents and cash movements, and gives nullopt when neither is wanted.
// Both must keep the same seven columns in the same order for the union to work.
std::optional<Consulta> listadoEnviarPV(const OpcionesPV& o) {
    const std::vector<char> codigos = codigosMarcados(kCasillasPV, o.tipos);
    if (codigos.empty() && !o.movCaja) return std::nullopt;
    Consulta c;
    std::string& s = c.sql;
    if (!codigos.empty()) {
        // The left join keeps documents without an entry in doctos_entre_sis; their id_sis is
        // null.
        s += "select distinct 1005,p.docto_pv_id, p.tipo_docto, p.folio, p.fecha, p.estatus, "
             "s.docto_dest_id id_sis\n"
             "from doctos_pv p\n"
             "  left join doctos_entre_sis s on s.docto_fte_id=p.docto_pv_id and "
             "s.clave_sis_dest='CC' and s.tipo_docto='C'\n"
             "where p.fecha between :fecha1 and :fecha2\n"
             "    and p.tipo_docto in (" +
             listaCodigos(codigos) + ")\n";
        // Zero or less means every warehouse. The parameter is added only together with its
        // condition, and cash movements are not filtered by it.
        if (o.almacenId > 0) {
            s += "  and p.almacen_id=:almacen\n";
            c.parametros.emplace_back("almacen", int64_t{o.almacenId});
        }
    }
    if (o.movCaja) {
        // With no document type ticked the text is still empty, and the cash select stands alone
        // without a union.
        if (!s.empty()) s += "  union all\n";
        s += "select 1020,movto_caja_id, m.tipo_movto, 'CAJA: '||c.nombre, m.fecha, 'N', "
             "null as id_sis\n"
             "from movtos_cajas m\n"
             "  join cajas c on c.caja_id=m.caja_id\n"
             "where m.fecha between :fecha1 and :fecha2\n";
    }
    // Added once even when both selects are present, since they share the two names.
    fechas(c, o.desde, o.hasta);
    return c;
}

std::optional<Consulta> listadoEnviarVentas(const OpcionesDocs& o) {
    return delPeriodo(tabla::kVentas, "doctos_ve", "docto_ve_id",
                      codigosMarcados(kCasillasVE, o.tipos), o.desde, o.hasta);
}

std::optional<Consulta> listadoEnviarCompras(const OpcionesDocs& o) {
    return delPeriodo(tabla::kCompras, "doctos_cm", "docto_cm_id",
                      codigosMarcados(kCasillasCM, o.tipos), o.desde, o.hasta);
}

// With no type ticked this lists all types, where listadoEnviarPV would leave the documents out.
Consulta listadoNoEnviarPV(const OpcionesDocs& o) {
    return pendientes(tabla::kPuntoVenta, "  left join doctos_pv v on v.docto_pv_id=x.id\n",
                      {"v.tipo_docto", "v.folio", "v.fecha"}, codigosMarcados(kCasillasPV, o.tipos),
                      o.desde, o.hasta);
}

// When the movement is gone, n.nombre is null and so is the whole concatenation, which lets
// coalesce fall back on the folio in the log row.
Consulta listadoNoEnviarCaja(Date desde, Date hasta) {
    return pendientes(tabla::kMovtosCaja,
                      "  left join movtos_cajas c on c.movto_caja_id=x.id\n"
                      "  left join cajas n on n.caja_id=c.caja_id\n",
                      {"c.tipo_movto", "'Caja: '||n.nombre", "c.fecha"}, {}, desde, hasta);
}

Consulta listadoNoEnviarCompras(const OpcionesDocs& o) {
    return pendientes(tabla::kCompras, "  left join doctos_cm cs on cs.docto_cm_id=x.id\n",
                      {"cs.tipo_docto", "cs.folio", "cs.fecha"},
                      codigosMarcados(kCasillasCM, o.tipos), o.desde, o.hasta);
}

// On the server the log rows are deleted; elsewhere tabla_id changes sign, so 1014 becomes -1014
// and the row stays in the table. As the subquery looks for 1014 only, a second run does not turn
// them back. The inner join leaves alone the rows whose sales document no longer exists.
std::optional<Consulta> borraPendientesVentas(const std::vector<bool>& tipos, bool servidor) {
    const std::vector<char> codigos = codigosMarcados(kCasillasVE, tipos);
    if (codigos.empty()) return std::nullopt;
    Consulta c;
    c.sql = std::string(servidor ? "delete from exp_sync_id\n"
                                 : "update exp_sync_id set tabla_id=-tabla_id\n") +
        "where exp_sync_id in\n"
        "  (select x.exp_sync_id\n"
        "  from exp_sync_id x\n"
        "    join doctos_ve v on v.docto_ve_id=x.id\n"
        "  where x.tabla_id=1014\n"
        "    and v.tipo_docto in (" +
        listaCodigos(codigos) + "))";
    return c;
}

}  // namespace vorlat::sendtool
