#!/usr/bin/env bash
# Installs the Debian packages Tarnwell needs, only those that are missing.
# With arguments, installs those packages (when missing) instead.
set -euo pipefail

PACKAGES=(
  g++ make cmake pkg-config python3
  libnetcdf-dev libnetcdf-c++4-dev netcdf-bin
  libopenmpi-dev openmpi-bin
  libmpich-dev mpich
  libgtest-dev libbenchmark-dev
)

if (($# > 0)); then
  PACKAGES=("$@")
fi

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

if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: missing packages: ${missing[*]}; run this script with sudo" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
