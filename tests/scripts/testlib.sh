# Shared by the scripts' tests (sourced): a work folder removed at the end, checks that count
# failures, and a checkout of this one's scripts in the work folder. VEK_SOURCE_DIR and
# VEK_BINARY_DIR name this checkout and its build (CTest sets them).
set -uo pipefail
: "${VEK_SOURCE_DIR:?}" "${VEK_BINARY_DIR:?}"
work=$(mktemp -d /tmp/vek-script-test.XXXXXX)
chmod 755 "$work"
failures=0
cleanups=()
at_end() { cleanups+=("$1"); }
finish() {
  local i
  for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do eval "${cleanups[$i]}" >/dev/null 2>&1 || true; done
  rm -rf "$work"
}
trap finish EXIT

fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
check() { local what=$1; shift; if ! "$@"; then fail "$what"; fi; }
contains() { grep -qF -- "$2" "$1"; }
lacks() { ! grep -qF -- "$2" "$1"; }
fails() { ! "$@"; }
# Run as root only: another user's file at the shared LOCK stops the script that the rest of the
# arguments run (its errors in $work/err), which says whose the file is.
check_others_lock() {
  local lock=$1 what=$2
  shift 2
  [ "$(id -u)" = 0 ] || return 0
  (umask 000; : >"$lock")
  chown 65534 "$lock"
  check "another user's lock stops $what" fails "$@"
  check "it says whose it is" contains "$work/err" "$lock belongs to another user"
  rm -f "$lock"
}
# Ends the test: its verdict as CTest reads it.
verdict() {
  if [ "$failures" -eq 0 ]; then echo "1 passed, 0 failed"; exit 0; fi
  echo "0 passed, 1 failed ($failures checks)"; exit 1
}

# A checkout of this one's scripts, README and shipped texts (no sources, no build) at $1.
make_checkout() {
  mkdir -p "$1/service"
  cp -R "$VEK_SOURCE_DIR/scripts" "$1/scripts"
  cp "$VEK_SOURCE_DIR/README.md" "$1/"
  cp "$VEK_SOURCE_DIR/service/strings.en.json" "$1/service/"
}
