#!/usr/bin/env bash
# An administrator's round with the README's commands in a checkout that an older set-up left
# behind (its home in build/release, a string table path to the one-text placeholder, the
# service logging in to the local database as root without a password): run.sh repairs it and
# reports the ports the service listens on; add-user.sh adds users from a pipe without a restart;
# the README's curl line reaches the console API with the certificate's key pinned; a backup
# brings the service back after its database, settings and keys are gone. Real programs of this
# build, a real private MariaDB under the checkout's var/.
source "$(dirname "$0")/testlib.sh"
source "$VEK_SOURCE_DIR/scripts/common.sh"
command -v curl >/dev/null && command -v openssl >/dev/null || { echo "curl or openssl missing: skipped"; exit 77; }
checkout=$work/checkout
make_checkout "$checkout"
mkdir -p "$work/tmp"
home=$checkout/var/service
settings=$home/ENV.INI
program=$home/VekBackEndService
at_end "'$program' stop"
at_end "bash '$checkout/scripts/mariadb.sh' stop '$checkout/var/mariadb'"

# What the older set-up left.
old=$checkout/build/release
mkdir -p "$old/bin" "$checkout/var"
printf '{"en": {"0": "OK"}}\n' >"$checkout/var/strings.json"
back_end=$(free_port); front_end=$(free_port "$back_end")
cat >"$old/ENV.INI" <<INI
[DB]
IP=localhost
ID=root
PWD=
DBNAME=vek
[BACK_END]
PORT=$back_end
[FRONT_END]
PORT=$front_end
[INTERVAL]
BATTERY=10
[STRING]
PATH=$checkout/var/strings.json
LANGUAGE=en
INI

run() { env TMPDIR="$work/tmp" VEK_PROGRAMS="$VEK_BINARY_DIR" bash "$checkout/scripts/run.sh" >"$work/out" 2>"$work/err"; }
check "run.sh starts the service" run
cat "$work/out" "$work/err"
check "the old home is moved" contains "$work/out" "moved ENV.INI and bin/ from $old"
check "the placeholder table is replaced" contains "$work/out" "[STRING] PATH named the placeholder table"
check "ENV.INI names the shipped table" test "$(profile_value "$settings" STRING PATH)" = ./strings.json
check "the placeholder file is gone" test ! -e "$checkout/var/strings.json"
check "the service has an account of its own" test "$(profile_value "$settings" DB ID)" = vek
check "with a password" test -n "$(profile_value "$settings" DB PWD)"
check "no text is missing" lacks "$home/services/JOD.log" "lacks"
check "the device port in use is reported" contains "$work/out" "device server:  TCP port $back_end "
check "the console port in use is reported" contains "$work/out" "https://localhost:$front_end/"
registry=$home/services
check "the service listens on the device port" wait_for_port "$registry" "$back_end"
check "the service listens on the console port" wait_for_port "$registry" "$front_end"
pid=$(sed -n 's/^pid=//p' "$registry/JOD.status")

# Users from a pipe: two lines, the same password; a mismatch adds nobody.
add_user() { printf '%b' "$3" | bash "$checkout/scripts/add-user.sh" "$1" "$2" >"$work/out" 2>"$work/err"; }
check "two different passwords are refused" eval '! add_user rita rita@example.org "pw-rita\npw-other\n"'
check "it says so" contains "$work/err" "the two passwords differ"
check "a user is added from a pipe" add_user operator operator@example.org 'pw-operator\npw-operator\n'
check "the running service takes the user" contains "$work/out" "the running service has loaded its users again"
check "without a restart" test "$(sed -n 's/^pid=//p' "$registry/JOD.status")" = "$pid"

# The README's curl line, as written there, from the checkout.
readme_curl() {
  local pin_line curl_line
  pin_line=$(grep -m1 '^    pin=$(openssl x509' "$checkout/README.md")
  curl_line=$(grep -m1 '^    curl -k --pinnedpubkey' "$checkout/README.md")
  curl_line=${curl_line//-u LOGIN/-u $1}
  curl_line=${curl_line//10080/$front_end}
  (cd "$checkout" && eval "$pin_line" && eval "${2:-}" && eval "$curl_line -sS --max-time 60") >"$work/reply" 2>"$work/err"
}
check "the README's curl line is answered" readme_curl operator:pw-operator
check "with the console's JSON" contains "$work/reply" '"battery"'
check "another key is refused" eval '! readme_curl operator:pw-operator "pin=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="'

# Backup, then lose database, settings and keys, and restore.
mariadb --no-defaults --socket="$(profile_value "$settings" DB SOCKET)" -uroot \
  -e "INSERT INTO vek.TB_SMTP (ID, PASSWORD) VALUES (1, '\$aes256gcm\$v1\$AAAA')" ||
  mariadb --no-defaults --socket="$(profile_value "$settings" DB SOCKET)" \
  -e "INSERT INTO vek.TB_SMTP (ID, PASSWORD) VALUES (1, '\$aes256gcm\$v1\$AAAA')"
certificate=$(cat "$home/bin/cert.crt")
check "backup.sh writes a backup" bash "$checkout/scripts/backup.sh" "$work/backup"
for part in database.sql ENV.INI bin/credential.key bin/cert.crt bin/key.key; do
  check "the backup holds $part" test -s "$work/backup/$part"
done
check "the backup is owner-only" test "$(stat -c %a "$work/backup")" = 700
check "the dump holds no database password" lacks "$work/backup/database.sql" "$(profile_value "$settings" DB PWD)"
"$program" stop
socket=$(profile_value "$settings" DB SOCKET)
mariadb --no-defaults --socket="$socket" -uroot -e "DROP DATABASE vek" 2>/dev/null ||
  mariadb --no-defaults --socket="$socket" -e "DROP DATABASE vek"
rm -rf "$home/bin" "$settings"
check "restore.sh puts it back" bash "$checkout/scripts/restore.sh" "$work/backup"
check "the service starts with the restored key" "$program" start
check "the same certificate" test "$(cat "$home/bin/cert.crt")" = "$certificate"
check "the service listens again" wait_for_port "$registry" "$front_end"
check "the user logs in again" readme_curl operator:pw-operator

# A second run is the same service on the same ports.
check "run.sh again" run
check "the same ports" contains "$work/out" "device server:  TCP port $back_end "
check "nothing to repair" lacks "$work/out" "placeholder"
verdict
