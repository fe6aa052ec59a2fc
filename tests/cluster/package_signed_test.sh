#!/usr/bin/env bash
# The zip of a program signed with Authenticode, with a throw-away CA and code-signing
# certificate made here. Signed from a PKCS#12 file whose passphrase is in a file, and
# from a PEM certificate and encrypted key whose passphrase comes from the environment,
# and from a key inside a SoftHSM token (PKCS#11) whose PIN comes from the environment:
# the program in the zip carries a signature that osslsigncode verifies against the CA,
# SHA256SUMS is the digest of that signed program, the README names the signer, and
# with its signature removed the program is byte for byte the one built. One changed
# byte fails the check; a wrong passphrase packs nothing; the passphrase is on no
# command line of the signing (an osslsigncode stand-in records its own and its
# callers' command lines).
# Usage: package_signed_test.sh SOURCE_DIR RELEASE_TREE
set -euo pipefail
source=$1 tree=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/package_lib.sh"
for tool in osslsigncode openssl; do
  command -v $tool >/dev/null || { echo "$tool is not installed here (scripts/install-deps.sh installs it): not run"; exit 77; }
done
signer="Lumavane Package Test Publisher"
passphrase="package-test-$RANDOM$RANDOM-passphrase"

make_certificates() {
  local c=$work/certificates
  mkdir "$c"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$c/ca.key" -out "$c/ca.pem" -days 2 \
    -subj "/CN=Lumavane Package Test CA" -addext basicConstraints=critical,CA:true \
    -addext keyUsage=critical,keyCertSign 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout "$c/signer.key" -out "$c/signer.csr" \
    -subj "/CN=$signer/O=Package Test" 2>/dev/null
  printf 'basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"$c/signer.ext"
  openssl x509 -req -in "$c/signer.csr" -CA "$c/ca.pem" -CAkey "$c/ca.key" -CAcreateserial -days 2 \
    -extfile "$c/signer.ext" -out "$c/signer.pem" 2>/dev/null
  printf '%s\n' "$passphrase" >"$c/passphrase"
  openssl pkcs12 -export -inkey "$c/signer.key" -in "$c/signer.pem" -certfile "$c/ca.pem" \
    -passout file:"$c/passphrase" -out "$c/signer.p12"
  openssl pkey -in "$c/signer.key" -aes256 -passout file:"$c/passphrase" -out "$c/signer.encrypted.key"
  cat "$c/signer.pem" "$c/ca.pem" >"$c/chain.pem"
}

# Runs osslsigncode after writing the command lines of itself and of every process
# above it, where a passphrase would show to other users of the machine.
make_recording_osslsigncode() {
  cat >"$work/osslsigncode" <<SH
#!/bin/sh
pid=\$\$
while [ "\$pid" -gt 1 ]; do
  tr '\0' ' ' </proc/\$pid/cmdline >>"$work/command-lines"
  echo >>"$work/command-lines"
  pid=\$(sed 's/.*) //' /proc/\$pid/stat | cut -d' ' -f2)
done
exec "$(command -v osslsigncode)" "\$@"
SH
  chmod +x "$work/osslsigncode"
}

# check_signed NAME ZIP: the program shipped in ZIP is signed, whole and the one built.
check_signed() {
  local name=$1 zip=$2 top
  top=$(unpack "$zip" "$work/$name")
  osslsigncode verify -CAfile "$work/certificates/ca.pem" -in "$top/Lumavane.exe" >"$work/$name.verify" 2>&1 ||
    { cat "$work/$name.verify"; fail "$name: the signature of the zipped program does not verify"; }
  (cd "$top" && sha256sum -c SHA256SUMS >/dev/null) || fail "$name: SHA256SUMS is not the digest of the signed program"
  cmp -s "$top/Lumavane.exe" "$tree/bin/Lumavane.exe" && fail "$name: the zipped program is not signed"
  osslsigncode remove-signature -in "$top/Lumavane.exe" -out "$work/$name.unsigned.exe" >/dev/null
  cmp "$work/$name.unsigned.exe" "$tree/bin/Lumavane.exe" ||
    fail "$name: with its signature removed the zipped program is not the one built"
  grep -q "signed by \"$signer\"" "$top/README.txt" || fail "$name: the README does not name the signer"
  grep -q "NOT SIGNED" "$top/README.txt" && fail "$name: the README of a signed program says it is not signed"
  echo "$name: $(grep -m1 'Signature verification' "$work/$name.verify"), SHA256SUMS $(cut -c1-16 "$top/SHA256SUMS")..."
}

