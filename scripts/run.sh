#!/usr/bin/env bash
# Installs what the program needs, builds it (without the tests) and starts it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup-deps.sh"
bash "$here/scripts/build.sh" -DCOPYPROBE_BUILD_TESTS=OFF
exec "${BUILD_DIR:-$here/build}/bin/copyprobe" 0593
