#!/bin/sh
# Builds the server and runs it on the bundled example site (port 8080).
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build bramblex bramblexctl
cd examples/site
exec ../../build/server/bramblex -t