# One changed byte anywhere the signature covers (here the middle of the program)
# must fail the check.
check_tampered() {
  local exe=$1 tampered=$work/tampered.exe
  cp "$exe" "$tampered"
  python3 - "$tampered" <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(len(f.read()) // 2 - 1)
    byte = f.read(1)
    f.seek(-1, 1)
    f.write(bytes([byte[0] ^ 0x01]))
PY
  if osslsigncode verify -CAfile "$work/certificates/ca.pem" -in "$tampered" >"$work/tampered.verify" 2>&1; then
    cat "$work/tampered.verify"
    fail "a program with a changed byte passes the check"
  fi
  echo "a changed byte: $(grep -m1 -i 'mismatch\|failed' "$work/tampered.verify")"
}

make_certificates
make_recording_osslsigncode
c=$work/certificates

configure_release "$tree" "$source" -DLUMAVANE_OSSLSIGNCODE="$work/osslsigncode" \
  -DLUMAVANE_SIGN_PKCS12="$c/signer.p12" -DLUMAVANE_SIGN_PASSPHRASE_FILE="$c/passphrase"
check_signed pkcs12 "$(pack "$tree" "$work/out-pkcs12")"
check_tampered "$work/pkcs12/Lumavane-"*"-win64/Lumavane.exe"

configure_release "$tree" "$source" -DLUMAVANE_OSSLSIGNCODE="$work/osslsigncode" \
  -DLUMAVANE_SIGN_CERTS="$c/chain.pem" -DLUMAVANE_SIGN_KEY="$c/signer.encrypted.key"
check_signed pem "$(LUMAVANE_SIGN_PASSPHRASE=$passphrase pack "$tree" "$work/out-pem")"

# A key that never leaves its token, as a publicly trusted code-signing key must live:
# a SoftHSM token, its PIN from the environment.
softhsm=/usr/lib/softhsm/libsofthsm2.so
if command -v softhsm2-util >/dev/null && [ -f "$softhsm" ]; then
  mkdir "$work/softhsm-tokens"
  printf 'directories.tokendir = %s\nobjectstore.backend = file\n' "$work/softhsm-tokens" >"$work/softhsm2.conf"
  export SOFTHSM2_CONF=$work/softhsm2.conf
  openssl pkcs8 -topk8 -nocrypt -in "$c/signer.key" -out "$work/token-key.pk8"
  softhsm2-util --init-token --free --label package-test --pin "$passphrase" --so-pin "so-$passphrase" >/dev/null
  softhsm2-util --import "$work/token-key.pk8" --token package-test --label signer --id 01 --pin "$passphrase" >/dev/null
  rm "$work/token-key.pk8"
  configure_release "$tree" "$source" -DLUMAVANE_OSSLSIGNCODE="$work/osslsigncode" \
    -DLUMAVANE_SIGN_CERTS="$c/chain.pem" -DLUMAVANE_SIGN_PKCS11_MODULE="$softhsm" \
    -DLUMAVANE_SIGN_KEY:STRING="pkcs11:token=package-test;object=signer;type=private"
  check_signed token "$(LUMAVANE_SIGN_PASSPHRASE=$passphrase pack "$tree" "$work/out-token")"
else
  echo "softhsm2 is not installed here (scripts/install-deps.sh installs it): no signing from a token"
fi
configure_release "$tree" "$source" -DLUMAVANE_OSSLSIGNCODE="$work/osslsigncode" \
  -DLUMAVANE_SIGN_CERTS="$c/chain.pem" -DLUMAVANE_SIGN_KEY="$c/signer.encrypted.key"
if LUMAVANE_SIGN_PASSPHRASE=not-$passphrase cpack -G ZIP --config "$tree/CPackConfig.cmake" -B "$work/wrong" \
     >"$work/wrong.log" 2>&1; then
  fail "a wrong passphrase packed a zip"
fi
grep -q "could not sign" "$work/wrong.log" || { cat "$work/wrong.log"; fail "a wrong passphrase does not say the signing failed"; }
! ls "$work/wrong"/*.zip >/dev/null 2>&1 || fail "a wrong passphrase left a zip"
echo "a wrong passphrase packs nothing"

grep -q " sign " "$work/command-lines" || fail "osslsigncode was not run through the stand-in"
if grep -F -e "$passphrase" "$work/command-lines" "$work"/*.log; then
  fail "the passphrase shows on a command line or in a log"
fi
echo "the passphrase is on none of the $(grep -c . "$work/command-lines") command lines of the signing"
configure_release "$tree" "$source"
