#!/usr/bin/env bash
# A booted machine (--boot over the staged install): servio runs the dispatch
# service, the scheduler daemon and the startup job, and the console user's
# agent; the boot's startup scan (root) and login scan (the console user) are
# both answered by the service, though they ask it as it starts; a killed
# service is started again; nothing is left afterwards.
set -uo pipefail
usage="usage: boot_test.sh path/to/vorne-sandbox STAGE path/to/vorne-log"
sandbox=${1:?$usage}
stage=${2:?$usage}
vorne_log=${3:?$usage}
marker=vorne-boot-test-$$
mounts_before=$(wc -l </proc/self/mountinfo)

out=$("$sandbox" --boot --layer "$stage" -- /bin/bash -c '
  pid_of() { /bin/servioctl list | awk -v label="$1" "\$3 == label { print \$1 }"; }
  as_user() { setpriv --reuid=501 --regid=20 --init-groups -- "$@"; }
  ended() { "$@" | awk "\$3 == \"com.orvel.Valdrin.startup\" || \$3 == \"com.orvel.Valdrin.login\" { print \$2 }"; }
  for _ in $(seq 600); do
    [ "$(ended /bin/servioctl list)" = 0 ] && [ "$(ended as_user /bin/servioctl list)" = 0 ] && break
    sleep 0.1
  done
  /bin/servioctl list
  echo "agents:"
  as_user /bin/servioctl list
  echo "log:"
  "'"$vorne_log"'" show --subsystem com.orvel.ValdrinFramework
  service=$(pid_of com.orvel.ValdrinFramework.PluginService)
  kill -KILL "$service"
  for _ in $(seq 100); do
    now=$(pid_of com.orvel.ValdrinFramework.PluginService)
    case $now in ""|-|"$service") sleep 0.1 ;; *) echo "restarted: yes"; break ;; esac
  done
  : '"$marker"'
' 2>&1)
status=$?
failures=0
check() { # DESCRIPTION PATTERN
  if grep -Eq -- "$2" <<<"$out"; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}
[ "$status" = 0 ] || { echo "FAIL the booted machine ended with $status"; failures=$((failures + 1)); }
check "the dispatch service runs under servio" $'^[0-9]+\t-\tcom.orvel.ValdrinFramework.PluginService$'
check "the scheduler daemon runs under servio" $'^[0-9]+\t-\tcom.orvel.Valdrin.daemon$'
check "the startup scan ran and ended with 0" $'^-\t0\tcom.orvel.Valdrin.startup$'
check "the console user's scheduler agent runs in that user's domain" $'^[0-9]+\t-\tcom.orvel.Valdrin.agent$'
check "the login scan ran and ended with 0" $'^-\t0\tcom.orvel.Valdrin.login$'
check "the service answered the startup scan" "Queuing a scan - Priority: [A-Za-z]+ Event: Startup$"
check "the service answered the login scan" "Queuing a scan - Priority: [A-Za-z]+ Event: Login$"
check "the scheduler finished a scan as root and one as the console user" "Finished system scan, ran as 0$"
check "the login scan finished as the console user" "Finished system scan, ran as 501$"
if grep -Eq "no service named|connection error|Qrel connection interrupted" <<<"$out"; then
  echo "FAIL a scan found no service or lost its connection"
  failures=$((failures + 1))
else
  echo "ok   no scan found no service or lost its connection"
fi
check "a killed dispatch service is started again" "^restarted: yes$"
if [ "$(wc -l </proc/self/mountinfo)" = "$mounts_before" ] && ! pgrep -f -- "$marker" >/dev/null; then
  echo "ok   nothing is left after the machine ends"
else
  echo "FAIL something is left after the machine ends"
  failures=$((failures + 1))
fi
[ "$failures" = 0 ] || { printf '%s\n' "$out"; exit 1; }
