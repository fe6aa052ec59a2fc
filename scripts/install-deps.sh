#!/usr/bin/env bash
# Installs the Debian packages that building and testing Lumavane need, when missing.
set -euo pipefail

packages=(
  cmake make g++ clang libclang-rt-14-dev clang-format
  g++-mingw-w64-x86-64 wine wine64
  googletest libbenchmark-dev libssl-dev zlib1g-dev openssl osslsigncode
  xvfb xdotool xclip openbox imagemagick x11-utils x11-xkb-utils x11-xserver-utils x11vnc
  fonts-dejavu-core fonts-liberation
  iperf3 socat procps python3 iproute2 python3-matplotlib
  haproxy lintian dpkg-dev fakeroot nftables keepalived
  softhsm2 libengine-pkcs11-openssl
)
# Installed without their recommendations: only promtool is wanted from prometheus, and
# its service is not started by the tests (which run their own haproxy processes too).
lean_packages=(prometheus)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=() lean_missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
for p in "${lean_packages[@]}"; do installed "$p" || lean_missing+=("$p"); done
[ ${#missing[@]} -eq 0 ] && [ ${#lean_missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]} ${lean_missing[*]}" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q >/dev/null
[ ${#missing[@]} -eq 0 ] || $sudo apt-get install -y -q "${missing[@]}" >/dev/null
if [ ${#lean_missing[@]} -gt 0 ]; then
  $sudo apt-get install -y -q --no-install-recommends "${lean_missing[@]}" >/dev/null
  # A prometheus server started by the package would only take a port on a test machine.
  if [ -d /run/systemd/system ]; then $sudo systemctl disable --now prometheus >/dev/null 2>&1 || true; fi
fi
