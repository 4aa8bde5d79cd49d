#!/bin/sh
# Save of 1 GiB (or $1 MiB) through vaultd over loopback, beside a plain
# socket-to-file copy of the same bytes in the same run. Needs root (vaultd
# runs only as root) and the plain build:
#   cmake --preset plain && cmake --build --preset plain
#   sudo bench/vaultd_save.sh [MiB]
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVL_BUILD_DIR:-$here/build/plain}
exec "$build/testing/psv_peer/psv_save_bench" "$build/storage_agent/vaultd" "${1:-1024}"
