#!/usr/bin/env bash
# `cmake --install` into a temporary DESTDIR with prefix /usr: every file lands where it
# belongs, the manual pages read without a single warning, and systemd accepts the unit.
# Usage: install_tree_test.sh BUILD_DIR
set -euo pipefail
build=$1
for tool in groff mandoc man systemd-analyze; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup.sh --tests)"; exit 1; }
done

destdir=$(mktemp -d /tmp/calmpage-install-XXXXXX)
trap 'rm -rf "$destdir"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Installed as its one component, so that the build folder's install_manifest.txt (what
# `make install` put in place, for uninstalling) is left alone.
DESTDIR=$destdir timeout 60 cmake --install "$build" --prefix /usr --component Unspecified >/dev/null
root=$destdir/usr

# The tree. Programs other than calmpage (the filter workbench) are checked when built.
[ -x "$root/bin/calmpage" ] || fail "bin/calmpage is not an executable file"
for page in "$root"/share/man/man1/*.1; do
  [ -e "$page" ] || { fail "no manual page in share/man/man1"; break; }
  [ -x "$root/bin/$(basename "$page" .1)" ] || fail "$page has no program beside it"
done
[ -f "$root/share/man/man1/calmpage.1" ] || fail "share/man/man1/calmpage.1 is missing"
[ -f "$root/lib/systemd/user/calmpage.service" ] || fail "lib/systemd/user/calmpage.service is missing"
for doc in README.md config.xml.example; do
  [ -s "$root/share/doc/calmpage/$doc" ] || fail "share/doc/calmpage/$doc is missing or empty"
done
unexpected=$(cd "$destdir" && find . -type f | grep -v -E '^\./usr/(bin/[^/]+|share/man/man1/[^/]+\.1|lib/systemd/user/calmpage\.service|share/doc/calmpage/(README\.md|config\.xml\.example))$' || true)
[ -z "$unexpected" ] || fail "files nobody asked for: $unexpected"

# Manual pages: both formatters, strictest warnings; any message fails the test.
for page in "$root"/share/man/man1/*.1; do
  [ -e "$page" ] || continue
  messages=$( { groff -man -Tutf8 -ww -z "$page"; mandoc -Tlint "$page"; } 2>&1 || true)
  [ -z "$messages" ] || fail "$(basename "$page") has warnings:"$'\n'"$messages"
  text=$(MANWIDTH=80 man -l "$page" 2>&1) || fail "man -l $(basename "$page") failed"
  grep -q 'SYNOPSIS' <<<"$text" || fail "man -l $(basename "$page") shows no SYNOPSIS"
done

# The unit names the installed binary.
unit=$root/lib/systemd/user/calmpage.service
grep -qx 'ExecStart=/usr/bin/calmpage' "$unit" || fail "ExecStart is not /usr/bin/calmpage: $(grep ExecStart "$unit")"

# systemd-analyze checks that ExecStart exists, so a copy whose ExecStart points into this
# tree is verified. It must also reject the same unit with its binary missing, or it
# checks nothing on this machine.
verify() {
  local folder=$1 binary=$2
  mkdir -p "$folder"
  sed "s|^ExecStart=/usr/bin/calmpage$|ExecStart=$binary|" "$unit" >"$folder/calmpage.service"
  (cd "$folder" && XDG_RUNTIME_DIR=$destdir timeout 30 systemd-analyze --user --man=no verify calmpage.service 2>&1)
}
if ! output=$(verify "$destdir/verify" "$root/bin/calmpage") || [ -n "$output" ]; then
  fail "systemd-analyze verify rejects the unit:"$'\n'"$output"
fi
if verify "$destdir/verify-broken" "$root/bin/no-such-calmpage" >/dev/null; then
  fail "systemd-analyze verify accepts a unit whose binary is missing: it checks nothing here"
fi

[ "$failures" -eq 0 ] || exit 1
echo "install tree under $root: ok"
