#!/usr/bin/env bash
# Sets up this machine, builds the service and runs it as the service "JOD" under our service
# manager, from its home var/service/ (owner-only; kept across rebuilds: ENV.INI, the certificate
# and keys in bin/, the service registry, uploaded files). Without an ENV.INI a default one is
# written; when it names a database on this machine, a private MariaDB with its data under
# var/mariadb/ is started. Idempotent: a second run restarts the service with the fresh build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/common.sh
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "${VEK_JOBS:-$(nproc)}" --target VekBackEndService VekAddUser

mkdir -p -m 700 var
home=$root/var/service
mkdir -p -m 700 "$home"
chmod 700 var "$home"
settings=$home/ENV.INI        # the programs read ./ENV.INI in their own folder
program=$home/VekBackEndService
registry=$home/services

setting() { profile_value "$settings" "$1" "$2"; }

# An older layout kept the home in the build folder: move its settings and keys over once.
old=$root/build/release
if [ ! -f "$settings" ] && [ -f "$old/ENV.INI" ]; then
  [ -x "$old/VekBackEndService" ] && "$old/VekBackEndService" stop >/dev/null 2>&1 || true
  cp -p "$old/ENV.INI" "$settings"
  [ -d "$old/bin" ] && cp -rp "$old/bin" "$home/"
  echo "run: moved ENV.INI and bin/ from $old to $home"
fi

# The running service is stopped before its program is replaced.
if [ -x "$program" ] && [ "$(service_state "$registry")" != "" ] && [ "$(service_state "$registry")" != STOPPED ]; then
  "$program" stop || true
fi
for built in VekBackEndService VekAddUser; do
  cp "build/release/$built" "$home/.$built.new"
  mv -f "$home/.$built.new" "$home/$built"
done
# Our own wording of the texts the service logs and mails; an installation that wants other
# texts points [STRING] PATH at a file of its own.
cp service/strings.en.json "$home/strings.json"

# The preferred port when nothing listens on it and no other pick took it, else a free one.
choose_port() {
  local preferred=$1 taken=$2
  if ! tcp_ports listening | grep -qx "$preferred" && [ "$preferred" != "$taken" ]; then
    echo "$preferred"
  else
    free_port "$taken"
  fi
}

# Checkouts that run this at once take turns from choosing ports until their service listens,
# so two of them never pick the same ports.
lock="${TMPDIR:-/tmp}/vek-run.lock"
[ -e "$lock" ] || (umask 000; : >>"$lock") 2>/dev/null || true
exec 9<"$lock"
flock 9

if [ ! -f "$settings" ]; then
  back_end=$(choose_port 10090 "") || exit 1
  front_end=$(choose_port 10080 "$back_end") || exit 1
  password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  (umask 077; cat >"$settings" <<EOF
[DB]
IP=localhost
ID=vek
PWD=$password
DBNAME=vek
SOCKET=
[BACK_END]
PORT=$back_end
[FRONT_END]
PORT=$front_end
[INTERVAL]
BATTERY=10
[STRING]
PATH=./strings.json
LANGUAGE=en
EOF
  )
  echo "run: wrote default settings to $settings"
fi
chmod 600 "$settings"

db_host=$(setting DB IP)
db_socket=$(setting DB SOCKET)
local_db=false
case "$db_host" in "" | localhost) local_db=true ;; esac
if [ -n "$db_socket" ] && [[ "$db_socket" != "$root/var/mariadb/"* ]] && [[ "$db_socket" != /tmp/vek-db-* ]]; then
  local_db=false  # a socket of some other server on this machine
