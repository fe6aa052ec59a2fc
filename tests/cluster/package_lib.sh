# Shared by the packaging tests of the zip: the throw-away release tree they take turns
# with (tests/cluster/CMakeLists.txt makes it once, package_release_tree.sh), and how
# they configure, pack and unpack it. Sourced, with $work set to the test's own folder.
relay_host=relay.package-test.example
digest_url=https://support.package-test.example/lumavane/digest
help_contact="the Example help desk, +1 555 0100 or help@package-test.example"
fail() { echo "FAIL: $*" >&2; exit 1; }

# configure_release TREE SOURCE [CMAKE_ARGUMENT...]: a tree for the test relay, unsigned
# unless the arguments give a certificate.
configure_release() {
  local tree=$1 source=$2
  shift 2
  cmake -S "$source" -B "$tree" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMAVANE_RELAY_HOST=$relay_host \
    -DLUMAVANE_DIGEST_URL="$digest_url" -DLUMAVANE_HELP_CONTACT="$help_contact" \
    -DLUMAVANE_SIGN_PKCS12= -DLUMAVANE_SIGN_CERTS= -DLUMAVANE_SIGN_KEY= -DLUMAVANE_SIGN_PKCS11_MODULE= \
    -DLUMAVANE_SIGN_PASSPHRASE_FILE= -DLUMAVANE_SIGN_TIMESTAMP_URL= "$@" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "the release tree $tree did not configure"; }
}

build_release() {
  # Niced like the fuzzers: the other tests running beside it wait on windows and time-outs.
  nice -n 10 cmake --build "$1" --target Lumavane -j "${LUMAVANE_JOBS:-2}" >"$work/build.log" 2>&1 ||
    { tail -40 "$work/build.log"; fail "the release program did not build in $1"; }
}

# pack TREE OUT: the zip's path, or a failure with cpack's output.
pack() {
  cpack -G ZIP --config "$1/CPackConfig.cmake" -B "$2" >"$2.log" 2>&1 ||
    { cat "$2.log"; fail "cpack did not make the zip of $1"; }
  ls "$2"/Lumavane-*-win64.zip
}

# unpack ZIP DIR: the folder the zip holds, below DIR.
unpack() {
  mkdir -p "$2"
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$1" "$2"
  echo "$2/$(basename "$1" .zip)"
}
