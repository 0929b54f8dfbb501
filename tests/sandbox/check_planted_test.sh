#!/usr/bin/env bash
# The demo's verdict on planted items (tools/sandbox/check-planted): a plugin
# that removed nothing leaves its items behind, which fails the check and names
# each; items removed as expected with their look-alikes kept pass.
set -uo pipefail
check=${1:?usage: check_planted_test.sh path/to/check-planted}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
expect() { # DESCRIPTION EXPECTED-STATUS PATTERN...
  local description=$1 expected=$2 status=0 pattern
  shift 2
  output=$("$check" "$work/planted" 2>&1) || status=$?
  [ "$status" -eq "$expected" ] || { echo "FAIL $description: status $status, not $expected"; failures=$((failures + 1)); return; }
  for pattern in "$@"; do
    grep -qF -- "$pattern" <<<"$output" || { echo "FAIL $description: no '$pattern' in: $output"; failures=$((failures + 1)); return; }
  done
  echo "ok   $description"
}

mkdir -p "$work/items"
touch "$work/items/payload" "$work/items/config.plist" "$work/items/look-alike"
ln -s "$work/items/nowhere" "$work/items/dangling-link"
cat >"$work/planted" <<PLANTED
job com.example.planted
expect removed $work/items/payload
expect removed $work/items/dangling-link
config $work/items/config.plist
kept $work/items/look-alike
reported $work/items/elsewhere
PLANTED

# A plugin that removes nothing: everything is still there.
expect "a plugin that removed nothing fails and names each item" 1 \
  "still there (expected removed): $work/items/payload" \
  "still there (expected removed): $work/items/dangling-link" \
  "removed: 0 of 2 planted items"

rm "$work/items/payload" "$work/items/dangling-link"
expect "items removed and the look-alike kept pass, other roles unchecked" 0 "removed: 2 of 2 planted items"

rm "$work/items/look-alike"
expect "a removed look-alike fails" 1 "look-alike removed (expected kept): $work/items/look-alike"

status=0
"$check" >/dev/null 2>&1 || status=$?
[ "$status" -eq 64 ] && echo "ok   no file is a usage error" || { echo "FAIL no file: status $status"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ]
