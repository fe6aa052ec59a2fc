#!/usr/bin/env bash
# Two builds of the same sources give the same program and the same zip, byte for
# byte: the release tree, built earlier from the checkout, and a second tree built now
# from a copy of the sources in another folder, without git (its zip takes its time
# from SOURCE_DATE_EPOCH, set to the commit's time, as an auditor building from an
# archive would set it).
# Usage: package_reproducible_test.sh SOURCE_DIR RELEASE_TREE
set -euo pipefail
source=$1 tree=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/package_lib.sh"

copy=$work/elsewhere/lumavane-sources
mkdir -p "$copy"
tar -C "$source" --exclude=./build --exclude=./.git -cf - . | tar -C "$copy" -xf -
if epoch=$(git -C "$source" log -1 --format=%ct 2>/dev/null) && [ -n "$epoch" ]; then
  copy_epoch=$epoch
else
  # Not a checkout: both builds take the same time from the environment.
  export SOURCE_DATE_EPOCH=1700000000
  copy_epoch=$SOURCE_DATE_EPOCH
fi

second=$work/elsewhere/second-tree
configure_release "$second" "$copy"
build_release "$second"
configure_release "$tree" "$source"
first_zip=$(pack "$tree" "$work/first")
second_zip=$(SOURCE_DATE_EPOCH=$copy_epoch pack "$second" "$work/second")

# differences A B: where two files differ, for the failure message.
differences() {
  echo "$(cmp -l "$1" "$2" 2>/dev/null | wc -l) bytes differ, first at: $(cmp "$1" "$2" 2>&1 | head -1)"
}
cmp -s "$tree/bin/Lumavane.exe" "$second/bin/Lumavane.exe" ||
  fail "Lumavane.exe of $source and of $copy differ: $(differences "$tree/bin/Lumavane.exe" "$second/bin/Lumavane.exe")"
if grep -a -q -F -e "$source" -e "$tree" -e "$copy" -e "$second" "$second/bin/Lumavane.exe"; then
  fail "Lumavane.exe names the folder it was built in"
fi
cmp -s "$first_zip" "$second_zip" || fail "the zips differ: $(differences "$first_zip" "$second_zip")"
echo "the same program and zip from two folders: $(sha256sum "$first_zip" | cut -c1-64) $(basename "$first_zip")"
