#!/usr/bin/env bash
# Installs the Debian packages that building and running Tarnwell need, only
# those that are missing: install-deps.sh [<more packages>...] installs the
# further packages too (the test script adds clang and its runtimes).
# As root it calls apt-get itself, otherwise through sudo.
set -euo pipefail

PACKAGES=(
  g++ make cmake ninja-build python3
  libnetcdf-dev libnetcdf-c++4-dev netcdf-bin
  libopenmpi-dev openmpi-bin
  libmpich-dev mpich
  libgtest-dev libbenchmark-dev
  "$@"
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all packages present"
  exit 0
fi

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: missing packages: ${missing[*]}; run this as root or install sudo" >&2
    exit 1
  fi
  as_root=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
