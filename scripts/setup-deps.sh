#!/usr/bin/env bash
# Installs every Debian 12 package that copyprobe needs to build, run and test.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
PKGS=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev libqt6sql6-mysql
  libqt6svg6 qt6-qpa-plugins qt6-translations-l10n
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  libxlsxwriter-dev libfreexl-dev libzip-dev libpugixml-dev libexpat1-dev
  nlohmann-json3-dev
  libgtest-dev googletest libcpp-httplib-dev
  mariadb-server mariadb-client
  python3 python3-pyftpdlib python3-openpyxl libreoffice-calc-nogui
  fonts-noto-cjk xvfb xauth
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
