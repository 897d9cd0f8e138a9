#!/bin/sh
# Sets up, builds and starts threat-scan in the shipped working directory.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target threat-scan
cd data/run
if [ -z "$DISPLAY" ]; then
  echo "No X display (DISPLAY is unset): starting threat-scan on a virtual one." >&2
  exec xvfb-run -a ../../build/threat-scan/threat-scan "$@"
fi
exec ../../build/threat-scan/threat-scan "$@"
