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
# The name lies in a directory every user can write.  What it holds is
# decided before anything there is opened: a link, anything but a regular
# file, or another user's file makes the script fail at once, saying what it
# is, and stays as it is; a link is never followed.  Every wait is bounded,
# a holder that is stuck is killed, and the script's own scratch goes
# whatever the outcome.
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
# Lets the holder go: it leaves within a second, or it is stuck (in an open,
# say) and is killed.
release_holder() {
  [ -n "$holder" ] || return 0
  rm -f "$tmp/hold"
  n=0
  while [ -e "$tmp/locked" ] && [ "$n" -lt 20 ]; do
    n=$((n + 1))
    sleep 0.1
  done
  kill -9 "$holder" 2>/dev/null
  wait "$holder" 2>/dev/null
  holder=""
}
cleanup() {
  stop_watching
  # Removed under the lock, so that no program has it mapped meanwhile.
  if [ -n "$created" ] && [ ! -L "$file" ] && [ "$(stat -c %d:%i -- "$file" 2>/dev/null)" = "$created" ]; then
    rm -f -- "$file"
  fi
  release_holder
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# refuse: fails if the name holds what the script may not hold, saying what
# that is.  lstat only: nothing there is opened or followed.
refuse() {
  kind=$(stat -c %F -- "$file" 2>/dev/null) || return 0
  case $kind in
    "regular file" | "regular empty file")
      owner=$(stat -c %u -- "$file") || exit 1
      [ "$owner" = "$(id -u)" ] && return 0
      what="another user's file (uid $owner)" ;;
    "symbolic link") what="a symbolic link (to $(readlink -- "$file"))" ;;
    *) what="a $kind" ;;
  esac
  echo "FAIL: $file is $what: it is left as it is and not held" >&2
  exit 1
}
refuse

# watch EVENTS PATH: inotify events on PATH into $tmp/events from now on.
watch() {
  : >"$tmp/events"
  : >"$tmp/watch.log"
  inotifywait -m -P -e "$1" --format '%e %f' "$2" >"$tmp/events" 2>"$tmp/watch.log" &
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

# The holder keeps the lock until $tmp/hold goes.  A file it is to hold is
# made first, with the programs' mode; O_EXCL (noclobber) makes it new and
# follows nothing.  The holder opens the name only once it holds this user's
# regular file, never creating anything, and holds it only if its descriptor
# is that very file.
if [ ! -e "$file" ] && [ ! -L "$file" ]; then
  if ! (set -C && umask 077 && : >"$file") 2>/dev/null; then
    refuse
    echo "FAIL: cannot create $file" >&2
    exit 1
  fi
  created=$(stat -c %d:%i -- "$file") || exit 1
fi
refuse
looked=$(stat -c %d:%i -- "$file") || exit 1
: >"$tmp/hold"
(
  exec 9<"$file" || exit 70
  [ "$(stat -L -c %d:%i /proc/self/fd/9)" = "$looked" ] || exit 71
  flock -n -E 75 9 || exit $?
  : >"$tmp/locked"
  while [ -e "$tmp/hold" ]; do sleep 0.2 9<&-; done
  rm -f "$tmp/locked"
) &
holder=$!
n=0
while [ ! -e "$tmp/locked" ]; do
  if ! kill -0 "$holder" 2>/dev/null; then
    rc=0
    wait "$holder" || rc=$?
    holder=""
    case $rc in
      75) ;;
      70) echo "FAIL: cannot open $file" >&2; exit 1 ;;
      71) echo "FAIL: $file changed before it was held" >&2; exit 1 ;;
      *) echo "FAIL: cannot lock $file (flock status $rc)" >&2; exit 1 ;;
    esac
    # A program of the user's holds it already: it is the holder then.
    echo "hold-accumulator: $file is held by another process already; running beside it"
    break
  fi
  n=$((n + 1))
  if [ "$n" -gt 100 ]; then
    echo "FAIL: cannot lock $file within 10 s" >&2
    exit 1
  fi
  sleep 0.1
done

record() {
  refuse
  stat -c 'inode %d:%i, size %s, mode %a, modified %y' -- "$file" &&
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
