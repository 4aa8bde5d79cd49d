#!/usr/bin/env bash
# Installs what is missing, builds the plain and the sanitizer presets from
# scratch and runs every test in both, then runs the fuzz programs briefly
# (one minute in all, shared among them). Fails when anything fails.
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
targets=$(ls fuzz/*_fuzz.cc 2>/dev/null | wc -l)
if [ "$targets" -gt 0 ]; then
  per=$((60 / targets))
  [ "$per" -ge 1 ] || per=1
  scripts/fuzz.sh "$per"
fi
