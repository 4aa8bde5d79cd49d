#!/usr/bin/env bash
# Installs what is missing, builds the plain preset and lays out a complete
# installation directory (TAVERLINDIR): libraries, tools and the generated
# locale data. The directory is the first argument, else /usr/taverlin.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${1:-/usr/taverlin}
scripts/bootstrap.sh
cmake --preset plain -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --build --preset plain -j "$(nproc)"
cmake --install build/plain
echo "installed into $prefix"
