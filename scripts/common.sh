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

# The sockets that listen on a local TCP port, one per line: the owner's user id and the inode.
listening_sockets() {
  local port=$1 f
  for f in /proc/net/tcp /proc/net/tcp6; do
    [ -r "$f" ] || continue
    awk -v port="$port" 'NR > 1 && $4 == "0A" {
           split($2, a, ":"); h = toupper(a[2]); n = 0
           for (i = 1; i <= length(h); i++) n = n * 16 + index("0123456789ABCDEF", substr(h, i, 1)) - 1
           if (n == port) print $8, $10 }' "$f"
  done
}

# Waits until the service's own process listens on PORT; a start-up that builds the schema may
# take minutes on a loaded machine. False when the service stopped (or never listened). The
# service makes itself non-dumpable (it holds keys), which hides its descriptors from the other
# processes of its user: then a socket of the service's user listening on PORT is taken for its.
wait_for_port() {
  local registry=$1 port=$2 pid uid owner inode _
  for _ in $(seq 1 3000); do
    [ "$(service_state "$registry")" = STOPPED ] && return 1
    pid=$(sed -n 's/^pid=//p' "$registry/JOD.status" 2>/dev/null)
    if [ -n "$pid" ] && [ "$pid" != 0 ]; then
      uid=$(awk '$1 == "Uid:" { print $2 }' "/proc/$pid/status" 2>/dev/null)
      while read -r owner inode; do
        if [ -r "/proc/$pid/fd" ]; then
          find "/proc/$pid/fd" -maxdepth 1 -lname "socket:\[$inode\]" 2>/dev/null | grep -q . && return 0
        elif [ -n "$uid" ] && [ "$owner" = "$uid" ]; then
          return 0
        fi
      done < <(listening_sockets "$port")
    fi
    sleep 0.2
  done
  return 1
}

# Files and folders that the scripts share between checkouts live in /tmp (or $TMPDIR), where
# other users may put a name first. They are made with exclusive creation, owner-only, and a name
# that is a link, not of the expected kind, or another user's is refused with a message, never
# used: nothing is ever created or written through it.

# Whether PATH is this user's own file (TEST -f) or folder (-d), and no link; else a message
# naming it (WHAT it should be, and HINT before "and run again") and false.
own_shared_path() {
  local path=$1 test=$2 what=$3 hint=${4:-}
  if [ -L "$path" ] || ! [ "$test" "$path" ]; then
    echo "$path is not a $what of its own (a link or something else is there): remove it and run again" >&2
    return 1
  fi
  if [ ! -O "$path" ]; then
    echo "$path belongs to another user ($(stat -c %U "$path")), not to $(id -un): have it removed (by that user" \
         "or root)$hint and run again" >&2
    return 1
  fi
}

# Takes the lock file PATH on descriptor 9 (held until the script ends or closes 9), waiting while
# another run holds it. False, after a message, when PATH cannot be this user's own lock file.
take_lock() {
  local path=$1 mode
  if [ ! -e "$path" ] && [ ! -L "$path" ]; then
    # noclobber creates with O_EXCL: a link planted meanwhile makes it fail, not followed.
    (umask 077; set -o noclobber; : >"$path") 2>/dev/null || true
  fi
  own_shared_path "$path" -f "plain file" || return 1
  mode=$(stat -c %a "$path")
  [ "$mode" = 600 ] || chmod 600 "$path"   # an older lock of ours that others could write
  exec 9<"$path"
  if [ "$(stat -L -c %d:%i /dev/fd/9)" != "$(stat -c %d:%i "$path")" ]; then
    exec 9<&-
    echo "$path was replaced while it was opened: run again" >&2
    return 1
  fi
  flock 9
}

