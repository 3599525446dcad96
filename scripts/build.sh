#!/usr/bin/env bash
# Configures and builds one build tree:
#   build.sh <build-dir> [cmake options...] [-- <targets>...]
# (all targets without a list). The build type is RelWithDebInfo unless the
# options name another (the test and example scripts build Release: -O2
# without debug information, in build/). An existing tree keeps its other
# cached options, so a RelWithDebInfo build for debugging goes to a tree of
# its own (build-debug), not to build/, which the next example or test run
# would rebuild as Release (with the benchmarks, which the tests run once).
# A new tree uses Ninja when it is installed; an existing tree keeps its
# generator. ccache serves the compiler when it is installed and not turned
# off by CCACHE_DISABLE; nothing needs it. A clang tree without ccache
# precompiles the standard headers of the model libraries (TARNWELL_PCH in
# CMakeLists.txt), which a cold build without ccache (the sanitizer tree of
# the test command) compiles in about two thirds of the time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
while (($# > 0)) && [[ $1 != "--" ]]; do
  options+=("$1")
  shift
done
targets=()
if (($# > 0)); then
  shift
  targets=(--target "$@")
fi
jobs=$(nproc 2>/dev/null || echo 2)
if command -v ccache >/dev/null 2>&1 && [[ -z ${CCACHE_DISABLE:-} ]]; then
  options=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache "${options[@]}")
fi
if [[ ! -f $dir/CMakeCache.txt ]] && command -v ninja >/dev/null 2>&1; then
  options=(-G Ninja "${options[@]}")
fi
cmake -S "$root" -B "$dir" "${options[@]}" >/dev/null
cmake --build "$dir" -j "$jobs" "${targets[@]}"
