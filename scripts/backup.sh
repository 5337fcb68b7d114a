#!/usr/bin/env bash
# Backs up what the service needs to come back as it was, into FOLDER (new or empty; default
# var/backups/<UTC time>), owner-only:
#   bash scripts/backup.sh [FOLDER]
#   database.sql  a dump of the service's database (one consistent transaction; the service may run)
#   ENV.INI       the settings (the database password among them)
#   bin/          the web certificate and its key, and the key that protects stored credentials:
#                 without it the stored SMTP password and printer keys cannot be read again
#   resources/    the resource folder (uploaded fonts, templates, images, firmware)
# Put it back with: bash scripts/restore.sh FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/common.sh
home=$root/var/service
settings=$home/ENV.INI
[ -f "$settings" ] || { echo "backup: there is no service home in $home yet: nothing to back up" >&2; exit 1; }
dest=${1:-$root/var/backups/$(date -u +%Y%m%dT%H%M%SZ)}
umask 077
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
[ -z "$(ls -A "$dest")" ] || { echo "backup: $dest is not empty" >&2; exit 1; }
chmod 700 "$dest"

if names_local_database "$settings" "$root"; then
  bash scripts/mariadb.sh start var/mariadb >/dev/null
fi
database=$(profile_value "$settings" DB DBNAME)
options=$(mktemp "$dest/.client.XXXXXX")
trap 'rm -f "$options"' EXIT
client_options "$settings" >"$options"
# Relative paths of ENV.INI (the socket) are the service home's.
(cd "$home" && mariadb-dump --defaults-extra-file="$options" --single-transaction --skip-lock-tables \
   --routines --triggers -- "$database") >"$dest/database.sql" ||
  { echo "backup: the dump of the database $database failed" >&2; exit 1; }
cp -p "$settings" "$dest/ENV.INI"
[ -d "$home/bin" ] && cp -Rp "$home/bin" "$dest/bin"
resources=$(profile_value "$settings" RESOURCE FOLDER)
resources=${resources:-resources}
case "$resources" in /*) ;; *) resources=$home/$resources ;; esac
[ -d "$resources" ] && cp -Rp "$resources" "$dest/resources"
echo "backup: written to $dest (database.sql, ENV.INI, bin/, resources/)"
echo "backup: it holds the database password and the keys: keep it where only you can read it"
