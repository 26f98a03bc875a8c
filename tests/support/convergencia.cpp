/*
 * Reduces a database to maps of text and compares two such snapshots entry by entry. Rows are
 * identified by names, folios, positions and times instead of internal ids, so two databases can
 * agree even when their ids differ. Each snapshot function opens one read transaction, runs its
 * queries through mapa and returns plain strings that outlive the transaction. The comparing
 * functions pass the maps in pairs to compara, which adds to one shared message and counter, and
 * turn the final count into a GoogleTest result.
 */
#include "convergencia.h"

#include <set>

#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"

namespace vorlat::test {
namespace {

// First columns joined by "|" as the key, the last one as the value.
std::map<std::string, std::string> mapa(fb::Transaction& tr, const std::string& sql) {
    // A row with columns A, B and 5 becomes the entry "A|B" with value "5". Rows with equal keys
    // overwrite each other and the last one stays, so a query that can yield duplicates has to
    // group or count them itself.
    std::map<std::string, std::string> m;
    fb::Statement q(tr, sql);
    q.execute();
    const std::size_t n = q.columnCount();
    while (q.fetch()) {
        std::string clave;
        // Stops one short of the last column, which is kept for the value. A null key column
        // becomes empty text but keeps its separator, so the later parts do not shift.
        for (std::size_t i = 0; i + 1 < n; ++i) {
            if (i) clave += "|";
            clave += q.field(i).isNull() ? std::string() : q.field(i).asString();
        }
        // A null value is written as "NULL" so that it differs both from empty text and from an
        // entry that does not exist.
        m[clave] = q.field(n - 1).isNull() ? std::string("NULL") : q.field(n - 1).asString();
    }
    return m;
}

// Walks the union of both key sets, so an entry present on one side only is also a difference.
// salida and diferencias are added to, never reset; the caller starts them empty and at zero and
// passes the same pair to each call.
void compara(const char* que, const std::map<std::string, std::string>& a,
             const std::map<std::string, std::string>& b, const std::string& na,
             const std::string& nb, std::string& salida, int& diferencias) {
    std::set<std::string> claves;
    for (const auto& [k, v] : a) claves.insert(k);
    for (const auto& [k, v] : b) claves.insert(k);
    for (const auto& k : claves) {
        const auto ia = a.find(k);
        const auto ib = b.find(k);
        // A missing entry is shown as "-" in the message.
        const std::string va = ia == a.end() ? "-" : ia->second;
        const std::string vb = ib == b.end() ? "-" : ib->second;
        if (va == vb) continue;
        // The counter keeps rising after the text stops. With 45 differences over all calls that
        // share the counter, the message reports 45 and lists the first 30.
        if (++diferencias <= 30) {
            salida +=
                std::string("\n  ") + que + " [" + k + "]: " + na + " " + va + ", " + nb + " " + vb;
        }
    }
}

// Firebird stores unquoted table names in upper case, so the name has to be given in upper case to
// be found.
bool existeTabla(fb::Transaction& tr, const std::string& tabla) {
    fb::Statement q(tr, "select 1 from rdb$relations where rdb$relation_name = '" + tabla + "'");
    return q.fetch();
}

// The loyalty programme's records and the Mix & Match offers, by names.
void fotoLealtad(fb::Transaction& tr, FotoConvergencia& f) {
    // A database without this table leaves the map empty, which equals another empty map but
    // differs from one with rows. In the query, cliente_id is looked up both as a client and as a
    // discrete article, and the client's name wins. The value is the number of identical rows, so
    // a record applied twice shows as 2 against 1 instead of vanishing under an equal key.
    if (existeTabla(tr, "EXP_PUNTOS"))
        f.puntos = mapa(tr,
                        "select p.folio, p.naturaleza, p.partida, "
                        "  coalesce(c.nombre, d.clave), a.nombre, p.unidades, p.valor_puntos, "
                        "  p.sistema, p.fecha, cast(count(*) as varchar(10)) "
                        "from exp_puntos p "
                        "left join clientes c on c.cliente_id = p.cliente_id "
                        "left join articulos_discretos d on d.art_discreto_id = p.cliente_id "
                        "left join articulos a on a.articulo_id = p.articulo_id "
                        "group by 1, 2, 3, 4, 5, 6, 7, 8, 9");
    // Each optional column goes through coalesce because joining text with a null gives null in
    // SQL, and one empty field would then hide all the others. The trailing count reveals repeated
    // rows.
    if (existeTabla(tr, "EXP_TARJETAS"))
        f.tarjetas = mapa(tr,
                          "select d.clave, coalesce(c.nombre, '') || '|' || "
                          "  coalesce(t.estatus, '') || '|' || "
                          "  coalesce(cast(t.f_vigencia as varchar(10)), '') || '|' || "
                          "  coalesce(t.placas, '') || '|' || coalesce(t.marca, '') || '|' || "
                          "  coalesce(t.modelo, '') || '|' || cast(count(*) as varchar(10)) "
                          "from exp_tarjetas t "
                          "join articulos_discretos d on d.art_discreto_id = t.art_discreto_id "
                          "left join clientes c on c.cliente_id = t.cliente_id "
                          "group by d.clave, c.nombre, t.estatus, t.f_vigencia, t.placas, "
                          "  t.marca, t.modelo");
    // Sum and count are both kept: rows of 3 and 2 units give a sum of 5 and a count of 2, which
    // differs from a single row of 5.
    if (existeTabla(tr, "EXP_TARJETAS_BEN"))
        f.beneficios = mapa(tr,
                            "select p.nombre, a.nombre, "
                            "  cast(sum(b.unidades) as varchar(20)) || '|' || "
                            "  cast(count(*) as varchar(10)) "
                            "from exp_tarjetas_ben b "
                            "join articulos p on p.articulo_id = b.tarjeta_id "
                            "join articulos a on a.articulo_id = b.articulo_id "
                            "group by p.nombre, a.nombre");
    // The left joins keep an offer that has no lines. Its article, requisite and discount type
    // become empty text, both sums are null and turn empty, and count(*) still sees one row, so
    // the value is "||1".
    f.ofertas = mapa(tr,
                     "select o.nombre, coalesce(a.nombre, ''), coalesce(l.es_requisito, ''), "
                     "  coalesce(l.tipo_dscto, ''), "
                     "  coalesce(cast(sum(l.unidades) as varchar(30)), '') || '|' || "
                     "  coalesce(cast(sum(l.dscto) as varchar(30)), '') || '|' || "
                     "  cast(count(*) as varchar(10)) "
                     "from ofertas_mm o "
                     "left join ofertas_mm_det l on l.oferta_mm_id = o.oferta_mm_id "
                     "left join articulos a on a.articulo_id = l.articulo_id "
                     "group by 1, 2, 3, 4");
}

// Purchases and payables.
void fotoCompras(fb::Transaction& tr, FotoConvergencia& f) {
    f.compras = mapa(tr, "select tipo_docto, folio, estatus || '/' || cancelado from doctos_cm");
    // The balance comes from the selectable procedure saldo_cargo_cp, called once per charge; the
    // filter on 'C' leaves other documents out. The suffix separates a cancelled charge from a
    // live one with the same balance. Both branches of iif are cast to varchar so that the empty
    // one is not padded with blanks to the length of the other.
    f.saldosCxP = mapa(tr,
                       "select p.nombre, c.nombre, d.folio, "
                       "  cast((select saldo from saldo_cargo_cp(d.docto_cp_id)) as varchar(40)) "
                       "  || iif(d.cancelado = 'S', cast(' (cancelado)' as varchar(20)), "
                       "cast('' as varchar(20))) "
                       "from doctos_cp d "
                       "join conceptos_cp c on c.concepto_cp_id = d.concepto_cp_id "
                       "join proveedores p on p.proveedor_id = d.proveedor_id "
                       "where d.naturaleza_concepto = 'C'");
}

// --- cash movements ---

void fotoCajas(fb::Transaction& tr, FotoConvergencia& f) {
    // Two key columns shared by the three queries below. Cutting the time to 19 characters leaves
    // YYYY-MM-DD HH:MM:SS and drops the fraction of a second. The aliases c and m must match those
    // in origen.
    const std::string llave =
        "c.nombre, substring(cast(m.fecha_hora_creacion as varchar(30)) from 1 for 19)";
    const std::string origen = " from movtos_cajas m join cajas c on c.caja_id = m.caja_id ";
    // The results are merged into one map. The first query gives register and time with the
    // movement type; the others add the literal 'cajero' or 'fondo' to the key, which keeps their
    // entries from overwriting each other. For a cashier the value is a constant, so only its
    // presence is compared; for a fund it is the amount per form of payment.
    for (const std::string& sql :
         {"select " + llave + ", m.tipo_movto" + origen,
          "select " + llave + ", 'cajero', j.usuario, 'S'" + origen +
              "join movtos_cajas_cajeros x on x.movto_caja_id = m.movto_caja_id "
              "join cajeros j on j.cajero_id = x.cajero_id",
          "select " + llave + ", 'fondo', p.nombre, cast(x.importe as varchar(40))" + origen +
              "join movtos_cajas_fondo x on x.movto_caja_id = m.movto_caja_id "
              "join formas_cobro p on p.forma_cobro_id = x.forma_cobro_id"})
        for (auto& [k, v] : mapa(tr, sql)) f.cajas[k] = v;
}

// --- deposits ---

void fotoDepositos(fb::Transaction& tr, FotoConvergencia& f) {
    // Same shape as the key of the cash movements, with the bank account in place of the register.
    const std::string llave =
        "b.nombre, substring(cast(d.fecha_hora_creacion as varchar(30)) from 1 for 19)";
    const std::string origen =
        " from depositos_cc d join cuentas_bancarias b on b.cuenta_ban_id = d.cuenta_ban_id ";
    // The first query describes the deposit itself, with '-' when it has no form of payment. The
    // second adds one entry per document in the deposit, keyed also by concept and folio. The
    // third follows the link from CC to BA and sums the bank documents; a deposit without such a
    // link has no 'banco' entry, so it differs from one that has it.
    for (const std::string& sql :
         {"select " + llave +
              ", cast(d.fecha as varchar(10)) || ' ' || d.aplicado || ' ' || "
              "coalesce(p.nombre, '-')" +
              origen + "left join formas_cobro_cc p on p.forma_cobro_cc_id = d.forma_cobro_cc_id",
          "select " + llave +
              ", n.nombre, c.folio, c.aplicado || ' ' || c.estatus || ' ' || "
              "c.integ_ba" +
              origen +
              "join depositos_cc_det x on x.deposito_cc_id = d.deposito_cc_id "
              "join doctos_cc c on c.docto_cc_id = x.docto_cc_id "
              "join conceptos_cc n on n.concepto_cc_id = c.concepto_cc_id",
          "select " + llave + ", 'banco', cast(sum(a.importe) as varchar(40))" + origen +
              "join doctos_entre_sis l on l.clave_sis_fte = 'CC' and l.clave_sis_dest = 'BA' "
              "and l.docto_fte_id = d.deposito_cc_id "
              "join doctos_ba a on a.docto_ba_id = l.docto_dest_id "
              "group by 1, 2, 3"})
        for (auto& [k, v] : mapa(tr, sql)) f.depositos[k] = v;
}

// --- sales documents ---

void fotoVentas(fb::Transaction& tr, FotoConvergencia& f) {
    // Line count and total units are part of the value, so lost or repeated lines show even when
    // the header agrees. A sum over no lines is null and would make the whole value null, hence
    // the coalesce to '0'; count already gives 0.
    f.ventas = mapa(tr,
                    "select v.tipo_docto, v.folio, v.estatus || '/' || v.cfdi_certificado || '/' || "
                    "  cast(v.importe_neto as varchar(20)) || '/' || "
                    "  cast((select count(*) from doctos_ve_det d where d.docto_ve_id = "
                    "v.docto_ve_id) as varchar(10)) || '/' || "
                    "  coalesce(cast((select sum(d.unidades) from doctos_ve_det d where "
                    "d.docto_ve_id = v.docto_ve_id) as varchar(40)), '0') "
                    "from doctos_ve v");
    f.ligasVentas = mapa(tr,
                         "select o.tipo_docto, o.folio, x.tipo_docto, x.folio, "
                         "  coalesce(list(cast(a.posicion as varchar(10)) || '>' || "
                         "cast(b.posicion as varchar(10)), ','), '') "
                         "from doctos_ve_ligas l "
                         "join doctos_ve o on o.docto_ve_id = l.docto_ve_fte_id "
                         "join doctos_ve x on x.docto_ve_id = l.docto_ve_dest_id "
                         "left join doctos_ve_ligas_det ld on ld.docto_ve_liga_id = l.docto_ve_liga_id "
                         "left join doctos_ve_det a on a.docto_ve_det_id = ld.docto_ve_det_fte_id "
                         "left join doctos_ve_det b on b.docto_ve_det_id = ld.docto_ve_det_dest_id "
                         "group by o.tipo_docto, o.folio, x.tipo_docto, x.folio");
}

void comparaVentas(const FotoConvergencia& a, const FotoConvergencia& b, const std::string& na,
                   const std::string& nb, std::string& salida, int& n) {
    compara("documento de ventas", a.ventas, b.ventas, na, nb, salida, n);
    compara("ligas de ventas", a.ligasVentas, b.ligasVentas, na, nb, salida, n);
}

}  // namespace

FotoConvergencia fotoConvergencia(fb::Attachment& db) {
    fb::Transaction tr(db, fb::TransactionOptions::read());
    FotoConvergencia f;
    // Stock is the sum of entries minus exits over all balance rows. Zero totals are dropped, so
    // an article with 5 in and 5 out equals one that has no rows at all in the other database.
    f.existencias = mapa(tr,
                         "select a.nombre, w.nombre, "
                         "  cast(sum(s.entradas_unidades - s.salidas_unidades) as varchar(40)) "
                         "from saldos_in s "
                         "join articulos a on a.articulo_id = s.articulo_id "
                         "join almacenes w on w.almacen_id = s.almacen_id "
                         "group by a.nombre, w.nombre "
                         "having sum(s.entradas_unidades - s.salidas_unidades) <> 0");
    // Zero stock is left out here too, so a leftover row for a used lot or serial is not a
    // difference.
    f.discretos = mapa(tr,
                       "select a.nombre, r.clave, w.nombre, cast(e.existencia as varchar(40)) "
                       "from exis_discretos e "
                       "join articulos_discretos r on r.art_discreto_id = e.art_discreto_id "
                       "join articulos a on a.articulo_id = r.articulo_id "
                       "join almacenes w on w.almacen_id = e.almacen_id "
                       "where e.existencia <> 0");
    f.saldos = mapa(tr,
                    "select c.nombre, d.folio, "
                    "  cast((select saldo from saldo_cargo_cc(d.docto_cc_id)) as varchar(40)) "
                    "  || iif(d.cancelado = 'S', cast(' (cancelado)' as varchar(20)), "
                    "cast('' as varchar(20))) "
                    "from doctos_cc d "
                    "join conceptos_cc c on c.concepto_cc_id = d.concepto_cc_id "
                    "where d.naturaleza_concepto = 'C'");
    f.anticipos =
        mapa(tr,
             "select c.nombre, cast(a.fecha as varchar(10)), a.folio, cast(a.saldo as varchar(40)) "
             "from anticipos_cc a join clientes c on c.cliente_id = a.cliente_id");
    // The value is cancelled lines over total lines: a cancelled document with three lines, one
    // still active, gives "2/3". Counting the line's id instead of rows matters for a document
    // without lines, where the left join yields one row of nulls: the result is "0/0", not "0/1".
    f.cancelados = mapa(tr,
                        "select c.nombre, d.folio, cast(sum(iif(l.cancelado = 'S', 1, 0)) as "
                        "varchar(10)) || '/' || cast(count(l.docto_in_det_id) as varchar(10)) "
                        "from doctos_in d "
                        "join conceptos_in c on c.concepto_in_id = d.concepto_in_id "
                        "left join doctos_in_det l on l.docto_in_id = d.docto_in_id "
                        "where d.cancelado = 'S' group by c.nombre, d.folio");
    // Each of these helpers fills its own maps in f, so their order does not matter, but all of
    // them need tr still open.
    fotoLealtad(tr, f);
    fotoCompras(tr, f);
    fotoCajas(tr, f);
    fotoDepositos(tr, f);
    fotoVentas(tr, f);
    tr.commit();
    return f;
}

::testing::AssertionResult convergen(const FotoConvergencia& a, const FotoConvergencia& b,
                                     const std::string& na, const std::string& nb) {
    // One message and one counter serve all the comparisons, so the total and the limit on listed
    // entries apply to the whole snapshot. A new field in FotoConvergencia has to be both filled
    // above and compared here, or its differences go unnoticed.
    std::string salida;
    int n = 0;
    compara("existencia", a.existencias, b.existencias, na, nb, salida, n);
    compara("lote o serie", a.discretos, b.discretos, na, nb, salida, n);
    compara("saldo del cargo", a.saldos, b.saldos, na, nb, salida, n);
    compara("saldo del anticipo", a.anticipos, b.anticipos, na, nb, salida, n);
    compara("partidas canceladas", a.cancelados, b.cancelados, na, nb, salida, n);
    compara("puntos", a.puntos, b.puntos, na, nb, salida, n);
    compara("tarjeta", a.tarjetas, b.tarjetas, na, nb, salida, n);
    compara("beneficio", a.beneficios, b.beneficios, na, nb, salida, n);
    compara("oferta", a.ofertas, b.ofertas, na, nb, salida, n);
    compara("compra", a.compras, b.compras, na, nb, salida, n);
    compara("saldo del cargo de CxP", a.saldosCxP, b.saldosCxP, na, nb, salida, n);
    compara("movimiento de caja", a.cajas, b.cajas, na, nb, salida, n);
    compara("depósito", a.depositos, b.depositos, na, nb, salida, n);
    comparaVentas(a, b, na, nb, salida, n);
    // Success depends on the count, not on the text.
    if (n == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << na << " y " << nb << " difieren en " << n << " datos:" << salida;
}

// --- Transfers and requisitions ---

FotoTraspasos fotoTraspasos(fb::Attachment& db, int sucursal1, int sucursal2) {
    fb::Transaction tr(db, fb::TransactionOptions::read());
    // Gives a list such as "(1, 2)" for the IN conditions. Origin and destination must both be in
    // it, so a transfer to or from a third branch is left out of the snapshot.
    const std::string partes =
        "(" + std::to_string(sucursal1) + ", " + std::to_string(sucursal2) + ")";
    FotoTraspasos f;
    // States P and E are folded into 'P/E', so a transfer in P on one side and E on the other
    // still matches; other states must be equal. A reception folio of nine zeros counts the same
    // as none. The subquery adds line count and total quantity: lines of 3 and 4 give a count of 2
    // and a sum of 7.
    f.traspasos = mapa(
        tr,
        "select t.origen, t.folio, iif(t.estatus in ('P', 'E'), 'P/E', t.estatus) || '|' || "
        "t.destino || '|' || coalesce(nullif(t.folio_recepcion, '000000000'), '') || '|' || "
        "(select count(*) || ' ' || coalesce(cast(sum(d.cantidad) as varchar(30)), '') from "
        "exp_traspasos_det d where d.exp_trasp_id = t.exp_trasp_id) from exp_traspasos t where "
        "t.origen in " +
            partes + " and t.destino in " + partes);
    // Built like the transfers, but the state is compared as it stands, with no folding.
    f.requerimientos =
        mapa(tr,
             "select r.origen, r.folio, r.estatus_doc || '|' || (select count(*) || ' ' || "
             "coalesce(cast(sum(d.solicitado) as varchar(30)), '') from exp_requerimientos_det d "
             "where d.exp_req_id = r.exp_req_id) from exp_requerimientos r where r.origen in " +
                 partes + " and r.destino in " + partes);
    tr.commit();
    return f;
}

::testing::AssertionResult convergenTraspasos(const FotoTraspasos& a, const FotoTraspasos& b,
                                              const std::string& na, const std::string& nb) {
    std::string salida;
    // A fresh counter, so the limit on listed entries covers transfers and requisitions together.
    int n = 0;
    compara("traspaso", a.traspasos, b.traspasos, na, nb, salida, n);
    compara("requerimiento", a.requerimientos, b.requerimientos, na, nb, salida, n);
    if (n == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << na << " y " << nb << " difieren en " << n << " traspasos o requerimientos:" << salida;
}

}  // namespace vorlat::test
