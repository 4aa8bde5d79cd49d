#!/bin/sh
# psv_client end to end: saves COUNT small files into one save set through
# vaultd and recovers them all in one retrieval (more than one piece group
# of a recover list), then compares every file. vaultd runs only as root.
# usage: psv_client_roundtrip.sh <psv_client> <vaultd> <count>
set -eu
client=$1 vaultd=$2 count=$3
if [ "$(id -u)" != 0 ]; then
  echo "vaultd runs only as root: skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TAVL_SM_ROOT="$work/store"
mkdir -p "$TAVL_SM_ROOT" "$work/in" "$work/out"
head -c 64 /dev/urandom >"$TAVL_SM_ROOT/agent.key"
chmod 600 "$TAVL_SM_ROOT/agent.key"
i=1
while [ "$i" -le "$count" ]; do
  echo "file $i of $count" >"$work/in/f$i"
  i=$((i + 1))
done
"$client" "$vaultd" save many "$work"/in/f* >/dev/null
"$client" "$vaultd" recover "$work/out" "$work"/in/f* >/dev/null
diff -r "$work/in" "$work/out"
echo "$count files came back"
