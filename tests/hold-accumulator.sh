#!/bin/sh
# Runs a command beside the programs' accumulator file "/tmp/ACCU.ght" held as
# a user's ght-explore with an image open holds it (flock), and fails when the
# command fails, when any process opens the held name meanwhile, or when the
# file's inode, size, mode, modification time or contents changed.  A command
# whose engines went to the named file would pass on the lock alone (they
# find it taken and vote elsewhere), so the opens themselves are watched
# (inotify).  Where the name is absent, the command first runs once without
# it and fails if the name appears.  A file this script created is removed at
# its end if the name still holds that file.
#
# Usage: hold-accumulator.sh COMMAND [ARG...]
# TD_HELD_FILE names another file to hold: the script's own test holds one of
# its own.
set -u

file=${TD_HELD_FILE:-/tmp/ACCU.ght}
if [ $# -lt 1 ]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi
. "$(dirname "$0")/script-support.sh"
need flock inotifywait
tmp=$(scratch hold) || exit 1

holder=""
watcher=""
created=""
stop_watching() {
  if [ -n "$watcher" ]; then
    # Events of the command's last moments may still be on their way.
    sleep 0.3
    kill "$watcher" 2>/dev/null
    wait "$watcher" 2>/dev/null
    watcher=""
  fi
}
cleanup() {
  stop_watching
  # Removed under the lock, so that no program has it mapped meanwhile.
  if [ -n "$created" ] && [ ! -L "$file" ] && [ "$(stat -c %d:%i "$file" 2>/dev/null)" = "$created" ]; then
    rm -f "$file"
  fi
  rm -f "$tmp/hold"
  [ -n "$holder" ] && wait "$holder" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# watch EVENTS PATH: inotify events on PATH into $tmp/events from now on.
watch() {
  : >"$tmp/events"
  : >"$tmp/watch.log"
  inotifywait -m -e "$1" --format '%e %f' "$2" >"$tmp/events" 2>"$tmp/watch.log" &
  watcher=$!
  n=0
  until grep -q "Watches established" "$tmp/watch.log"; do
    if ! kill -0 "$watcher" 2>/dev/null || [ "$n" -gt 100 ]; then
      echo "FAIL: cannot watch $2: $(cat "$tmp/watch.log")" >&2
      exit 1
    fi
    n=$((n + 1))
    sleep 0.1
  done
}

run() {
  status=0
  "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAIL: $* (status $status) beside $file $phase" >&2
    exit "$status"
  fi
}

if [ ! -e "$file" ] && [ ! -L "$file" ]; then
  phase="(absent)"
  echo "hold-accumulator: $file absent while: $*"
  watch create,moved_to "$(dirname "$file")"
  run "$@"
  stop_watching
  if [ -e "$file" ] || [ -L "$file" ] ||
     cut -d' ' -f2- "$tmp/events" | grep -Fxq "$(basename "$file")"; then
    echo "FAIL: $file appeared while the command ran without it" >&2
    exit 1
  fi
else
  echo "hold-accumulator: $file exists already: the run without it is left out"
fi

# The holder keeps the lock until $tmp/hold goes; a file it creates has the
# programs' mode.
[ -e "$file" ] || [ -L "$file" ] || created=pending
: >"$tmp/hold"
(
  umask 077
  exec flock -n -E 75 "$file" sh -c ': >"$1"; while [ -e "$2" ]; do sleep 0.2; done' \
    holder "$tmp/locked" "$tmp/hold"
) &
holder=$!
n=0
while [ ! -e "$tmp/locked" ]; do
  if ! kill -0 "$holder" 2>/dev/null; then
    rc=0
    wait "$holder" || rc=$?
    holder=""
    if [ "$rc" -ne 75 ]; then
      echo "FAIL: cannot lock $file (flock status $rc)" >&2
      exit 1
    fi
    # A program of the user's holds it already: it is the holder then.
    echo "hold-accumulator: $file is held by another process already; running beside it"
    break
  fi
  n=$((n + 1))
  if [ "$n" -gt 100 ]; then
    echo "FAIL: cannot lock $file" >&2
    exit 1
  fi
  sleep 0.1
done
if [ -n "$created" ]; then
  created=$(stat -c %d:%i "$file") || exit 1
fi

record() {
  stat -c 'inode %d:%i, size %s, mode %a, modified %y' "$file" &&
    sha256sum <"$file" | sed 's/ .*//'
}
before=$(record) || exit 1
phase="(held)"
echo "hold-accumulator: $file held while: $*"
watch open,modify,attrib,move_self,delete_self "$file"
run "$@"
stop_watching
if [ -s "$tmp/events" ]; then
  echo "FAIL: $file was opened or changed while held:" $(sort -u "$tmp/events") >&2
  exit 1
fi

after=$(record) || after="(gone)"
if [ "$after" != "$before" ]; then
  echo "FAIL: $file changed while held:" >&2
  echo "  before: $before" | tr '\n' ' ' >&2
  echo >&2
  echo "  after:  $after" | tr '\n' ' ' >&2
  echo >&2
  exit 1
fi
echo "PASS: nothing opened $file; it kept its inode, size, mode, time and contents; the command passed"
exit 0
