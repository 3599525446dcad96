#!/usr/bin/env bash
# Installs what is missing, builds all four programs and runs every test:
# the unit and end-to-end tests of the release build (MPI programs on 1, 2
# and 3 processes), then the same tests of tarnwellrzo64 built with
# AddressSanitizer and UndefinedBehaviorSanitizer, then the fuzz targets of
# the grid readers for a minute each.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 TZ=UTC
export OMP_NUM_THREADS=${OMP_NUM_THREADS:-2}
jobs=$(nproc 2>/dev/null || echo 2)

echo "== release build"
"$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure -j "$jobs")

echo "== sanitizer build (tarnwellrzo64)"
"$root/scripts/build.sh" "$root/build-asan" -DTARNWELL_SANITIZE=ON -DTARNWELL_MPI=OFF -DTARNWELL_BENCH=OFF
(cd "$root/build-asan" &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:handle_sigfpe=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure -j "$jobs")

echo "== fuzz targets of the grid readers"
"$root/scripts/run-fuzz.sh"
