#!/bin/sh
# Starts a program on a private Xvfb display in a copy of a working directory,
# waits for its top-level window with the given caption, closes that window
# the way a window manager would, and expects the program to end with status 0.
#
# Usage: x11-smoke.sh PROGRAM CAPTION DATADIR CLOSER
#   DATADIR  holds run/ (the working directory) and models/; both are copied
#            into a temporary directory, and PROGRAM starts in its run/.
#   CLOSER   the x11-close helper (sends WM_DELETE_WINDOW).
# The program opens no image here, so it never reaches a GHT engine and never
# touches the accumulator file "/tmp/ACCU.ght".
set -u

if [ $# -ne 4 ]; then
  echo "usage: $0 PROGRAM CAPTION DATADIR CLOSER" >&2
  exit 2
fi
prog=$1
caption=$2
data=$3
closer=$4
# The program starts in another directory: anchor relative paths here.
absolute() {
  case $1 in
    /*) echo "$1" ;;
    */*) echo "$PWD/$1" ;;
    *) echo "$1" ;;
  esac
}
prog=$(absolute "$prog")
closer=$(absolute "$closer")
case $data in /*) ;; *) data=$PWD/$data ;; esac
wait_window=${SMOKE_WAIT:-20}   # seconds until the window must be there
wait_exit=${SMOKE_EXIT_WAIT:-10}

. "$(dirname "$0")/script-support.sh"
need Xvfb xwininfo
tmp=$(scratch smoke) || exit 1
xvfb_pid=""
prog_pid=""
cleanup() {
  if [ -n "$prog_pid" ] && [ ! -s "$tmp/status" ]; then
    kill -TERM "$prog_pid" 2>/dev/null
  fi
  if [ -n "$xvfb_pid" ]; then
    kill -TERM "$xvfb_pid" 2>/dev/null
  fi
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
  echo "FAIL: $*" >&2
  if [ -s "$tmp/program.log" ]; then
    echo "--- last lines of the program's output:" >&2
    tail -n 20 "$tmp/program.log" >&2
  fi
  exit 1
}

mkdir "$tmp/run" || exit 1
cp -R "$data/run/." "$tmp/run/" || fail "cannot copy $data/run"
cp -R "$data/models" "$tmp/models" || fail "cannot copy $data/models"

# -displayfd lets the server pick a free display number and report it.
: >"$tmp/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
n=0
while [ ! -s "$tmp/display" ]; do
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$tmp/xvfb.log" >&2; fail "Xvfb did not start"; }
  n=$((n + 1))
  [ "$n" -le 100 ] || fail "Xvfb reported no display"
  sleep 0.1
done
display=":$(head -n 1 "$tmp/display")"

# The subshell waits for the program and leaves its exit status in a file, so
# its end is seen at once (a child that ended but was not reaped would still
# answer kill -0).
(
  cd "$tmp/run" || exit 1
  # Its own scratch (Qt makes a runtime directory there) goes with ours.
  TMPDIR=$tmp DISPLAY=$display QT_QPA_PLATFORM=xcb "$prog" >"$tmp/program.log" 2>&1 &
  echo $! >"$tmp/program.pid"
  wait $!
  echo $? >"$tmp/status"
) &
n=0
while [ ! -s "$tmp/program.pid" ]; do
  n=$((n + 1))
  [ "$n" -le 100 ] || fail "cannot start $prog"
  sleep 0.1
done
prog_pid=$(cat "$tmp/program.pid")
ended() { [ -s "$tmp/status" ]; }

# A top-level window is a direct child of the root window (no window manager
# runs, so nothing reparents it).
window=""
n=0
while [ -z "$window" ]; do
  ended && fail "$prog ended with status $(cat "$tmp/status") before showing a window"
  window=$(xwininfo -display "$display" -root -children 2>/dev/null |
           grep -F "\"$caption\":" | awk '{ print $1 }' | head -n 1)
  [ -n "$window" ] && break
  n=$((n + 1))
  [ "$n" -le $((wait_window * 10)) ] || fail "no top-level window captioned \"$caption\" within ${wait_window}s"
  sleep 0.1
done
xwininfo -display "$display" -id "$window" | grep -q "Map State: IsViewable" ||
  fail "window \"$caption\" ($window) is not mapped"
echo "found top-level window $window \"$caption\""

"$closer" "$display" "$window" || fail "cannot ask window $window to close"

n=0
while ! ended; do
  n=$((n + 1))
  [ "$n" -le $((wait_exit * 10)) ] || fail "$prog still running ${wait_exit}s after its window was closed"
  sleep 0.1
done
status=$(cat "$tmp/status")
prog_pid=""
[ "$status" -eq 0 ] || fail "$prog ended with status $status after its window was closed"
echo "PASS: $prog showed \"$caption\" and ended with status 0 when it was closed"
exit 0
