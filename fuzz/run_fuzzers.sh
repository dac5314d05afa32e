#!/bin/sh
# Builds every fuzz target with clang and runs each for SECONDS (default 30).
# Fails on the first crash, leak or time-out.
# Usage: fuzz/run_fuzzers.sh [SECONDS] [TARGET...]
set -eu
seconds=${1:-30}
[ $# -gt 0 ] && shift
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BX_FUZZ_BUILD_DIR:-$root/build-fuzz}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBX_FUZZ=ON -DBX_TESTS=OFF >/dev/null
targets=${*:-$(sed -n 's/^ *bx_fuzzer(\([A-Za-z0-9_]*\).*/\1/p' "$root"/fuzz/CMakeLists.txt)}
ninja -C "$build" -j2 $targets

status=0
for target in $targets; do
    corpus=$build/fuzz-corpus/$target
    mkdir -p "$corpus"
    seeds=$root/fuzz/corpus/$target
    [ -d "$seeds" ] || seeds=
    echo "== $target: $seconds s"
    log=$build/$target.log
    if (cd "$build" && "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -detect_leaks=1 -print_final_stats=1 "$corpus" $seeds) >"$log" 2>&1; then
        grep -E '^stat::number_of_executed_units|^Done' "$log" || true
    else
        tail -n 60 "$log" >&2
        echo "== $target FAILED (crash input saved in $build, log $log)" >&2
        status=1
    fi
done
exit $status
