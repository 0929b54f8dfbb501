#!/usr/bin/env bash
# Every tool and project script answers --help with its usage (exit 0, on
# standard output, nothing run) and refuses an unknown argument with its usage
# on standard error (exit 64), whatever host it runs on.
# usage: help_test.sh NAME=PATH ...
set -uo pipefail
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for pair in "$@"; do
  name=${pair%%=*} program=${pair#*=}
  status=0
  "$program" --help >"$out" 2>"$err" || status=$?
  [ "$status" -eq 0 ] || fail "$name --help exits $status"
  grep -qi '^usage' "$out" || fail "$name --help prints no usage line"
  [ ! -s "$err" ] || fail "$name --help writes to standard error: $(head -1 "$err")"
  status=0
  "$program" --no-such-argument >"$out" 2>"$err" || status=$?
  [ "$status" -eq 64 ] || fail "$name --no-such-argument exits $status, not 64"
  grep -qi 'usage' "$err" || fail "$name --no-such-argument prints no usage on standard error"
  [ "$status" -eq 64 ] && grep -qi usage "$err" && echo "ok   $name"
done
[ "$failures" -eq 0 ]
