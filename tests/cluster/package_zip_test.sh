#!/usr/bin/env bash
# The zip of Lumavane.exe, made by CPack from the windows build: the program, the
# user's README and a SHA256SUMS that matches the program, and a .sha256 beside the zip.
# Usage: package_zip_test.sh WINDOWS_BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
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
cmp -s "$top/Lumavane.exe" "$build/bin/Lumavane.exe" || fail "the zipped program is not the one built"
grep -q '"Share this PC"' "$top/README.txt" || fail "the README has no user section"
echo "zip: $(basename "$zip") with $(cat "$top/SHA256SUMS")"
