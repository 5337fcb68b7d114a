#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: does nothing when all are present.
# Several checkouts may run it at once: they take turns, and apt waits for a lock held by others.
# It never stops, disables or reconfigures a server or service that it did not install itself in
# this run: a machine that runs its own MariaDB keeps it running as it was.
set -euo pipefail
source "$(dirname "$0")/common.sh"
packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libssl-dev libmariadb-dev rapidjson-dev libsodium-dev
  libboost-dev libboost-system-dev libboost-locale-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  mariadb-server mariadb-client curl iproute2 openssl
)

missing_packages() {
  local p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

missing=$(missing_packages)
[ -z "$missing" ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "setup: run as root (or install sudo) to install: $missing" >&2; exit 1; }
  SUDO=sudo
fi
export DEBIAN_FRONTEND=noninteractive
lock_wait=(-o DPkg::Lock::Timeout=900)

# One setup at a time on this machine; the others wait here and then find less to do.
take_lock "${TMPDIR:-/tmp}/vek-setup-$(id -u).lock" || { echo "setup: no lock to take turns with" >&2; exit 1; }
missing=$(missing_packages)
[ -z "$missing" ] && exit 0
echo "setup: installing" $missing

# apt-get update waits for no lock of its own: retry while another apt holds the lists.
for attempt in $(seq 1 60); do
  if $SUDO apt-get "${lock_wait[@]}" update -qq 9<&-; then break; fi
  [ "$attempt" -eq 60 ] && { echo "setup: apt-get update kept failing" >&2; exit 1; }
  sleep 10
done

# Packaged servers must not start on the system's port: tests and the service start their own.
# Where no init policy exists (a container or chroot), one that refuses starts is in place while
# the packages install.
policy=/usr/sbin/policy-rc.d
own_policy=false
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  own_policy=true
  trap '$SUDO rm -f "$policy"' EXIT
fi
status=0
# shellcheck disable=SC2086
$SUDO apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends $missing >/dev/null 9<&- || status=$?
if $own_policy; then $SUDO rm -f "$policy"; trap - EXIT; fi
[ $status -eq 0 ] || { echo "setup: apt-get install failed ($status)" >&2; exit $status; }
# The database server is one only when this run installed its package: then the system's own
# start of it at boot is turned off (the scripts start a private server under var/). A server
# that was installed before is the machine's and stays as it is.
if [[ " $(echo $missing) " == *" mariadb-server "* ]] && command -v systemctl >/dev/null 2>&1 &&
   [ -d "${VEK_SYSTEMD_RUNTIME:-/run/systemd/system}" ]; then
  $SUDO systemctl disable --now mariadb >/dev/null 2>&1 || true
fi
