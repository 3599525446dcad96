#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs the bundled example basin.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build" -DTARNWELL_BENCH=OFF

work="$root/build/example-run"
rm -rf "$work"
mkdir -p "$work"
cp -r "$root/examples/." "$work/"
cd "$work"
if [[ -f control.ini ]]; then
  echo "== running tarnwellrzo64 on examples/control.ini (output in $work)"
  set +e
  "$root/build/tarnwellrzo64" control.ini
  rc=$?
  set -e
else
  echo "== running tarnwellrzo64 without a control file"
  set +e
  "$root/build/tarnwellrzo64"
  rc=$?
  set -e
fi
echo "== exit code $rc; log files in $work"
exit $rc
