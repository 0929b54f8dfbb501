#!/bin/sh
# vd-inspect on files and a process the test signs ad hoc or leaves unsigned,
# and on a maker-signed file checked against the test PKI's trust store.
set -eu
inspect=$1
codesign=$2
pki=$3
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

# A trust store named on the command line, as on a machine that is not a
# Vorne machine.
cp /bin/sleep "$work/maker"
"$codesign" sign --identifier com.orvel.inspected --key "$pki/orvel-leaf.key" \
  --certificate "$pki/orvel-leaf.pem" --chain "$pki/orvel-chain.pem" "$work/maker"
out=$("$inspect" codesign --trust-store "$pki/trust" --database "$work/db" "$work/maker")
expect "$out" "valid: yes"
expect "$out" "maker signed: yes"
out=$("$inspect" codesign --trust-store "$work/no-trust" --database "$work/db" "$work/maker")
expect "$out" "maker signed: no"

# A process that is gone: a child that has been waited for.
sh -c 'exit 0' &
gone=$!
wait "$gone"
status=0
err=$("$inspect" codesign --pid "$gone" 2>&1 >/dev/null) || status=$?
[ "$status" = 1 ] || fail "missing process: exit $status"
printf '%s\n' "$err" | grep -q "no such process" || fail "missing process: $err"

"$inspect" --help | grep -q -- "--trust-store" || fail "--help does not name --trust-store"

status=0
"$inspect" codesign "$work/missing" >/dev/null 2>&1 || status=$?
[ "$status" = 1 ] || fail "missing file: exit $status"
status=0
"$inspect" codesign --pid x >/dev/null 2>&1 || status=$?
[ "$status" = 64 ] || fail "bad pid: exit $status"
echo "vd-inspect tool test passed"
