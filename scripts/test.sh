#!/usr/bin/env bash
# Installs the program's and the tests' packages, builds everything and runs all tests. The tests start the
# servers they need (MariaDB, FTP, HTTP fixtures) themselves, on loopback.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup-deps.sh" --tests
bash "$here/scripts/build.sh" -DCOPYPROBE_BUILD_TESTS=ON
cd "${BUILD_DIR:-$here/build}"
export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---no-sandbox --disable-gpu}"
export QTWEBENGINE_DISABLE_SANDBOX=1
ctest --output-on-failure -j"$(nproc)" --timeout 600
