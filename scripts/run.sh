#!/bin/sh
# Sets up, builds and starts threat-scan (or, given "ght-explore" as the first
# argument, ght-explore) in the shipped working directory data/run.
# Further arguments go to the program (the toolkit's own options).
set -e
cd "$(dirname "$0")/.."
program=threat-scan
case "$1" in
  threat-scan|ght-explore) program=$1; shift ;;
esac
sh scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target "$program"
cd data/run
if [ -z "$DISPLAY" ]; then
  echo "No X display (DISPLAY is unset): starting $program on a virtual one." >&2
  exec xvfb-run -a "../../build/$program/$program" "$@"
fi
exec "../../build/$program/$program" "$@"
