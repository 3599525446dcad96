#!/usr/bin/env bash
# Rewrites the stored reference outputs (tests/reference/) from a run of the
# current build, after a change that alters the results on purpose:
#     scripts/update-reference.sh [build-dir]   (default: build/)
# Review the difference (git diff --stat tests/reference) before committing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cmake --build "$build" --target tarnwellrzo64 tarnwelltco64 -j "$(nproc 2>/dev/null || echo 2)"
python3 "$root/tests/e2e/tarnwell_reference.py" update "$build"
echo "== changed reference files:"
git -C "$root" status --short -- tests/reference
echo "== the commit of these files must say in its message why the results changed."
