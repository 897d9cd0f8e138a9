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
# a base that is missing or no directory fails as the test binaries do.
scratch() {
  scratch_base=$(cd "${TMPDIR:-/tmp}" 2>/dev/null && pwd -P) || {
    echo "FAIL: cannot make a private scratch directory in ${TMPDIR:-/tmp} (not a directory)" >&2
    return 1
  }
  mktemp -d "$scratch_base/$1-XXXXXX"
}
