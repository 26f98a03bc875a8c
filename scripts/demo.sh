#!/usr/bin/env bash
# The main job: two branch company databases created from the substitute ERP
# scripts and prepared for replication, the reference server's relay between
# them, rounds of catalog changes, a sale, a charge and its payment and a
# stock entry, with sessions of the branches after each round. Shows what
# travelled and what each branch then holds.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
declare -A BRANCH_PASSWORD

ensure_packages
start_firebird
write_credentials
build_project

DEMO_DIR="$RUN_DIR/demo"
as_root mkdir -p "$DEMO_DIR"
as_root chmod 1777 "$DEMO_DIR"

# The run's credentials file: the server administrator and the replication
# account's password, owner-only.
DEMO_CRED="$CREDENTIALS_FILE"

CREAR="$BUILD_DIR/companydb/crear-empresa"
CLIENTE="$BUILD_DIR/apps/vorlat-cliente/vorlat-cliente"
SERVIDOR_REF="$BUILD_DIR/refserver/vorlat-servidor-ref"
SERVER="127.0.0.1/3050"

declare -A BRANCH_ID=([A]=1 [B]=2)
declare -A BRANCH_NAME=([A]="Sucursal Norte" [B]="Sucursal Sur")

# SQL as the administrator; the password travels in the environment, never on
# the command line.
isql_admin() {
  ISC_USER=$(sed -n 's/^ISC_USER=//p' "$CREDENTIALS_FILE") \
  ISC_PASSWORD=$(sed -n 's/^ISC_PASSWORD=//p' "$CREDENTIALS_FILE") \
    isql-fb -q -pag 0 "$SERVER:$DEMO_DIR/sucursal_$1.fdb"
}

title() { printf '\n\033[1;36m### %s\033[0m\n' "$*"; }

# --- Two branches ----------------------------------------------------------
for branch in A B; do
  db="$DEMO_DIR/sucursal_$branch.fdb"
  as_root rm -f "$db"
  log "Branch $branch: creating the company database $db"
  "$CREAR" --credenciales "$DEMO_CRED" "$SERVER:$db" >/dev/null
  log "Branch $branch: preparing it for replication"
  "$CLIENTE" --preparar-bd "$SERVER:$db" --credenciales "$DEMO_CRED" >"$DEMO_DIR/preparacion_$branch.log"
  log "Branch $branch: switching change capture on for every group"
  "$CLIENTE" --replicacion-grupo '*' on --bd "$SERVER:$db" --credenciales "$DEMO_CRED"
  # The branch's number; both branches in its list (as a branch-list session
  # leaves it), its own one local; then an empty replication log, so that
  # only the users' changes below travel.
  other=$([ "$branch" = A ] && echo B || echo A)
  isql_admin "$branch" <<SQL
update or insert into exp_registro (nombre, tipo, padre_id, valor)
  values ('Sucursal', 'V', 0, '${BRANCH_ID[$branch]}') matching (nombre, padre_id);
update or insert into exp_sync_sucursales (sucursal_id, nombre, estatus, tipo)
  values (${BRANCH_ID[$branch]}, '${BRANCH_NAME[$branch]}', 'A', 'L') matching (sucursal_id);
update or insert into exp_sync_sucursales (sucursal_id, nombre, estatus, tipo)
  values (${BRANCH_ID[$other]}, '${BRANCH_NAME[$other]}', 'A', 'N') matching (sucursal_id);
delete from exp_sync_id;
commit;
SQL
done

# Both databases come from the same scripts: B's id generators are moved far
# ahead so that the ids B gives the records it receives visibly differ from
# A's (records travel by natural key, never by id). The replication's own
# generators stay: its log numbering must go on from where it is.
isql_admin B <<'SQL' >/dev/null
set term ^;
execute block as
  declare g varchar(63);
  declare n bigint;
begin
  for select trim(rdb$generator_name) from rdb$generators
      where coalesce(rdb$system_flag, 0) = 0
        and rdb$generator_name not starting with 'GEN_EXP_'
        and rdb$generator_name not starting with 'GEN_KR_' into :g do
    execute statement 'select gen_id("' || g || '", 1000000) from rdb$database' into :n;
end^
set term ;^
commit;
SQL

# --- The reference server ----------------------------------------------------
RELAY_DIR="$DEMO_DIR/servidor"
RELAY_PORT="${VORLAT_DEMO_PORT:-4445}"
rm -rf "$RELAY_DIR"
mkdir -p "$RELAY_DIR"

log "Reference server: registering the two branches"
for branch in A B; do
  # Each branch's password for the server: random, kept owner-only in its
  # client folder and handed to the server on standard input only.
  BRANCH_PASSWORD[$branch]=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
  printf '%s\n' "${BRANCH_PASSWORD[$branch]}" |
    "$SERVIDOR_REF" branch add "${BRANCH_ID[$branch]}" "${BRANCH_NAME[$branch]}" \
      --password-stdin --store "$RELAY_DIR/relay.db"
done

