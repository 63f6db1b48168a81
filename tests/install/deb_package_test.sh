#!/usr/bin/env bash
# The Debian package, on this machine: built from the build folder, installed with dpkg,
# its /usr/bin/calmpage run from a fresh working folder (it writes the shipped standard
# configuration, logs its banner, answers on port 8088 and stops on SIGTERM), then removed
# and purged without a trace. Whatever fails, the package does not stay installed.
# Needs root and port 8088. Usage: deb_package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
for tool in cpack dpkg dpkg-deb dpkg-shlibdeps file systemd-analyze flock; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup.sh --tests)"; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "FAIL: installing a package needs root"; exit 1; }

# One such test at a time on this machine, whichever build folder it runs from. A marker
# says the installed package is this test's own, left by a run that was killed.
exec 9>/run/lock/calmpage-deb-test.lock
timeout 120 flock 9 || { echo "FAIL: another package test holds the lock"; exit 1; }
marker=/run/lock/calmpage-deb-test.installed
installed() { dpkg-query -W -f='${Status}' calmpage 2>/dev/null | grep -q 'install ok'; }
if installed; then
  if [ -e "$marker" ]; then
    timeout 120 dpkg -P calmpage >/dev/null
  else
    echo "FAIL: a calmpage package is installed on this machine; this test would replace it"
    exit 1
  fi
fi

work=$(mktemp -d /tmp/calmpage-deb-XXXXXX)
proxy=
cleanup() {
  if [ -n "$proxy" ]; then kill -KILL "$proxy" 2>/dev/null || true; fi
  if installed; then timeout 120 dpkg -P calmpage >/dev/null || true; fi
  rm -f "$marker"
  rm -rf "$work"
}
trap cleanup EXIT

# Build the package into the work folder; from the one component, so that the build
# folder's install_manifest.txt (what `make install` put in place) is left alone.
timeout 300 cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" \
  -D "CPACK_INSTALL_CMAKE_PROJECTS=$build;calmpage;Unspecified;/" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb=$(find "$work/package" -maxdepth 1 -name 'calmpage_*.deb' | head -n 1)
[ -n "$deb" ] || { echo "FAIL: cpack made no calmpage_*.deb"; exit 1; }

# Depends, as dpkg-shlibdeps computed it from the linked libraries.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libboost-thread libboost-serialization libboost-filesystem libre2-9 libssl3 zlib1g libbrotli1 libzstd1 libc6; do
  grep -q "\b$library" <<<"$depends" || { echo "FAIL: Depends lacks $library"; exit 1; }
done
[ "$(dpkg-deb -f "$deb" Package)" = calmpage ] || { echo "FAIL: the package is not named calmpage"; exit 1; }

touch "$marker"
timeout 120 dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; echo "FAIL: dpkg -i"; exit 1; }
# The package's own files (not the folders it shares), to check after the purge.
mapfile -t files < <(dpkg -L calmpage | while read -r path; do [ -d "$path" ] || echo "$path"; done)
for path in /usr/bin/calmpage /usr/share/man/man1/calmpage.1 /usr/lib/systemd/user/calmpage.service \
            /usr/share/doc/calmpage/README.md /usr/share/doc/calmpage/config.xml.example; do
  [ -e "$path" ] || { echo "FAIL: $path is not installed"; exit 1; }
done

# The workbench, when built, is installed with its manual page and accepts the shipped
# standard settings.
if [ -x "$build/calmpage-filter" ]; then
  [ -f /usr/share/man/man1/calmpage-filter.1 ] || { echo "FAIL: calmpage-filter.1 is not installed"; exit 1; }
  timeout 60 /usr/bin/calmpage-filter --config /usr/share/doc/calmpage/config.xml.example --check ||
    { echo "FAIL: the installed calmpage-filter rejects the shipped config.xml.example"; exit 1; }
fi

