#!/usr/bin/env bash
# Sets up this machine, builds the service and runs it as the service "JOD" under our service
# manager. Without an ENV.INI a default one is written; when it names no other database server a
# private MariaDB with its data under var/ is started. Idempotent: a second run restarts the service
# with the fresh build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"

bindir=$root/build/release
program=$bindir/VekBackEndService
settings=$bindir/ENV.INI   # the program reads ./ENV.INI in its own folder
mkdir -p var

if [ ! -f "$settings" ]; then
  [ -f var/strings.json ] || printf '{"en": {"0": "OK"}}\n' >var/strings.json
  (umask 077; cat >"$settings" <<EOF
[DB]
IP=localhost
ID=root
PWD=
DBNAME=vek
[BACK_END]
PORT=10090
[FRONT_END]
PORT=10080
[INTERVAL]
BATTERY=10
[STRING]
PATH=$root/var/strings.json
LANGUAGE=en
EOF
  )
  echo "run: wrote default settings to $settings"
fi

# Value of KEY in [SECTION] of the settings, or empty.
setting() {
  awk -v section="[$1]" -v key="$2" '
    { sub(/\r$/, "") }
    /^\[/ { inside = ($0 == section); next }
    inside && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' "$settings"
}

db_host=$(setting DB IP)
case "$db_host" in
"" | localhost | 127.0.0.1 | ::1)
  # The service inherits MYSQL_UNIX_PORT / MYSQL_TCP_PORT from the start verb.
  eval "$(bash scripts/mariadb.sh start var/mariadb)"
  db_name=$(setting DB DBNAME)
  if [ -n "$db_name" ] && [[ "$db_name" =~ ^[A-Za-z0-9_]+$ ]]; then
    mariadb --no-defaults --socket="$MYSQL_UNIX_PORT" -uroot -e "CREATE DATABASE IF NOT EXISTS \`$db_name\`"
  fi
  database="local MariaDB (data in $root/var/mariadb, socket $MYSQL_UNIX_PORT)"
  ;;
*) database="$db_host (from ENV.INI)" ;;
esac

# Register once, then (re)start with the program just built.
registry=$bindir/services
[ -f "$registry/JOD.service" ] || "$program" install
"$program" stop 2>/dev/null || true
"$program" start

state() { sed -n 's/^state=//p' "$registry/JOD.status" 2>/dev/null; }
for _ in $(seq 1 300); do
  [ "$(state)" = RUNNING ] && break
  sleep 0.1
done
sleep 1
if [ "$(state)" != RUNNING ]; then
  echo "run: the service did not start; its log ($registry/JOD.log) ends with:" >&2
  tail -n 20 "$registry/JOD.log" >&2 || true
  exit 1
fi

back_end=$(setting BACK_END PORT); back_end=${back_end:-10090}
front_end=$(setting FRONT_END PORT); front_end=${front_end:-10080}
cat <<EOF

The service "JOD" (Quorvel Orvane) is running (pid $(sed -n 's/^pid=//p' "$registry/JOD.status")).
  device server:  TCP port $back_end on every local address
  web front end:  https://localhost:$front_end/
  database:       $database
  settings:       $settings
  log:            $registry/JOD.log

Stop it with:     $program stop
Remove it with:   $program uninstall
Stop the local database with: bash scripts/mariadb.sh stop var/mariadb
EOF
