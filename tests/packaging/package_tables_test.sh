#!/usr/bin/env bash
# The package as scripts/package-windows builds it, without installing it: its tables
# (package_tables_test.py), the version rule, --out into a folder that is not there yet, and a
# signed build that osslsigncode verifies (executables taken back out of the package, and the
# package itself), next to an unsigned one that stays unsigned.
set -euo pipefail
build="$(cd "$1" && pwd)"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/veltra-package-tables.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
mkdir -p "$tmp/bin"
cp "$build/bin/veltra-web-serviced.exe" "$build/bin/veltra-web-service.exe" "$tmp/bin/"
sid="$(python3 -c 'import hashlib, struct
print("S-1-5-80-" + "-".join(str(n) for n in struct.unpack("<5I",
      hashlib.sha1("VELTRAWEBSERVICE".encode("utf-16-le")).digest())))')"

echo "== the tables, the package written into a folder made for it"
scripts/package-windows --bin "$tmp/bin" --version 2.7.301 --out "$tmp/new/folder/p.msi" >/dev/null
[ -f "$tmp/new/folder/p.msi" ] || fail "--out did not make its folder"
python3 tests/packaging/package_tables_test.py "$tmp/new/folder/p.msi" 2.7.301 "$sid"

echo "== the version rule"
while IFS='|' read -r name version expected; do
  rc=0
  scripts/package-windows --bin "$tmp/bin" --version "$version" --out "$tmp/v.msi" >"$tmp/out" 2>&1 || rc=$?
  [ "$rc" -eq "$expected" ] || fail "$name: version $version ended with $rc, not $expected: $(cat "$tmp/out")"
  if [ "$expected" -eq 0 ]; then
    [ "$(msiinfo export "$tmp/v.msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductVersion" {print $2}')" = "$version" ] \
      || fail "$name: the package does not carry $version"
  fi
  rm -f "$tmp/v.msi"
done <<'CASES'
the highest version Windows Installer compares|255.255.65535|0
the lowest|0.0.0|0
a major above 255|256.0.0|2
a minor above 255|1.256.0|2
a build above 65535|1.0.65536|2
two fields|1.2|2
four fields|1.2.3.4|2
CASES

echo "== signed with a throw-away certificate"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/key.pem" -out "$tmp/cert.pem" -days 2 \
  -subj "/CN=Veltra package test" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
printf 'package test password\n' >"$tmp/password"
openssl pkcs12 -export -inkey "$tmp/key.pem" -in "$tmp/cert.pem" -out "$tmp/signing.pfx" \
  -passout file:"$tmp/password"
scripts/package-windows --bin "$tmp/bin" --version 1.0.0 --out "$tmp/signed.msi" \
  --sign "$tmp/signing.pfx" --password-file "$tmp/password" >/dev/null
mkdir -p "$tmp/extracted"
(cd "$tmp/extracted" && msiextract "$tmp/signed.msi" >/dev/null)
mapfile -t signed < <(find "$tmp/extracted" -name '*.exe')
[ "${#signed[@]}" -eq 2 ] || fail "not both executables in the package: ${signed[*]}"
for f in "$tmp/signed.msi" "${signed[@]}"; do
  osslsigncode verify -CAfile "$tmp/cert.pem" -in "$f" >"$tmp/verify" 2>&1 \
    || fail "$(basename "$f") does not verify: $(cat "$tmp/verify")"
  grep -q 'Veltra package test' "$tmp/verify" || fail "$(basename "$f") is not signed by the test certificate"
done
for f in "$tmp/new/folder/p.msi" "$tmp/bin/veltra-web-serviced.exe"; do
  ! osslsigncode verify -in "$f" >/dev/null 2>&1 || fail "$(basename "$f") is signed without --sign"
done
rc=0
scripts/package-windows --bin "$tmp/bin" --version 1.0.0 --out "$tmp/x.msi" --timestamp http://127.0.0.1:9/ \
  >/dev/null 2>&1 || rc=$?
[ "$rc" -eq 2 ] || fail "--timestamp without --sign was taken"
echo "package tables test passed"
