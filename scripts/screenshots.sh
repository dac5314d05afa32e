#!/bin/sh
# Makes PNG screenshots of Setup's windows under Xvfb into docs/screenshots/.
#   scripts/screenshots.sh [--only NAME]...
# Each scene (setup/*/tests/screenshot_scenes*.cpp) runs Setup in a fresh
# directory and writes one or more NAME.png files. BUILD selects the build
# directory (default: build, configured here when it is missing).
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh screenshots
BUILD=${BUILD:-build}
if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBX_TESTS=ON >/dev/null
fi
ninja -C "$BUILD" bramblex-setup-screenshots >/dev/null
mkdir -p docs/screenshots
# No session bus: the keyring is left alone, and nothing waits for it.
DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus \
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    "$BUILD/setup/shell/tests/bramblex-setup-screenshots" docs/screenshots "$@"