log "Reference server: relay on 127.0.0.1:$RELAY_PORT"
"$SERVIDOR_REF" relay --store "$RELAY_DIR/relay.db" --port "$RELAY_PORT" --address 127.0.0.1 \
  --transcripts "$RELAY_DIR/sesiones" >"$RELAY_DIR/relay.out" 2>&1 &
RELAY_PID=$!
trap 'kill $RELAY_PID 2>/dev/null || true' EXIT
for _ in $(seq 1 40); do
  (exec 3<>"/dev/tcp/127.0.0.1/$RELAY_PORT") 2>/dev/null && break
  sleep 0.25
done

# --- Client folders ------------------------------------------------------------
for branch in A B; do
  folder="$DEMO_DIR/cliente_$branch"
  rm -rf "$folder"
  mkdir -p "$folder/ProgramData/Microsip"
  # Microsip's connection list, the client's ini and its credentials.
  cat >"$folder/ProgramData/Microsip/ProgramData.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<ProgramData><LocalMachine><Software><Microsip><Conexiones><Demo>
<Nombre_del_servidor>127.0.0.1:3050</Nombre_del_servidor>
<Directorio_de_datos>$DEMO_DIR/</Directorio_de_datos>
</Demo></Conexiones></Microsip></Software></LocalMachine></ProgramData>
XML
  printf '[vorlat_cliente]\r\nconexion=Demo\r\ndb_empresa=sucursal_%s\r\nip_servidor=127.0.0.1\r\npuerto_servidor=%s\r\n' \
    "$branch" "$RELAY_PORT" >"$folder/VorlatCliente.ini"
  ( umask 077
    printf 'EXP_SYNC_PASSWORD=%s\nVORLAT_PASSWORD=%s\n' \
      "$(sed -n 's/^EXP_SYNC_PASSWORD=//p' "$CREDENTIALS_FILE")" "${BRANCH_PASSWORD[$branch]}" \
      >"$folder/VorlatCliente.cred" )
done

# One session of a branch; its whole log goes to a file, the lines that tell
# what travelled are shown.
SESSION_NO=0
session() {
  local branch=$1 folder="$DEMO_DIR/cliente_$1" out
  SESSION_NO=$((SESSION_NO + 1))
  out="$DEMO_DIR/sesion_${SESSION_NO}_$branch.log"
  printf '\033[1m--- Session of branch %s (%s)\033[0m\n' "$branch" "${BRANCH_NAME[$branch]}"
  local rc=0
  VORLAT_PROGRAMDATA="$folder/ProgramData" "$CLIENTE" --una-sesion --carpeta "$folder" >"$out" 2>&1 || rc=$?
  case $rc in
    0) status="ended normally" ;;
    4) status="ended, but rows failed and stay unconfirmed" ;;
    *) status="ended with an error" ;;
  esac
  grep -E 'Enviando:|Recibiendo:|Guardando|Total registros|registros?$|Solicitando|No hay datos|Venta de mostrador|Cargo|Cobro|Entrada|Partidas:|^ *<>' "$out" |
    sed 's/^/    /' || true
  echo "    ($status; whole log: $out)"
}

# Rows of a query as "a|b|c" lines: the select must give one text column.
rows() {
  { echo "set heading off;"; cat; } | isql_admin "$1" | sed 's/ *$//' | awk 'NF'
}

# What B holds of the demo's records, with A's id beside B's own.
show_b() {
  title "$1"
  local a_ids
  a_ids=$(rows A <<'SQL'
select nombre || '|' || articulo_id from articulos where nombre starting with 'Demo ';
select nombre || '|' || cliente_id from clientes where nombre starting with 'Demo ';
SQL
  )
  echo "Articles at B:"
  rows B <<'SQL' | awk -F'|' -v ids="$a_ids" '
    BEGIN { n = split(ids, l, "\n"); for (i = 1; i <= n; i++) { split(l[i], f, "|"); a[f[1]] = f[2] }
            printf "    %-26s %8s %8s  %-9s %10s\n", "article", "id at A", "id at B", "key", "list price" }
    { printf "    %-26s %8s %8s  %-9s %10s\n", $1, a[$1], $2, $3, $4 }'
select a.nombre || '|' || a.articulo_id || '|' || coalesce(k.clave_articulo, '-') || '|' ||
       coalesce(cast(p.precio as numeric(12,2)), '-')
from articulos a
  left join claves_articulos k on k.articulo_id = a.articulo_id
  left join precios_articulos p on p.articulo_id = a.articulo_id and p.precio_empresa_id = 1
where a.nombre starting with 'Demo '
order by a.nombre;
SQL
  echo "Clients at B:"
  rows B <<'SQL' | awk -F'|' -v ids="$a_ids" '
    BEGIN { n = split(ids, l, "\n"); for (i = 1; i <= n; i++) { split(l[i], f, "|"); a[f[1]] = f[2] }
            printf "    %-28s %8s %8s  %-26s %s\n", "client", "id at A", "id at B", "e-mail", "address" }
    { printf "    %-28s %8s %8s  %-26s %s\n", $1, a[$1], $2, $3, $4 }'
select c.nombre || '|' || c.cliente_id || '|' || coalesce(c.email, '-') || '|' ||
       coalesce(d.nombre_consig || ': ' || d.calle, '-')
from clientes c left join dirs_clientes d on d.cliente_id = c.cliente_id
where c.nombre starting with 'Demo '
order by c.nombre;
SQL
}

