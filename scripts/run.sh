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
  cat >&2 <<EOF
No X display (DISPLAY is unset): $program now runs on a virtual display
(Xvfb), where nobody can see its windows.
Stop it with Ctrl-C.
To see it, run this script from a terminal of a desktop session, over
"ssh -X", or with DISPLAY naming a display you can see (DISPLAY=:0 sh scripts/run.sh $program).
EOF
  exec xvfb-run -a "../../build/$program/$program" "$@"
fi
exec "../../build/$program/$program" "$@"
