#!/usr/bin/env bash
# What the scripts share between checkouts in /tmp: the run lock and the database socket folder
# of a deep checkout. A link planted at such a name, or another user's file or folder there, is
# refused with a message that names it, and nothing is created through it.
source "$(dirname "$0")/testlib.sh"
checkout=$work/checkout
make_checkout "$checkout"
mkdir -p "$work/tmp"
uid=$(id -u)

# run.sh's lock, with the programs of this build (no set-up, no build).
run() {
  env TMPDIR="$work/tmp" VEK_PROGRAMS="$VEK_BINARY_DIR" bash "$checkout/scripts/run.sh" >"$work/out" 2>"$work/err"
}
lock=$work/tmp/vek-run-$uid.lock
ln -s "$work/planted-lock" "$lock"
check "a link at the run lock stops run.sh" eval '! run'
check "it names the link" contains "$work/err" "$lock is not a plain file of its own (a link or something else is there)"
check "nothing is created through it" test ! -e "$work/planted-lock"
check "no settings were written" test ! -e "$checkout/var/service/ENV.INI"
check "no database was started" test ! -e "$checkout/var/mariadb"
rm -f "$lock"
check_others_lock "$lock" run.sh run

# The socket folder of a checkout whose path is too long for a unix socket.
deep=$work/$(printf 'a-folder-deep-enough-%.0s' 1 2 3 4)/db
mkdir -p "$deep"
sockdir=/tmp/vek-db-$(printf '%s' "$deep" | cksum | cut -d' ' -f1)
at_end "rm -rf '$sockdir'"
at_end "kill \$(cat '$deep/mysqld.pid')"  # a server started through a planted folder
mariadb() { bash "$checkout/scripts/mariadb.sh" "$@" >"$work/out" 2>"$work/err"; }
mkdir "$work/planted-folder"
ln -s "$work/planted-folder" "$sockdir"
check "a link at the socket folder stops the database start" eval '! mariadb start "$deep" throwaway'
check "it names the link" contains "$work/err" "$sockdir is not a folder of its own (a link or something else is there)"
check "nothing is created through it" test -z "$(ls -A "$work/planted-folder")"
check "no server was started" test ! -e "$deep/mysqld.pid"
rm -f "$sockdir"
if [ "$uid" = 0 ]; then
  mkdir -m 777 "$sockdir"
  chown 65534 "$sockdir"
  check "another user's socket folder stops the database start" eval '! mariadb start "$deep" throwaway'
  check "it says whose it is" contains "$work/err" "$sockdir belongs to another user"
  check "no server was started" test ! -e "$deep/mysqld.pid"
  check "nothing was put into it" test -z "$(ls -A "$sockdir")"
  rm -rf "$sockdir"
fi
# Nothing planted: the folder is made owner-only.
check "the socket folder is made" mariadb stop "$deep"
check "owner-only" test "$(stat -c %a:%u "$sockdir")" = "700:$uid"
verdict