# --- Round 1: new records at A -------------------------------------------------
title "Round 1: at branch A a user adds two articles (key, price) and a client (address)"
isql_admin A <<'SQL'
insert into articulos (articulo_id, nombre, unidad_venta) values (-1, 'Demo cafe de olla 500 g', 'Bolsa');
insert into claves_articulos (clave_articulo_id, clave_articulo, articulo_id, rol_clave_art_id)
  select -1, 'CAF-500', articulo_id, 1 from articulos where nombre = 'Demo cafe de olla 500 g';
insert into precios_articulos (precio_articulo_id, articulo_id, precio_empresa_id, precio, moneda_id)
  select -1, articulo_id, 1, 89.50, 1 from articulos where nombre = 'Demo cafe de olla 500 g';
insert into articulos (articulo_id, nombre, unidad_venta) values (-1, 'Demo te verde 250 g', 'Caja');
insert into clientes (cliente_id, nombre, email, moneda_id)
  values (-1, 'Demo Abarrotes La Esperanza', 'compras@esperanza.example', 1);
insert into dirs_clientes (dir_cli_id, cliente_id, nombre_consig, calle, es_dir_ppal)
  select -1, cliente_id, 'Matriz', 'Av. Hidalgo 120', 'S' from clientes where nombre = 'Demo Abarrotes La Esperanza';
commit;
SQL
echo "Changes waiting in A's replication log: $(rows A <<<"select count(*) from exp_sync_id;" | tr -d ' ')"
session A
session B
show_b "What branch B holds after round 1"

# --- Round 2: an update and a delete at A ---------------------------------------------
title "Round 2: at branch A the coffee's price changes, the client's e-mail changes, the tea is deleted"
isql_admin A <<'SQL'
update precios_articulos set precio = 95.00
  where articulo_id = (select articulo_id from articulos where nombre = 'Demo cafe de olla 500 g');
update clientes set email = 'pagos@esperanza.example' where nombre = 'Demo Abarrotes La Esperanza';
delete from articulos where nombre = 'Demo te verde 250 g';
commit;
SQL
session A
session B
show_b "What branch B holds after round 2"

# --- Round 3: a counter sale at A -----------------------------------------------
stock() {
  rows "$1" <<'SQL' | tr -d ' '
select cast(coalesce(sum(entradas_unidades - salidas_unidades), 0) as integer) from saldos_in
where articulo_id = (select articulo_id from articulos where nombre = 'MARTILLO DE UNA 16 OZ');
SQL
}
title "Round 3: at branch A a cashier sells 3 hammers and 2 screwdrivers (tax, cash payment) and applies the sale"
STOCK_B_BEFORE=$(stock B)
isql_admin A <<'SQL'
insert into doctos_pv (docto_pv_id, caja_id, tipo_docto, folio, cajero_id, cliente_id, almacen_id,
                       importe_neto, total_impuestos, descripcion)
  values (-1, 1, 'V', 'A00000001', 1, 2, 1, 350, 56, 'Demo venta de mostrador');
insert into doctos_pv_det (docto_pv_det_id, docto_pv_id, articulo_id, unidades, precio_unitario, precio_total_neto, posicion)
  select -1, docto_pv_id, 1, 3, 100, 300, 1 from doctos_pv where tipo_docto = 'V' and folio = 'A00000001';
insert into doctos_pv_det (docto_pv_det_id, docto_pv_id, articulo_id, unidades, precio_unitario, precio_total_neto, posicion)
  select -1, docto_pv_id, 2, 2, 25, 50, 2 from doctos_pv where tipo_docto = 'V' and folio = 'A00000001';
insert into impuestos_doctos_pv (docto_pv_id, impuesto_id, venta_neta, pctje_impuesto, importe_impuesto)
  select docto_pv_id, 1, 350, 16, 56 from doctos_pv where tipo_docto = 'V' and folio = 'A00000001';
insert into doctos_pv_cobros (docto_pv_cobro_id, docto_pv_id, tipo, forma_cobro_id, importe)
  select -1, docto_pv_id, 'C', 1, 406 from doctos_pv where tipo_docto = 'V' and folio = 'A00000001';
commit;
set term ^;
execute block as declare variable id integer; begin
  select docto_pv_id from doctos_pv where tipo_docto = 'V' and folio = 'A00000001' into :id;
  execute procedure aplica_vta_pv :id, 'S', 'P', 'S', 1;
end^
set term ;^
commit;
SQL
session A
session B
title "What branch B holds after round 3"
echo "The sale at B (its own id; applied, with its lines and payment):"
rows B <<'SQL' | sed 's/^/    /'
select 'docto_pv_id ' || docto_pv_id || ', folio ' || trim(folio) || ', aplicado ' || aplicado ||
       ', importe ' || importe_neto || ' + ' || total_impuestos