# The unit as installed, against the binary as installed.
output=$(cd /usr/lib/systemd/user && XDG_RUNTIME_DIR=$work timeout 30 systemd-analyze --user --man=no verify calmpage.service 2>&1) &&
  [ -z "$output" ] || { echo "$output"; echo "FAIL: systemd-analyze verify rejects the installed unit"; exit 1; }

# Run the installed proxy from a fresh working folder, once no other program holds
# port 8088 (another build's process tests, say).
port_taken() { (exec 3<>/dev/tcp/127.0.0.1/8088) 2>/dev/null; }
for _ in $(seq 120); do port_taken || break; sleep 1; done
! port_taken || { echo "FAIL: port 8088 stays taken by another program"; exit 1; }
mkdir "$work/run"
(cd "$work/run" && exec /usr/bin/calmpage 2>"$work/stderr") &
proxy=$!
# The reply head to a CONNECT to the proxy's own port (the tunnel is closed unused).
connect_reply() {
  exec 3<>/dev/tcp/127.0.0.1/8088 || return 1
  printf 'CONNECT 127.0.0.1:8088 HTTP/1.1\r\nHost: 127.0.0.1:8088\r\n\r\n' >&3
  local line
  for _ in 1 2 3 4 5; do
    IFS= read -r -t 5 line <&3 || break
    [ "$line" = $'\r' ] && break
    echo "$line"
  done
  exec 3<&-
}
# It answers as a proxy once its settings are loaded; connections made earlier wait in
# the listen queue.
reply=
for _ in $(seq 50); do
  reply=$(connect_reply 2>/dev/null || true)
  grep -q '^Proxy-Agent: calmpage' <<<"$reply" && break
  kill -0 "$proxy" 2>/dev/null || break
  sleep 0.2
done
grep -q '^HTTP/1.1 200 Connection established' <<<"$reply" && grep -q '^Proxy-Agent: calmpage' <<<"$reply" ||
  { echo "$reply"; cat "$work/stderr"; echo "FAIL: no CONNECT reply from the installed proxy"; exit 1; }
grep -q '{info}: calmpage 0.04 zavaruvi.' "$work/run/log.txt" || { cat "$work/stderr"; echo "FAIL: no banner in log.txt"; exit 1; }
cmp "$work/run/config.xml" /usr/share/doc/calmpage/config.xml.example ||
  { echo "FAIL: the first start wrote another config.xml than the shipped example"; exit 1; }

kill -0 "$proxy" 2>/dev/null || { cat "$work/stderr"; echo "FAIL: the installed proxy has stopped by itself"; exit 1; }
kill -TERM "$proxy"
status=0
timeout 10 tail --pid="$proxy" -f /dev/null || { echo "FAIL: SIGTERM did not stop the proxy"; exit 1; }
wait "$proxy" || status=$?
proxy=
[ "$status" -eq 0 ] || { echo "FAIL: the proxy exited with $status after SIGTERM"; exit 1; }
[ ! -s "$work/stderr" ] || { cat "$work/stderr"; echo "FAIL: the proxy wrote to standard error"; exit 1; }

# Remove, purge, and nothing of the package is left.
timeout 120 dpkg -r calmpage >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; echo "FAIL: dpkg -r"; exit 1; }
timeout 120 dpkg -P calmpage >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; echo "FAIL: dpkg -P"; exit 1; }
rm -f "$marker"
! installed || { echo "FAIL: calmpage is still installed"; exit 1; }
[ -z "$(dpkg-query -W -f='${Status}' calmpage 2>/dev/null | grep -v 'not-installed')" ] ||
  { echo "FAIL: dpkg still knows calmpage: $(dpkg-query -W -f='${Status}' calmpage)"; exit 1; }
for path in "${files[@]}"; do
  [ ! -e "$path" ] || { echo "FAIL: $path is left after the purge"; exit 1; }
done
[ ! -e /usr/share/doc/calmpage ] || { echo "FAIL: /usr/share/doc/calmpage is left"; exit 1; }
echo "package $(basename "$deb"): built, installed, ran, removed"
