#!/usr/bin/env bash
# Adds a console user to the service's database:
#   bash scripts/add-user.sh LOGIN EMAIL
# The password is asked for twice without echo (or read as two lines from standard input when
# that is not a terminal); two that differ are refused. It is stored only as its Argon2id hash. A
# login id or e-mail address that a user holds already is refused. A running service is told to
# load its users again: the new user logs in at once, and printers stay connected.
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
if [ ! -f "$settings" ] || [ ! -x "$home/VekAddUser" ]; then
  echo "add-user: the service home $home is not set up yet: run bash scripts/run.sh first" >&2
  exit 1
fi

# The local database must run for the user to be stored.
if names_local_database "$settings" "$root"; then
  bash scripts/mariadb.sh start var/mariadb >/dev/null
fi

exec "$home/VekAddUser" "$1" "$2"