from doctos_pv where tipo_docto = 'V' and folio = 'A00000001';
select '  ' || a.nombre || ': ' || cast(d.unidades as integer) || ' x ' || cast(d.precio_unitario as numeric(12,2))
from doctos_pv_det d join doctos_pv p on p.docto_pv_id = d.docto_pv_id join articulos a on a.articulo_id = d.articulo_id
where p.tipo_docto = 'V' and p.folio = 'A00000001' order by d.posicion;
select '  derived ' || l.clave_sis_dest || ' document ' || l.docto_dest_id
from doctos_entre_sis l join doctos_pv p on p.docto_pv_id = l.docto_fte_id and l.clave_sis_fte = 'PV'
where p.tipo_docto = 'V' and p.folio = 'A00000001';
SQL
echo "Hammers on hand at B: $STOCK_B_BEFORE before the session, $(stock B) after"


# --- Round 4: a charge at A, a payment at B ------------------------------------
balance() {
  rows "$1" <<'SQL' | tr -d ' '
select cast(coalesce(sum(iif(i.tipo_impte = 'C', 1, -1) * i.importe), 0) as numeric(15,2))
from importes_doctos_cc i join doctos_cc d on d.docto_cc_id = i.docto_cc_acr_id
where i.cancelado = 'N' and d.concepto_cc_id = 8 and d.folio = 'CD0000001';
SQL
}
title "Round 4: at branch A a charge of 1000.00 to a client; at branch B the client pays 300.00 of it"
# Microsip writes a receivables document unapplied and applies it once its
# amounts are in: that is when it is logged for sending.
isql_admin A <<'SQL'
insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto, cliente_id, aplicado)
  values (-1, 8, 'CD0000001', 'C', 2, 'N');
insert into importes_doctos_cc (impte_docto_cc_id, docto_cc_id, docto_cc_acr_id, tipo_impte, importe)
  select -1, docto_cc_id, docto_cc_id, 'C', 1000 from doctos_cc where concepto_cc_id = 8 and folio = 'CD0000001';
update doctos_cc set aplicado = 'S' where concepto_cc_id = 8 and folio = 'CD0000001';
commit;
SQL
session A
session B
echo "Balance of the charge at B after receiving it: $(balance B)"
isql_admin B <<'SQL'
insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto, cliente_id, aplicado)
  values (-1, 5, 'C00000001', 'R', 2, 'N');
insert into importes_doctos_cc (impte_docto_cc_id, docto_cc_id, docto_cc_acr_id, tipo_impte, importe)
  select -1, p.docto_cc_id, c.docto_cc_id, 'R', 300
  from doctos_cc p, doctos_cc c
  where p.concepto_cc_id = 5 and p.folio = 'C00000001' and c.concepto_cc_id = 8 and c.folio = 'CD0000001';
update doctos_cc set aplicado = 'S' where concepto_cc_id = 5 and folio = 'C00000001';
commit;
SQL
session B
session A
title "What both branches hold after round 4"
echo "Balance of charge CD0000001: $(balance A) at A, $(balance B) at B"

# --- Round 5: goods received at A ---------------------------------------------------
title "Round 5: at branch A 12 hammers come in (a miscellaneous entry, cost 85.00 each)"
STOCK_B_BEFORE=$(stock B)
isql_admin A <<'SQL'
insert into doctos_in (docto_in_id, concepto_in_id, folio, naturaleza_concepto, almacen_id)
  values (-1, 15, 'ED0000001', 'E', 1);
insert into doctos_in_det (docto_in_det_id, docto_in_id, almacen_id, concepto_in_id, articulo_id,
                           tipo_movto, unidades, costo_unitario, costo_total)
  select -1, docto_in_id, 1, 15, 1, 'E', 12, 85, 1020 from doctos_in where concepto_in_id = 15 and folio = 'ED0000001';
update doctos_in set aplicado = 'S' where concepto_in_id = 15 and folio = 'ED0000001';
commit;
SQL
session A
session B
title "What both branches hold after round 5"
echo "Hammers on hand: $(stock A) at A; at B $STOCK_B_BEFORE before the session, $(stock B) after"

# --- Round: loyalty programme -----------------------------------------------------
title "Round: at branch A a client and a card earn points in turns, card CF-0002 is issued, the card product's benefits change and a Mix & Match offer is made"
# Each points row in its own transaction, as the add-on writes them: the log
# holds a client's point, a card's point, a client's point again.
isql_admin A <<'SQL'
insert into exp_puntos (exp_puntos_id, cliente_id, docto_id, articulo_id, tipo_docto, folio, naturaleza,
                        unidades, valor_puntos, sistema, fecha, partida)
  values (gen_id(gen_exp_puntos, 1), 2, 0, 1, 'V', 'A00000001', 'C', 3, 30, 'PV', current_timestamp, 1);
commit;
insert into exp_puntos (exp_puntos_id, cliente_id, docto_id, articulo_id, tipo_docto, folio, naturaleza,
                        unidades, valor_puntos, sistema, fecha, partida)
  select gen_id(gen_exp_puntos, 1), art_discreto_id, 0, 2, 'V', 'A00000002', 'C', 1, 5, 'PV', current_timestamp, 1
  from articulos_discretos where clave = 'CF-0001';
