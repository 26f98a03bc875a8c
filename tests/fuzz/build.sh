#!/bin/sh
# Builds the libFuzzer targets with clang, outside the normal build, so every
# source they cover is instrumented. Usage: tests/fuzz/build.sh [out-dir]
# Run one for a fixed time, e.g. in CI:
#   build-fuzz/fuzz_registros -max_total_time=60 -rss_limit_mb=2048 \
#       build-fuzz/corpus_registros tests/fuzz/seeds/registros
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=${1:-$ROOT/build-fuzz}
CXX=${CXX_FUZZ:-clang++}
mkdir -p "$OUT"
SRC="$ROOT/session/agreed.cpp $ROOT/session/parametros.cpp $ROOT/session/recordset.cpp
     $ROOT/platform/text/codepage.cpp $ROOT/platform/text/base64.cpp
     $ROOT/platform/text/zlib_stream.cpp $ROOT/platform/core/datetime.cpp
     $ROOT/platform/core/decimal.cpp $ROOT/platform/core/clock.cpp"
for t in parametros bloque registros; do
    # shellcheck disable=SC2086
    $CXX -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$ROOT" "$ROOT/tests/fuzz/fuzz_$t.cpp" $SRC -lz -o "$OUT/fuzz_$t"
    mkdir -p "$OUT/corpus_$t"
done
echo "fuzzers in $OUT"
