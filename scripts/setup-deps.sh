#!/usr/bin/env bash
# Installs the Debian 12 packages copyprobe needs to build and run. With --tests it adds
# the packages only the tests use: GoogleTest and the HTTP fixture library, the MariaDB
# server and client, the FTP server, openpyxl and LibreOffice (to read exports back), and
# the FUSE drivers the drive tests mount images with.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
PKGS=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev libqt6sql6-mysql
  libqt6svg6 qt6-qpa-plugins qt6-translations-l10n
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  libxlsxwriter-dev libfreexl-dev libzip-dev libpugixml-dev libexpat1-dev
  nlohmann-json3-dev
  fonts-noto-cjk
)
TEST_PKGS=(
  libgtest-dev googletest libcpp-httplib-dev
  mariadb-server mariadb-client
  python3 python3-pyftpdlib python3-openpyxl libreoffice-calc-nogui
  exfat-fuse exfatprogs ntfs-3g bindfs
)
case "${1:-}" in
  "") ;;
  --tests) PKGS+=("${TEST_PKGS[@]}") ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
