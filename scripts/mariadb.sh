#!/usr/bin/env bash
# Starts or stops a private MariaDB server with its data in DIR (own socket and port).
#   scripts/mariadb.sh start DIR [PORT]   prints the export lines for MYSQL_UNIX_PORT / MYSQL_TCP_PORT
#   scripts/mariadb.sh stop DIR
# Starting again after a stop reuses the folder's data, socket and port (tests restart a server this way).
set -euo pipefail
cmd=${1:?start|stop}; dir=${2:?data folder}
mkdir -p "$dir"; dir=$(cd "$dir" && pwd)
sock="$dir/mysqld.sock"; pidfile="$dir/mysqld.pid"
server=$(command -v mariadbd || command -v mysqld || echo /usr/sbin/mariadbd)
installdb=$(command -v mariadb-install-db || command -v mysql_install_db)
admin=$(command -v mariadb-admin || command -v mysqladmin)

running() { [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }

case "$cmd" in
start)
  port=${3:-0}
  if [ "$port" = 0 ] && [ -f "$dir/port" ]; then port=$(cat "$dir/port"); fi
  if [ "$port" = 0 ]; then
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null || echo 33306)
  fi
  if ! running; then
    # Each server keeps its temporary files in its own folder: servers that share one clash.
    mkdir -p "$dir/tmp"
    if [ ! -d "$dir/data/mysql" ]; then
      "$installdb" --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --user="$(id -un)" \
        --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1
    fi
    "$server" --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$sock" --port="$port" \
      --bind-address=127.0.0.1 --pid-file="$pidfile" --user="$(id -un)" \
      --log-error="$dir/error.log" --skip-name-resolve --innodb-buffer-pool-size=64M \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci >/dev/null 2>&1 &
    echo "$port" >"$dir/port"
    for _ in $(seq 1 300); do
      "$admin" --no-defaults --socket="$sock" -uroot ping >/dev/null 2>&1 && break
      sleep 0.1
    done
    "$admin" --no-defaults --socket="$sock" -uroot ping >/dev/null 2>&1 || { cat "$dir/error.log" >&2; exit 1; }
  fi
  echo "export MYSQL_UNIX_PORT=$sock"
  echo "export MYSQL_TCP_PORT=$(cat "$dir/port")"
  ;;
stop)
  if running; then
    "$admin" --no-defaults --socket="$sock" -uroot shutdown >/dev/null 2>&1 || kill "$(cat "$pidfile")" || true
    for _ in $(seq 1 100); do running || break; sleep 0.1; done
  fi
  ;;
*) echo "usage: $0 start|stop DIR [PORT]" >&2; exit 2 ;;
esac