commit;
insert into exp_puntos (exp_puntos_id, cliente_id, docto_id, articulo_id, tipo_docto, folio, naturaleza,
                        unidades, valor_puntos, sistema, fecha, partida)
  values (gen_id(gen_exp_puntos, 1), 3, 0, 1, 'V', 'A00000003', 'C', 1, 10, 'PV', current_timestamp, 1);
commit;
insert into exp_tarjetas (exp_tarjeta_id, cliente_id, art_discreto_id, estatus, f_vigencia, placas)
  select -1, 2, art_discreto_id, 'A', '2027-12-31', 'ABC-123' from articulos_discretos where clave = 'CF-0002';
delete from exp_tarjetas_ben where tarjeta_id = 6;
insert into exp_tarjetas_ben (exp_tar_ben_id, tarjeta_id, articulo_id, unidades) values (-1, 6, 1, 1);
insert into exp_tarjetas_ben (exp_tar_ben_id, tarjeta_id, articulo_id, unidades) values (-1, 6, 2, 2);
insert into ofertas_mm (oferta_mm_id, nombre, fecha_ini, fecha_fin) values (-1, 'Demo martillo + desarmador', '2026-01-01', '2026-12-31');
insert into ofertas_mm_det (oferta_mm_det_id, oferta_mm_id, articulo_id, es_requisito, unidades, dscto)
  select -1, oferta_mm_id, 1, 'S', 1, 0 from ofertas_mm where nombre = 'Demo martillo + desarmador';
insert into ofertas_mm_det (oferta_mm_det_id, oferta_mm_id, articulo_id, es_requisito, unidades, dscto)
  select -1, oferta_mm_id, 2, 'N', 1, 50 from ofertas_mm where nombre = 'Demo martillo + desarmador';
commit;
SQL
session A
session B
echo "    B's log of it:"
grep -E ' puntos?$| Registros: ' "$DEMO_DIR/sesion_${SESSION_NO}_B.log" | sed 's/^/      /' || true
title "What branch B holds after the loyalty round"
echo "Points at B (owner: a client, or a card by its serial; the sale A00000001 is B's own copy):"
rows B <<'SQL' | sed 's/^/    /'
select trim(p.folio) || ': ' || coalesce(c.nombre, 'card ' || d.clave) || ', ' || p.valor_puntos || ' points, ' ||
       iif(v.docto_pv_id is null, 'no document', 'sale docto_pv_id ' || v.docto_pv_id)
from exp_puntos p left join clientes c on c.cliente_id = p.cliente_id
  left join articulos_discretos d on d.art_discreto_id = p.cliente_id
  left join doctos_pv v on v.docto_pv_id = p.docto_id
order by p.folio;
SQL
echo "Cards at B:"
rows B <<'SQL' | sed 's/^/    /'
select d.clave || ': ' || c.nombre || ', valid until ' || t.f_vigencia || coalesce(', plates ' || t.placas, '')
from exp_tarjetas t join articulos_discretos d on d.art_discreto_id = t.art_discreto_id
  join clientes c on c.cliente_id = t.cliente_id order by d.clave;
SQL
echo "Benefits of TARJETA CLIENTE FRECUENTE at B (the set A replaced):"
rows B <<'SQL' | sed 's/^/    /'
select a.nombre || ' x ' || b.unidades from exp_tarjetas_ben b join articulos a on a.articulo_id = b.articulo_id
where b.tarjeta_id = (select articulo_id from articulos where nombre = 'TARJETA CLIENTE FRECUENTE') order by a.nombre;
SQL
echo "Mix & Match offer at B with its lines:"
rows B <<'SQL' | sed 's/^/    /'
select o.nombre || ' (id at B ' || o.oferta_mm_id || '): ' || a.nombre || iif(l.es_requisito = 'S', ' required', ', ' || cast(l.dscto as numeric(5,2)) || '% off')
from ofertas_mm o join ofertas_mm_det l on l.oferta_mm_id = o.oferta_mm_id join articulos a on a.articulo_id = l.articulo_id
where o.nombre starting with 'Demo ' order by l.es_requisito desc;
SQL

# --- Round: purchases and payables ------------------------------------------
supplier_balance() {
  rows "$1" <<'SQL' | tr -d ' '
select coalesce((select saldo from saldo_cargo_cp(d.docto_cp_id)), 0) from doctos_cp d
where d.concepto_cp_id = 1 and d.proveedor_id = 1 and d.folio = 'FP0000001';
SQL
}
title "Round: at branch A a purchase of 20 hammers (1,600.00, supplier's folio FP1) is applied; at branch B the supplier is paid 500.00 of it"
STOCK_B_BEFORE=$(stock B)
isql_admin A <<'SQL'
insert into doctos_cm (docto_cm_id, tipo_docto, folio, folio_prov, proveedor_id, almacen_id, importe_neto, total_impuestos)
  values (-1, 'C', 'CM0000001', 'FP0000001', 1, 1, 1600, 0);
