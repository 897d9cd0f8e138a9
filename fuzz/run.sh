#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for a bounded time on a copy of
# its seed corpus.  Fails when a target reports anything (crash, sanitizer
# report, leak, timeout, memory limit) or leaves an artifact.
#
#   TD_FUZZ_BUILD    build directory        (default: build-fuzz)
#   TD_FUZZ_SECONDS  time per target        (default: 60)
#   TD_FUZZ_TARGETS  targets to run         (default: all seven)
#
# Each target keeps its files in a scratch directory of its own process
# (under $TMPDIR, or /tmp), fuzz_image its accumulator file too: a run may go
# beside the tests and beside the programs, wherever the tree lies.
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
build=${TD_FUZZ_BUILD:-build-fuzz}
seconds=${TD_FUZZ_SECONDS:-60}
targets=${TD_FUZZ_TARGETS:-"kohonen path rtable image votes canny shade"}

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTD_FUZZ=ON -DTD_TESTS=OFF -DTD_BENCH=OFF >/dev/null
for t in $targets; do
    cmake --build "$build" -j"$(nproc)" --target "fuzz_$t"
done

status=0
for t in $targets; do
    work="$root/$build/fuzz-work/$t"
    rm -rf "$work"
    mkdir -p "$work/corpus"
    cp "$root/fuzz/corpus/$t/"* "$work/corpus/"
    set -- "$root/$build/fuzz/fuzz_$t" "$work/corpus" \
        -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
        -artifact_prefix="$work/" -print_final_stats=1 -close_fd_mask=1
    echo "fuzz_$t: ${seconds}s on $(ls "$work/corpus" | wc -l) seeds"
    rc=0
    ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$@" >"$work/log" 2>&1 || rc=$?
    artifacts=$(ls "$work" | grep -E '^(crash|leak|timeout|oom|slow-unit)-' || true)
    if [ "$rc" -ne 0 ] || [ -n "$artifacts" ]; then
        echo "fuzz_$t FAILED (status $rc); artifacts in $work:"
        echo "$artifacts"
        tail -n 60 "$work/log"
        status=1
    else
        grep -E '^(Done|stat::number_of_executed_units)' "$work/log" || true
    fi
done
exit $status
