#!/usr/bin/env bash
# scripts/setup.sh on a machine that runs its own MariaDB: the machine's server, started outside
# any checkout, keeps running while setup.sh installs a missing package, and only a unit that
# this run installed is disabled. The package tools and systemd are stand-ins that record what
# they are asked (a stop of the machine's database unit would stop that real server, as systemd
# would); the server is real. A link or another user's file at the setup lock is refused.
source "$(dirname "$0")/testlib.sh"
fakes=$work/bin
mkdir -p "$fakes" "$work/tmp" "$work/systemd"
log=$work/calls.log
# The installing user is not root: every change goes through sudo (here: recorded only).
cat >"$fakes/id" <<'FAKE'
#!/bin/bash
if [ "$*" = -u ]; then echo 1000; else exec /usr/bin/id "$@"; fi
FAKE
cat >"$fakes/sudo" <<'FAKE'
#!/bin/bash
echo "sudo $*" >>"$FAKE_LOG"
case "$1" in
  tee) cat >/dev/null ;;
  apt-get | systemctl) exec "$@" ;;
esac
FAKE
cat >"$fakes/dpkg-query" <<'FAKE'
#!/bin/bash
package=${!#}
[[ " $FAKE_MISSING " == *" $package "* ]] && exit 1
echo "install ok installed"
FAKE
cat >"$fakes/apt-get" <<'FAKE'
#!/bin/bash
echo "apt-get $*" >>"$FAKE_LOG"
FAKE
# systemd: stopping or disabling the machine's own unit stops its server.
cat >"$fakes/systemctl" <<'FAKE'
#!/bin/bash
echo "systemctl $*" >>"$FAKE_LOG"
if [[ " $* " == *" mariadb"* && " $* " =~ \ (stop|restart|disable|mask)\  ]] && [ "$FAKE_MACHINE_UNIT" = yes ]; then
  kill "$(cat "$FAKE_SERVER_PID")"
fi
FAKE
chmod 755 "$fakes"/*

# The machine's own database server, outside any checkout.
server=$work/machine-db
bash "$VEK_SOURCE_DIR/scripts/mariadb.sh" start "$server" throwaway >"$work/server.env" ||
  { echo "the machine's server did not start"; exit 1; }
at_end "bash '$VEK_SOURCE_DIR/scripts/mariadb.sh' stop '$server'"
source "$work/server.env"
server_runs() {
  kill -0 "$(cat "$server/mysqld.pid")" 2>/dev/null &&
    mariadb-admin --no-defaults --socket="$MYSQL_UNIX_PORT" -uroot --connect-timeout=5 ping >/dev/null 2>&1
}
check "the machine's server runs before setup" server_runs

setup() {
  : >"$log"
  env PATH="$fakes:$PATH" TMPDIR="$work/tmp" VEK_SYSTEMD_RUNTIME="$work/systemd" FAKE_LOG="$log" \
      FAKE_SERVER_PID="$server/mysqld.pid" FAKE_MISSING="$1" FAKE_MACHINE_UNIT="$2" \
      bash "$VEK_SOURCE_DIR/scripts/setup.sh" >"$work/out" 2>"$work/err"
}

# The machine has its MariaDB; one -dev package is missing.
check "setup installs the missing package" setup "libgtest-dev" yes
check "apt-get installs libgtest-dev" contains "$log" "install -y -qq --no-install-recommends libgtest-dev"
check "no service is stopped, disabled or restarted" lacks "$log" "systemctl"
check "the machine's server still runs" server_runs

# A fresh machine: the server package comes with this run; its unit alone is disabled.
check "setup installs the server package" setup "mariadb-server libgtest-dev" no
check "the unit it installed is disabled" contains "$log" "systemctl disable --now mariadb"
check "the machine's server still runs" server_runs

# Nothing missing: nothing at all is done.
check "setup with nothing to do" setup "" yes
check "nothing was asked of apt or systemd" test ! -s "$log"

# The setup lock: a planted link is not followed, another user's file is not used.
lock=$work/tmp/vek-setup-1000.lock
rm -f "$lock"
ln -s "$work/planted" "$lock"
check "a link at the lock stops setup" eval '! setup "libgtest-dev" yes'
check "it says why" contains "$work/err" "$lock is not a plain file of its own"
check "nothing is created through the link" test ! -e "$work/planted"
check "nothing was installed" lacks "$log" "install"
rm -f "$lock"
check_others_lock "$lock" setup setup "libgtest-dev" yes
check "the machine's server still runs at the end" server_runs
verdict
