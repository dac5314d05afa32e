#!/bin/sh
# Builds the Debian packages (bramblex, bramblex-setup, bramblex-remoted)
# into DIR (default build-deb): prefix /usr, Debian's hardening flags,
# dependencies from dpkg-shlibdeps; then checks them with lintian (errors
# fail; warnings are shown). Installs what it needs first, like the run
# command (apt-get, as root or through sudo).
#   build-deb.sh [DIR]
set -eu
cd "$(dirname "$0")/.."
DIR=${1:-build-deb}
./scripts/install-deps.sh package

# Every hardening feature (bindnow and PIE as well).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags() { echo "$(dpkg-buildflags --get "$1") $(dpkg-buildflags --get CPPFLAGS)"; }
launcher=""
command -v ccache >/dev/null && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
CFLAGS=$(flags CFLAGS) CXXFLAGS=$(flags CXXFLAGS) LDFLAGS=$(dpkg-buildflags --get LDFLAGS) \
    cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBX_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr $launcher >/dev/null
ninja -C "$DIR"
rm -f "$DIR"/*.deb
(cd "$DIR" && cpack -G DEB >/dev/null)
ls "$DIR"/*.deb

lintian --fail-on error "$DIR"/*.deb
