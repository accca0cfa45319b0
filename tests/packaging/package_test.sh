#!/usr/bin/env bash
# The Windows Installer package (scripts/package-windows) under wine, in a fresh wine prefix:
#  1. silent install with a certificate: executables, shortcut, first configuration, the three
#     certificate files, the firewall rule's step; no service unless asked;
#  2. the installed daemon, started from its folder on the reference database, answers
#     listener 1 and listener 7;
#  3. an upgrade by a package of a higher version, asked for the service and an operators'
#     group: the executables are replaced, the configuration, certificates, stored files,
#     window geometry and service output stay byte for byte; the service is registered (its
#     own account, automatic start) with its Event Log source, and serves; the group's
#     rights are granted and the group remembered;
#  4. an administrator sets the service to start by hand; an upgrade over the running
#     service, without properties, in the two parts Windows runs (wine leaves out what tells
#     the old version's removal from an uninstall): the service is stopped before, kept
#     registered with the administrator's start type, and started after; the clinic's files
#     stay;
#  5. an upgrade that fails near its end (an unknown operators' group) says so, and its
#     rollback keeps the service registered and the clinic's files (wine cannot show the old
#     version put back: see the step);
#  6. a package rebuilt with the installed version replaces it, granting the remembered
#     operators' group its rights again;
#  7. uninstall: executables, shortcut, service, Event Log source and the remembered group
#     are gone, the firewall rule's removal ran, the clinic's files stay.
# Wine enforces no file rights, keeps none (it answers with what the Unix mode allows), and its
# Windows Installer applies none of the package's rights table: package_tables_test.py checks
# that table, and the daemon tests what --grant-operators writes; here the group's step runs, and
# the group is remembered for the next upgrade. Wine's service manager keeps no failure
# actions, delayed start or SID type, so only the start type shows that an administrator's
# settings stay. Wine's netsh changes no firewall (it ends with 0 whatever it is asked), so
# only the firewall rule's steps show, in the installer's log; package_tables_test.py checks
# their commands and conditions, firewall_rule_test.cpp the command lines.
set -euo pipefail
build="$(cd "$1" && pwd)"
root="$(pwd)"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/veltra-package-test.XXXXXX")"
daemon_pid=""
cleanup() {
  if [ -n "$daemon_pid" ]; then kill -KILL "$daemon_pid" 2>/dev/null || true; fi
  scripts/pg-cluster stop "$tmp/demo/pg" || true
  if [ -f "$tmp/wine/system.reg" ]; then WINEPREFIX="$tmp/wine" wineserver -k 2>/dev/null || true; fi
  [ -n "${VELTRA_KEEP_TEST_FOLDER:-}" ] || rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }
step() { echo "== $*"; }

# The packages: version 1.0.0, then 1.0.1 and 1.0.2 whose window executables differ (a
# trailer), so that each upgrade shows that executables are replaced; 1.0.3, installed naming
# an operators' group that does not exist, so that its step fails after the service was
# registered; 1.0.2 again, rebuilt with another window.
mkdir -p "$tmp/bin1" "$tmp/bin2" "$tmp/bin3" "$tmp/bin4"
cp "$build/bin/veltra-web-serviced.exe" "$tmp/bin1/"
cp "$build/bin/veltra-web-service.exe" "$tmp/bin1/"
scripts/package-windows --bin "$tmp/bin1" --version 1.0.0 --out "$tmp/v1.msi" >/dev/null
for v in 2 3 4; do
  cp "$tmp/bin1/"*.exe "$tmp/bin$v/"
  printf 'veltra package test, build %s' $v >>"$tmp/bin$v/veltra-web-service.exe"
done
scripts/package-windows --bin "$tmp/bin2" --version 1.0.1 --out "$tmp/v2.msi" >/dev/null
scripts/package-windows --bin "$tmp/bin3" --version 1.0.2 --out "$tmp/v3.msi" >/dev/null
scripts/package-windows --bin "$tmp/bin4" --version 1.0.3 --out "$tmp/failing.msi" >/dev/null
scripts/package-windows --bin "$tmp/bin4" --version 1.0.2 --out "$tmp/v3-rebuilt.msi" >/dev/null

