#!/bin/sh
# Installs the Debian 12 packages the build, the tests and the benchmarks need.
set -eu
PACKAGES="g++ clang libclang-rt-14-dev cmake ninja-build pkg-config libgtest-dev libgmock-dev
libsqlite3-dev qt6-base-dev qtkeychain-qt6-dev libsodium-dev libgl-dev
python3 curl wrk nginx-light lighttpd rsyslog procps xvfb xauth x11-utils fonts-dejavu-core"
missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
