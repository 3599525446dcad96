#!/usr/bin/env bash
# Installs what is missing, builds the two programs it runs (Release, as the
# test script does: it then reuses them) and runs the bundled example
# basin: examples/control_soil.ini (the soil model) on tarnwellrzo64 in
# build/example-run and examples/control_topmodel.ini on tarnwelltco64 in
# build/example-run-topmodel, each on a copy of examples/ of its own, then
# lists what each run wrote.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release -DTARNWELL_BENCH=ON -- tarnwellrzo64 tarnwelltco64

# run <program> <control file> <directory>: the exit code of the run.
run() {
  local program=$1 control=$2 work=$3
  rm -rf "$work"
  mkdir -p "$work"
  cp -r "$root/examples/." "$work/"
  # The files the run starts with; the summary lists the others.
  local inputs="$work.inputs.txt"
  ls -A "$work" >"$inputs"
  set +e
  if [[ -f "$work/$control" ]]; then
    echo "== running $program on examples/$control in $work"
    (cd "$work" && "$root/build/$program" "$control")
  else
    echo "== running $program without a control file"
    (cd "$work" && "$root/build/$program")
  fi
  local rc=$?
  set -e
  echo
  python3 "$root/scripts/run_summary.py" "$work" "$inputs"
  echo "== exit code of $program: $rc"
  return $rc
}

set +e
run tarnwellrzo64 control_soil.ini "$root/build/example-run"
richards=$?
run tarnwelltco64 control_topmodel.ini "$root/build/example-run-topmodel"
topmodel=$?
set -e
if ((richards != 0)); then exit $richards; fi
exit $topmodel
