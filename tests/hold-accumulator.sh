#!/bin/sh
# Runs a command while another process holds the programs' accumulator file
# "/tmp/ACCU.ght" as a user's ght-explore with an image open does (flock; the
# file is created when absent), and fails when the command fails or when the
# file's inode, size, mode, modification time or contents changed.
#
# Usage: hold-accumulator.sh COMMAND [ARG...]
set -u

file=/tmp/ACCU.ght
if [ $# -lt 1 ]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi
if ! command -v flock >/dev/null 2>&1; then
  echo "FAIL: flock is not installed: cannot hold $file" >&2
  exit 1
fi

tmp=$(mktemp -d) || exit 1
holder=""
cleanup() {
  rm -f "$tmp/hold"
  [ -n "$holder" ] && wait "$holder" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The holder keeps the lock until $tmp/hold goes; a file it creates has the
# programs' mode.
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

record() {
  stat -c 'inode %d:%i, size %s, mode %a, modified %y' "$file" &&
    sha256sum <"$file" | sed 's/ .*//'
}
before=$(record) || exit 1
echo "hold-accumulator: $file held while: $*"

status=0
"$@" || status=$?

after=$(record) || after="(gone)"
if [ "$after" != "$before" ]; then
  echo "FAIL: $file changed while held:" >&2
  echo "  before: $before" | tr '\n' ' ' >&2
  echo >&2
  echo "  after:  $after" | tr '\n' ' ' >&2
  echo >&2
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo "FAIL: $* (status $status) beside a held $file" >&2
  exit "$status"
fi
echo "PASS: $file kept its inode, size, mode, time and contents; the command passed"
exit 0
