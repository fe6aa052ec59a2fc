#!/usr/bin/env bash
# Makes the release tree the packaging tests share: the program alone, built from
# these sources for a named relay.
# Usage: package_release_tree.sh SOURCE_DIR TREE
set -euo pipefail
source=$1 tree=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/package_lib.sh"
rm -rf "$tree"
configure_release "$tree" "$source"
build_release "$tree"
echo "release tree $tree: $(sha256sum "$tree/bin/Lumavane.exe" | cut -c1-64)"
