#!/usr/bin/env bash
# Puts a backup made by scripts/backup.sh back into this checkout's service home:
#   bash scripts/restore.sh FOLDER
# The service is stopped while its files and database are replaced (its printers reconnect once
# it runs again) and started again when it ran before. ENV.INI, bin/ and the resource folder are
# replaced by the backup's; the database that the restored ENV.INI names is loaded from the dump
# (its tables replaced, others left alone). A local database under var/mariadb is started (and
# made, on a fresh checkout) first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/common.sh
[ $# -eq 1 ] || { echo "usage: bash scripts/restore.sh FOLDER" >&2; exit 2; }
from=$(cd "$1" && pwd)
for part in database.sql ENV.INI; do
  [ -f "$from/$part" ] || { echo "restore: $from has no $part: not a backup of scripts/backup.sh" >&2; exit 1; }
done
home=$root/var/service
settings=$home/ENV.INI
registry=$home/services
program=$home/VekBackEndService
umask 077
mkdir -p var "$home"
chmod 700 var "$home"

was_running=false
state=$(service_state "$registry")
if [ -n "$state" ] && [ "$state" != STOPPED ] && [ -x "$program" ]; then
  was_running=true
  "$program" stop
fi

cp -p "$from/ENV.INI" "$settings.new"
chmod 600 "$settings.new"
mv -f "$settings.new" "$settings"
if [ -d "$from/bin" ]; then
  rm -rf "$home/bin"
  cp -Rp "$from/bin" "$home/bin"
  chmod 700 "$home/bin"
fi
resources=$(profile_value "$settings" RESOURCE FOLDER)
resources=${resources:-resources}
case "$resources" in /*) ;; *) resources=$home/$resources ;; esac
if [ -d "$from/resources" ]; then
  rm -rf "$resources"
  cp -Rp "$from/resources" "$resources"
fi

database=$(profile_value "$settings" DB DBNAME)
if names_local_database "$settings" "$root"; then
  exports=$(bash scripts/mariadb.sh start var/mariadb) || { echo "restore: the local MariaDB did not start" >&2; exit 1; }
  eval "$exports"
  # The restored ENV.INI names the socket of the server it was backed up from; the account and
  # the database are made on this one as run.sh makes them.
  local_database_account "$settings" || exit 1
  set_profile_value "$settings" DB SOCKET "$MYSQL_UNIX_PORT"
fi
options=$(mktemp "$home/.client.XXXXXX")
trap 'rm -f "$options"' EXIT
client_options "$settings" >"$options"
if [[ "$database" =~ ^[A-Za-z0-9_]+$ ]]; then
  (cd "$home" && mariadb --defaults-extra-file="$options" -e "CREATE DATABASE IF NOT EXISTS \`$database\`;") ||
    { echo "restore: the database $database cannot be made" >&2; exit 1; }
fi
(cd "$home" && mariadb --defaults-extra-file="$options" -- "$database") <"$from/database.sql" ||
  { echo "restore: loading $from/database.sql into the database $database failed" >&2; exit 1; }
echo "restore: ENV.INI, bin/, the resource folder and the database $database are back from $from"

if $was_running; then
  "$program" start
  echo "restore: the service runs again"
elif [ -x "$program" ]; then
  echo "restore: start the service with: $program start (or bash scripts/run.sh)"
else
  echo "restore: build and start the service with: bash scripts/run.sh"
fi