insert into doctos_cm_det (docto_cm_det_id, docto_cm_id, articulo_id, unidades, precio_unitario, precio_total_neto, posicion)
  select -1, docto_cm_id, 1, 20, 80, 1600, 1 from doctos_cm where tipo_docto = 'C' and folio = 'CM0000001';
commit;
set term ^;
execute block as declare variable id integer; begin
  select docto_cm_id from doctos_cm where tipo_docto = 'C' and folio = 'CM0000001' into :id;
  execute procedure aplica_docto_cm :id;
end^
set term ;^
commit;
SQL
session A
session B
echo "The purchase at B (applied here) and what its application generated:"
rows B <<'SQL' | sed 's/^/    /'
select 'docto_cm_id ' || docto_cm_id || ', folio ' || trim(folio) || ', supplier''s folio ' || trim(folio_prov) ||
       ', aplicado ' || aplicado from doctos_cm where tipo_docto = 'C' and folio = 'CM0000001';
select '  derived ' || l.clave_sis_dest || ' document ' || l.docto_dest_id
from doctos_entre_sis l join doctos_cm c on c.docto_cm_id = l.docto_fte_id and l.clave_sis_fte = 'CM'
where c.tipo_docto = 'C' and c.folio = 'CM0000001' order by l.clave_sis_dest;
SQL
echo "Hammers on hand at B: $STOCK_B_BEFORE before the session, $(stock B) after"
echo "The supplier's charge FP0000001 at B: $(supplier_balance B)"
isql_admin B <<'SQL'
insert into doctos_cp (docto_cp_id, proveedor_id, concepto_cp_id, folio, naturaleza_concepto, cuenta_ban_id, aplicado)
  values (-1, 1, 3, 'PG0000001', 'R', 1, 'N');
insert into importes_doctos_cp (impte_docto_cp_id, docto_cp_id, docto_cp_acr_id, tipo_impte, importe)
  select -1, p.docto_cp_id, c.docto_cp_id, 'R', 500
  from doctos_cp p, doctos_cp c
  where p.concepto_cp_id = 3 and p.folio = 'PG0000001' and c.concepto_cp_id = 1 and c.folio = 'FP0000001';
update doctos_cp set aplicado = 'S' where concepto_cp_id = 3 and folio = 'PG0000001';
commit;
SQL
session B
session A
title "What both branches hold after the purchases round"
echo "The supplier's charge FP0000001: $(supplier_balance A) at A, $(supplier_balance B) at B"
echo "Hammers on hand: $(stock A) at A, $(stock B) at B"

# --- Round: cash movements and deposits ---
title "Round: at branch A a register opens and closes; a payment of 200.00 is taken and deposited in the bank"
# The point of sale writes the movement, then its cashiers and floats; the
# deposit is logged once the user is stamped on it, and the ERP marks the
# collection deposited and makes the bank movement.
isql_admin A <<'SQL'
insert into movtos_cajas (movto_caja_id, caja_id, tipo_movto, fecha, fecha_hora_creacion)
  values (-1, 2, 'A', '2026-01-15', '2026-01-15 08:00:00');
insert into movtos_cajas (movto_caja_id, caja_id, tipo_movto, fecha, fecha_hora_creacion)
  values (-1, 2, 'C', '2026-01-15', '2026-01-15 20:30:00');
insert into movtos_cajas_cajeros (movto_caja_id, cajero_id)
  select movto_caja_id, 2 from movtos_cajas where caja_id = 2 and fecha = '2026-01-15';
insert into movtos_cajas_fondo (movto_caja_id, forma_cobro_id, importe)
  select movto_caja_id, 1, 500 from movtos_cajas where caja_id = 2 and fecha = '2026-01-15';
insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto, cliente_id, aplicado)
  values (-1, 5, 'C00000002', 'R', 2, 'N');
insert into importes_doctos_cc (impte_docto_cc_id, docto_cc_id, docto_cc_acr_id, tipo_impte, importe)
  select -1, p.docto_cc_id, c.docto_cc_id, 'R', 200
  from doctos_cc p, doctos_cc c
  where p.concepto_cc_id = 5 and p.folio = 'C00000002' and c.concepto_cc_id = 8 and c.folio = 'CD0000001';
update doctos_cc set aplicado = 'S' where concepto_cc_id = 5 and folio = 'C00000002';
insert into depositos_cc (deposito_cc_id, cuenta_ban_id, forma_cobro_cc_id, fecha, aplicado,
                          fecha_hora_creacion, usuario_ult_modif, fecha_hora_ult_modif)
  values (-1, 1, 1, '2026-01-16', 'S', '2026-01-16 09:00:00', 'CAJERO1', '2026-01-16 09:00:00');
insert into depositos_cc_det (deposito_cc_det_id, deposito_cc_id, docto_cc_id)
  select -1, d.deposito_cc_id, c.docto_cc_id from depositos_cc d, doctos_cc c
  where d.fecha_hora_creacion = '2026-01-16 09:00:00' and c.concepto_cc_id = 5 and c.folio = 'C00000002';
