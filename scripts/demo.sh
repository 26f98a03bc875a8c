#!/usr/bin/env bash
# The main job, as far as it is built: two branch company databases created
# from the substitute ERP scripts, prepared for replication, with change
# capture switched on; a change at branch A lands in A's replication log; then
# each branch runs one session through the reference server.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
declare -A BRANCH_PASSWORD

ensure_packages
start_firebird
write_credentials
build_project

DEMO_DIR="$RUN_DIR/demo"
as_root mkdir -p "$DEMO_DIR"
as_root chmod 1777 "$DEMO_DIR"

# The demo uses the run's credentials file: the server administrator and the
# replication account's password, owner-only.
DEMO_CRED="$CREDENTIALS_FILE"

CREAR="$BUILD_DIR/companydb/crear-empresa"
CLIENTE="$BUILD_DIR/apps/vorlat-cliente/vorlat-cliente"
SERVER="127.0.0.1/3050"

isql_admin() {
  ISC_USER=$(sed -n 's/^ISC_USER=//p' "$CREDENTIALS_FILE") \
  ISC_PASSWORD=$(sed -n 's/^ISC_PASSWORD=//p' "$CREDENTIALS_FILE") \
    isql-fb -q -pag 0 "$SERVER:$1"
}

for branch in A B; do
  db="$DEMO_DIR/sucursal_$branch.fdb"
  as_root rm -f "$db"
  log "Branch $branch: creating the company database $db"
  "$CREAR" --credenciales "$DEMO_CRED" "$SERVER:$db"
  log "Branch $branch: preparing it for replication"
  "$CLIENTE" --preparar-bd "$SERVER:$db" --credenciales "$DEMO_CRED"
  log "Branch $branch: switching change capture on for every group"
  "$CLIENTE" --replicacion-grupo '*' on --bd "$SERVER:$db" --credenciales "$DEMO_CRED"
done

log "Branch A: a user adds an article"
isql_admin "$DEMO_DIR/sucursal_A.fdb" <<'SQL'
insert into articulos (articulo_id, nombre) values (-1, 'Demo: cafe de olla 500 g');
commit;
SQL

log "What the two branches hold now"
for branch in A B; do
  echo "--- sucursal $branch"
  isql_admin "$DEMO_DIR/sucursal_$branch.fdb" <<'SQL'
set list on;
select (select valor from exp_registro where nombre = 'Cliente_DB' and padre_id = 0) as version_replicacion,
       (select count(*) from exp_sync_tablas) as tablas_en_catalogo,
       (select count(*) from articulos) as articulos,
       (select count(*) from exp_sync_id) as cambios_por_enviar
from rdb$database;
SQL
done

# --- One session per branch through the reference server -----------------
SERVIDOR_REF="$BUILD_DIR/refserver/vorlat-servidor-ref"
RELAY_DIR="$DEMO_DIR/servidor"
RELAY_PORT="${VORLAT_DEMO_PORT:-4445}"
rm -rf "$RELAY_DIR"
mkdir -p "$RELAY_DIR"

declare -A BRANCH_ID=([A]=1 [B]=2)
declare -A BRANCH_NAME=([A]="Sucursal Norte" [B]="Sucursal Sur")

log "Reference server: registering the two branches"
for branch in A B; do
  # Each branch's password for the server: random, kept owner-only in its
  # client folder and handed to the server on standard input only.
  BRANCH_PASSWORD[$branch]=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
  printf '%s\n' "${BRANCH_PASSWORD[$branch]}" |
    "$SERVIDOR_REF" branch add "${BRANCH_ID[$branch]}" "${BRANCH_NAME[$branch]}" \
      --password-stdin --store "$RELAY_DIR/relay.db"
done
"$SERVIDOR_REF" branch list --store "$RELAY_DIR/relay.db"

log "Reference server: relay on 127.0.0.1:$RELAY_PORT"
"$SERVIDOR_REF" relay --store "$RELAY_DIR/relay.db" --port "$RELAY_PORT" --address 127.0.0.1 \
  --transcripts "$RELAY_DIR/sesiones" >"$RELAY_DIR/relay.out" 2>&1 &
RELAY_PID=$!
trap 'kill $RELAY_PID 2>/dev/null || true' EXIT
for _ in $(seq 1 40); do
  (exec 3<>"/dev/tcp/127.0.0.1/$RELAY_PORT") 2>/dev/null && break
  sleep 0.25
done

for branch in A B; do
  db="$DEMO_DIR/sucursal_$branch.fdb"
  folder="$DEMO_DIR/cliente_$branch"
  rm -rf "$folder"
  mkdir -p "$folder/ProgramData/Microsip"
  # The branch's number and its own row in the branch list.
  isql_admin "$db" <<SQL
update or insert into exp_registro (nombre, tipo, padre_id, valor)
  values ('Sucursal', 'V', 0, '${BRANCH_ID[$branch]}') matching (nombre, padre_id);
update or insert into exp_sync_sucursales (sucursal_id, nombre, estatus, tipo)
  values (${BRANCH_ID[$branch]}, '${BRANCH_NAME[$branch]}', 'A', 'L') matching (sucursal_id);
commit;
SQL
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

  log "Branch $branch: one replication session (vorlat-cliente --una-sesion)"
  if VORLAT_PROGRAMDATA="$folder/ProgramData" "$CLIENTE" --una-sesion --carpeta "$folder"; then
    echo "(session of branch $branch ended normally)"
  else
    echo "(session of branch $branch ended with an error; its log is in $folder/logs)"
  fi
done

echo
echo "Session transcripts of the reference server: $RELAY_DIR/sesiones"
echo "Databases: $DEMO_DIR/sucursal_A.fdb and $DEMO_DIR/sucursal_B.fdb"
echo "Saving received rows and sending catalog tables are the next steps of the"
echo "client; until they land, rows that cannot be saved or sent are reported"
echo "above with \"<>\" and stay with the server for a later session."
