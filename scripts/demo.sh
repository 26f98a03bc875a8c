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
