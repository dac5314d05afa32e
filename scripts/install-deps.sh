#!/bin/sh
# Installs the Debian 12 packages one purpose needs, and only those:
#   install-deps.sh build        compiler, CMake, Ninja and the libraries (the run command)
#   install-deps.sh package      build + the Debian packaging tools (build-deb.sh)
#   install-deps.sh screenshots  build + GoogleTest, Xvfb and a font (screenshots.sh)
#   install-deps.sh package-test what package-test.sh needs beside the packages
#   install-deps.sh test         package + the test tools (the test command)
#   install-deps.sh bench        the benchmark's peers (nginx, lighttpd, h2o, wrk), perf, matplotlib
# Services that the new packages enable or start (rsyslog, nginx, lighttpd,
# certbot's timer) are stopped and disabled again: the tests and the
# benchmark run their own instances, and nothing here may leave a daemon
# running on the machine.
set -eu

BUILD="g++ cmake ninja-build pkg-config libsqlite3-dev qt6-base-dev qtkeychain-qt6-dev libqt6svg6 libsodium-dev libssl-dev libgl-dev"
# cpack's DEB generator reads the programs' dependencies with dpkg-shlibdeps
# (dpkg-dev) and finds them with file; lintian checks the packages. (So the
# server package's libssl3 comes from its own link, like every library.)
PACKAGE="$BUILD dpkg-dev lintian file"
PACKAGE_TEST="debootstrap curl python3"
SCREENSHOTS="$BUILD libgtest-dev libgmock-dev python3 xvfb xauth fonts-dejavu-core"
TEST="$PACKAGE clang libclang-rt-14-dev libgtest-dev libgmock-dev python3 curl openssl procps rsyslog
xvfb xauth x11-utils fonts-dejavu-core chromium chromium-driver libnss3-tools python3-selenium python3-h11 slowhttptest systemd strace
groff-base man-db pebble certbot testssl.sh $PACKAGE_TEST"
# h2o is the third peer; linux-perf profiles the server, python3-matplotlib
# draws the chart.
BENCH="wrk nginx-light lighttpd lighttpd-mod-openssl h2o linux-perf python3-matplotlib"
# Packages whose service must not stay enabled: package name and unit.
# certbot's timer would renew the machine's certificates twice a day; the
# ACME test runs its own certbot against its own pebble.
SERVICES="rsyslog:rsyslog nginx-light:nginx lighttpd:lighttpd h2o:h2o certbot:certbot.timer"

case "${1:-}" in
    build) PACKAGES=$BUILD ;;
    package) PACKAGES=$PACKAGE ;;
    package-test) PACKAGES=$PACKAGE_TEST ;;
    screenshots) PACKAGES=$SCREENSHOTS ;;
    test) PACKAGES=$TEST ;;
    bench) PACKAGES=$BENCH ;;
    *)
        echo "usage: $0 build|package|package-test|screenshots|test|bench" >&2
        exit 2
        ;;
esac

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -n "$missing" ] || exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || {
        echo "install-deps: missing packages:$missing; run as root or install sudo" >&2
        exit 1
    }
    SUDO=sudo
fi

# policy-rc.d tells the packages' scripts not to start their services; an
# existing one (containers have it) is left as it is.
POLICY=/usr/sbin/policy-rc.d
own_policy=""
if [ ! -e "$POLICY" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$POLICY" >/dev/null
    $SUDO chmod 755 "$POLICY"
    own_policy=1
fi
cleanup() { [ -z "$own_policy" ] || $SUDO rm -f "$POLICY"; }
trap cleanup EXIT
trap "exit 1" INT TERM

# sudo resets the environment: env keeps the variable on its side.
$SUDO apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing

for entry in $SERVICES; do
    pkg=${entry%%:*} unit=${entry#*:}
    case " $missing " in *" $pkg "*) ;; *) continue ;; esac
    if [ -d /run/systemd/system ]; then
        $SUDO systemctl disable --now "$unit" >/dev/null 2>&1 || true
    elif command -v systemctl >/dev/null; then
        $SUDO systemctl disable "$unit" >/dev/null 2>&1 || true
    fi
    if command -v update-rc.d >/dev/null && [ -e "/etc/init.d/$unit" ]; then
        $SUDO update-rc.d "$unit" disable >/dev/null 2>&1 || true
    fi
done
