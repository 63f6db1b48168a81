#!/usr/bin/env bash
# Installs what building calmpage needs, and nothing when all is there.
# Usage: scripts/setup.sh [--tests] [extra Debian packages...]
#   --tests   also what the tests need: GoogleTest, curl, Chromium and NSS tools (the browser test),
#             tinyproxy (the parent proxy test),
#             and the tools the install tests check with: groff, mandoc, man-db, systemd
#             (systemd-analyze), dpkg-dev and file (the Debian package)
set -euo pipefail

packages=(g++ make cmake pkg-config
          libboost1.81-dev libboost-thread1.81-dev libboost-serialization1.81-dev
          libboost-filesystem1.81-dev libre2-dev zlib1g-dev libbrotli-dev libzstd-dev
          libssl-dev)
if [ "${1:-}" = --tests ]; then
  shift
  packages+=(libgtest-dev libgmock-dev curl chromium libnss3-tools tinyproxy
            groff mandoc man-db systemd dpkg-dev file)
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