# A wine prefix of the test's own (no desktop menu entries on the host).
export WINEPREFIX="$tmp/wine"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
source scripts/wine-env
msi() {  # msiexec ARGS...: runs silently with a verbose log in $tmp/msi-N.log
  local log="$tmp/msi-$((++msi_runs)).log" rc=0
  wine msiexec "$@" /qn /l*v "$(winepath -w "$log")" </dev/null >/dev/null 2>&1 || rc=$?
  [ $rc -eq 0 ] || { grep -aiE 'error|fail|return value 3' "$log" | tail -20 || true
                     fail "msiexec $* ended with $rc"; }
}
msi_runs=0
app="$WINEPREFIX/drive_c/Program Files/Veltra Web Service"
# The Start menu of all users (wine puts a package's shortcuts in the installing user's own).
shortcuts() { find "$WINEPREFIX/drive_c" -path '*/Start Menu/Programs/Veltra Web Service.lnk'; }
service_state() { wine sc query VeltraWebService 2>/dev/null </dev/null | tr -s ' ' | grep -o 'STATE : [0-9]*' || true; }
service_config() {
  wine reg query 'HKLM\System\CurrentControlSet\Services\VeltraWebService' </dev/null 2>/dev/null | tr -s ' ' || true
}
installed_products() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s </dev/null 2>/dev/null |
    tr -s ' ' | grep -E 'DisplayName REG_SZ Veltra Web Service|DisplayVersion' | tr -d '\r' || true
}
operators_record() {
  wine reg query 'HKLM\Software\Veltra\Veltra Web Service' /v Operators </dev/null 2>/dev/null |
    tr -s ' ' | tr -d '\r' | grep -o 'Operators REG_SZ.*' || true
}
# The operators' group's step ran in the installation the log names (wine's Windows Installer
# logs each deferred action as it runs it; a step that fails fails the installation).
check_operators() {
  grep -aq 'Action ended .*: GrantOperators. Return value 1.' "$tmp/msi-$msi_runs.log" \
    || fail "$1: the operators' group was given no rights"
}

# The package's step NAME ran in the last installation.
check_step() {
  grep -aq "Action ended .*: $1. Return value 1." "$tmp/msi-$msi_runs.log" || fail "$2: $1 did not run"
}

step "1. silent install, with a certificate, without the service"
msi /i "$(winepath -w "$tmp/v1.msi")" MAKECERTIFICATE=1
check_step AddFirewallRule "the first install"
cmp "$app/veltra-web-serviced.exe" "$tmp/bin1/veltra-web-serviced.exe" || fail "daemon not installed"
cmp "$app/veltra-web-service.exe" "$tmp/bin1/veltra-web-service.exe" || fail "window not installed"
[ -n "$(shortcuts)" ] || fail "no Start-menu shortcut"
cmp "$app/config/web_service_config.ini" packaging/windows/web_service_config.ini \
  || fail "first configuration not written"
cmp "$app/config/shadow_read_only.txt" packaging/shadow_read_only.txt \
  || fail "suggested read-only list for shadow mode not installed"
for f in Cabundle.crt CRT.crt Private-key.crt; do
  [ -s "$app/MySSL/$f" ] || fail "MySSL/$f not made"
done
[ -d "$app/files" ] && [ -d "$app/Temp/mf" ] || fail "files or Temp/mf folder missing"
for n in 1 2 3 4 5; do
  [ -f "$app/service_output.$n.txt" ] && [ ! -s "$app/service_output.$n.txt" ] \
    || fail "service_output.$n.txt not made empty"
done
[ -z "$(service_state)" ] || fail "service registered without being asked for"
[ -z "$(operators_record)" ] || fail "an operators' group remembered without one named: $(operators_record)"
# Every key of the first configuration reads as start-up wants it: the daemon gets past its
# configuration (to the database, which is not there yet).
for key in MyFiles_Path Auto_Start ProviderName DataBase_Server Database_Name DataBase_Username \
           DataBase_Password Coding_Mode Port_01 Port_02 Port_03 Port_04 Port_05 Port_06 Port_07 \
           Port_08 Port_09 Port_10 Port_11 Port_12; do
  grep -q "^$key=" "$app/config/web_service_config.ini" || fail "first configuration lacks $key"
done

