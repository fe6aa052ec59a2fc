#!/usr/bin/env bash
# Installs the Debian packages that building and testing Lumavane need, when missing.
set -euo pipefail

packages=(
  cmake make g++ clang libclang-rt-14-dev clang-format
  g++-mingw-w64-x86-64 wine wine64
  googletest libbenchmark-dev libssl-dev zlib1g-dev
  xvfb xdotool xclip openbox imagemagick x11-utils x11-xkb-utils x11-xserver-utils x11vnc
  fonts-dejavu-core fonts-liberation
  iperf3 socat procps python3 iproute2
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q >/dev/null
$sudo apt-get install -y -q "${missing[@]}" >/dev/null
