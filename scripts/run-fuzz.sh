#!/usr/bin/env bash
# Builds the libFuzzer targets of the grid readers in the sanitizer tree
# build-asan and runs each for FUZZ_SECONDS (default 120; the test script runs
# 15) on the seed corpus in fuzz/corpus/<target>, as many at a time as there
# are cores (each on one core). Exits non-zero when a target crashes; the
# input that crashed it is kept in build-asan/fuzz/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-asan/fuzz"
seconds=${FUZZ_SECONDS:-120}
targets=(fuzz_gif fuzz_ascii_grid fuzz_binary_grid)

bash "$root/scripts/install-deps.sh" clang libclang-rt-14-dev libomp-14-dev
bash "$root/scripts/build-sanitize.sh" "${targets[@]}"

mkdir -p "$build/artifacts"
cores=$(nproc 2>/dev/null || echo 1)
# Runs one target; its exit code goes to $build/<target>.status.
fuzz_one() {
  local t=$1
  # New inputs go to the build tree; the seeds in the source tree stay as they are.
  local work="$build/corpus/$t"
  mkdir -p "$work"
  local status=0
  "$build/$t" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t-" "$work" "$root/fuzz/corpus/$t" >"$build/$t.log" 2>&1 || status=$?
  echo "$status" >"$build/$t.status"
}
for t in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= cores)); do
    wait -n || true
  done
  echo "run-fuzz: $t for ${seconds}s"
  rm -f "$build/$t.status"
  fuzz_one "$t" &
done
wait

failed=()
for t in "${targets[@]}"; do
  if [[ $(cat "$build/$t.status" 2>/dev/null) != 0 ]]; then
    failed+=("$t")
    echo "run-fuzz: $t FAILED, see $build/$t.log and $build/artifacts/" >&2
    tail -n 40 "$build/$t.log" >&2
  else
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/$t.log" | sed "s/^/run-fuzz: $t /"
  fi
done

if ((${#failed[@]} > 0)); then
  echo "run-fuzz: crashes in ${failed[*]}" >&2
  exit 1
fi
echo "run-fuzz: no crash in ${targets[*]}"
