#!/usr/bin/env bash
# The Debian packages and their systemd unit, without running systemd:
#   - the unit: `systemd-analyze verify` (with ExecStart naming the built daemon) and
#     `systemd-analyze security --offline=yes`, whose exposure must be 2.0 or lower;
#   - scripts/package-linux for two versions from build/bin, lintian with no error;
#   - in a scratch root (dpkg --instdir/--admindir, the maintainer scripts run with
#     DPKG_ROOT): install of both packages (files, links, folders, the conffile, the unit
#     enabled), an upgrade after the administrator changed the configuration and the clinic
#     stored files and a certificate (all kept byte for byte), remove (the program and the
#     unit gone, the configuration, files and certificate kept, the unit masked), purge
#     (everything gone).
# Not exercised here: the account (adduser), ownership by it, the first certificate, and
# systemctl (daemon-reload, start on upgrade, stop on remove): the scripts skip them in
# another root.
#
#   linux_package_test.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
cd "$(dirname "$0")/../.."
root="$(pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/veltra-linux-package.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
check() { local what="$1"; shift; "$@" || fail "$what"; }

for tool in systemd-analyze dpkg-deb dpkg-shlibdeps lintian; do
  command -v "$tool" >/dev/null || fail "$tool is missing: scripts/install-deps installs it"
done
[ -x "$build/bin/veltra-web-service" ] || { echo "SKIP: the window was not built (VELTRA_BUILD_GUI=OFF)"; exit 77; }

# --- the unit -----------------------------------------------------------------------------
unit="$root/packaging/linux/veltra-web-service.service"
sed "s|^ExecStart=.*|ExecStart=$build/bin/veltra-web-serviced|" "$unit" >"$work/veltra-web-service.service"
systemd-analyze verify "$work/veltra-web-service.service" || fail "systemd-analyze verify"
security="$(systemd-analyze security --offline=yes --no-pager "$unit" 2>&1 | tail -n 1)"
echo "$security"
score="$(sed -nE 's/.*Overall exposure level for [^:]*: ([0-9.]+) .*/\1/p' <<<"$security")"
[ -n "$score" ] || fail "no exposure level in: $security"
awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' || fail "exposure $score is above 2.0"

# --- the packages -------------------------------------------------------------------------
scripts/package-linux --bin "$build/bin" --out "$work/v1" --version 1.0.0 || fail "package-linux (lintian)"
scripts/package-linux --bin "$build/bin" --out "$work/v2" --version 1.0.1 --no-lintian >/dev/null ||
  fail "package-linux 1.0.1"
arch="$(dpkg --print-architecture)"
daemon_deb() { echo "$work/$1/veltra-web-service_$2_$arch.deb"; }
window_deb() { echo "$work/$1/veltra-web-service-window_$2_$arch.deb"; }
depends="$(dpkg-deb -f "$(daemon_deb v1 1.0.0)" Depends)"
check "computed library dependencies: $depends" grep -q 'libc6 (>= ' <<<"$depends"
check "drivers in Depends: $depends" grep -q 'unixodbc, odbc-postgresql | tdsodbc' <<<"$depends"
check "the window depends on the daemon" \
  grep -q 'veltra-web-service (= 1.0.0)' <<<"$(dpkg-deb -f "$(window_deb v1 1.0.0)" Depends)"

# --- install, upgrade, remove, purge in a scratch root ------------------------------------
r="$work/root"
admin="$r/var/lib/dpkg"
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
touch "$admin/status" "$admin/available"
scratch_dpkg() {
  dpkg --instdir="$r" --admindir="$admin" --force-script-chrootless --force-depends \
    --force-not-root --force-unsafe-io --force-confdef --force-confold "$@" </dev/null >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; fail "dpkg $*"; }
}
status() { dpkg-query --admindir="$admin" -W -f='${Status} ${Version}' "$1" 2>/dev/null || true; }
program="$r/usr/lib/veltra-web-service"

