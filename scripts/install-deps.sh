#!/bin/sh
# Installs the Debian packages the build, the tests and the host run need, only when missing.
set -e
# gpsd serves the GPS controller's tests and host run; gpsd-clients (gpsfake) is not needed.
PACKAGES="cmake ninja-build g++ make util-linux libgtest-dev libgmock-dev libbenchmark-dev
libgpiod-dev libgps-dev nlohmann-json3-dev libxxhash-dev pkgconf iproute2 g++-arm-linux-gnueabihf
gpsd"
missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi
