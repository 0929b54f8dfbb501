#!/usr/bin/env bash
# The signing tool end to end over a private trust store: sign a plugin with
# its manifest, display it, verify it, notarise it, change it, revoke it.
set -euo pipefail
tool=$1 pki=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trust=(--trust-store "$pki/trust" --database "$work/db")
cp /bin/true "$work/Plugin"
cat >"$work/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Valdrin</key><dict>
<key>Identifier</key><string>com.orvel.ValdrinFramework.plugins.Plugin</string>
<key>Priority</key><string>High</string>
<key>ScansForFamilies</key><array><string>Family</string></array>
</dict></dict></plist>
PLIST
fail() { echo "tool_test: $*" >&2; exit 1; }

"$tool" sign --identifier com.orvel.ValdrinFramework.plugins.Plugin --info-plist "$work/Info.plist" \
  --key "$pki/orvel-leaf.key" --certificate "$pki/orvel-leaf.pem" --chain "$pki/orvel-chain.pem" "$work/Plugin"
display=$("$tool" display "${trust[@]}" "$work/Plugin")
grep -Eq '^CDHash sha1=[0-9a-f]{40}$' <<<"$display" || fail "no SHA-1 cdhash in: $display"
grep -Eq '^CDHash sha256=[0-9a-f]{40}$' <<<"$display" || fail "no SHA-256 cdhash in: $display"
grep -q '<string>com.orvel.ValdrinFramework.plugins.Plugin</string>' <<<"$display" || fail "no manifest in: $display"
grep -q '^Authority=.*Orvel Root CA' <<<"$display" || fail "no root in: $display"

"$tool" verify "${trust[@]}" --requirement 'anchor orvel' "$work/Plugin" >/dev/null || fail "maker signature refused"
if "$tool" verify "${trust[@]}" --requirement 'notarized' "$work/Plugin" 2>/dev/null; then fail "notarized before notarising"; fi
"$tool" notarize "${trust[@]}" --key "$pki/notary.key" --certificate "$pki/notary.pem" "$work/Plugin" >/dev/null
"$tool" verify "${trust[@]}" --requirement 'notarized and anchor orvel' "$work/Plugin" >/dev/null || fail "ticket not found"
if "$tool" verify "${trust[@]}" --requirement 'anchor' "$work/Plugin" 2>/dev/null; then fail "bad requirement accepted"; fi

# Bytes appended after the signature make the code modified, not unsigned.
cp "$work/Plugin" "$work/Appended"
printf 'payload' >>"$work/Appended"
if "$tool" verify "${trust[@]}" "$work/Appended" 2>"$work/err"; then fail "appended bytes accepted"; fi
grep -q 'changed after signing' "$work/err" || fail "appended bytes not reported as a change: $(cat "$work/err")"

cp "$work/Plugin" "$work/Changed"
printf 'X' | dd of="$work/Changed" bs=1 seek=300 conv=notrunc 2>/dev/null
if "$tool" verify "${trust[@]}" "$work/Changed" 2>/dev/null; then fail "changed program accepted"; fi

"$tool" revoke "${trust[@]}" "$work/Plugin" >/dev/null
if "$tool" verify "${trust[@]}" "$work/Plugin" 2>/dev/null; then fail "revoked program accepted"; fi

cp /bin/true "$work/Foreign"
"$tool" sign --identifier com.elsewhere.tool --key "$pki/foreign-leaf.key" --certificate "$pki/foreign-leaf.pem" "$work/Foreign"
if "$tool" verify "${trust[@]}" --requirement 'anchor orvel' "$work/Foreign" 2>/dev/null; then fail "foreign accepted"; fi
# A foreign signature is shown with the certificate it carries, not as ad hoc.
display=$("$tool" display "${trust[@]}" "$work/Foreign")
grep -q '^Authority=.*Foreign Code Signing' <<<"$display" || fail "no foreign authority in: $display"
if grep -q '^Signature=adhoc' <<<"$display"; then fail "foreign signature shown as ad hoc: $display"; fi
help=$("$tool" --help) || fail "--help failed"
for option in --identifier --adhoc --key --certificate --chain --requirement --basic --all-digests \
  --trust-store --database --cdhash; do
  grep -q -- "$option" <<<"$help" || fail "--help does not name $option"
done
echo "tool_test: ok"
