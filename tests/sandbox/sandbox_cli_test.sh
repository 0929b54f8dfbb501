#!/usr/bin/env bash
# Host-side checks of tools/vorne-sandbox: the host is never written, nothing
# stays mounted or running after any kind of end, bad requests are refused
# clearly, and two machines at once do not see each other.
set -uo pipefail
sandbox=${1:?usage: sandbox_cli_test.sh path/to/vorne-sandbox}
failures=0

check() { # DESCRIPTION COMMAND...
  local description=$1
  shift
  if "$@"; then echo "ok   $description"; else echo "FAIL $description"; failures=$((failures + 1)); fi
}

# Every long-running command carries this marker, so leftovers of this script's
# machines can be told from machines of tests running beside it.
marker=vorne-cli-test-$$
mount_count() { wc -l </proc/self/mountinfo; }
hosts_before=$(md5sum </etc/hosts)
mounts_before=$(mount_count)
nothing_left() {
  [ "$(mount_count)" = "$mounts_before" ] && [ "$(md5sum </etc/hosts)" = "$hosts_before" ] &&
    ! pgrep -f -- "$marker" >/dev/null
}

out=$("$sandbox" -- /bin/sh -c 'ls -d /Library/LaunchDaemons /Users/*/Library/LaunchAgents /var/root; id -u; echo x > /etc/hosts; cat /etc/hosts' "$marker" 2>&1)
check "the layout is there and root may write /etc/hosts inside" \
  test "$out" = "$(printf '/Library/LaunchDaemons\n/Users/avery/Library/LaunchAgents\n/var/root\n0\nx')"
check "the host's /etc/hosts is unchanged and nothing is left mounted" nothing_left

"$sandbox" -- /bin/sh -c 'exit 7' "$marker"
check "the command's exit status is returned" test $? = 7
check "nothing is left after a failing command" nothing_left

"$sandbox" -- /bin/sh -c 'kill -KILL $$' "$marker" 2>/dev/null
check "a command killed inside ends the machine with 128+signal" test $? = 137
check "nothing is left after the command is killed" nothing_left

(exec "$sandbox" -- /bin/sh -c 'sleep 300 & sleep 300' "$marker") &
outer=$!
sleep 1
kill -TERM $outer
wait $outer 2>/dev/null
sleep 0.5
check "killing the sandbox stops every process of the machine" test -z "$(pgrep -f -- "$marker")"
check "nothing is left after the sandbox is killed" nothing_left

(exec "$sandbox" -- /bin/sh -c 'sleep 300 & sleep 300' "$marker") &
outer=$!
sleep 1
kill -KILL $outer
wait $outer 2>/dev/null
sleep 0.5
check "even SIGKILL of the sandbox stops every process of the machine" test -z "$(pgrep -f -- "$marker")"
check "nothing is left after the sandbox is killed with SIGKILL" nothing_left

err=$("$sandbox" -- /no/such/command 2>&1)
status=$?
check "a missing command gives 127 and says so" test "$status" = 127 -a -n "$(echo "$err" | grep 'no such command')"
err=$("$sandbox" --as nobody-here -- true 2>&1)
status=$?
check "an unknown --as user gives 125 and says so" test "$status" = 125 -a -n "$(echo "$err" | grep 'no such user')"
err=$("$sandbox" --add-user 'Bad;Name' -- true 2>&1)
check "an invalid user name is refused" test $? = 125 -a -n "$(echo "$err" | grep 'invalid user name')"
err=$("$sandbox" --version 14.x -- true 2>&1)
check "an invalid version is refused" test $? = 125 -a -n "$(echo "$err" | grep 'invalid Vorne version')"
check "nothing is left after refused requests" nothing_left

out=$("$sandbox" --add-user sam --as sam -- /bin/sh -c 'id -un; echo $HOME; ls -d ~/Library/LaunchAgents')
check "--as runs the command as that user in its home" test "$out" = "$(printf 'sam\n/Users/sam\n/Users/sam/Library/LaunchAgents')"

out=$("$sandbox" --version 13.3 --console-user blair -- cat /System/Library/CoreServices/SystemVersion.plist /var/run/ConsoleUser.plist)
check "the version and console user options are recorded" \
  test -n "$(echo "$out" | grep '<string>13.3</string>')" -a -n "$(echo "$out" | grep '<string>blair</string>')"
"$sandbox" --not-vorne -- test ! -e /System/Library/CoreServices/SystemVersion.plist
check "--not-vorne leaves the version file out" test $? = 0

# A sanitized build's tests run in machines: the sanitizers' options must reach
# the programs there, whoever runs them.
options='ASAN_OPTIONS=detect_leaks=1:log_path=stderr UBSAN_OPTIONS=halt_on_error=1 LSAN_OPTIONS=report_objects=1'
seen='echo "ASAN_OPTIONS=$ASAN_OPTIONS UBSAN_OPTIONS=$UBSAN_OPTIONS LSAN_OPTIONS=$LSAN_OPTIONS"'
out=$(env $options "$sandbox" -- /bin/sh -c "$seen")
check "the sanitizer options reach a program in the machine" test "$out" = "$options"
out=$(env $options "$sandbox" --add-user sam --as sam -- /bin/sh -c "$seen")
check "the sanitizer options reach a program run as another user" test "$out" = "$options"

scratch=$(mktemp -d)
mkdir -p "$scratch/layer/Library/Orvel" "$scratch/keep"
echo staged >"$scratch/layer/Library/Orvel/file"
out=$("$sandbox" --layer "$scratch/layer" --keep "$scratch/keep" -- /bin/sh -c \
  'cat /Library/Orvel/file; ls -d /Library/LaunchDaemons; echo new > /Library/Orvel/file; echo kept > /var/root/note')
check "a layer shows its files at their own paths beside the machine's folders" \
  test "$out" = "$(printf 'staged\n/Library/LaunchDaemons')"
check "the layer itself is not written" test "$(cat "$scratch/layer/Library/Orvel/file")" = staged
check "--keep keeps the machine's changes" test "$(cat "$scratch/keep/var/root/note" 2>/dev/null)" = kept
rm -rf "$scratch"

# Two machines at the same time: each leaves traces and looks for the other's.
probe='touch /var/protected/mark-$1; sleep 2 & sleep 1.5;
  [ ! -e /var/protected/mark-$2 ] && [ "$(ls -d /proc/[0-9]* | wc -l)" -lt 8 ]'
"$sandbox" -- /bin/sh -c "$probe" "$marker" one two &
first=$!
"$sandbox" -- /bin/sh -c "$probe" "$marker" two one
second=$?
wait $first
check "two machines at once see neither each other's files nor processes" test $? = 0 -a $second = 0
check "nothing is left after parallel machines" nothing_left

[ $failures = 0 ] && echo "all sandbox checks passed"
exit $((failures > 0))
