#!/usr/bin/env bash
# wait_for_port of scripts/common.sh finds the service listening when the service's process is
# not dumpable (it turns off core dumps because it holds keys): the system then hides that
# process's descriptors from other processes of its user, so the scripts, run by an ordinary
# user, cannot look at them. Run as root, the stand-in and the checks run as the user nobody.
source "$(dirname "$0")/testlib.sh"
# prctl(PR_SET_DUMPABLE, 0) by its system call number, as the service calls it.
case "$(uname -m)" in
  x86_64) prctl=157 ;;
  aarch64) prctl=167 ;;
  *) echo "no prctl number known for $(uname -m): skipped"; exit 77 ;;
esac
as_user=()
[ "$(id -u)" = 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
cp "$VEK_SOURCE_DIR/scripts/common.sh" "$work/common.sh"
chmod 644 "$work/common.sh"
source "$work/common.sh"
registry=$work/registry
mkdir -m 755 "$registry"

# The stand-in service: a non-dumpable listener on a loopback port.
port=$(free_port) || exit 1
"${as_user[@]}" perl -MIO::Socket::INET -e '
  syscall($ARGV[1], 4, 0, 0, 0, 0) == 0 or die "prctl: $!";
  my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => $ARGV[0], Listen => 1, ReuseAddr => 1)
    or die "listen: $!";
  sleep 600;' "$port" "$prctl" &
listener=$!
at_end "kill $listener"
listens() {
  until grep -qx "$port" <(tcp_ports listening); do kill -0 $listener 2>/dev/null || return 1; sleep 0.1; done
}
check "the stand-in listens" listens
printf 'state=RUNNING\npid=%s\nsupervisor=0\ncontrols=0\nexit_code=0\n' "$listener" >"$registry/JOD.status"
chmod 644 "$registry/JOD.status"
check "its descriptors are hidden from its user, as the service's are" \
  eval '! "${as_user[@]}" test -r "/proc/$listener/fd"'

check "wait_for_port finds it listening" \
  "${as_user[@]}" bash -c 'source "$1" && wait_for_port "$2" "$3"' _ "$work/common.sh" "$registry" "$port"
verdict
