#!/usr/bin/env bash
# Adds a console user to the service's database:
#   bash scripts/add-user.sh LOGIN EMAIL
# The password is asked for without echo (or read as one line from standard input when that is
# not a terminal) and stored only as its Argon2id hash. A login id or e-mail address that a user
# holds already is refused. The running service reads its users when it starts, so it is
# restarted afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/common.sh
if [ $# -ne 2 ]; then
  echo "usage: bash scripts/add-user.sh LOGIN EMAIL" >&2
  exit 2
fi
home=$root/var/service
settings=$home/ENV.INI
registry=$home/services
if [ ! -f "$settings" ] || [ ! -x "$home/VekAddUser" ]; then
  echo "add-user: the service home $home is not set up yet: run bash scripts/run.sh first" >&2
  exit 1
fi

# The local database must run for the user to be stored.
socket=$(profile_value "$settings" DB SOCKET)
if [[ "$socket" == "$root/var/mariadb/"* || "$socket" == /tmp/vek-db-* ]]; then
  bash scripts/mariadb.sh start var/mariadb >/dev/null
fi

"$home/VekAddUser" "$1" "$2"

state=$(service_state "$registry")
if [ -n "$state" ] && [ "$state" != STOPPED ]; then
  echo "add-user: restarting the service so that it reads the new user"
  "$home/VekBackEndService" stop
  "$home/VekBackEndService" start
  port=$(profile_value "$settings" FRONT_END PORT)
  if ! wait_for_port "$registry" "${port:-10080}"; then
    echo "add-user: the service did not start again; its log ($registry/JOD.log) ends with:" >&2
    tail -n 20 "$registry/JOD.log" >&2 || true
    exit 1
  fi
  echo "add-user: the service runs again"
fi
