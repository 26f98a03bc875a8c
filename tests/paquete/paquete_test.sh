#!/usr/bin/env bash
# The package test: `cpack -G DEB` from the build given (its own Debug
# programs, stripped: a Release build on two cores costs minutes and tests
# the same files), `apt-get install ./vorlat_*.deb`, files, owners and
# modes, the headless set-up of a new company database on the test Firebird
# against a relay on a free port, the unit's ExecStart run as its user until
# a session has run, SIGTERM, a reinstall that keeps the set-up, and purge.
# It touches only /usr (the package's files), /etc/vorlat and /var/lib/vorlat.
set -euo pipefail
BUILD="${1:?build folder}"
saltar() { echo "SKIPPED: $*"; exit 77; }
falla() { echo "FAILED: $*" >&2; exit 1; }

if [ "$(id -u)" != 0 ]; then
  # A CI user with password-less sudo runs it as root.
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    exec sudo -n --preserve-env=VORLAT_TEST_CREDENTIALS,VORLAT_TEST_DBDIR "$0" "$@"
  fi
  saltar "installing a package needs root (or password-less sudo)"
fi
for t in cpack dpkg-deb dpkg-shlibdeps apt-get setpriv; do
  command -v "$t" >/dev/null || saltar "$t is not installed (scripts/lib.sh installs the package tools)"
done
[ -r "${VORLAT_TEST_CREDENTIALS:-}" ] || saltar "no test Firebird credentials (VORLAT_TEST_CREDENTIALS)"
[ -n "${VORLAT_TEST_DBDIR:-}" ] || saltar "no test database folder (VORLAT_TEST_DBDIR)"
if dpkg-query -W -f='${Status}' vorlat 2>/dev/null | grep -q 'installed'; then
  falla "a vorlat package is already installed on this machine; this test would replace it"
fi

TMP=$(mktemp -d /var/tmp/vorlat-paquete.XXXXXX)
chmod 755 "$TMP"
DB="$VORLAT_TEST_DBDIR/PAQUETE$$.fdb"
RELAY_PID=""
CLIENTE_PID=""
limpia() {
  [ -n "$CLIENTE_PID" ] && kill "$CLIENTE_PID" 2>/dev/null || true
  [ -n "$RELAY_PID" ] && kill "$RELAY_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  if dpkg-query -W -f='${Status}' vorlat 2>/dev/null | grep -q 'installed\|config-files'; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq vorlat >/dev/null 2>&1 || true
  fi
  # The database file belongs to the Firebird server's user.
  rm -f "$DB" 2>/dev/null || true
  rm -rf "$TMP"
}
trap limpia EXIT

paso() { printf '\n== %s\n' "$*"; }
segundos() { date +%s.%N; }
desde() { awk -v a="$1" -v b="$(segundos)" 'BEGIN { printf "%.1f", b - a }'; }
T0=$(segundos)

paso "Building the package"
(cd "$BUILD" && cpack -G DEB -B "$TMP" >"$TMP/cpack.log" 2>&1) || { cat "$TMP/cpack.log"; falla "cpack"; }
DEB=$(ls "$TMP"/vorlat_*.deb)
echo "$(basename "$DEB"): $(stat -c %s "$DEB") bytes, built in $(desde "$T0") s"
dpkg-deb -f "$DEB" Depends
dpkg-deb -f "$DEB" Depends | grep -q 'libfbclient2' || falla "the runtime libraries are not declared"

paso "Installing it"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$DEB" >"$TMP/apt.log" 2>&1 \
  || { cat "$TMP/apt.log"; falla "apt-get install"; }

paso "Files, owners and modes"
modo() { stat -c '%U:%G %a' "$1"; }
espera_modo() { [ "$(modo "$1")" = "$2" ] || falla "$1 is $(modo "$1"), expected $2"; echo "$1 $2"; }
for p in vorlat-cliente relevo despachador vorlat-firmar vorlat-servidor-ref crear-empresa; do
  espera_modo "/usr/bin/$p" "root:root 755"
done
espera_modo /usr/share/vorlat/paquete "root:root 644"
espera_modo /usr/lib/systemd/system/vorlat-cliente.service "root:root 644"
espera_modo /usr/lib/systemd/system/vorlat-servidor-ref.service "root:root 644"
espera_modo /var/lib/vorlat "vorlat:vorlat 700"
espera_modo /etc/vorlat "vorlat:vorlat 700"
espera_modo /etc/vorlat/VorlatCliente.cred "vorlat:vorlat 600"
getent passwd vorlat | grep -q ':/var/lib/vorlat:/usr/sbin/nologin$' || falla "the vorlat user"

