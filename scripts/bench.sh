#!/usr/bin/env bash
# Builds Release in its own folder and runs the catalog replication
# benchmark: replica_bench [ARTICULOS [FILAS_MEMORIA]] (defaults 20000 100000).
# The full run takes about an hour on a busy two-core machine; a quick one:
#   scripts/bench.sh 500 3000
export VORLAT_BUILD_DIR="${VORLAT_BUILD_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build-release}"
export VORLAT_BUILD_TYPE=Release
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ensure_packages
start_firebird
write_credentials
log "Building replica_bench (Release) in $BUILD_DIR"
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" --target replica_bench

log "Running replica_bench $*"
"$BUILD_DIR/bench/replica/replica_bench" "$@"
