#!/bin/sh
# Makes a minimal Debian root in DIR: debootstrap's minbase variant from the
# first mirror that this machine's apt sources name for SUITE, plus the
# listed packages, with the modes of a real system whatever the umask or the
# directory it is made in ("/" 0755 root:root, /tmp 1777), and a
# policy-rc.d, so that package scripts start no services (no init runs in a
# chroot). package-test.sh caches what this makes under a hash of this file.
#   make-debian-root.sh SUITE DIR [PACKAGE,...]
set -eu
SUITE=${1:?usage: make-debian-root.sh SUITE DIR [PACKAGE,...]}
DIR=${2:?usage: make-debian-root.sh SUITE DIR [PACKAGE,...]}
INCLUDE=${3:-}
umask 022

# The first deb URI of the machine's own sources for the suite.
mirror() {
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v suite="$SUITE" '
            /^URIs:/ { uri = $2 } /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) ok = 1 }
            /^$/ { if (ok && uri) { print uri; exit } uri = ""; ok = 0 }
            END { if (ok && uri) print uri }' "$f"
    done
    [ -f /etc/apt/sources.list ] && awk -v suite="$SUITE" '$1 == "deb" && $3 == suite { print $2 }' /etc/apt/sources.list
    echo http://deb.debian.org/debian
}
url=$(mirror | head -n 1)

mkdir -p "$DIR"
# A directory from mktemp -d is 0700: as "/" only root could enter it.
chown root:root "$DIR"
chmod 0755 "$DIR"
echo "make-debian-root: $SUITE (minbase${INCLUDE:+ + $INCLUDE}) from $url into $DIR"
debootstrap --variant=minbase ${INCLUDE:+--include="$INCLUDE"} "$SUITE" "$DIR" "$url"
printf '#!/bin/sh\n# No init runs here: package scripts start no services.\nexit 101\n' >"$DIR/usr/sbin/policy-rc.d"
chmod 0755 "$DIR/usr/sbin/policy-rc.d"
rm -f "$DIR"/var/cache/apt/archives/*.deb
for entry in "/ 755" "/tmp 1777"; do
    path=${entry% *} mode=${entry#* }
    [ "$(stat -c '%a %U:%G' "$DIR$path")" = "$mode root:root" ] || {
        echo "make-debian-root: $path is $(stat -c '%a %U:%G' "$DIR$path"), not $mode root:root" >&2
        exit 1
    }
done
