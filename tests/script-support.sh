# Sourced by the test scripts.

# need TOOL...: fails unless every tool is installed.
need() {
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "FAIL: $tool is not installed (scripts/install-deps.sh installs it)" >&2
      exit 1
    fi
  done
}

# scratch NAME: makes and prints a directory NAME-XXXXXX under $TMPDIR (or
# /tmp), absolute, since the scripts and what they run change directories;
# a base that is missing, no directory or full fails as the test binaries do
# (a full one would have every wait of the script run out).
scratch() {
  scratch_base=$(cd "${TMPDIR:-/tmp}" 2>/dev/null && pwd -P) || {
    echo "FAIL: cannot make a private scratch directory in ${TMPDIR:-/tmp} (not a directory)" >&2
    return 1
  }
  scratch_dir=$(mktemp -d "$scratch_base/$1-XXXXXX") || return 1
  if ! scratch_error=$(dd if=/dev/zero of="$scratch_dir/room" bs=64k count=16 2>&1 >/dev/null); then
    rm -rf "$scratch_dir"
    echo "FAIL: cannot make a private scratch directory in ${TMPDIR:-/tmp}" \
      "($(echo "$scratch_error" | sed -n '1s/.*: //p'))" >&2
    return 1
  fi
  rm -f "$scratch_dir/room"
  echo "$scratch_dir"
}
