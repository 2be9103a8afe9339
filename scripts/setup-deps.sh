#!/usr/bin/env bash
# Installs the Debian 12 packages copyprobe needs to build and run. With --tests it adds
# the packages only the tests use: GoogleTest and the HTTP fixture library, the MariaDB
# server and client, the FTP server, openpyxl and LibreOffice (to read exports back), and
# the FUSE drivers the drive tests mount images with.
set -euo pipefail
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
[ ${#missing[@]} -gt 0 ] || exit 0
# Only installing needs root: a user whose packages are all there runs the rest as themselves.
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them as root (apt-get install ${missing[*]}), or install sudo, and run this again." >&2
    exit 1
  fi
  echo "Installing the missing packages with sudo: ${missing[*]}" >&2
  as_root=(sudo)
fi
# sudo starts apt-get with a fresh environment: the non-interactive setting is passed on the
# command line so that no package stops to ask a question.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
