#!/usr/bin/env bash
# Rewrites docs/grid-exchange.md from the tables of the sub-models (the
# unit test GridExchangeDoc.TheDocumentationIsTheTables writes it instead of
# comparing it), after building the test binary in build/ (Release, as the
# test script does).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release -DTARNWELL_BENCH=OFF -- tarnwell_topmodel_unit
TARNWELL_WRITE_GRID_EXCHANGE=1 "$root/build/tests/unit/topmodel/tarnwell_topmodel_unit" \
  --gtest_filter='GridExchangeDoc.TheDocumentationIsTheTables'
git -C "$root" diff --stat -- docs/grid-exchange.md || true
