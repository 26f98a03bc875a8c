#!/usr/bin/env bash
# Installs what is missing, starts Firebird, builds and runs every test.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ensure_packages
start_firebird
write_credentials
build_project

log "Running tests"
export QT_QPA_PLATFORM=offscreen
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)" --timeout 600 "$@"
