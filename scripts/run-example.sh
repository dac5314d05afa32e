#!/bin/sh
# Builds the server and runs it on the bundled example site (port 8080).
# Installs only what building needs: no test tools, no other daemons.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh build
# A tree the test command configured keeps its tests; a new one builds none.
tests=""
[ -f build/CMakeCache.txt ] || tests="-DBX_TESTS=OFF"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $tests >/dev/null
ninja -C build bramblex bramblexctl
cd examples/site
exec ../../build/server/bramblex -t