# Makes FOLDER an owner-only folder of this user (never through a link), or takes the one this
# user made before. False, after a message, for a link, something that is no folder, or a folder
# of another user.
private_folder() {
  local path=$1
  mkdir -m 700 "$path" 2>/dev/null || true
  own_shared_path "$path" -d folder \
    ", or use a checkout with a shorter path (its database socket then stays in the checkout)," || return 1
  [ "$(stat -c %a "$path")" = 700 ] || chmod 700 "$path"
}

# The client options of the database that ENV.INI names ([client] user, password, socket or
# host), for --defaults-extra-file: the password is never put on a command line.
client_options() {
  local settings=$1 value key
  echo "[client]"
  for key in ID:user PWD:password SOCKET:socket IP:host; do
    value=$(profile_value "$settings" DB "${key%%:*}")
    [ -n "$value" ] || continue
    [ "${key#*:}" = host ] && [ -n "$(profile_value "$settings" DB SOCKET)" ] && continue
    value=${value//\\/\\\\}
    echo "${key#*:}=\"${value//\"/\\\"}\""
  done
}

# Whether the database that ENV.INI names is the checkout's private one under var/mariadb.
names_local_database() {
  local settings=$1 root=$2 host socket
  host=$(profile_value "$settings" DB IP)
  socket=$(profile_value "$settings" DB SOCKET)
  case "$host" in "" | localhost) ;; *) return 1 ;; esac
  [ -z "$socket" ] || [[ "$socket" == "$root/var/mariadb/"* ]] || [[ "$socket" == /tmp/vek-db-* ]]
}

# Sets KEY of [SECTION] in the profile file FILE (added where missing; the file owner-only and
# replaced whole).
set_profile_value() {
  local file=$1 section=$2 key=$3 value=$4
  awk -v section="[$section]" -v key="$key" -v value="$value" '
    { line = $0; sub(/\r$/, "", line) }
    /^\[/ { if (inside && !done) { print key "=" value; done = 1 } inside = (toupper(line) == toupper(section)) }
    inside && toupper(substr(line, 1, length(key) + 1)) == toupper(key "=") { if (!done) { print key "=" value; done = 1 } next }
    { print }
    END { if (!done) { if (!inside) print section; print key "=" value } }' "$file" >"$file.new"
  chmod 600 "$file.new"
  mv -f "$file.new" "$file"
}

# SQL on the local server whose socket is $MYSQL_UNIX_PORT, as its administrator: the system
# account's own user through the socket (root of an older or throw-away server).
local_sql() {
  mariadb --no-defaults --socket="$MYSQL_UNIX_PORT" -u"$(id -un)" "$@" 2>/dev/null ||
    mariadb --no-defaults --socket="$MYSQL_UNIX_PORT" -uroot "$@"
}

# Makes the database and the account that ENV.INI names on the local server ($MYSQL_UNIX_PORT),
# with the password ENV.INI holds. False, after a message, for names that are not of that kind.
local_database_account() {
  local settings=$1 name user password
  name=$(profile_value "$settings" DB DBNAME); user=$(profile_value "$settings" DB ID)
  password=$(profile_value "$settings" DB PWD)
  if ! [[ "$name" =~ ^[A-Za-z0-9_]+$ && "$user" =~ ^[A-Za-z0-9_]+$ ]]; then
    echo "[DB] DBNAME and ID of $settings must be letters, digits or _ for the local database" >&2
    return 1
  fi
  if ! [[ "$password" =~ ^[A-Za-z0-9_.-]*$ ]]; then
    echo "[DB] PWD of $settings must be letters, digits, _ . or - for the local database" >&2
    return 1
  fi
  if [ "$user" != root ]; then
    local_sql -e "CREATE DATABASE IF NOT EXISTS \`$name\`;
                  CREATE USER IF NOT EXISTS '$user'@'localhost' IDENTIFIED BY '$password';
                  ALTER USER '$user'@'localhost' IDENTIFIED BY '$password';
                  GRANT ALL PRIVILEGES ON \`$name\`.* TO '$user'@'localhost';"
  else
    local_sql -e "CREATE DATABASE IF NOT EXISTS \`$name\`;"
  fi
}
