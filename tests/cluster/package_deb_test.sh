#!/usr/bin/env bash
# The Debian package of lumavane-relay, made by CPack from the native build, checked
# without installing it: control fields and contents, a throw-away root from dpkg -x
# whose relay pairs a host and a viewer and tells its version, built with relro,
# bind-now and fortified calls; the unit pointing at the packaged binary and its
# documentation, clean for systemd-analyze, with a journald limit above a relay's rate;
# every deploy/ file the guide names among the examples; the maintainer scripts on a
# first install, an upgrade, a removal and a purge of an enabled service
# (against stand-ins of systemctl and deb-systemd-invoke and the real deb-systemd-helper
# in a root of its own, in a mount namespace of their own where /run/systemd/system
# exists); and lintian with no error (where lintian is installed; said so where it is not).
# Usage: package_deb_test.sh NATIVE_BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
relay_pid=""
cleanup() {
  [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack did not make the package"; }
deb=$(ls "$work"/out/lumavane-relay_*_amd64.deb)
[ -f "$deb.sha256" ] || fail "no .sha256 beside the package"
(cd "$work/out" && sha256sum -c "$(basename "$deb").sha256" >/dev/null) || fail "the .sha256 does not match"
echo "package: $(basename "$deb")"

info=$(dpkg-deb --info "$deb")
for field in "Package: lumavane-relay" "Architecture: amd64" "Section: net" "Maintainer: Lumavane developers"; do
  grep -q "$field" <<<"$info" || fail "control lacks '$field'"
done
grep -q "^ Depends:.*libc6" <<<"$info" || fail "no dependency on libc6 (shlibdeps)"
grep -q "^ Depends:.*libssl3" <<<"$info" || fail "no dependency on libssl3 (shlibdeps)"
for script in postinst prerm postrm; do
  grep -q " $script" <<<"$info" || fail "no $script"
done

contents=$(dpkg-deb --contents "$deb")
for path in ./usr/bin/lumavane-relay ./lib/systemd/system/lumavane-relay.service \
    ./usr/share/man/man1/lumavane-relay.1.gz ./usr/share/doc/lumavane-relay/copyright \
    ./usr/share/doc/lumavane-relay/changelog.gz ./usr/share/doc/lumavane-relay/README.md \
    ./usr/share/doc/lumavane-relay/examples/haproxy/lumavane.cfg \
    ./usr/share/doc/lumavane-relay/examples/prometheus/lumavane-relay.rules.yml \
    ./usr/share/doc/lumavane-relay/examples/prometheus/lumavane-relay.rules.test.yml \
    ./usr/share/doc/lumavane-relay/examples/grafana/lumavane-relay.dashboard.json; do
  grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
done
# The guide names its files by their path under deploy/, which the examples keep.
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
for named in $(grep -o '`\(haproxy\|prometheus\|grafana\)/[^`]*`' "$source_dir/deploy/README.md" | tr -d '`' | sort -u); do
  grep -q " ./usr/share/doc/lumavane-relay/examples/$named\$" <<<"$contents" ||
    fail "the guide names $named, which is not in the package's examples"
done
grep -q "root/root" <<<"$contents" || fail "files are not owned by root"

root="$work/root"
dpkg -x "$deb" "$root"
unit="$root/lib/systemd/system/lumavane-relay.service"
exec_path=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
[ "$exec_path" = /usr/bin/lumavane-relay ] || fail "the unit starts $exec_path"
[ -x "$root$exec_path" ] || fail "the unit's program is not in the package"
# The unit as systemd reads it, its program taken from the throw-away root: any
# complaint (an unknown or misspelt setting is only a warning) fails the test.
if command -v systemd-analyze >/dev/null; then
  sed "s#^ExecStart=/usr/bin/#ExecStart=$root/usr/bin/#" "$unit" >"$work/lumavane-relay.service"
  # Its manual page is in the package, not yet on this system: checked below instead.
  verify=$(systemd-analyze verify --man=no "$work/lumavane-relay.service" 2>&1) || fail "systemd-analyze verify: $verify"
  [ -z "$verify" ] || fail "systemd-analyze verify: $verify"
  echo "systemd-analyze verify: the unit is clean"
else
  echo "systemd-analyze is not installed: unit not verified"
fi

# journald keeps every line of a busy relay only under the unit's own limit: systemd hands
# journald a unit's value only when it is above zero (0 means journald's 10,000 lines in
# 30 s), and journald multiplies the burst by up to 47 with the free space, in 32 bits.
interval=$(sed -n 's/^LogRateLimitIntervalSec=\([0-9]*\)s\{0,1\}$/\1/p' "$unit")
burst=$(sed -n 's/^LogRateLimitBurst=\([0-9]*\)$/\1/p' "$unit")
[ -n "$interval" ] && [ "$interval" -gt 0 ] && [ -n "$burst" ] ||
  fail "the unit leaves journald's default rate limit: $(grep '^LogRateLimit' "$unit" | tr '\n' ' ')"
[ "$burst" -ge $((50000 * interval)) ] ||
  fail "the unit's LogRateLimitBurst=$burst in ${interval}s would drop a busy relay's lines (about 50,000 a second)"
[ $((burst * 47)) -lt 4294967296 ] || fail "the unit's LogRateLimitBurst=$burst overflows once journald scales it"
echo "journald: the unit lets ${burst} lines through in ${interval} s"

for doc in $(sed -n 's/^Documentation=//p' "$unit"); do
  case $doc in
    man:lumavane-relay\(1\)) [ -f "$root/usr/share/man/man1/lumavane-relay.1.gz" ] || fail "the unit names a missing $doc" ;;
    file:*) [ -f "$root${doc#file:}" ] || fail "the unit names a missing $doc" ;;
    *) fail "the unit names unexpected documentation $doc" ;;
  esac
