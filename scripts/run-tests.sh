#!/usr/bin/env bash
# Installs what is missing, builds and runs every test, in three phases:
#   release build    all four programs, the test drivers, the unit tests and
#                    the benchmarks (g++, Release: -O2 without debug
#                    information), and the four programs linked once more
#                    with GNU ld and with gold (build/linkcheck/), the linkers
#                    of a fresh machine; every unit and end-to-end test, the MPI
#                    programs on 1, 2 and 3 processes, and each benchmark
#                    once on a tiny basin (label "bench");
#   sanitizer build  tarnwellrzo64, tarnwelltco64, the unit tests and the fuzz
#                    targets with AddressSanitizer and UndefinedBehaviorSanitizer
#                    (clang), built beside the release tests; the unit tests and
#                    one end-to-end test per program
#                    (label "sanitize");
#   fuzzing          the grid readers' fuzz targets of the sanitizer tree,
#                    FUZZ_SECONDS each (15 here; run-fuzz.sh alone runs longer).
# The sanitizer tree builds while the release tests run, at idle priority: it
# takes only the processor time that the tests leave (they wait for their
# programs' start-up, signals and files a quarter of the time), and the
# sanitizer build phase is what remains of it after the tests.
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
# phase_end <name> [keep]: the phase's wall and processor time; with keep only
# its wall time, its processor time going with the next phase's.
phase_end() {
  local s=$((SECONDS - phase_start))
  phase_start=$SECONDS
  if [[ ${2:-} == keep ]]; then
    printf '== %s: %dm%02ds\n' "$1" $((s / 60)) $((s % 60))
    kept=$((kept + 1))
    return
  fi
  read_cpu
  local c=$((cpu - phase_cpu))
  local with=""
  ((kept > 0)) && with=", with the phase before"
  printf '== %s: %dm%02ds (processor time%s %dm%02ds)\n' "$1" $((s / 60)) $((s % 60)) "$with" $((c / 60)) $((c % 60))
  phase_cpu=$cpu
  kept=0
}
kept=0

echo "== packages"
bash "$root/scripts/install-deps.sh" clang libclang-rt-14-dev libomp-14-dev
phase_end "packages"

echo "== release build"
bash "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release -DTARNWELL_BENCH=ON -DTARNWELL_LINK_CHECK=ON
phase_end "release build"

# The sanitizer build beside the release tests, at idle priority (SCHED_IDLE,
# inherited by the compilers) in a process group of its own, which an early
# exit ends; its output and its own time go to a log, shown after the tests.
mkdir -p "$root/build-asan"
sanitizer_log="$root/build-asan/build.log"
set -m
(
  TIMEFORMAT="== sanitizer build beside the tests: %0lR in all (processor time %0lU user, %0lS system)"
  time nice -n 19 chrt --idle 0 bash "$root/scripts/build-sanitize.sh" tarnwellrzo64 tarnwelltco64 \
    tarnwell_unit tarnwell_topmodel_unit fuzz_gif fuzz_ascii_grid fuzz_binary_grid
) >"$sanitizer_log" 2>&1 &
sanitizer_build=$!
set +m
trap '[[ -z $sanitizer_build ]] || kill -- -"$sanitizer_build" 2>/dev/null; rm -f "$times_file"' EXIT
(cd "$root/build" && ctest --output-on-failure -j "$jobs")
# (the processor time of this phase and of the next one, in which the
# sanitizer build's is counted, are given together at the next one's end)
phase_end "release tests" keep

echo "== sanitizer build"
status=0
wait "$sanitizer_build" || status=$?
sanitizer_build=
cat "$sanitizer_log"
if ((status != 0)); then
  echo "== sanitizer build failed" >&2
  exit 1
fi
phase_end "sanitizer build, the rest after the release tests"
(cd "$root/build-asan" &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:handle_sigfpe=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure -j "$jobs" -L "unit|sanitize")
phase_end "sanitizer tests"

echo "== fuzzing"
FUZZ_SECONDS=${FUZZ_SECONDS:-15} bash "$root/scripts/run-fuzz.sh"
phase_end "fuzzing"
echo "== all tests passed in $((SECONDS / 60))m$((SECONDS % 60))s"
