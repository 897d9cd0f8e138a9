#!/bin/sh
# Runs a test binary under environments a developer's shell may hand it, and
# fails when the binary leaves anything in its scratch base, uses a scratch
# directory it inherited from anyone but its parent, or goes on without a
# usable base.
#
# Usage: scratch-base-test.sh BINARY [ARG...]
set -u
bin=$1
shift
case $bin in /*) ;; *) bin=$PWD/$bin ;; esac
. "$(dirname "$0")/script-support.sh"
work=$(scratch scratch-test) || exit 1
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*" >&2
  [ -s "$work/log" ] && tail -n 20 "$work/log" | sed 's/^/  | /' >&2
  failed=1
}
empty() { [ -z "$(ls -A "$1")" ]; }

# Its own base: everything it and its children (death tests) make goes with it.
mkdir "$work/base" "$work/cwd" "$work/decoy"
TMPDIR=$work/base "$bin" "$@" >"$work/log" 2>&1 || fail "failed with TMPDIR=$work/base"
empty "$work/base" || fail "left in its base: $(ls -A "$work/base")"

# A relative base, from a working directory the tests leave.
(cd "$work/cwd" && TMPDIR=. "$bin" "$@") >"$work/log" 2>&1 || fail "failed with TMPDIR=."
empty "$work/cwd" || fail "left with TMPDIR=.: $(ls -A "$work/cwd")"

# A directory named by a shell's stale or planted variables: left alone, both
# when its maker is not the parent and when it is open to others.
chmod 711 "$work/decoy"
TMPDIR=$work/base TD_SCRATCH_DIR=$work/decoy TD_SCRATCH_OWNER=1 "$bin" "$@" >"$work/log" 2>&1 ||
  fail "failed beside a stale TD_SCRATCH_DIR"
chmod 1777 "$work/decoy"
TMPDIR=$work/base TD_SCRATCH_DIR=$work/decoy TD_SCRATCH_OWNER=$$ "$bin" "$@" >"$work/log" 2>&1 ||
  fail "failed beside a TD_SCRATCH_DIR open to all"
[ -d "$work/decoy" ] && empty "$work/decoy" || fail "used the inherited directory"
empty "$work/base" || fail "left in its base: $(ls -A "$work/base")"

# No usable base: one line, and nothing run.
: >"$work/file"
for bad in "$work/file" "$work/missing"; do
  if TMPDIR=$bad "$bin" "$@" >"$work/log" 2>&1; then
    fail "ran with TMPDIR=$bad"
  elif ! grep -qF "cannot make a private scratch directory in $bad" "$work/log"; then
    fail "no clear message for TMPDIR=$bad"
  fi
done

# A full base: the same line, at once, where a small file system can be
# mounted in a mount namespace of its own (root).
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
  mkdir "$work/full"
  if unshare -m sh -c 'mount -t tmpfs -o size=256k tmpfs "$1" || exit 99
      head -c 1048576 /dev/zero >"$1/fill" 2>/dev/null
      base=$1 bin=$2
      shift 2
      TMPDIR=$base exec timeout -k 2 10 "$bin" "$@"' full "$work/full" "$bin" "$@" >"$work/log" 2>&1; then
    fail "ran with a full TMPDIR"
  elif ! grep -qF "cannot make a private scratch directory in $work/full (No space left on device)" "$work/log"; then
    fail "no clear message for a full TMPDIR"
  fi
else
  echo "a full base: not tried (mounting a small file system takes root)"
fi

[ "$failed" -eq 0 ] && echo "PASS: $(basename "$bin") keeps its scratch in a directory of its own"
exit "$failed"
