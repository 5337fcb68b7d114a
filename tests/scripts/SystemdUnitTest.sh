#!/usr/bin/env bash
# scripts/systemd/jod.service, filled in as the README says, passes systemd-analyze verify (where
# systemd-analyze is installed; skipped elsewhere), and a unit with a wrong directive does not.
source "$(dirname "$0")/testlib.sh"
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed: skipped"; exit 77; }
checkout=$work/checkout
make_checkout "$checkout"
mkdir -p "$checkout/var/service"
cp "$VEK_BINARY_DIR/VekBackEndService" "$checkout/var/service/"
unit=$work/jod.service
(cd "$checkout" && sed "s|@ROOT@|$PWD|g; s|@USER@|$(id -un)|g" scripts/systemd/jod.service) >"$unit"
check "no placeholder is left" lacks "$unit" "@"
check "it runs the service of the checkout" contains "$unit" "ExecStart=$checkout/var/service/VekBackEndService"
check "after the network and the database" contains "$unit" "After=network-online.target mariadb.service"
check "started at boot" contains "$unit" "WantedBy=multi-user.target"
verify() { SYSTEMD_LOG_LEVEL=warning systemd-analyze verify "$1" >"$work/verify" 2>&1; }
check "systemd-analyze verify accepts it" verify "$unit"
check "and reports nothing: $(cat "$work/verify")" test ! -s "$work/verify"
sed 's/^Restart=on-failure/Restart=sometimes/' "$unit" >"$work/broken.service"
verify "$work/broken.service"
check "a wrong directive is reported" test -s "$work/verify"
verdict