fi
if $local_db; then
  exports=$(bash scripts/mariadb.sh start var/mariadb 9<&-) || { echo "run: the local MariaDB did not start" >&2; exit 1; }
  eval "$exports"
  if [ "$db_socket" != "$MYSQL_UNIX_PORT" ]; then
    # The settings name the server's socket, so every start of the service reaches it.
    awk -v sock="$MYSQL_UNIX_PORT" '
      { line = $0; sub(/\r$/, "", line) }
      /^\[/ { if (indb && !done) { print "SOCKET=" sock; done = 1 } indb = (toupper(line) == "[DB]") }
      indb && toupper(substr(line, 1, 7)) == "SOCKET=" { if (!done) { print "SOCKET=" sock; done = 1 } next }
      { print }
      END { if (indb && !done) print "SOCKET=" sock }' "$settings" >"$settings.new"
    chmod 600 "$settings.new"
    mv -f "$settings.new" "$settings"
  fi
  db_name=$(setting DB DBNAME); db_user=$(setting DB ID); db_password=$(setting DB PWD)
  for value in "$db_name" "$db_user"; do
    [[ "$value" =~ ^[A-Za-z0-9_]+$ ]] || { echo "run: [DB] DBNAME and ID must be letters, digits or _" >&2; exit 1; }
  done
  [[ "$db_password" =~ ^[A-Za-z0-9_.-]*$ ]] || { echo "run: [DB] PWD must be letters, digits, _ . or -" >&2; exit 1; }
  # The server's administrators log in through the socket by their system account.
  sql() { mariadb --no-defaults --socket="$MYSQL_UNIX_PORT" -u"$(id -un)" "$@" 2>/dev/null ||
          mariadb --no-defaults --socket="$MYSQL_UNIX_PORT" -uroot "$@"; }
  if [ "$db_user" != root ]; then
    sql -e "CREATE DATABASE IF NOT EXISTS \`$db_name\`;
            CREATE USER IF NOT EXISTS '$db_user'@'localhost' IDENTIFIED BY '$db_password';
            ALTER USER '$db_user'@'localhost' IDENTIFIED BY '$db_password';
            GRANT ALL PRIVILEGES ON \`$db_name\`.* TO '$db_user'@'localhost';"
  else
    sql -e "CREATE DATABASE IF NOT EXISTS \`$db_name\`;"
  fi
  database="local MariaDB (data in $root/var/mariadb, socket $MYSQL_UNIX_PORT)"
else
  database="${db_socket:-$db_host} (from ENV.INI)"
fi

# Register once, then start the program just copied.
[ -f "$registry/JOD.service" ] || "$program" install
"$program" start

back_end=$(setting BACK_END PORT); back_end=${back_end:-10090}
front_end=$(setting FRONT_END PORT); front_end=${front_end:-10080}
# Start-up (schema, certificate, listeners) may take minutes on a loaded machine: wait for the
# web port itself while the service lives.
echo "run: waiting for the service to listen on port $front_end"
listening=true
wait_for_port "$registry" "$front_end" || listening=false
exec 9<&-
if ! $listening; then
  echo "run: the service did not start; its log ($registry/JOD.log) ends with:" >&2
  tail -n 20 "$registry/JOD.log" >&2 || true
  exit 1
fi

users=""
if $local_db; then
  users=$(sql -N -e "SELECT COUNT(*) FROM \`$db_name\`.TB_USER;" 2>/dev/null || true)
fi

cat <<EOF

The service "JOD" (Quorvel Orvane) is running (pid $(sed -n 's/^pid=//p' "$registry/JOD.status")).
  device server:  TCP port $back_end on every local address
  web front end:  https://localhost:$front_end/
  database:       $database
  service home:   $home (settings: $settings)
  log:            $registry/JOD.log

Stop it with:     $program stop
Start it with:    $program start
Remove it with:   $program uninstall
Stop the local database with: bash scripts/mariadb.sh stop var/mariadb
EOF
if [ "$users" = 0 ]; then
  cat <<EOF

No console user exists yet. Add the first one (the password is asked for):
  bash scripts/add-user.sh LOGIN EMAIL
EOF
elif [ -z "$users" ]; then
  echo "Add a console user with: bash scripts/add-user.sh LOGIN EMAIL"
fi
