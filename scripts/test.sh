#!/usr/bin/env bash
# Installs what is missing, builds the plain and the sanitizer presets from
# scratch and runs every test in both. Fails when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
jobs=$(nproc)
for preset in plain asan; do
  rm -rf "build/$preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
