#!/usr/bin/env bash
# The zip of Lumavane.exe, made by CPack. A build whose program connects to a relay on
# loopback (the tests' default) must refuse to be packed. A build configured for a
# named relay is made from the same sources in a throw-away tree (the program only):
# its zip holds the program, the user's README with Windows line ends naming that relay,
# its port and what "Relay unavailable - check your network" means, and a SHA256SUMS
# that matches the program; a .sha256 lies beside the zip.
# Usage: package_zip_test.sh WINDOWS_BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
relay_host=relay.zip-test.example

built_host=$(sed -n 's/^LUMAVANE_RELAY_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ "$built_host" = localhost ]; then
  if cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work/refused" >"$work/refused.log" 2>&1; then
    fail "a build that connects to localhost was packed: $(ls "$work/refused")"
  fi
  grep -q "LUMAVANE_RELAY_HOST" "$work/refused.log" || { cat "$work/refused.log"; fail "the refusal does not say what to set"; }
  echo "a build for localhost is refused: $(grep -o "Lumavane.exe of this build.*" "$work/refused.log" | head -1)"
fi

release="$work/release"
cmake -S "$source" -B "$release" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMAVANE_RELAY_HOST=$relay_host >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "the release tree did not configure"; }
cmake --build "$release" --target Lumavane -j "${LUMAVANE_JOBS:-2}" >"$work/build.log" 2>&1 ||
  { tail -40 "$work/build.log"; fail "the release program did not build"; }
cpack -G ZIP --config "$release/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack did not make the zip"; }
zip=$(ls "$work"/out/Lumavane-*-win64.zip)
(cd "$work/out" && sha256sum -c "$(basename "$zip").sha256" >/dev/null) || fail "the .sha256 does not match the zip"
mkdir "$work/x"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work/x"
top="$work/x/$(basename "$zip" .zip)"
for file in Lumavane.exe README.txt SHA256SUMS; do
  [ -f "$top/$file" ] || fail "the zip lacks $file"
done
[ "$(ls "$top" | wc -l)" -eq 3 ] || fail "the zip holds more than the program, its README and SHA256SUMS: $(ls "$top")"
(cd "$top" && sha256sum -c SHA256SUMS) || fail "SHA256SUMS does not match Lumavane.exe"
cmp -s "$top/Lumavane.exe" "$release/bin/Lumavane.exe" || fail "the zipped program is not the one built"
grep -a -q "$relay_host" "$top/Lumavane.exe" || fail "the zipped program does not name $relay_host"

python3 - "$top/README.txt" "$relay_host" <<'PY' || fail "the README"
import sys
text = open(sys.argv[1], "rb").read()
host = sys.argv[2].encode()
lines = text.split(b"\r\n")
assert lines[-1] == b"", "the README does not end with CRLF"
assert all(b"\n" not in line and b"\r" not in line for line in lines), "a line of the README does not end with CRLF"
for needed in (b'"Share this PC"', host, b"TCP", b"21127", b'"Relay unavailable - check your network"'):
    assert needed in text, "the README does not name %r" % needed
assert b"@" not in text, "the README holds an unfilled placeholder"
PY
echo "zip: $(basename "$zip") for $relay_host with $(cat "$top/SHA256SUMS")"