if command -v systemd-analyze >/dev/null; then
  paso "systemd-analyze verify"
  for u in vorlat-cliente.service vorlat-servidor-ref.service; do
    # Warnings about the machine (no running systemd) are not the unit's.
    if ! systemd-analyze verify "/usr/lib/systemd/system/$u" >"$TMP/verify.log" 2>&1; then
      cat "$TMP/verify.log"
      grep -q "$u" "$TMP/verify.log" && falla "systemd-analyze verify $u"
    fi
    echo "$u: verified"
  done
fi

paso "--actualizar leaves updates to the package manager"
set +e
setpriv --reuid=vorlat --regid=vorlat --init-groups /usr/bin/vorlat-cliente --actualizar >"$TMP/act.txt" 2>&1
codigo=$?
set -e
cat "$TMP/act.txt"
[ "$codigo" = 3 ] && grep -q "administrador de paquetes" "$TMP/act.txt" || falla "--actualizar under the package ($codigo)"

paso "A company database and the relay"
# The credentials file must belong to whoever reads it: root's own copy.
install -m 600 "$VORLAT_TEST_CREDENTIALS" "$TMP/firebird.cred"
crear-empresa --credenciales "$TMP/firebird.cred" "127.0.0.1/3050:$DB" >"$TMP/empresa.log" 2>&1 \
  || { cat "$TMP/empresa.log"; falla "crear-empresa"; }
cred() { sed -n "s/^$1=//p" "$TMP/firebird.cred" | tr -d '"'; }
PASS_SUCURSAL="suc-$$"
/usr/bin/vorlat-servidor-ref relay --store "$TMP/relay.db" --address 127.0.0.1 --port 0 \
  --transcripts "$TMP/sesiones" 2>"$TMP/relay.log" &
RELAY_PID=$!
for _ in $(seq 1 50); do grep -q 'Escuchando en' "$TMP/relay.log" && break; sleep 0.1; done
PUERTO=$(sed -n 's/.*Escuchando en 127.0.0.1:\([0-9]*\).*/\1/p' "$TMP/relay.log")
[ -n "$PUERTO" ] || { cat "$TMP/relay.log"; falla "the relay did not start"; }
printf '%s\n' "$PASS_SUCURSAL" | /usr/bin/vorlat-servidor-ref branch add 2 "Sucursal Paquete" \
  --password-stdin --store "$TMP/relay.db" >/dev/null
echo "relay on 127.0.0.1:$PUERTO"

como_vorlat() { setpriv --reuid=vorlat --regid=vorlat --init-groups "$@"; }

paso "Headless set-up"
# Errors say what is wrong and change nothing.
set +e
printf '%s\n' x | como_vorlat vorlat-cliente --configurar --credencial ISC_PASSWORD \
  --servidor 'central;x' --puerto 4445 >"$TMP/error.txt" 2>&1
codigo=$?
set -e
cat "$TMP/error.txt"
[ "$codigo" = 1 ] || falla "a wrong server name was accepted"
grep -q 'ISC_PASSWORD' /etc/vorlat/VorlatCliente.cred && falla "a failed set-up wrote the credentials"
[ ! -e /etc/vorlat/VorlatCliente.ini ] || falla "a failed set-up wrote the ini"
set +e
vorlat-cliente --configurar --servidor 127.0.0.1 --puerto "$PUERTO" >"$TMP/root.txt" 2>&1
codigo=$?
set -e
[ "$codigo" = 1 ] && grep -q 'runuser -u vorlat' "$TMP/root.txt" || { cat "$TMP/root.txt"; falla "root wrote the service user's files"; }

T1=$(segundos)
printf '%s\n%s\n%s\n%s\n' "$(cred ISC_USER)" "$(cred ISC_PASSWORD)" "$(cred EXP_SYNC_PASSWORD)" "$PASS_SUCURSAL" |
  como_vorlat vorlat-cliente --configurar --credencial ISC_USER --credencial ISC_PASSWORD \
    --credencial EXP_SYNC_PASSWORD --credencial VORLAT_PASSWORD \
    --conexion Sucursal --servidor-firebird 127.0.0.1/3050 --directorio-datos "$(dirname "$DB")" \
    --empresa "$(basename "$DB" .fdb)" --servidor 127.0.0.1 --puerto "$PUERTO" \
    --preparar --activar-grupo '*' >"$TMP/configura.txt" 2>&1 \
  || { cat "$TMP/configura.txt"; falla "the set-up"; }
