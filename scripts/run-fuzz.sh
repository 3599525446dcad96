#!/usr/bin/env bash
# Builds the libFuzzer targets of the grid readers in the sanitizer tree
# build-asan and runs each for FUZZ_SECONDS (default 120; the test script runs
# 30) on the seed corpus in fuzz/corpus/<target>. Exits non-zero when a target
# crashes; the input that crashed it is kept in build-asan/fuzz/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-asan/fuzz"
seconds=${FUZZ_SECONDS:-120}
targets=(fuzz_gif fuzz_ascii_grid fuzz_binary_grid)

bash "$root/scripts/install-deps.sh" clang libclang-rt-14-dev libomp-14-dev
bash "$root/scripts/build-sanitize.sh" "${targets[@]}"

mkdir -p "$build/artifacts"
failed=()
for t in "${targets[@]}"; do
  # New inputs go to the build tree; the seeds in the source tree stay as they are.
  work="$build/corpus/$t"
  mkdir -p "$work"
  echo "run-fuzz: $t for ${seconds}s"
  if ! "$build/$t" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$t-" "$work" "$root/fuzz/corpus/$t" >"$build/$t.log" 2>&1; then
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
