#!/usr/bin/env bash
# The main job, as far as it is built: two branch company databases created
# from the substitute ERP scripts, prepared for replication, with change
# capture switched on; then a change at branch A shows up in A's replication log.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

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
echo
echo "Branch A's replication log now holds the new article, ready for its next session."
echo "Databases: $DEMO_DIR/sucursal_A.fdb and $DEMO_DIR/sucursal_B.fdb"
