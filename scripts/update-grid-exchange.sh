#!/usr/bin/env bash
# Rewrites docs/grid-exchange.md from the programs' tables of sub-models (the
# unit test GridExchangeDoc.TheDocumentationIsTheTables writes it instead of
# comparing it), after building the test binary (Release, as the test script
# does) in the build directory given, build/ of the checkout by default. The
# other tests of the page run with it: a sub-model that gives no tables, a
# grid taken from a sub-model that does not provide it, or one read before
# the call that writes it fails the script.
#   bash scripts/update-grid-exchange.sh [build directory]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bash "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DTARNWELL_BENCH=OFF -- tarnwell_topmodel_unit
TARNWELL_WRITE_GRID_EXCHANGE=1 "$build/tests/unit/topmodel/tarnwell_topmodel_unit" \
  --gtest_filter='GridExchangeDoc.*'
git -C "$root" diff --stat -- docs/grid-exchange.md || true
