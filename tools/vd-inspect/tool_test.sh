#!/bin/sh
# vd-inspect on files and a process the test signs ad hoc or leaves unsigned.
# (Trust and tickets live at the machine's fixed paths; those answers are the
# signature API's own tests.)
set -eu
inspect=$1
codesign=$2
work=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
expect() {  # output line
  printf '%s\n' "$1" | grep -qxF -- "$2" || { printf '%s\n' "$1" >&2; fail "missing line: $2"; }
}

cp /bin/sleep "$work/adhoc"
"$codesign" sign --identifier com.example.adhoc --adhoc "$work/adhoc"
out=$("$inspect" codesign "$work/adhoc")
expect "$out" "signed: yes"
expect "$out" "ad hoc: yes"
expect "$out" "identifier: com.example.adhoc"
expect "$out" "main executable: $work/adhoc"
expect "$out" "revoked: no"
printf '%s\n' "$out" | grep -q '^  digest type 2: [0-9a-f]\{40\}$' || fail "no SHA-256 cdhash"

# A sample's own texts cannot reach the terminal as control sequences.
cp /bin/sleep "$work/escapes"
"$codesign" sign --identifier "$(printf 'com.example.\033[2Jx')" --adhoc "$work/escapes"
out=$("$inspect" codesign "$work/escapes")
expect "$out" 'identifier: com.example.\x1b[2Jx'

cp /bin/sleep "$work/plain"
out=$("$inspect" codesign "$work/plain")
expect "$out" "signed: no"
expect "$out" "ad hoc: no"
expect "$out" "cdhash: (error: Unsigned)"

"$work/adhoc" 30 &
pid=$!
out=$("$inspect" codesign --pid "$pid")
kill "$pid"
pid=
expect "$out" "identifier: com.example.adhoc"
expect "$out" "ad hoc: yes"

status=0
"$inspect" codesign "$work/missing" >/dev/null 2>&1 || status=$?
[ "$status" = 1 ] || fail "missing file: exit $status"
status=0
"$inspect" codesign --pid x >/dev/null 2>&1 || status=$?
[ "$status" = 2 ] || fail "bad pid: exit $status"
echo "vd-inspect tool test passed"
