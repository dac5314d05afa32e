#!/bin/sh
# Installs what is needed, checks the layers' includes, builds, and runs
# every test: the normal build, the AddressSanitizer +
# UndefinedBehaviorSanitizer build, the threading suites under
# ThreadSanitizer, the fuzzers for a bounded time, and the
# Debian packages (lintian, then installed and run in a fresh Debian root;
# BX_FRESH_ROOT=1 makes that root anew instead of taking the cached one).
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=$(nproc)
FUZZ_SECONDS=${FUZZ_SECONDS:-30}

./scripts/install-deps.sh test

echo "== layers: no include points up, no two folders include each other"
python3 scripts/check-layers.py

build() {  # build DIR [cmake args...]
    dir=$1; shift
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
    ninja -C "$dir"
}

echo "== normal build"
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBX_TESTS=ON
ctest --test-dir build --output-on-failure --no-tests=error -j "$JOBS"

echo "== Debian packages: build, lintian, install into a fresh root"
./scripts/build-deb.sh build-deb
./scripts/package-test.sh build-deb

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DBX_SANITIZE=address -DBX_TESTS=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$JOBS"

echo "== ThreadSanitizer (threading suites)"
build build-tsan -DCMAKE_BUILD_TYPE=Debug -DBX_SANITIZE=thread -DBX_TESTS=ON
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build-tsan --output-on-failure --no-tests=error -j "$JOBS" -L threads
# The server itself under TSan while sessions, the watchdog and reloads race.
# Its time limits get three times the slack: instrumented threads start slowly.
TSAN_OPTIONS=halt_on_error=1 BX_TIME_SCALE=3 \
    ctest --test-dir build-tsan --output-on-failure -j "$JOBS" -R 'integration\.test_(live_reload|reload|sessions|file_cache|unwaited_answers|streamed_output|https|loop_files)$' --no-tests=error

echo "== fuzzers (${FUZZ_SECONDS}s each)"
./fuzz/run_fuzzers.sh "$FUZZ_SECONDS"

echo "== all tests passed"