step "2. the installed daemon serves the reference database"
base_port="$(scripts/free-ports 8)"
eval "$(scripts/demo-setup "$tmp/demo" "$base_port" "$build")"
# The operator's configuration: the demo's, saved over the first one.
cp "$tmp/demo/config/web_service_config.ini" "$app/config/web_service_config.ini"
printf 'stored by a front-end\r\n' >"$app/files/kept.txt"
printf '231\r\n686\r\n670\r\n919\r\n' >"$app/Temp/mf/mf_Location_Size.txt"
printf 'written by the service\r\n' >"$app/service_output.txt"
wait_for_port() {
  for _ in $(seq 1 300); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
(cd "$app" && exec wine ./veltra-web-serviced.exe) >"$tmp/daemon.log" 2>&1 &
daemon_pid=$!
wait_for_port $((base_port + 7)) || { cat "$tmp/daemon.log"; fail "the installed daemon does not listen"; }
python3 tests/demo/session_test.py "$base_port" "$tmp/demo" Session.test_01_sign_in_refused_with_a_wrong_password \
  Session.test_02_lists_persons Session.test_07_resolves_a_link || { cat "$tmp/daemon.log"; fail "session"; }
kill -INT "$daemon_pid"; wait "$daemon_pid" || true; daemon_pid=""

# What the upgrade and the uninstall must leave byte for byte; the service's output only grows.
kept=(config/web_service_config.ini MySSL/Cabundle.crt MySSL/CRT.crt MySSL/Private-key.crt
      files/kept.txt Temp/mf/mf_Location_Size.txt service_output.txt service_output.{1..5}.txt)
mkdir -p "$tmp/before"
for f in "${kept[@]}"; do mkdir -p "$tmp/before/$(dirname "$f")"; cp "$app/$f" "$tmp/before/$f"; done
check_kept() {
  for f in "${kept[@]}"; do
    if [ "$f" = service_output.txt ]; then
      [ -f "$app/$f" ] && cmp -n "$(stat -c %s "$tmp/before/$f")" "$app/$f" "$tmp/before/$f" \
        || fail "$1 changed or removed $f"
    else
      cmp "$app/$f" "$tmp/before/$f" || fail "$1 changed or removed $f"
    fi
  done
}

step "3. upgrade to 1.0.1 with the service and an operators' group"
msi /i "$(winepath -w "$tmp/v2.msi")" INSTALLSERVICE=1 OPERATORS=Users
check_kept "the upgrade"
cmp "$app/veltra-web-service.exe" "$tmp/bin2/veltra-web-service.exe" || fail "window not replaced"
[ "$(installed_products | grep -c DisplayName)" -eq 1 ] || fail "not exactly one installed product: $(installed_products)"
[ "$(service_state)" = "STATE : 4" ] || fail "service not running after the upgrade: $(service_state)"
# The registration as the service manager keeps it (wine's sc has no "qc").
config="$(service_config)"
grep -q 'Start REG_DWORD 0x2' <<<"$config" || fail "service not started automatically: $config"
# Wine's service manager keeps neither the delayed start nor the SID type: not checked here.
grep -q 'ObjectName REG_SZ NT SERVICE\\VeltraWebService' <<<"$config" \
  || fail "service not under its own account: $config"
[ "$(operators_record)" = "Operators REG_SZ Users" ] || fail "the operators' group not remembered: $(operators_record)"
check_operators "the install naming the group"
event_source_key='HKLM\System\CurrentControlSet\Services\EventLog\Application\VeltraWebService'
event_source() { wine reg query "$event_source_key" </dev/null 2>/dev/null | tr -s ' ' || true; }
grep -qiF 'EventMessageFile REG_EXPAND_SZ C:\Program Files\Veltra Web Service\veltra-web-serviced.exe' \
  <<<"$(event_source)" || fail "Event Log source not registered with the daemon: $(event_source)"
wait_for_port $((base_port + 7)) || fail "the service does not listen"
python3 tests/demo/session_test.py "$base_port" "$tmp/demo" Session.test_07_resolves_a_link \
  || { cat "$app/service_output.txt"; fail "the service does not serve"; }

step "4. an administrator's start type; upgrade to 1.0.2 over the running service"
# Wine's sc has no "config": the change goes into the service manager's own keys, which it
# reads when it starts (and overwrites from what it holds at its next change), so with it down
# before and after; then the service is started again by hand.
restart_wine() { wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; }
restart_wine
wine reg add 'HKLM\System\CurrentControlSet\Services\VeltraWebService' /v Start /t REG_DWORD /d 3 /f \
  </dev/null >/dev/null 2>&1
restart_wine
wine sc start VeltraWebService </dev/null >/dev/null 2>&1 || true
for _ in $(seq 1 100); do [ "$(service_state)" = "STATE : 4" ] && break; sleep 0.2; done
[ "$(service_state)" = "STATE : 4" ] || fail "service not running again after the administrator's change"
grep -q 'Start REG_DWORD 0x3' <<<"$(service_config)" || fail "the start type was not changed: $(service_config)"
# Windows removes the old version inside the upgrade with UPGRADINGPRODUCTCODE set, which is
# what tells its removal from an uninstall; wine's Windows Installer (8) runs that removal
# without it, as a plain uninstall that removes the service. So the upgrade runs here as
# Windows runs it, in its two parts: the old version's removal as inside an upgrade, then the
# new version's install.
new_code="$(msiinfo export "$tmp/v3.msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" {print $2}')"
msi /x "$(winepath -w "$tmp/v2.msi")" "UPGRADINGPRODUCTCODE=$new_code"
grep -q 'Start REG_DWORD 0x3' <<<"$(service_config)" \
  || fail "the old version's removal inside an upgrade removed the service: $(service_config)"
wine reg query "$event_source_key" </dev/null >/dev/null 2>&1 \
  || fail "the old version's removal inside an upgrade removed the Event Log source"
# (The group, which the upgrade reads before the old version's removal forgets it, is named
# again; step 6 shows it remembered.)
msi /i "$(winepath -w "$tmp/v3.msi")" OPERATORS=Users
check_kept "the second upgrade"
cmp "$app/veltra-web-service.exe" "$tmp/bin3/veltra-web-service.exe" || fail "window not replaced"
[ "$(service_state)" = "STATE : 4" ] || fail "service not running after the upgrade: $(service_state)"
grep -q 'Start REG_DWORD 0x3' <<<"$(service_config)" \
  || fail "the upgrade did not keep the administrator's start type: $(service_config)"
check_operators "the second upgrade"
wait_for_port $((base_port + 7)) || fail "the service does not listen after the upgrade"
python3 tests/demo/session_test.py "$base_port" "$tmp/demo" Session.test_07_resolves_a_link \
  || { cat "$app/service_output.txt"; fail "the service does not serve after the upgrade"; }

step "5. an upgrade that fails near its end"
# On Windows the old version's removal is part of the upgrade's transaction, so a failure puts
# the old version back, its service registered as it was and started again by the rollback of
# the installer's own stop. Wine's Windows Installer runs that removal as an uninstall of its
# own, finished before the new version's install starts, and undoes no file it replaced: after
# a failed upgrade under wine neither version is installed. What wine shows: the failure
# reaches msiexec's exit code and the log names the step; the rollback leaves a registration
# that was there before the install (it takes back only one it made) and the clinic's files.
rc=0
wine msiexec /i "$(winepath -w "$tmp/failing.msi")" "OPERATORS=No Such Veltra Group" /qn \
  /l*v "$(winepath -w "$tmp/failing.log")" </dev/null >/dev/null 2>&1 || rc=$?
[ "$rc" -ne 0 ] || fail "the failing upgrade succeeded"
grep -aq 'Action ended .*: GrantOperators. Return value [^1]' "$tmp/failing.log" \
  || fail "the log does not name the failed step"
[ -n "$(service_config)" ] || fail "the failed upgrade's rollback removed the service"
check_kept "the failed upgrade"
# Wine's installer service may still be ending the failed install: a fresh start, then the
# version that wine's failed upgrade removed, with the group it forgot.
restart_wine
msi /i "$(winepath -w "$tmp/v3.msi")" OPERATORS=Users
for _ in $(seq 1 100); do [ "$(service_state)" = "STATE : 4" ] && break; sleep 0.2; done
[ "$(service_state)" = "STATE : 4" ] || fail "service not running after installing again: $(service_state)"

step "6. a package rebuilt with the installed version replaces it"
msi /i "$(winepath -w "$tmp/v3-rebuilt.msi")"
cmp "$app/veltra-web-service.exe" "$tmp/bin4/veltra-web-service.exe" || fail "window not replaced by the rebuilt package"
check_operators "the upgrade that did not name the group"
[ "$(operators_record)" = "Operators REG_SZ Users" ] || fail "the operators' group forgotten: $(operators_record)"
[ "$(installed_products | grep -c DisplayName)" -eq 1 ] || fail "not exactly one installed product: $(installed_products)"
[ "$(service_state)" = "STATE : 4" ] || fail "service not running after the same-version upgrade: $(service_state)"
check_kept "the same-version upgrade"

step "7. uninstall"
msi /x "$(winepath -w "$tmp/v3-rebuilt.msi")"
check_step RemoveFirewallRule "the uninstall"
[ ! -e "$app/veltra-web-serviced.exe" ] && [ ! -e "$app/veltra-web-service.exe" ] \
  || fail "executables left behind"
[ -z "$(shortcuts)" ] || fail "shortcut left behind"
[ -z "$(service_state)" ] || fail "service still registered: $(service_state)"
! wine reg query "$event_source_key" </dev/null >/dev/null 2>&1 \
  || fail "Event Log source still registered: $(event_source)"
(exec 3<>"/dev/tcp/127.0.0.1/$((base_port + 7))") 2>/dev/null && fail "the removed service still answers"
[ -z "$(operators_record)" ] || fail "the operators' group still remembered: $(operators_record)"
check_kept "the uninstall"
echo "package test passed"
