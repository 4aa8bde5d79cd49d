#!/usr/bin/env bash
# The main job on the bundled defaults: installs what is missing, builds the
# plain preset, lays out an installation directory (TAVERLINDIR) and runs the
# deliverable programs there, each on a small input made here, printing what
# each one prints:
#   hivemake   the registry keys of a server instance (then listed by w32reg)
#   creates    a service registration (then listed by w32reg)
#   vaultscan  the check of a generated archive read as a tape file
#   fenrot     the boot-file rotation of the backup tool
#   vrx        replication definitions and the catalog listings against the
#              bundled SQLI test server (testing/sqli_server), started here
#              on a catalog below DIR and stopped afterwards
#   vaultd     a save and a recover through the storage-manager stand-in
#              (only when run as root, which the agent requires)
# The installation directory is the first argument, else a new temporary
# folder. All state (registry hives, services, work files) stays below it.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)
dir=${1:-$(mktemp -d /tmp/taverlin.XXXXXX)}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

scripts/bootstrap.sh
cmake --preset plain -DCMAKE_INSTALL_PREFIX="$dir" > /dev/null
cmake --build --preset plain -j "$(nproc)" > /dev/null
cmake --install build/plain > /dev/null
echo "installed into $dir"

export TAVERLINDIR=$dir
export TAVL_W32_ROOT=$dir/state
export TAVL_W32_COMPUTERNAME=DBHOST
export TZ=UTC
rm -rf "$TAVL_W32_ROOT"
bin=$dir/bin
work=$dir/demo
rm -rf "$work"
mkdir -p "$work"

show() {
  echo
  echo "\$ $*"
  set +e
  "$@"
  local rc=$?
  set -e
  echo "[exit $rc]"
}

echo
echo "=== hivemake and creates"
show "$bin/hivemake" srv1
show "$bin/w32reg" export 'HKLM\SOFTWARE\TAVERLIN\Molvan\srv1'
show "$bin/creates" "$bin/vaultd" vaultd "Taverlin Storage Agent" 'DBHOST\dba' secret
show "$bin/creates" "$bin/vaultd" vaultd "Taverlin Storage Agent" 'DBHOST\dba' secret
show "$bin/w32reg" list 'HKLM\SYSTEM\CurrentControlSet\Services\vaultd'

echo
echo "=== vaultscan"
cat > "$work/archive.json" <<'EOF'
{"version": 7, "block_kb": 16, "logs": [{"number": 1, "size": 10}],
 "dbspaces": [
  {"name": "rootdbs", "chunks": [{"size": 300}],
   "tables": [{"database": "stores", "table": "customer", "extents": [16, 8], "used": 20}]},
  {"name": "blobs", "blobspace": true, "blobpage_kb": 8,
   "chunks": [{"size": 100, "overhead": 4}], "blobs": [{"used": 5000}]}]}
EOF
python3 "$src/testing/archivegen/archivegen.py" "$work/archive.json" -o "$work/archive.tape"
mkdir -p "$dir/etc" "$work/vs"
printf 'VS_STORAGE %s\nVS_MSGPATH %s/msg.log\nVS_TAPEDEV %s\nVS_TAPEBLOCK 16\n' \
  "$work/vs" "$work/vs" "$work/archive.tape" > "$dir/etc/vs_config.std"
echo "\$ printf '1\\n0\\n' | $bin/vaultscan -t -s"
set +e
printf '1\n0\n' | (cd "$work/vs" && "$bin/vaultscan" -t -s)
echo "[exit $?]"
set -e
show tail -n 3 "$work/vs/msg.log"

echo
echo "=== fenrot"
cat > "$dir/etc/kqconfig" <<EOF
DBSERVERNAME    demo_srv
SERVERNUM       3
BAR_ACT_LOG     $work/bar_act.log
BAR_DEBUG_LOG   $work/bar_dbug.log
BAR_DEBUG       5
EOF
echo "one boot record" > "$dir/etc/zqbar.3"
show "$bin/fenrot"
show ls "$dir/etc"
show cat "$work/bar_dbug.log"

echo
echo "=== vrx"
sqli=$work/sqli
python3 "$src/testing/sqli_server/sqli_fixture.py" start --dir "$sqli" --state-dir "$sqli/state" \
  > "$work/sqli.port"
trap 'python3 "$src/testing/sqli_server/sqli_fixture.py" stop --dir "$sqli"' EXIT
port=$(cat "$work/sqli.port")
for name in srv1 srv2; do
  key="HKLM\\SOFTWARE\\Taverlin\\SQLHOSTS\\$name"
  "$bin/w32reg" set "$key" HOST sz 127.0.0.1
  "$bin/w32reg" set "$key" SERVICE sz "$port"
  "$bin/w32reg" set "$key" PROTOCOL sz kjsoctcp
done
echo "SQLI test server listening on port $port, registered as srv1 and srv2"
export TAVERLINSERVER=srv1
show "$bin/vrx" define server srv1
show "$bin/vrx" define server -s sendq -A /tmp/ats srv2
show "$bin/vrx" define replicate -C timestamp -S transaction -A -e 1:30 orders \
  "stores@srv1:owner.orders" "select * from orders" "stores@srv2:owner.orders" "select * from orders"
show "$bin/vrx" define replicate -C ignore -R customers "stores@srv1:customer" "select * from customer"
show "$bin/vrx" list replicate
show "$bin/vrx" list server
show "$bin/vrx" delete replicate orders
show "$bin/vrx" list replicate
python3 "$src/testing/sqli_server/sqli_fixture.py" stop --dir "$sqli"
trap - EXIT
echo "SQLI test server stopped"

echo
echo "=== vaultd"
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: vaultd runs only as root"
  exit 0
fi
export TAVL_SM_ROOT=$work/sm
mkdir -p "$TAVL_SM_ROOT" "$work/recovered"
head -c 64 /dev/urandom > "$TAVL_SM_ROOT/agent.key"
chmod 600 "$TAVL_SM_ROOT/agent.key"
echo "1 demo.001 0 shelf3" > "$TAVL_SM_ROOT/volumes"
echo "type=PSV device;name=/dev/tape0;volume name=demo.001;enabled=Yes" > "$TAVL_SM_ROOT/resdb"
seq 1 50000 > "$work/numbers.txt"
echo hello > "$work/hello.txt"
client=$src/build/plain/testing/psv_peer/psv_client
cd "$work"
show "$client" "$bin/vaultd" save weekly numbers.txt hello.txt
show "$client" "$bin/vaultd" recover "$work/recovered" numbers.txt hello.txt
show cmp numbers.txt recovered/numbers.txt
