#!/usr/bin/env bash
# Configures and builds one build tree:
#   build.sh <build-dir> [cmake options...] [-- <targets>...]
# (all targets without a list). ccache serves the compiler when it is
# installed; nothing needs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
options=()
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
if command -v ccache >/dev/null 2>&1; then
  options=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache "${options[@]}")
fi
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
cmake --build "$dir" -j "$jobs" "${targets[@]}"
