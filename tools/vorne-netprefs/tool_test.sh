#!/bin/sh
# vorne-netprefs on a store in a temporary folder: writes, what show prints,
# and the refusals (usage, a lock held elsewhere, a corrupt store).
set -eu
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
expect() {  # output line
  printf '%s\n' "$1" | grep -qxF -- "$2" || { printf '%s\n' "$1" >&2; fail "missing line: $2"; }
}
np() { "$tool" --folder "$work" "$@"; }

out=$(np show)
[ "$out" = "applied generation: 0" ] || fail "empty store shows: $out"

np set-proxy Wi-Fi http 127.0.0.1 8080
np set-proxy Wi-Fi https LocalHost 8443
np set-proxy Ethernet pac http://pac.example/proxy.pac
np set-dns Ethernet --port 53 1.1.1.1 ::1
out=$(np show)
expect "$out" "applied generation: 4"
expect "$out" 'service "Wi-Fi" "Wi-Fi"'
expect "$out" '  Proxies: {"HTTPEnable":1,"HTTPPort":8080,"HTTPProxy":"127.0.0.1","HTTPSEnable":1,"HTTPSPort":8443,"HTTPSProxy":"LocalHost"}'
expect "$out" '  Proxies: {"ProxyAutoConfigEnable":1,"ProxyAutoConfigURLString":"http:\/\/pac.example\/proxy.pac"}'
expect "$out" '  DNS: {"ServerAddresses":["1.1.1.1","::1"],"ServerPort":53}'

np clear-proxy Wi-Fi https
expect "$(np show)" '  Proxies: {"HTTPEnable":1,"HTTPPort":8080,"HTTPProxy":"127.0.0.1"}'
np clear-proxy Ethernet
expect "$(np show)" '  Proxies: {}'

# Usage errors change nothing.
before=$(cat "$work/NetworkPreferences.plist")
for args in "set-proxy Wi-Fi ftp h 1" "set-proxy Wi-Fi http h 70000" "set-proxy Wi-Fi http h" "clear-proxy Wi-Fi gopher" \
            "set-dns Wi-Fi --port" "bogus"; do
  status=0
  # shellcheck disable=SC2086
  np $args 2>/dev/null || status=$?
  [ "$status" -eq 64 ] || fail "'$args' exits $status, not 64"
done
status=0
np clear-proxy Nowhere 2>/dev/null || status=$?
[ "$status" -eq 1 ] || fail "clearing a missing service exits $status"
[ "$(cat "$work/NetworkPreferences.plist")" = "$before" ] || fail "a refused command changed the store"

# A lock held by another process is refused at once.
status=0
err=$(flock "$work/NetworkPreferences.lock" "$tool" --folder "$work" set-proxy Wi-Fi socks h 1080 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "a held lock exits $status"
printf '%s\n' "$err" | grep -q "(status 3004)$" || fail "a held lock says: $err"
[ "$(cat "$work/NetworkPreferences.plist")" = "$before" ] || fail "a write under a held lock changed the store"

# A corrupt store is named and left alone.
printf 'not a store' > "$work/NetworkPreferences.plist"
status=0
err=$(np set-proxy Wi-Fi socks h 1080 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "a corrupt store exits $status"
printf '%s\n' "$err" | grep -qF "$work/NetworkPreferences.plist is not a network-preferences store" || fail "corrupt store says: $err"
[ "$(cat "$work/NetworkPreferences.plist")" = "not a store" ] || fail "the corrupt store was changed"
echo PASS
