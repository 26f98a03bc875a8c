#!/usr/bin/env bash
# Installs what is missing, starts Firebird, builds and runs every test.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ensure_packages
ensure_locale
start_firebird
write_credentials
build_project

# The wire readers face whatever a peer sends: fuzz each for a short fixed
# time (VORLAT_FUZZ_SECONDS, 0 skips) before the test suite.
FUZZ_SECONDS="${VORLAT_FUZZ_SECONDS:-20}"
if [ "$FUZZ_SECONDS" -gt 0 ]; then
  log "Fuzzing the wire readers (${FUZZ_SECONDS}s each)"
  FUZZ_DIR="$BUILD_DIR/fuzz"
  sh "$ROOT/tests/fuzz/build.sh" "$FUZZ_DIR" >"$FUZZ_DIR.log" 2>&1 || { cat "$FUZZ_DIR.log"; exit 1; }
  for target in parametros bloque registros; do
    if ! "$FUZZ_DIR/fuzz_$target" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 \
        "$FUZZ_DIR/corpus_$target" "$ROOT/tests/fuzz/seeds/$target" >"$FUZZ_DIR/$target.log" 2>&1; then
      tail -n 60 "$FUZZ_DIR/$target.log"
      echo "fuzz_$target found a failure; the input is in $FUZZ_DIR" >&2
      exit 1
    fi
    echo "fuzz_$target: $(grep -o 'Done [0-9]* runs' "$FUZZ_DIR/$target.log" | tail -n 1)"
  done
fi

log "Running tests"
export QT_QPA_PLATFORM=offscreen
# Tests copy their databases from templates built once per run (see
# tests/support/plantilla.h); this run builds its own.
rm -rf "$VORLAT_TEST_DBDIR/plantillas"
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)" --timeout 600 "$@"
