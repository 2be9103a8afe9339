#!/usr/bin/env bash
# Installs the dependencies, builds and starts the main program.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup-deps.sh"
bash "$here/scripts/build.sh"
exec "${BUILD_DIR:-$here/build}/bin/copyprobe" 0593
