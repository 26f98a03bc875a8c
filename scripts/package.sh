#!/usr/bin/env bash
# Builds the Debian package: a Release build in build-release (or
# VORLAT_BUILD_DIR) without tests and benchmarks, then `cpack -G DEB`.
# The package is left in the build folder: vorlat_<version>_<arch>.deb.
VORLAT_BUILD_DIR="${VORLAT_BUILD_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build-release}"
VORLAT_BUILD_TYPE="${VORLAT_BUILD_TYPE:-Release}"
export VORLAT_BUILD_DIR VORLAT_BUILD_TYPE
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ensure_packages
log "Building ($BUILD_TYPE) in $BUILD_DIR"
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" \
  -DVORLAT_BUILD_TESTS=OFF -DVORLAT_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
log "Packaging"
(cd "$BUILD_DIR" && cpack -G DEB)
ls -l "$BUILD_DIR"/vorlat_*.deb
