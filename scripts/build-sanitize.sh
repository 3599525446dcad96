#!/usr/bin/env bash
# Builds the sanitizer tree build-asan: tarnwellrzo64, tarnwelltco64, the unit
# tests and the fuzz targets of the grid readers, all with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer at -O1 with line tables, the
# model libraries also with libFuzzer's coverage instrumentation (no MPI, no
# benchmarks):
#   build-sanitize.sh [<targets>...]   (all targets without a list)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
CC=clang CXX=clang++ bash "$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Release \
  -DTARNWELL_SANITIZE=ON -DTARNWELL_FUZZ=ON -DTARNWELL_MPI=OFF -DTARNWELL_BENCH=OFF ${1+-- "$@"}
