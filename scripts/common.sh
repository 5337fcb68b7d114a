# Shell helpers shared by the scripts (sourced, not run). Plain bash, awk and /proc only: they work
# on a minimal Debian before anything is installed.

# The local TCP ports in use on this machine, one per line: every one, or with "listening" only
# those that something listens on (IPv4 and IPv6).
tcp_ports() {
  local state_filter=${1:-any} f
  for f in /proc/net/tcp /proc/net/tcp6; do
    [ -r "$f" ] || continue
    # The hexadecimal port after the local address; state 0A is LISTEN.
    awk -v only="$state_filter" 'NR > 1 && (only != "listening" || $4 == "0A") {
           split($2, a, ":"); h = toupper(a[2]); n = 0
           for (i = 1; i <= length(h); i++) n = n * 16 + index("0123456789ABCDEF", substr(h, i, 1)) - 1
           print n }' "$f"
  done | sort -un
}

# A port between 20000 and 31999 (below the system's ephemeral range) that no socket uses now and
# that is not among the ports given; whoever binds it first still decides.
free_port() {
  local used candidate _
  used=$(tcp_ports; printf '%s\n' "$@")
  for _ in $(seq 1 500); do
    candidate=$((20000 + (RANDOM * 32768 + RANDOM) % 12000))
    if ! grep -qx "$candidate" <<<"$used"; then echo "$candidate"; return 0; fi
  done
  echo "found no free TCP port between 20000 and 31999" >&2
  return 1
}

# The value of KEY in [SECTION] of a profile file (names without regard to letter case), or empty.
profile_value() {
  local file=$1 section=$2 key=$3
  [ -f "$file" ] || return 0
  awk -v section="[$section]" -v key="$key" '
    { sub(/\r$/, "") }
    /^\[/ { inside = (toupper($0) == toupper(section)); next }
    inside && toupper(substr($0, 1, length(key) + 1)) == toupper(key "=") { print substr($0, length(key) + 2); exit }' "$file"
}

# The state the service manager records for the service JOD in a registry folder (RUNNING, ...).
service_state() { sed -n 's/^state=//p' "$1/JOD.status" 2>/dev/null; }

# The inodes of the sockets that listen on a local TCP port, one per line.
listening_inodes() {
  local port=$1 f
  for f in /proc/net/tcp /proc/net/tcp6; do
    [ -r "$f" ] || continue
    awk -v port="$port" 'NR > 1 && $4 == "0A" {
           split($2, a, ":"); h = toupper(a[2]); n = 0
           for (i = 1; i <= length(h); i++) n = n * 16 + index("0123456789ABCDEF", substr(h, i, 1)) - 1
           if (n == port) print $10 }' "$f"
  done
}

# Waits until the service's own process listens on PORT; a start-up that builds the schema may
# take minutes on a loaded machine. False when the service stopped (or never listened).
wait_for_port() {
  local registry=$1 port=$2 pid inode _
  for _ in $(seq 1 3000); do
    [ "$(service_state "$registry")" = STOPPED ] && return 1
    pid=$(sed -n 's/^pid=//p' "$registry/JOD.status" 2>/dev/null)
    if [ -n "$pid" ] && [ "$pid" != 0 ]; then
      for inode in $(listening_inodes "$port"); do
        if find "/proc/$pid/fd" -maxdepth 1 -lname "socket:\[$inode\]" 2>/dev/null | grep -q .; then return 0; fi
      done
    fi
    sleep 0.2
  done
  return 1
}
