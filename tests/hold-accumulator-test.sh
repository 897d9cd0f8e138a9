#!/bin/sh
# hold-accumulator.sh against commands that do what it is there to catch, on
# a held file of its own: each must fail, a quiet command must pass, and the
# script must leave nothing behind (a file it created goes, one it found
# stays as it was).  A name it may not hold makes it fail at once, and stays
# as it was.
#
# Usage: hold-accumulator-test.sh PATH-TO-hold-accumulator.sh
set -u
script=$1
. "$(dirname "$0")/script-support.sh"
work=$(scratch hold-test) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
held=$work/ACCU.ght
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# expect STATUS TEXT COMMAND...: the script's status (0 or "nonzero") and a
# line of its output.
expect() {
  want=$1
  text=$2
  shift 2
  rc=0
  TMPDIR=$work/tmp TD_HELD_FILE=$held timeout -k 2 15 sh "$script" "$@" >"$work/out" 2>&1 || rc=$?
  if { [ "$want" = 0 ] && [ "$rc" -ne 0 ]; } || { [ "$want" != 0 ] && [ "$rc" -eq 0 ]; }; then
    fail "status $rc for: $*"
    sed 's/^/  | /' "$work/out" >&2
  elif ! grep -qF "$text" "$work/out"; then
    fail "no \"$text\" for: $*"
    sed 's/^/  | /' "$work/out" >&2
  fi
  [ -z "$(ls -A "$work/tmp")" ] || fail "left in its scratch base: $(ls -A "$work/tmp")"
}

# The name absent: a quiet command passes in both runs, and the file the
# script made for holding is gone again.
expect 0 "PASS: nothing opened" true
[ -e "$held" ] && fail "the held file it created was left behind"

# What a test binary that uses the named file would do.
expect nonzero "was opened or changed while held" sh -c '[ ! -e "$0" ] || exec 3<"$0"' "$held"
expect nonzero "appeared while the command ran without it" \
  sh -c '[ -e "$0" ] || { : >"$0"; rm -f "$0"; }' "$held"
expect nonzero "(status 3)" sh -c 'exit 3'
[ -e "$held" ] && fail "the held file it created was left behind after a failure"

# A file that was there before stays, as it was.
printf 'counts' >"$held"
chmod 600 "$held"
was=$(stat -c '%i %s %a %Y' "$held")
expect 0 "exists already" true
expect nonzero "was opened or changed while held" sh -c 'exec 3<"$0"' "$held"
[ "$(stat -c '%i %s %a %Y' "$held" 2>/dev/null)" = "$was" ] || fail "the file it found changed or went"

rm -f "$held"

# What it may not hold: never opened, followed or created through.
mkfifo "$held"
was=$(stat -c '%i %F %Y' "$held")
expect nonzero "$held is a fifo" true
[ "$(stat -c '%i %F %Y' "$held" 2>/dev/null)" = "$was" ] || fail "the fifo changed or went"
rm -f "$held"
ln -s "$work/target" "$held"
expect nonzero "$held is a symbolic link" true
[ -e "$work/target" ] && fail "created the link's target"
[ "$(readlink "$held")" = "$work/target" ] || fail "the link changed or went"
rm -f "$held"

[ "$failed" -eq 0 ] && echo "PASS: hold-accumulator.sh catches opens, an appearing name and failures, refuses what it may not hold, and cleans up"
exit "$failed"
