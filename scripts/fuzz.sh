#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every fuzz program for SECONDS seconds
# each, starting from its seed corpus. The corpus is copied to a temporary
# folder first, so that the inputs a run adds never land in the tree. Fails
# when a build fails or a program reports a fault (its reproducer is kept in
# build/fuzz/crashes/).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 1 ] || ! [[ $1 =~ ^[0-9]+$ ]] || [ "$1" -lt 1 ]; then
  echo "usage: $0 SECONDS" >&2
  exit 2
fi
seconds=$1
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${TAVL_JOBS:-$(nproc)}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
crashes=build/fuzz/crashes
mkdir -p "$crashes"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TAVL_SOURCE_DIR=$PWD
failed=()
shopt -s nullglob
programs=(build/fuzz/fuzz/*_fuzz)
if [ ${#programs[@]} -eq 0 ]; then
  echo "no fuzz programs built" >&2
  exit 1
fi
for prog in "${programs[@]}"; do
  [ -x "$prog" ] || continue
  base=$(basename "$prog")
  name=${base%_fuzz}
  corpus="$work/$name"
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$name" ] && cp -R "fuzz/corpus/$name/." "$corpus/"
  echo "== $name: ${seconds}s"
  if ! "$prog" -max_total_time="$seconds" -print_final_stats=0 \
       -artifact_prefix="$crashes/$name-" "$corpus" >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log"
    failed+=("$name")
  else
    grep -E "^#[0-9]+.*DONE" "$work/$name.log" | tail -n 1 || true
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz faults in: ${failed[*]} (reproducers in $crashes)" >&2
  exit 1
fi
echo "all ${#programs[@]} fuzz programs ran ${seconds}s without a fault"
