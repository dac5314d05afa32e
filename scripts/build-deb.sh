#!/bin/sh
# Builds the Debian packages (bramblex, bramblex-setup, bramblex-remoted)
# into DIR (default build-deb): prefix /usr, Debian's hardening flags,
# dependencies from dpkg-shlibdeps; then checks them with lintian when it
# is installed (errors fail; warnings are shown).
#   build-deb.sh [DIR]
set -eu
cd "$(dirname "$0")/.."
DIR=${1:-build-deb}
for tool in dpkg-buildflags dpkg-shlibdeps; do
    command -v $tool >/dev/null || { echo "build-deb: $tool missing (install dpkg-dev)" >&2; exit 1; }
done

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

if command -v lintian >/dev/null; then
    lintian --fail-on error "$DIR"/*.deb
fi
