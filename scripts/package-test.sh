#!/bin/sh
# Installs the bramblex package into a fresh Debian 12 root and uses it as an
# administrator would: the package makes the user and /srv/bramblex; the
# server runs from there as user bramblex on a test port, serves a page,
# reloads and stops; a purge then leaves nothing behind.
#   package-test.sh DEBDIR     (DEBDIR holds bramblex_*.deb)
# The root comes from debootstrap (minbase, the configured apt mirror) and is
# kept as a tarball in $BX_PKGTEST_CACHE (default /var/cache/bramblex-pkgtest),
# so later runs take seconds. Skipped, with the reason, where it cannot run.
set -eu
DEBDIR=$(cd "${1:?usage: package-test.sh DEBDIR}" && pwd)
CACHE=${BX_PKGTEST_CACHE:-/var/cache/bramblex-pkgtest}
SUITE=bookworm
# What the package needs beyond minbase (its Depends, shlibs included).
INCLUDE=libsqlite3-0,adduser
TARBALL=$CACHE/$SUITE-minbase-$(echo "$INCLUDE" | tr ',' '_').tar.gz

skip() {
    echo "package test: SKIPPED: $*"
    exit 0
}
fail() {
    echo "package test: FAILED: $*" >&2
    exit 1
}

deb=$(ls "$DEBDIR"/bramblex_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no bramblex_*.deb in $DEBDIR"
[ "$(id -u)" -eq 0 ] || skip "needs root for chroot and mounts"
for tool in debootstrap chroot unshare curl; do
    command -v $tool >/dev/null || skip "$tool is not installed"
done
# The rest runs in a mount namespace of its own: every mount ends with it.
if [ -z "${BX_PKGTEST_INNER:-}" ]; then
    unshare --mount true 2>/dev/null || skip "cannot make a mount namespace here"
    BX_PKGTEST_INNER=1 exec timeout 1200 unshare --mount --propagation private "$0" "$@"
fi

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

if [ ! -f "$TARBALL" ]; then
    url=$(mirror | head -n 1)
    echo "package test: making a $SUITE root from $url (once; cached in $CACHE)"
    mkdir -p "$CACHE"
    fresh=$(mktemp -d "$CACHE/root.XXXXXX")
    if ! timeout 900 debootstrap --variant=minbase --include="$INCLUDE" "$SUITE" "$fresh" "$url" \
        >"$CACHE/debootstrap.log" 2>&1; then
        rm -rf "$fresh"
        skip "debootstrap failed (no mirror reachable?), see $CACHE/debootstrap.log"
    fi
    rm -f "$fresh"/var/cache/apt/archives/*.deb
    tar -C "$fresh" -czf "$TARBALL.part" . && mv "$TARBALL.part" "$TARBALL"
    rm -rf "$fresh"
fi

WORK=$(mktemp -d /tmp/bramblex-pkgtest.XXXXXX)
ROOT=$WORK/root
pid=""
cleanup() {
    [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
    umount -l "$ROOT/dev/shm" 2>/dev/null || true
    umount -l "$ROOT/proc" 2>/dev/null || true
    rm -rf --one-file-system "$WORK"
}
trap cleanup EXIT
trap "exit 1" INT TERM
mkdir "$ROOT"
tar -C "$ROOT" -xzf "$TARBALL"
mount -t proc proc "$ROOT/proc"
mount -t tmpfs -o mode=1777 shm "$ROOT/dev/shm"
in_root() { chroot "$ROOT" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
as_bramblex() { chroot --userspec=bramblex:bramblex "$ROOT" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"; }

# Everything but the package database, logs, /run and the backups that the
# user tools keep of /etc/passwd and friends, to compare after the purge.
snapshot() {
    (cd "$ROOT" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./tmp -o -path ./run \
        -o -path ./var/lib/dpkg -o -path ./var/log -o -path ./var/cache \) -prune \
        -o ! -path './etc/*-' -printf '%p %u %g %m\n' | sort)
}
snapshot >"$WORK/before"

echo "package test: installing $(basename "$deb")"
cp "$deb" "$ROOT/tmp/"
in_root dpkg -i "/tmp/$(basename "$deb")" >"$WORK/dpkg.log" 2>&1 || { cat "$WORK/dpkg.log"; fail "dpkg -i"; }
rm -f "$ROOT/tmp/$(basename "$deb")"

in_root getent passwd bramblex >/dev/null || fail "no user bramblex"
for f in /srv/bramblex /srv/bramblex/Bramblex.tni /srv/bramblex/htdocs/index.html; do
    [ "$(in_root stat -c %U:%G "$f")" = bramblex:bramblex ] || fail "$f is not owned by bramblex"
done
[ "$(in_root bramblexctl config /srv/bramblex/Bramblex.tni get '$SYS' ServerPort)" = "cardinal 80" ] ||
    fail "the packaged site does not listen on port 80"
for f in /usr/lib/systemd/system/bramblex.service /usr/share/man/man8/bramblex.8.gz \
    /usr/share/man/man5/bramblex.tni.5.gz /usr/share/bramblex/example/Bramblex.tni; do
    [ -f "$ROOT$f" ] || fail "$f is missing"
done
[ -z "$(find "$ROOT/etc/systemd" -name 'bramblex*' 2>/dev/null)" ] || fail "the package enabled its unit"
grep -q '^ExecStart=/usr/bin/bramblex ' "$ROOT/usr/lib/systemd/system/bramblex.service" ||
    fail "the unit does not start /usr/bin/bramblex"

# A free loopback port for the test instead of 80.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' \
    2>/dev/null || echo 18931)
in_root bramblexctl config /srv/bramblex/Bramblex.tni set '$SYS' ServerPort --cardinal "$port"
# Not through the function: $! must be the server's own process.
chroot --userspec=bramblex:bramblex "$ROOT" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 \
    sh -c 'cd /srv/bramblex && exec bramblex -t' >"$WORK/server.out" 2>&1 &
pid=$!

served=""
for _ in $(seq 1 100); do
    if curl -fsS --max-time 5 "http://127.0.0.1:$port/" >"$WORK/page" 2>/dev/null; then
        served=1
        break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
[ -n "$served" ] || { cat "$WORK/server.out"; fail "no page from the server on port $port"; }
grep -qi '<html' "$WORK/page" || fail "the page is not the example's"
[ "$(awk '/^Uid:/ { print $2 }' /proc/$pid/status)" = "$(in_root id -u bramblex)" ] ||
    fail "the server does not run as user bramblex"
echo "package test: served the example as user bramblex on port $port"

as_bramblex bramblexctl reload || fail "bramblexctl reload"
sleep 1  # the server lets a burst of reload requests settle first
curl -fsS --max-time 5 "http://127.0.0.1:$port/" >/dev/null || fail "no page after the reload"
as_bramblex bramblexctl shutdown --wait 20 || fail "bramblexctl shutdown"
wait "$pid" || fail "the server ended with status $?"
pid=""
grep -q "Bramblex closing down" "$ROOT/srv/bramblex/bramblex.log" ||
    fail "the disk log does not end with the closing line"
grep -q "Reloading" "$ROOT/srv/bramblex/bramblex.log" || fail "the disk log shows no reload"
echo "package test: reloaded and stopped"

in_root dpkg --purge bramblex >>"$WORK/dpkg.log" 2>&1 || { cat "$WORK/dpkg.log"; fail "dpkg --purge"; }
in_root getent passwd bramblex >/dev/null && fail "user bramblex is left after the purge"
in_root getent group bramblex >/dev/null && fail "group bramblex is left after the purge"
snapshot >"$WORK/after"
if ! diff -u "$WORK/before" "$WORK/after" >"$WORK/diff"; then
    cat "$WORK/diff"
    fail "the purge left files behind"
fi
echo "package test: purged, nothing left behind"
echo "package test: passed"