tail -n 5 "$TMP/configura.txt"
como_vorlat vorlat-cliente --configurar --sucursales --sucursal 2 >"$TMP/sucursal.txt" 2>&1 \
  || { cat "$TMP/sucursal.txt"; falla "the branch choice"; }
cat "$TMP/sucursal.txt"
como_vorlat vorlat-cliente --configurar --mostrar >"$TMP/mostrar.txt" 2>&1 \
  || { cat "$TMP/mostrar.txt"; falla "--mostrar"; }
cat "$TMP/mostrar.txt"
grep -q 'Estado: listo para replicar' "$TMP/mostrar.txt" || falla "the branch is not ready"
for s in "$(cred ISC_PASSWORD)" "$(cred EXP_SYNC_PASSWORD)" "$PASS_SUCURSAL"; do
  grep -qF -- "$s" "$TMP"/configura.txt "$TMP"/sucursal.txt "$TMP"/mostrar.txt && falla "a secret was printed"
done
espera_modo /etc/vorlat/VorlatCliente.cred "vorlat:vorlat 600"
[ "$(stat -c %U /etc/vorlat/VorlatCliente.ini)" = vorlat ] || falla "the ini does not belong to vorlat"
echo "set-up: $(desde "$T1") s"

paso "The service's ExecStart as its user, its output on a journal stream"
EXEC=$(sed -n 's/^ExecStart=//p' /usr/lib/systemd/system/vorlat-cliente.service)
USUARIO=$(sed -n 's/^User=//p' /usr/lib/systemd/system/vorlat-cliente.service)
: >"$TMP/journal.txt"
# systemd names the stream it connected in JOURNAL_STREAM (device:inode).
UMASK=$(sed -n 's/^UMask=//p' /usr/lib/systemd/system/vorlat-cliente.service)
( umask "$UMASK"
  JOURNAL_STREAM=$(stat -c '%d:%i' "$TMP/journal.txt") \
    exec setpriv --reuid="$USUARIO" --regid="$USUARIO" --init-groups $EXEC >"$TMP/journal.txt" 2>&1 ) &
CLIENTE_PID=$!
for _ in $(seq 1 120); do
  grep -q '\* Terminado \*' "$TMP/journal.txt" && break
  kill -0 "$CLIENTE_PID" 2>/dev/null || break
  sleep 0.5
done
kill -TERM "$CLIENTE_PID"
set +e
wait "$CLIENTE_PID"
codigo=$?
set -e
CLIENTE_PID=""
cat "$TMP/journal.txt"
[ "$codigo" = 0 ] || falla "the client ended with $codigo after SIGTERM"
grep -q '^<6>.*\* Terminado \*' "$TMP/journal.txt" || falla "no session in the journal-style output"
grep -vq '^<[0-7]>' "$TMP/journal.txt" && { grep -v '^<[0-7]>' "$TMP/journal.txt"; falla "lines without priority"; }
grep -q ': \* Terminado \*' /var/lib/vorlat/logs/*.log || falla "no session in the daily log file"
espera_modo /var/lib/vorlat/logs "vorlat:vorlat 700"

paso "Reinstalling keeps the set-up"
antes=$(md5sum /etc/vorlat/VorlatCliente.ini /etc/vorlat/VorlatCliente.cred /var/lib/vorlat/Microsip/ProgramData.xml)
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall "$DEB" >"$TMP/apt.log" 2>&1 \
  || { cat "$TMP/apt.log"; falla "reinstall"; }
[ "$(md5sum /etc/vorlat/VorlatCliente.ini /etc/vorlat/VorlatCliente.cred /var/lib/vorlat/Microsip/ProgramData.xml)" = "$antes" ] \
  || falla "the reinstall changed the set-up"

paso "Purge"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq vorlat >"$TMP/apt.log" 2>&1 || { cat "$TMP/apt.log"; falla "purge"; }
for p in /etc/vorlat /var/lib/vorlat /usr/share/vorlat /usr/bin/vorlat-cliente \
         /usr/lib/systemd/system/vorlat-cliente.service; do
  [ ! -e "$p" ] || falla "$p is left after purge"
done
echo "left by design: the system user $(getent passwd vorlat | cut -d: -f1)"
echo "package test: $(desde "$T0") s"
