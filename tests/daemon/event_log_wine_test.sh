#!/usr/bin/env bash
# Reads the Event Log entries of WindowsEventLog.WritesEveryLevel back from wine's debug
# channel "eventlog", where wine's ReportEventW puts them (err: for an error, warn: for a
# warning, trace: for information), and checks each arrived at its level; and the error entry
# of a failed installation step (an unknown operators' group).
#   event_log_wine_test.sh HOST_UNIT_TESTS_EXE
set -euo pipefail
out="$(WINEDEBUG=err+eventlog,warn+eventlog,trace+eventlog wine "$1" \
         --gtest_filter=WindowsEventLog.WritesEveryLevel:GrantOperators.RefusesAnUnknownGroupOrAMissingPath 2>&1)" \
  || { echo "$out"; exit 1; }
status=0
for level in trace:information warn:warning err:error; do
  channel="${level%%:*}"
  text="veltra-event-test ${level#*:}"
  if ! grep -q "${channel}:eventlog:.*${text}" <<<"$out"; then
    echo "no ${channel}:eventlog line with \"${text}\""
    status=1
  fi
done
if ! grep -q "err:eventlog:.*No Such Veltra Group.* was given no rights: no such group" <<<"$out"; then
  echo "no err:eventlog line for the refused operators' group"
  status=1
fi
[ $status -eq 0 ] || echo "$out"
exit $status
