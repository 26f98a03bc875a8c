#include "sendtool/listados.h"

#include "sendtool/tipos.h"

namespace vorlat::sendtool {
namespace {

void fechas(Consulta& c, Date desde, Date hasta) {
    c.parametros.emplace_back("fecha1", desde);
    c.parametros.emplace_back("fecha2", hasta);
}

void limites(Consulta& c, Date desde, Date hasta) {
    const auto [f1, f2] = limitesLog(desde, hasta);
    c.parametros.emplace_back("f1", f1);
    c.parametros.emplace_back("f2", f2);
}

}  // namespace

std::pair<Timestamp, Timestamp> limitesLog(Date desde, Date hasta) {
    return {Timestamp{desde, Time{}}, Timestamp{Date{hasta.days + 1}, Time{}}};
}

std::optional<Consulta> listadoEnviarPV(const OpcionesPV& o) {
    const std::vector<char> codigos = codigosMarcados(kCasillasPV, o.tipos);
    if (codigos.empty() && !o.movCaja) return std::nullopt;
    Consulta c;
    std::string& s = c.sql;
    if (!codigos.empty()) {
        s += "select distinct 1005,p.docto_pv_id, p.tipo_docto, p.folio, p.fecha, p.estatus, "
             "s.docto_dest_id id_sis\n"
             "from doctos_pv p\n"
             "  left join doctos_entre_sis s on s.docto_fte_id=p.docto_pv_id and "
             "s.clave_sis_dest='CC' and s.tipo_docto='C'\n"
             "where p.fecha between :fecha1 and :fecha2\n"
             "    and p.tipo_docto in (" +
             listaCodigos(codigos) + ")\n";
        if (o.almacenId > 0) {
            s += "  and p.almacen_id=:almacen\n";
            c.parametros.emplace_back("almacen", int64_t{o.almacenId});
        }
    }
    if (o.movCaja) {
        if (!s.empty()) s += "  union all\n";
        s += "select 1020,movto_caja_id, m.tipo_movto, 'CAJA: '||c.nombre, m.fecha, 'N', "
             "null as id_sis\n"
             "from movtos_cajas m\n"
             "  join cajas c on c.caja_id=m.caja_id\n"
             "where m.fecha between :fecha1 and :fecha2\n";
    }
    fechas(c, o.desde, o.hasta);
    return c;
}

std::optional<Consulta> listadoEnviarVentas(const OpcionesDocs& o) {
    const std::vector<char> codigos = codigosMarcados(kCasillasVE, o.tipos);
    if (codigos.empty()) return std::nullopt;
    Consulta c;
    c.sql =
        "  -- ventas\n"
        "  select 1014,docto_ve_id, tipo_docto, folio, fecha, estatus\n"
        "  from doctos_ve\n"
        "  where fecha between :fecha1 and :fecha2\n"
        "    and tipo_docto in (" +
        listaCodigos(codigos) + ")\n";
    fechas(c, o.desde, o.hasta);
    return c;
}

std::optional<Consulta> listadoEnviarCompras(const OpcionesDocs& o) {
    const std::vector<char> codigos = codigosMarcados(kCasillasCM, o.tipos);
    if (codigos.empty()) return std::nullopt;
    Consulta c;
    c.sql =
        "select 1009, docto_cm_id, tipo_docto, folio, fecha, estatus\n"
        "from doctos_cm\n"
        "where fecha between :fecha1 and :fecha2\n"
        "    and tipo_docto in (" +
        listaCodigos(codigos) +
        ")\n"
        "order by docto_cm_id";
    fechas(c, o.desde, o.hasta);
    return c;
}

Consulta listadoNoEnviarPV(const OpcionesDocs& o) {
    const std::vector<char> codigos = codigosMarcados(kCasillasPV, o.tipos);
    Consulta c;
    c.sql =
        "  select 1005, x.exp_sync_id, coalesce(v.tipo_docto, x.d_nombre1) tipo,\n"
        "    coalesce(v.folio, x.d_nombre2) folio, v.fecha, d_tipo\n"
        "  from exp_sync_id x\n"
        "    left join doctos_pv v on v.docto_pv_id=x.id\n"
        "  where x.tabla_id=1005\n"
        "  and x.f_sync >= :f1 and x.f_sync < :f2\n";
    if (!codigos.empty())
        c.sql += "    and coalesce(v.tipo_docto, x.d_nombre1) in (" + listaCodigos(codigos) + ")\n";
    c.sql += "order by 2";
    limites(c, o.desde, o.hasta);
    return c;
}

Consulta listadoNoEnviarCaja(Date desde, Date hasta) {
    Consulta c;
    c.sql =
        "select 1020, x.exp_sync_id, coalesce(c.tipo_movto, x.d_nombre1) tipo,\n"
        "  coalesce('Caja: '||n.nombre, x.d_nombre2) folio, c.fecha, d_tipo\n"
        "from exp_sync_id x\n"
        "  left join movtos_cajas c on c.movto_caja_id=x.id\n"
        "  left join cajas n on n.caja_id=c.caja_id\n"
        "where x.tabla_id=1020\n"
        "  and x.f_sync >= :f1 and x.f_sync < :f2\n"
        "order by 2";
    limites(c, desde, hasta);
    return c;
}

Consulta listadoNoEnviarCompras(const OpcionesDocs& o) {
    const std::vector<char> codigos = codigosMarcados(kCasillasCM, o.tipos);
    Consulta c;
    c.sql =
        "SELECT 1009, k.exp_sync_id, COALESCE(cs.tipo_docto, k.d_nombre1) tipo,\n"
        "  COALESCE(cs.folio, k.d_nombre2) folio, cs.fecha, d_tipo\n"
        "FROM exp_sync_id k\n"
        "  LEFT JOIN doctos_cm cs on cs.docto_cm_id=k.id\n"
        "WHERE k.tabla_id=1009\n"
        "  and k.f_sync >= :f1 and k.f_sync < :f2\n";
    if (!codigos.empty())
        c.sql += "  and COALESCE(cs.tipo_docto, k.d_nombre1) in (" + listaCodigos(codigos) + ")\n";
    c.sql += "ORDER BY 2";
    limites(c, o.desde, o.hasta);
    return c;
}

std::optional<Consulta> borraPendientesVentas(const std::vector<bool>& tipos) {
    const std::vector<char> codigos = codigosMarcados(kCasillasVE, tipos);
    if (codigos.empty()) return std::nullopt;
    Consulta c;
    c.sql =
        "update exp_sync_id set tabla_id=-tabla_id\n"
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
