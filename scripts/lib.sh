# Shared by scripts/test.sh and scripts/demo.sh: installs what is missing,
# starts a local Firebird 3 server and builds the project.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${VORLAT_BUILD_DIR:-$ROOT/build}"
BUILD_TYPE="${VORLAT_BUILD_TYPE:-Debug}"
# Runtime files (credentials, database folders) live outside the source tree.
RUN_DIR="${VORLAT_RUN_DIR:-/var/tmp/vorlat}"

PACKAGES=(
  cmake ninja-build g++ lld pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libsqlite3-dev libpugixml-dev libssl-dev libsodium-dev libcurl4-openssl-dev
  firebird3.0-server firebird3.0-utils firebird-dev
  qt6-base-dev xvfb xauth
  clang libclang-rt-14-dev
  locales
  dpkg-dev file
)

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

log() { printf '\033[1m==> %s\033[0m\n' "$*"; }

ensure_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    log "Installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# Number texts must not change with the user's locale: the tests run the
# client under es_ES.UTF-8, whose decimal separator is a comma.
ensure_locale() {
  if ! locale -a 2>/dev/null | grep -qix 'es_ES.utf8'; then
    log "Generating the es_ES.UTF-8 locale"
    as_root localedef -i es_ES -f UTF-8 es_ES.UTF-8
  fi
}

firebird_up() { (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; }

# No systemd on these machines: start the guardian as the firebird user.
start_firebird() {
  if firebird_up; then return 0; fi
  log "Starting Firebird 3 on 127.0.0.1:3050"
  as_root mkdir -p /run/firebird3.0
  as_root chown firebird:firebird /run/firebird3.0
  as_root su -s /bin/sh firebird -c "/usr/sbin/fbguard -daemon -forever"
  for _ in $(seq 1 60); do
    firebird_up && return 0
    sleep 0.5
  done
  echo "Firebird did not start listening on 127.0.0.1:3050" >&2
  return 1
}

# Stops the server start_firebird started: the guardian stops the server it
# watches on SIGTERM; a server that outlives it is told directly, and killed
# after 20 s.
stop_firebird() {
  local guardian server
  guardian=$(pgrep -u firebird -x fbguard || true)
  if [ -n "$guardian" ]; then
    log "Stopping Firebird"
    # shellcheck disable=SC2086
    as_root kill -TERM $guardian
  fi
  for i in $(seq 1 60); do
    server=$(pgrep -u firebird -x firebird || true)
    if [ -z "$server" ] && [ -z "$(pgrep -u firebird -x fbguard || true)" ] && ! firebird_up; then
      return 0
    fi
    # shellcheck disable=SC2086
    if [ "$i" = 20 ] && [ -n "$server" ]; then as_root kill -TERM $server; fi
    # shellcheck disable=SC2086
    if [ "$i" = 40 ] && [ -n "$server" ]; then as_root kill -KILL $server; fi
    sleep 0.5
  done
  echo "Firebird did not stop" >&2
  return 1
}

# The administrator's credentials stay in an owner-only file; tests and tools
# are told where it is, never what it says.
write_credentials() {
  as_root mkdir -p "$RUN_DIR"
  CREDENTIALS_FILE="$RUN_DIR/firebird-admin.cred"
  local user="${VORLAT_FB_USER:-}" password="${VORLAT_FB_PASSWORD:-}"
  if [ -z "$password" ]; then
    local src=/etc/firebird/3.0/SYSDBA.password
    user=$(as_root sed -n 's/^ISC_USER=//p' "$src" | tr -d '"')
    password=$(as_root sed -n 's/^ISC_PASSWORD=//p' "$src" | tr -d '"')
  fi
  # The replication account is one user of the whole server: its password is
  # generated once per machine and reused, so every run agrees on it.
  local sync_file="$RUN_DIR/exp-sync.secret"
  if [ ! -s "$sync_file" ]; then
    ( umask 077; head -c 18 /dev/urandom | base64 | tr -d '/+=\n' >"$sync_file" )
  fi
  ( umask 077
    printf 'ISC_USER=%s\nISC_PASSWORD=%s\nEXP_SYNC_PASSWORD=%s\n' \
      "${user:-SYSDBA}" "$password" "$(cat "$sync_file")" >"$CREDENTIALS_FILE" )
  chmod 600 "$CREDENTIALS_FILE"
  export VORLAT_TEST_CREDENTIALS="$CREDENTIALS_FILE"
  # Databases are written by the server process, which runs as firebird.
  export VORLAT_TEST_DBDIR="$RUN_DIR/testdb"
  mkdir -p "$VORLAT_TEST_DBDIR"
  chmod 1777 "$VORLAT_TEST_DBDIR"
}

build_project() {
  log "Building ($BUILD_TYPE) in $BUILD_DIR"
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" >/dev/null
  cmake --build "$BUILD_DIR" -j "$(nproc)"
}
