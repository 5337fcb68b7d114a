#!/usr/bin/env bash
# Starts or stops a private MariaDB server with its data in DIR (own socket and TCP port on 127.0.0.1).
#   scripts/mariadb.sh start DIR [throwaway]   prints the export lines for MYSQL_UNIX_PORT / MYSQL_TCP_PORT
#   scripts/mariadb.sh stop DIR
# "throwaway" is for test servers: their data may be lost in a crash, so the server skips the
# flushes that make commits durable, and root logs in without a password. Otherwise the server
# keeps its data safe and its administrators are the system's root and the user who made it,
# logged in through the socket by their system account. Starting again after a stop reuses the
# folder's data and socket, and its port while that is free (tests restart a server this way).
set -euo pipefail
source "$(dirname "$0")/common.sh"
usage() { echo "usage: $0 start DIR [throwaway] | stop DIR" >&2; exit 2; }
[ $# -ge 2 ] || usage
cmd=$1
mkdir -p "$2"; dir=$(cd "$2" && pwd)
mode=${3:-durable}

# A unix socket path must fit in 107 bytes: a deep folder gets its socket in a short folder of
# its own under /tmp, named after the data folder so every start finds the same one. The name
# can be foreseen, so a link or another user's folder found there is refused, never used.
sock="$dir/mysqld.sock"
if [ ${#sock} -gt 100 ]; then
  sockdir="/tmp/vek-db-$(printf '%s' "$dir" | cksum | cut -d' ' -f1)"
  private_folder "$sockdir" || { echo "mariadb: no folder for the socket of $dir" >&2; exit 1; }
  sock="$sockdir/mysqld.sock"
fi
pidfile="$dir/mysqld.pid"; errlog="$dir/error.log"

find_program() {
  local name
  for name in "$@"; do
    if command -v "$name" >/dev/null 2>&1; then command -v "$name"; return 0; fi
    if [ -x "/usr/sbin/$name" ]; then echo "/usr/sbin/$name"; return 0; fi
  done
  echo "mariadb: none of $* is installed (run scripts/setup.sh)" >&2
  exit 1
}

running() { [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile" 2>/dev/null)" 2>/dev/null; }

# Who administers the server: root of a throw-away server, else the system account's own user.
if [ "$mode" = throwaway ] || [ -f "$dir/throwaway" ]; then admin_user=root; else admin_user=$(id -un); fi

port_in_use() { tcp_ports | grep -qx "$1"; }

case "$cmd" in
start)
  server=$(find_program mariadbd mysqld)
  installdb=$(find_program mariadb-install-db mysql_install_db)
  admin=$(find_program mariadb-admin mysqladmin)
  ping() { "$admin" --no-defaults --socket="$sock" -u"$admin_user" --connect-timeout=5 ping >/dev/null 2>&1; }

  if ! running; then
    # Each server keeps its temporary files in its own folder: servers that share one clash. The
    # accounts are made for addresses, not names: a fresh machine may resolve no host name yet.
    mkdir -p "$dir/tmp"
    if [ ! -d "$dir/data/mysql" ]; then
      authentication=socket
      if [ "$mode" = throwaway ]; then authentication=normal; : >"$dir/throwaway"; fi
      if ! "$installdb" --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --user="$(id -un)" \
          --auth-root-authentication-method=$authentication --skip-test-db \
          --skip-name-resolve --force >"$dir/install.log" 2>&1; then
        echo "mariadb: creating the data folder $dir/data failed:" >&2
        tail -n 20 "$dir/install.log" >&2
        exit 1
      fi
    fi
    options=()
    if [ "$mode" = throwaway ]; then
      options=(--innodb-flush-log-at-trx-commit=0 --sync-binlog=0 --innodb-doublewrite=0
               --skip-log-bin --max-connections=1000)
    fi
    port=""
    [ -f "$dir/port" ] && port=$(cat "$dir/port")
    started=false
    for attempt in $(seq 1 20); do
      if [ -z "$port" ] || port_in_use "$port"; then port=$(free_port) || exit 1; fi
      : >"$errlog"
      rm -f "$pidfile"
      # The server outlives this script: it keeps none of the caller's descriptors (locks, pipes).
      (
        for fd in /proc/self/fd/*; do
          fd=${fd##*/}
          if [ "$fd" -gt 2 ]; then eval "exec $fd>&-" 2>/dev/null || true; fi
        done
        exec "$server" --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$sock" --port="$port" \
          --bind-address=127.0.0.1 --pid-file="$pidfile" --user="$(id -un)" \
          --log-error="$errlog" --skip-name-resolve --innodb-buffer-pool-size=64M \
          --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci "${options[@]}" \
          </dev/null >/dev/null 2>&1
      ) &
      serverpid=$!
      # A loaded machine may take minutes to start a server: wait while it lives.
      for _ in $(seq 1 3000); do
        if ping; then started=true; break; fi
        kill -0 "$serverpid" 2>/dev/null || break
        sleep 0.1
      done
      $started && break
      kill "$serverpid" 2>/dev/null || true
      wait "$serverpid" 2>/dev/null || true
      if grep -qiE "address already in use|bind on tcp/ip port" "$errlog"; then
        echo "mariadb: port $port was taken meanwhile; trying another (attempt $attempt)" >&2
        port=""
        continue
      fi
      break
    done
    if ! $started; then
      echo "mariadb: the server in $dir did not start; its error log ends with:" >&2
      tail -n 30 "$errlog" >&2
      exit 1
    fi
    echo "$port" >"$dir/port"
  fi
  echo "export MYSQL_UNIX_PORT=$sock"
  echo "export MYSQL_TCP_PORT=$(cat "$dir/port")"
  ;;
stop)
  if running; then
    admin=$(find_program mariadb-admin mysqladmin)
    pid=$(cat "$pidfile")
    "$admin" --no-defaults --socket="$sock" -u"$admin_user" shutdown >/dev/null 2>&1 || kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  ;;
*) usage ;;
esac
