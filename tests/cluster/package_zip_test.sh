#!/usr/bin/env bash
# The zip of Lumavane.exe, made by CPack. A build whose program connects to a relay on
# loopback (the tests' default) must refuse to be packed, and so must one whose README
# would not send users to a digest published over HTTPS. The release tree (a named
# relay, no certificate) gives a zip that holds the program as built, the user's README
# with Windows line ends (the relay, its port, the digest page and how to compare with
# it, that the program is not signed, what the program's failures mean, the help desk)
# and a SHA256SUMS that matches the program; a .sha256 lies beside the zip.
# Usage: package_zip_test.sh WINDOWS_BUILD_DIR SOURCE_DIR RELEASE_TREE
set -euo pipefail
build=$1 source=$2 tree=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/package_lib.sh"

built_host=$(sed -n 's/^LUMAVANE_RELAY_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ "$built_host" = localhost ]; then
  if cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work/refused" >"$work/refused.log" 2>&1; then
    fail "a build that connects to localhost was packed: $(ls "$work/refused")"
  fi
  grep -q "LUMAVANE_RELAY_HOST" "$work/refused.log" || { cat "$work/refused.log"; fail "the refusal does not say what to set"; }
  echo "a build for localhost is refused: $(grep -o "Lumavane.exe of this build.*" "$work/refused.log" | head -1)"
fi

# Digest pages the README must not send users to.
for page in "" "http://support.package-test.example/digest" "support.package-test.example/digest"; do
  configure_release "$tree" "$source" -DLUMAVANE_DIGEST_URL="$page"
  if cpack -G ZIP --config "$tree/CPackConfig.cmake" -B "$work/no-page" >"$work/no-page.log" 2>&1; then
    fail "a zip was packed whose README sends users to the digest at '$page'"
  fi
  grep -q "LUMAVANE_DIGEST_URL" "$work/no-page.log" || { cat "$work/no-page.log"; fail "the refusal of '$page' does not say what to set"; }
done
echo "a build without an https:// digest page is refused"

configure_release "$tree" "$source"
zip=$(pack "$tree" "$work/out")
(cd "$work/out" && sha256sum -c "$(basename "$zip").sha256" >/dev/null) || fail "the .sha256 does not match the zip"
top=$(unpack "$zip" "$work/x")
for file in Lumavane.exe README.txt SHA256SUMS; do
  [ -f "$top/$file" ] || fail "the zip lacks $file"
done
[ "$(ls "$top" | wc -l)" -eq 3 ] || fail "the zip holds more than the program, its README and SHA256SUMS: $(ls "$top")"
(cd "$top" && sha256sum -c SHA256SUMS) || fail "SHA256SUMS does not match Lumavane.exe"
cmp -s "$top/Lumavane.exe" "$tree/bin/Lumavane.exe" || fail "the zipped program is not the one built"
grep -a -q "$relay_host" "$top/Lumavane.exe" || fail "the zipped program does not name $relay_host"

python3 - "$top/README.txt" "$relay_host" "$digest_url" "$help_contact" <<'PY' || fail "the README"
import re, sys
text = open(sys.argv[1], "rb").read()
lines = text.split(b"\r\n")
assert lines[-1] == b"", "the README does not end with CRLF"
assert all(b"\n" not in line and b"\r" not in line for line in lines), "a line of the README does not end with CRLF"
needed = [arg.encode() for arg in sys.argv[2:]] + [
    b'"Share this PC"', b"TCP", b"21127", b'"Relay unavailable - check your network"',
    b'"Invitation expired, invalid or declined"', b"NOT SIGNED", b"NotSigned",
    b"Get-FileHash .\\Lumavane.exe -Algorithm SHA256", b"-eq"]
for phrase in needed:
    assert phrase in text, "the README does not name %r" % phrase
assert b"Get-AuthenticodeSignature" in text, "the README does not say how to look at the signature"
assert not re.search(rb"@[A-Z_]+@", text), "the README holds an unfilled placeholder"
PY
echo "zip: $(basename "$zip") for $relay_host with $(cat "$top/SHA256SUMS"), unsigned"
