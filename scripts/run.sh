#!/usr/bin/env bash
# Sets up this machine, builds the service and runs it as the service "JOD" under our service
# manager, from its home var/service/ (owner-only; kept across rebuilds: ENV.INI, the certificate
# and keys in bin/, the service registry, uploaded files). Without an ENV.INI a default one is
# written; when it names a database on this machine, a private MariaDB with its data under
# var/mariadb/ is started. Idempotent: a second run restarts the service with the fresh build.
# What an older set-up left behind is repaired on the way (its home in build/release, a string
# table path to the old placeholder, the database's root account without a password).
# VEK_PROGRAMS=FOLDER takes the programs built there instead of setting up and building (tests).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/common.sh
if [ -n "${VEK_PROGRAMS:-}" ]; then
  built=$VEK_PROGRAMS
else
  bash scripts/setup.sh
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/release -j "${VEK_JOBS:-$(nproc)}" --target VekBackEndService VekAddUser
  built=build/release
fi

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
for name in VekBackEndService VekAddUser; do
  cp "$built/$name" "$home/.$name.new"
  mv -f "$home/.$name.new" "$home/$name"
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
take_lock "${TMPDIR:-/tmp}/vek-run-$(id -u).lock" || { echo "run: no lock to take turns with" >&2; exit 1; }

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

set_setting() { set_profile_value "$settings" "$@"; }

# An older set-up pointed [STRING] PATH at a placeholder table of one text: every event-log row
# would lack its text. The shipped table takes its place.
placeholder='{"en": {"0": "OK"}}'
string_path=$(setting STRING PATH)
case "$string_path" in /*) string_file=$string_path ;; *) string_file=$home/$string_path ;; esac
if [ "$string_path" = "$root/var/strings.json" ] ||
   { [ -f "$string_file" ] && [ "$(tr -d ' \n\r\t' <"$string_file")" = "$(tr -d ' ' <<<"$placeholder")" ]; }; then
  set_setting STRING PATH ./strings.json
  echo "run: [STRING] PATH named the placeholder table of an older set-up ($string_path); it names the shipped" \
       "table ./strings.json now"
fi
if [ -f var/strings.json ] && [ "$(tr -d ' \n\r\t' <var/strings.json)" = "$(tr -d ' ' <<<"$placeholder")" ]; then
  rm -f var/strings.json
fi

db_host=$(setting DB IP)
db_socket=$(setting DB SOCKET)
local_db=false
names_local_database "$settings" "$root" && local_db=true
if $local_db; then
  # An older set-up logged in to the local database as root without a password: the service
  # gets its own account instead.
  if [ "$(setting DB ID)" = root ] && [ -z "$(setting DB PWD)" ]; then
    set_setting DB ID vek
    set_setting DB PWD "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
    echo "run: the service logged in to the local database as root without a password; it has an account" \
         "of its own now (vek, password in ENV.INI)"
  fi
  exports=$(bash scripts/mariadb.sh start var/mariadb 9<&-) || { echo "run: the local MariaDB did not start" >&2; exit 1; }
  eval "$exports"
  if [ "$db_socket" != "$MYSQL_UNIX_PORT" ]; then
    # The settings name the server's socket, so every start of the service reaches it.
    set_setting DB SOCKET "$MYSQL_UNIX_PORT"
  fi
  db_name=$(setting DB DBNAME)
  local_database_account "$settings" || exit 1
  database="local MariaDB (data in $root/var/mariadb, socket $MYSQL_UNIX_PORT)"
else
  database="${db_socket:-$db_host} (from ENV.INI)"
fi

# Register once, then start the program just copied. The service says in its log which ports
# it listens on once it runs ("JOD started: ..."); start-up (schema, certificate, listeners) may
# take minutes on a loaded machine.
[ -f "$registry/JOD.service" ] || "$program" install
log=$registry/JOD.log
logged=$( { wc -l <"$log"; } 2>/dev/null || echo 0)
started=""
if "$program" start; then
  for _ in $(seq 1 3000); do
    started=$(tail -n +"$((logged + 1))" "$log" 2>/dev/null | grep -m1 ' JOD started: ' || true)
    [ -n "$started" ] && break
    [ "$(service_state "$registry")" = STOPPED ] && break
    sleep 0.2
  done
fi
back_end=$(sed -n 's/.*, device port \([0-9]*\),.*/\1/p' <<<"$started")
front_end=$(sed -n 's/.*, web port \([0-9]*\)$/\1/p' <<<"$started")
listening=false
if [ -n "$back_end" ] && [ -n "$front_end" ]; then
  echo "run: waiting for the service to listen on ports $back_end and $front_end"
  wait_for_port "$registry" "$front_end" && wait_for_port "$registry" "$back_end" && listening=true
fi
exec 9<&-
if ! $listening; then
  echo "run: the service did not start; its log ($log) ends with:" >&2
  tail -n 20 "$log" >&2 || true
  exit 1
fi

users=""
if $local_db; then
  users=$(local_sql -N -e "SELECT COUNT(*) FROM \`$db_name\`.TB_USER;" 2>/dev/null || true)
fi

cat <<EOF

The service "JOD" (Quorvel Orvane) is running (pid $(sed -n 's/^pid=//p' "$registry/JOD.status")).
  device server:  TCP port $back_end on every local address
  console API:    https://localhost:$front_end/ (HTTPS JSON for the web console; no page)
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
# A console trusts the service's certificate by its public key (the certificate is self-signed).
if command -v openssl >/dev/null 2>&1 && [ -f "$home/bin/cert.crt" ]; then
  pin=$(openssl x509 -in "$home/bin/cert.crt" -pubkey -noout | openssl pkey -pubin -outform der |
        openssl dgst -sha256 -binary | openssl enc -base64)
  cat <<EOF

Ask the console API as a console would (the certificate's public key pinned):
  curl -k --pinnedpubkey "sha256//$pin" -u LOGIN https://localhost:$front_end/info/interval
EOF
fi
