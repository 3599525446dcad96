#!/usr/bin/env bash
# Installs what is missing, builds and runs every test, in three phases:
#   release build    all four programs, the test drivers, the unit tests and
#                    the benchmarks (g++, Release: -O2 without debug
#                    information); every unit and end-to-end test, the MPI
#                    programs on 1, 2 and 3 processes, and each benchmark
#                    once on a tiny basin (label "bench");
#   sanitizer build  tarnwellrzo64, tarnwelltco64 and the unit tests with
#                    AddressSanitizer and UndefinedBehaviorSanitizer (clang);
#                    the unit tests and one end-to-end test per program
#                    (label "sanitize");
#   fuzzing          the grid readers' fuzz targets of the sanitizer tree,
#                    FUZZ_SECONDS each (15 here; run-fuzz.sh alone runs longer).
# Each phase ends with its time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 TZ=UTC
export OMP_NUM_THREADS=${OMP_NUM_THREADS:-2}
# Tests run side by side on every core: idle OpenMP threads sleep rather than
# spin, so a test never waits for a core that a spinning thread holds.
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-PASSIVE}
jobs=$(nproc 2>/dev/null || echo 2)

# Sets cpu to the processor seconds (user + system) of all finished child
# processes so far (the builtin times, run in this shell, not in a subshell).
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
read_cpu() {
  times >"$times_file"
  cpu=$(awk 'NR == 2 { split($1 " " $2, t, /[ms ]+/); printf "%d", t[1] * 60 + t[2] + t[3] * 60 + t[4] }' "$times_file")
}
read_cpu
phase_start=$SECONDS
phase_cpu=$cpu
phase_end() {
  local s=$((SECONDS - phase_start))
  read_cpu
  local c=$((cpu - phase_cpu))
  printf '== %s: %dm%02ds (processor time %dm%02ds)\n' "$1" $((s / 60)) $((s % 60)) $((c / 60)) $((c % 60))
  phase_start=$SECONDS
  phase_cpu=$cpu
}

echo "== packages"
bash "$root/scripts/install-deps.sh" clang libclang-rt-14-dev libomp-14-dev
phase_end "packages"

echo "== release build"
bash "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release -DTARNWELL_BENCH=ON
phase_end "release build"
(cd "$root/build" && ctest --output-on-failure -j "$jobs")
phase_end "release tests"

echo "== sanitizer build"
bash "$root/scripts/build-sanitize.sh" tarnwellrzo64 tarnwelltco64 tarnwell_unit tarnwell_topmodel_unit
phase_end "sanitizer build"
(cd "$root/build-asan" &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:handle_sigfpe=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure -j "$jobs" -L "unit|sanitize")
phase_end "sanitizer tests"

echo "== fuzzing"
FUZZ_SECONDS=${FUZZ_SECONDS:-15} bash "$root/scripts/run-fuzz.sh"
phase_end "fuzzing"
echo "== all tests passed in $((SECONDS / 60))m$((SECONDS % 60))s"
