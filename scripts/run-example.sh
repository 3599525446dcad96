#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs the bundled example
# basin on tarnwellrzo64 in build/example-run, then lists what it wrote.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$root/build" -DTARNWELL_BENCH=OFF

work="$root/build/example-run"
rm -rf "$work"
mkdir -p "$work"
cp -r "$root/examples/." "$work/"
# The files the run starts with; the summary lists the others.
inputs="$root/build/example-inputs.txt"
ls -A "$work" >"$inputs"
cd "$work"
set +e
if [[ -f control.ini ]]; then
  echo "== running tarnwellrzo64 on examples/control.ini in $work"
  "$root/build/tarnwellrzo64" control.ini
else
  echo "== running tarnwellrzo64 without a control file"
  "$root/build/tarnwellrzo64"
fi
rc=$?
set -e
echo
python3 "$root/scripts/run_summary.py" "$work" "$inputs"
echo "== exit code $rc"
exit $rc
