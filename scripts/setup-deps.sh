#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the benchmarks and the
# programs need. Only missing packages are installed; safe to run again.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  zlib1g-dev libdeflate-dev
  libcurl4-openssl-dev
  libpugixml-dev
  nlohmann-json3-dev
  libsqlite3-dev sqlite3
  libpq-dev postgresql
  libsodium-dev
  qt6-base-dev libxcb1-dev
  libcpp-httplib-dev
  libboost-dev
  libxlsxwriter-dev
  libgmime-3.0-dev libssl-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev
  libbenchmark-dev
  libmodpbase64-dev
  python3 python3-openpyxl python3-aiosmtpd python3-zeep
  ripmime mpack
  systemd passwd
  clang libclang-rt-14-dev
  xvfb
  fonts-liberation fonts-wqy-microhei fonts-tlwg-garuda-ttf
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "setup-deps: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