done
grep -q "^Documentation=man:lumavane-relay(1)" "$unit" || fail "the unit has no Documentation= line"

# Each program's output is read whole before it is searched: grep -q stops reading at
# the first match, and under pipefail the writer's broken pipe would fail the line.
help=$("$root/usr/bin/lumavane-relay" --help) || fail "--help of the packaged relay exits non-zero"
grep -q -- "--proxy-protocol" <<<"$help" || fail "--help of the packaged relay"
version=$(dpkg-deb --field "$deb" Version)
[ "$("$root/usr/bin/lumavane-relay" --version)" = "lumavane-relay $version" ] ||
  fail "--version of the packaged relay: $("$root/usr/bin/lumavane-relay" --version 2>&1)"
program="$root/usr/bin/lumavane-relay"
grep -q "FLAGS.*BIND_NOW" <<<"$(readelf -d "$program")" || fail "the relay is not linked with -z now"
grep -q "GNU_RELRO" <<<"$(readelf -l "$program")" || fail "the relay is not linked with -z relro"
grep -q "Type:.*DYN" <<<"$(readelf -h "$program")" || fail "the relay is not position-independent"
grep -q "__[a-z]*_chk@" <<<"$(nm -D "$program")" || fail "the relay calls no fortified function (_FORTIFY_SOURCE)"
echo "the packaged relay: $("$program" --version), bind-now, relro, PIE, fortified"
# The log exists before the relay starts, so that reading it never races the redirection.
: >"$work/relay.log"
"$root/usr/bin/lumavane-relay" --listen 127.0.0.1:0 2>>"$work/relay.log" &
relay_pid=$!
port=""
for _ in $(seq 500); do
  port=$(sed -n '1s/.*listen=127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/relay.log")
  [ -n "$port" ] && break
  sleep 0.01
done
[ -n "$port" ] || { cat "$work/relay.log"; fail "the packaged relay did not start"; }
python3 - "$port" <<'PY' || fail "the packaged relay did not pair a host and a viewer"
import os, socket, sys
port = int(sys.argv[1])
room = os.urandom(16)
host = socket.create_connection(("127.0.0.1", port), timeout=10)
host.sendall(b"LVS1\x00" + room)
assert host.recv(1) == b"W"
viewer = socket.create_connection(("127.0.0.1", port), timeout=10)
viewer.sendall(b"LVS1\x01" + room)
assert viewer.recv(1) == b"P" and host.recv(1) == b"P"
host.sendall(b"through the packaged relay")
assert viewer.recv(64) == b"through the packaged relay"
PY
echo "the packaged relay paired a host and a viewer on port $port"

# The maintainer scripts with systemd "running": which calls each install makes.
control="$work/control"
dpkg-deb --control "$deb" "$control"
mkdir "$work/stubs"
for tool in systemctl deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$work/calls" >"$work/stubs/$tool"
  chmod +x "$work/stubs/$tool"
done
# deb-systemd-helper keeps its state and makes its links under DPKG_ROOT, as under
# dpkg --root; the system's own directories are covered as well, in case it did not.
sysroot="$work/sysroot"
mkdir -p "$sysroot/lib/systemd/system"
cp "$unit" "$sysroot/lib/systemd/system/"
scripts_run() {  # scripts_run SCRIPT ARGS...: the calls it made, one a line
  : >"$work/calls"
  local as_root=""
  [ "$(id -u)" -eq 0 ] || as_root=--map-root-user
  DPKG_ROOT="$sysroot" DPKG_MAINTSCRIPT_PACKAGE=lumavane-relay unshare --mount $as_root sh -c '
    for dir in /run /etc/systemd/system /var/lib/systemd; do
      [ ! -d $dir ] || mount -t tmpfs none $dir || exit 1
    done
    mkdir -p /run/systemd/system && PATH="$0:$PATH" exec sh "$@" >/dev/null' "$work/stubs" "$control/$1" "${@:2}" ||
    fail "$1 ${*:2} failed"
  cat "$work/calls"
}
first=$(scripts_run postinst configure)
[ "$first" = "systemctl --system daemon-reload" ] || fail "a first install did more than reload systemd: $first"
upgrade=$(scripts_run postinst configure 0.0.9)
grep -q "^deb-systemd-invoke try-restart lumavane-relay.service$" <<<"$upgrade" ||
  fail "an upgrade does not restart a running relay: $upgrade"
grep -q "stop" <<<"$(scripts_run prerm upgrade "$version")" && fail "prerm stops the relay before an upgrade"
grep -q "^deb-systemd-invoke stop lumavane-relay.service$" <<<"$(scripts_run prerm remove)" ||
  fail "prerm does not stop the relay on removal"
echo "maintainer scripts: a first install reloads systemd only, an upgrade restarts a running relay"

# Enabled by the operator, then removed, purged and installed again, as dpkg runs the
# scripts (it removes the package's files between prerm and postrm).
if [ -x /usr/bin/deb-systemd-helper ]; then
  wants="$sysroot/etc/systemd/system/multi-user.target.wants/lumavane-relay.service"
  [ ! -e "$wants" ] || fail "a first install enabled the service"
  mkdir -p "$(dirname "$wants")"
  ln -s /lib/systemd/system/lumavane-relay.service "$wants"  # what systemctl enable makes
  scripts_run postinst configure "$version" >/dev/null
  [ -L "$wants" ] || fail "an upgrade disabled the enabled service"
  scripts_run prerm remove >/dev/null
  rm "$sysroot/lib/systemd/system/lumavane-relay.service"
  scripts_run postrm remove >/dev/null
  [ -L "$wants" ] || fail "a removal forgot that the service was enabled"
  scripts_run postrm purge >/dev/null
  [ ! -L "$wants" ] ||
    fail "a purge left /etc/systemd/system/multi-user.target.wants/lumavane-relay.service: a new install would start enabled"
  cp "$unit" "$sysroot/lib/systemd/system/"
  scripts_run postinst configure >/dev/null
  [ ! -e "$wants" ] || fail "an install after a purge enabled the service"
  echo "maintainer scripts: a removal keeps the service enabled, a purge removes its link, a new install starts disabled"
else
  echo "deb-systemd-helper is not installed: the purge of an enabled service not checked"
fi

if command -v promtool >/dev/null; then
  (cd "$root/usr/share/doc/lumavane-relay/examples/prometheus" &&
    promtool test rules lumavane-relay.rules.test.yml >/dev/null) || fail "the installed rules fail their tests"
  echo "promtool: the installed rules pass their tests"
fi

if command -v lintian >/dev/null; then
  lintian --fail-on error --tag-display-limit 0 "$deb" | tee "$work/lintian.log" || fail "lintian reports errors"
  echo "lintian: no error ($(grep -c '^W:' "$work/lintian.log" || true) warnings)"
else
  echo "lintian is not installed (scripts/install-deps.sh installs it): package not linted"
fi