scratch_dpkg -i "$(daemon_deb v1 1.0.0)" "$(window_deb v1 1.0.0)"
check "installed" test "$(status veltra-web-service)" = "install ok installed 1.0.0"
check "window installed" test "$(status veltra-web-service-window)" = "install ok installed 1.0.0"
check "daemon" test -x "$program/veltra-web-serviced"
check "window" test -x "$program/veltra-web-service"
check "config link" test "$(readlink "$program/config")" = /etc/veltra-web-service
check "files link" test "$(readlink "$program/files")" = /var/lib/veltra-web-service/files
check "certificate link" test "$(readlink "$program/MySSL")" = /etc/veltra-web-service/MySSL
check "conffile" grep -qx /etc/veltra-web-service/web_service_config.ini "$admin/info/veltra-web-service.conffiles"
check "configuration" cmp -s "$r/etc/veltra-web-service/web_service_config.ini" packaging/linux/web_service_config.ini
check "suggested read-only list for shadow mode" cmp -s "$r/etc/veltra-web-service/shadow_read_only.txt" packaging/shadow_read_only.txt
check "configuration closed to others" test "$(stat -c %a "$r/etc/veltra-web-service/web_service_config.ini")" = 660
check "files folder" test "$(stat -c %a "$r/var/lib/veltra-web-service/files")" = 2770
check "shadow report link" test "$(readlink "$program/shadow")" = /var/lib/veltra-web-service/shadow
check "shadow report folder, the service's alone" test "$(stat -c %a "$r/var/lib/veltra-web-service/shadow")" = 700
check "unit" test -f "$r/lib/systemd/system/veltra-web-service.service"
check "unit enabled" test -L "$r/etc/systemd/system/multi-user.target.wants/veltra-web-service.service"

# The administrator's configuration and the clinic's files.
printf '\r\n; changed by the administrator\r\n' >>"$r/etc/veltra-web-service/web_service_config.ini"
mkdir -p "$r/var/lib/veltra-web-service/files/1230000-1239999/1234500-1234599/1234567"
echo image >"$r/var/lib/veltra-web-service/files/1230000-1239999/1234500-1234599/1234567/x.jpg"
for f in Cabundle.crt CRT.crt Private-key.crt; do echo "$f of the clinic" >"$r/etc/veltra-web-service/MySSL/$f"; done
kept() { (cd "$r" && find etc/veltra-web-service var/lib/veltra-web-service -type f -print0 | sort -z | xargs -0 sha256sum); }
before="$(kept)"

scratch_dpkg -i "$(daemon_deb v2 1.0.1)" "$(window_deb v2 1.0.1)"
check "upgraded" test "$(status veltra-web-service)" = "install ok installed 1.0.1"
check "window upgraded" test "$(status veltra-web-service-window)" = "install ok installed 1.0.1"
check "configuration, files and certificate kept by the upgrade" test "$(kept)" = "$before"
check "no second configuration" test ! -e "$r/etc/veltra-web-service/web_service_config.ini.dpkg-dist"

scratch_dpkg -r veltra-web-service-window veltra-web-service
check "removed" test "$(status veltra-web-service)" = "deinstall ok config-files 1.0.1"
check "program gone" test ! -e "$program/veltra-web-serviced" -a ! -e "$program/veltra-web-service"
check "unit gone" test ! -e "$r/lib/systemd/system/veltra-web-service.service"
check "unit masked" test "$(readlink "$r/etc/systemd/system/veltra-web-service.service")" = /dev/null
check "configuration, files and certificate kept by remove" test "$(kept)" = "$before"

scratch_dpkg -P veltra-web-service
check "purged" test -z "$(status veltra-web-service)" -o "$(status veltra-web-service)" = "unknown ok not-installed "
check "configuration gone" test ! -e "$r/etc/veltra-web-service"
check "files gone" test ! -e "$r/var/lib/veltra-web-service"
check "mask gone" test ! -e "$r/etc/systemd/system/veltra-web-service.service"
echo "Linux packages: unit verified (exposure $score), lintian clean, install/upgrade/remove/purge as expected"
