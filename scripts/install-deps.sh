#!/bin/sh
# Installs the Debian packages the build, the programs and the tests need,
# when any of them is missing.
set -e
pkgs="build-essential cmake qt6-base-dev libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth x11-utils clang libclang-rt-14-dev inotify-tools"
missing=""
for p in $pkgs; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends $missing
fi