update doctos_cc set fecha_aplicacion = '2026-01-16', integ_ba = 'S' where concepto_cc_id = 5 and folio = 'C00000002';
commit;
SQL
isql_admin A <<'SQL' >/dev/null
execute procedure exp_integracion_ba_cc((select deposito_cc_id from depositos_cc
  where fecha_hora_creacion = '2026-01-16 09:00:00'), 1, '2026', '01', 'S');
commit;
SQL
session A
session B
echo "    What B's session said of them:"
grep -E '^  CAJA |Cuenta:|^    Cobro:|se ignora' "$DEMO_DIR/sesion_${SESSION_NO}_B.log" | sed 's/^/    /' || true
title "What both branches hold after the cash and deposit round"
movements() {
  rows "$1" <<'SQL'
select c.nombre || '|' || m.tipo_movto || '|' || m.fecha_hora_creacion || '|' || m.movto_caja_id || '|' ||
       coalesce((select cast(list(j.usuario) as varchar(200)) from movtos_cajas_cajeros x
                 join cajeros j on j.cajero_id = x.cajero_id where x.movto_caja_id = m.movto_caja_id), '-') || '|' ||
       coalesce((select sum(f.importe) from movtos_cajas_fondo f where f.movto_caja_id = m.movto_caja_id), 0)
from movtos_cajas m join cajas c on c.caja_id = m.caja_id
order by m.fecha_hora_creacion;
SQL
}
for branch in A B; do
  echo "Cash movements at $branch:"
  movements "$branch" | awk -F'|' '
    BEGIN { printf "    %-12s %-5s %-26s %8s  %-10s %8s\n", "register", "type", "created", "id", "cashiers", "float" }
    { printf "    %-12s %-5s %-26s %8s  %-10s %8s\n", $1, $2, $3, $4, $5, $6 }'
done
deposits() {
  rows "$1" <<'SQL'
select b.nombre || '|' || d.fecha || '|' || d.deposito_cc_id || '|' ||
       coalesce((select cast(list(trim(c.folio) || ' ' || c.aplicado || c.estatus || c.integ_ba) as varchar(200))
                 from depositos_cc_det x
                 join doctos_cc c on c.docto_cc_id = x.docto_cc_id where x.deposito_cc_id = d.deposito_cc_id), '-') || '|' ||
       coalesce((select sum(a.importe) from doctos_entre_sis l join doctos_ba a on a.docto_ba_id = l.docto_dest_id
                 where l.clave_sis_fte = 'CC' and l.clave_sis_dest = 'BA' and l.docto_fte_id = d.deposito_cc_id), 0)
from depositos_cc d join cuentas_bancarias b on b.cuenta_ban_id = d.cuenta_ban_id
order by d.fecha_hora_creacion;
SQL
}
for branch in A B; do
  echo "Deposits at $branch (collections as folio, applied/status/bank integration):"
  deposits "$branch" | awk -F'|' '
    BEGIN { printf "    %-18s %-10s %8s  %-22s %12s\n", "account", "date", "id", "collections", "bank amount" }
    { printf "    %-18s %-10s %8s  %-22s %12s\n", $1, $2, $3, $4, $5 }'
done
echo "Balance of charge CD0000001: $(balance A) at A, $(balance B) at B"

# --- Round: Ventas ---
title "Round Ventas: at branch A a remission of 4 hammers, then an invoice made from it (document and line links), both applied"
STOCK_B_BEFORE=$(stock B)
isql_admin A <<'SQL'
insert into doctos_ve (docto_ve_id, tipo_docto, folio, cliente_id, almacen_id, importe_neto, total_impuestos, descripcion)
  values (-1, 'R', 'R00000901', 2, 1, 400, 64, 'Demo remision');
insert into doctos_ve_det (docto_ve_det_id, docto_ve_id, articulo_id, unidades, precio_unitario, precio_total_neto, posicion)
  select -1, docto_ve_id, 1, 4, 100, 400, 1 from doctos_ve where tipo_docto = 'R' and folio = 'R00000901';
insert into doctos_ve (docto_ve_id, tipo_docto, folio, cliente_id, almacen_id, importe_neto, total_impuestos, descripcion)
  values (-1, 'F', 'F00000901', 2, 1, 400, 64, 'Demo factura de la remision');
insert into doctos_ve_det (docto_ve_det_id, docto_ve_id, articulo_id, unidades, precio_unitario, precio_total_neto, posicion)
  select -1, docto_ve_id, 1, 4, 100, 400, 1 from doctos_ve where tipo_docto = 'F' and folio = 'F00000901';
insert into impuestos_doctos_ve (docto_ve_id, impuesto_id, venta_neta, pctje_impuesto, importe_impuesto)
  select docto_ve_id, 1, 400, 16, 64 from doctos_ve where folio in ('R00000901', 'F00000901');
insert into libres_fac_ve (docto_ve_id, notas)
  select docto_ve_id, 'Entregar en obra' from doctos_ve where tipo_docto = 'F' and folio = 'F00000901';
insert into doctos_ve_ligas (docto_ve_liga_id, docto_ve_fte_id, docto_ve_dest_id)
  select -1, r.docto_ve_id, f.docto_ve_id from doctos_ve r, doctos_ve f
  where r.tipo_docto = 'R' and r.folio = 'R00000901' and f.tipo_docto = 'F' and f.folio = 'F00000901';
insert into doctos_ve_ligas_det (docto_ve_liga_id, docto_ve_det_fte_id, docto_ve_det_dest_id)
  select l.docto_ve_liga_id, r.docto_ve_det_id, f.docto_ve_det_id from doctos_ve_ligas l
    join doctos_ve_det r on r.docto_ve_id = l.docto_ve_fte_id
    join doctos_ve_det f on f.docto_ve_id = l.docto_ve_dest_id
    join doctos_ve v on v.docto_ve_id = l.docto_ve_dest_id
  where v.tipo_docto = 'F' and v.folio = 'F00000901';
commit;
set term ^;
execute block as declare variable id integer; begin
  for select docto_ve_id from doctos_ve where folio in ('R00000901', 'F00000901') order by tipo_docto desc into :id do
    execute procedure aplica_docto_ve :id;
end^
set term ;^
commit;
SQL
session A
session B
title "What branch B holds after the sales round"
echo "The sales documents at B (their own ids; applied, with their links and derived documents):"
rows B <<'SQL' | sed 's/^/    /'
select tipo_docto || ' ' || trim(folio) || ': docto_ve_id ' || docto_ve_id || ', aplicado ' || aplicado ||
       ', importe ' || importe_neto || ' + ' || total_impuestos
from doctos_ve where folio in ('R00000901', 'F00000901') order by tipo_docto desc;
select '  link ' || o.tipo_docto || ' ' || trim(o.folio) || ' -> ' || x.tipo_docto || ' ' || trim(x.folio) ||
       ', line links: ' || (select count(*) from doctos_ve_ligas_det d where d.docto_ve_liga_id = l.docto_ve_liga_id)
from doctos_ve_ligas l join doctos_ve o on o.docto_ve_id = l.docto_ve_fte_id join doctos_ve x on x.docto_ve_id = l.docto_ve_dest_id
where x.folio = 'F00000901';
select '  ' || v.tipo_docto || ' ' || trim(v.folio) || ' derived ' || l.clave_sis_dest || ' document ' || l.docto_dest_id
from doctos_entre_sis l join doctos_ve v on v.docto_ve_id = l.docto_fte_id and l.clave_sis_fte = 'VE'
where v.folio in ('R00000901', 'F00000901');
select '  free fields of the invoice: ' || notas from libres_fac_ve f join doctos_ve v on v.docto_ve_id = f.docto_ve_id
where v.tipo_docto = 'F' and v.folio = 'F00000901';
select '  balance of the invoice charge: ' || (select saldo from saldo_cargo_cc(d.docto_cc_id))
from doctos_cc d join conceptos_cc c on c.concepto_cc_id = d.concepto_cc_id
where c.id_interno = 'F' and d.folio = 'F00000901';
SQL
echo "Hammers on hand at B: $STOCK_B_BEFORE before the session, $(stock B) after (only the remission moved them)"

# --- Round: Transfers ---
title "Round: Transfers -- branch A sends 4 hammers to branch B (transfer T00000001); B confirms the reception"
isql_admin A <<'SQL'
insert into exp_traspasos (origen, destino, folio, tipo, estatus, fecha, observaciones, tipo_docto)
  values (1, 2, 'T00000001', 'S', 'P', current_date, 'Martillos para Sucursal Sur', 'IN');
insert into exp_traspasos_det (exp_trasp_id, partida, articulo_id, cantidad, recibido, costo)
  select exp_trasp_id, 1, 1, 4, 0, 85 from exp_traspasos where origen = 1 and folio = 'T00000001';
commit;
SQL
transfer() {
  rows "$1" <<'SQL'
select 'direction ' || iif(t.tipo = 'S', 'outgoing', 'incoming') || ', status ' || t.estatus ||
       ', reception folio ' || coalesce(trim(t.folio_recepcion), '-') || ', ' ||
       (select count(*) || ' line(s), ' || cast(sum(d.cantidad) as numeric(12,2)) || ' units'
        from exp_traspasos_det d where d.exp_trasp_id = t.exp_trasp_id)
from exp_traspasos t where t.origen = 1 and t.folio = 'T00000001';
SQL
}
session A
session B
echo "At A: $(transfer A)"
echo "At B: $(transfer B)   (P: pending reception at B)"
session A
echo "At A after the relay's notice that B has it: $(transfer A)   (E: sent)"
isql_admin B <<'SQL'
update exp_traspasos set estatus = 'F', folio_recepcion = 'R00000001' where origen = 1 and folio = 'T00000001';
commit;
SQL
session B
session A
title "What both branches hold after the transfer round"
echo "At A: $(transfer A)"
echo "At B: $(transfer B)"

echo
echo "Session logs: $DEMO_DIR/sesion_*.log"
echo "Relay transcripts (every command and record set): $RELAY_DIR/sesiones"
echo "Databases: $DEMO_DIR/sucursal_A.fdb and $DEMO_DIR/sucursal_B.fdb"
