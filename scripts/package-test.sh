#!/bin/sh
# Installs the three packages into a fresh Debian 12 root with apt (which
# fetches their dependencies there) and uses them as an administrator would:
# the package makes the user and /srv/bramblex; the server runs as its unit
# says on a test port, serves a page, reloads and stops; bramblex-remoted gets
# its password and settings as its manual page says, runs as its unit says,
# and a client logs in, changes the site and makes the server reload; Setup
# shows its help and its opening window (offscreen). A purge then leaves
# nothing behind.
#   package-test.sh DEBDIR     (DEBDIR holds bramblex_*.deb, bramblex-remoted_*.deb
#                               and bramblex-setup_*.deb)
# The root comes from scripts/make-debian-root.sh (minbase) and is kept as a
# tarball in $BX_PKGTEST_CACHE (default /var/cache/bramblex-pkgtest) whose
# name holds a hash of that script and its arguments: a changed recipe makes
# a new root. apt's downloads are kept there too. BX_FRESH_ROOT=1 uses
# neither and leaves the cache as it is. Skipped, with the reason, where it
# cannot run.
set -eu
umask 022
SCRIPTS=$(cd "$(dirname "$0")" && pwd)
DEBDIR=$(cd "${1:?usage: package-test.sh DEBDIR}" && pwd)
CACHE=${BX_PKGTEST_CACHE:-/var/cache/bramblex-pkgtest}
FRESH=${BX_FRESH_ROOT:-0}
SUITE=bookworm
RECIPE=$SCRIPTS/make-debian-root.sh
PACKAGES="bramblex bramblex-remoted bramblex-setup"

skip() {
    echo "package test: SKIPPED: $*"
    exit 0
}
fail() {
    echo "package test: FAILED: $*" >&2
    exit 1
}
stage_start=$(date +%s)
stage() {  # how long the step before took, then what comes next
    now=$(date +%s)
    echo "package test: ($((now - stage_start)) s) $*"
    stage_start=$now
}

debs=""
for p in $PACKAGES; do
    deb=$(ls "$DEBDIR/${p}_"*.deb 2>/dev/null | head -n 1)
    [ -n "$deb" ] || fail "no ${p}_*.deb in $DEBDIR"
    debs="$debs $deb"
done
[ "$(id -u)" -eq 0 ] || skip "needs root for chroot and mounts"
[ -n "${BX_PKGTEST_INNER:-}" ] || "$SCRIPTS/install-deps.sh" package-test
for tool in debootstrap chroot unshare curl python3; do
    command -v $tool >/dev/null || skip "$tool is not installed"
done
# Debian's own, where it is: quicker to start than a wrapper earlier on PATH.
PYTHON=python3
[ -x /usr/bin/python3 ] && PYTHON=/usr/bin/python3
# The rest runs in a mount namespace of its own: every mount ends with it.
if [ -z "${BX_PKGTEST_INNER:-}" ]; then
    unshare --mount true 2>/dev/null || skip "cannot make a mount namespace here"
    BX_PKGTEST_INNER=1 exec timeout 1500 unshare --mount --propagation private "$0" "$@"
fi

KEY=$({ echo "$SUITE"; cat "$RECIPE"; } | sha256sum | cut -c 1-16)
TARBALL=$CACHE/root-$SUITE-$KEY.tar.gz
ARCHIVES=$CACHE/archives

WORK=$(mktemp -d /tmp/bramblex-pkgtest.XXXXXX)
ROOT=$WORK/root
pids=""
cleanup() {
    for p in $pids; do kill -KILL "$p" 2>/dev/null || true; done
    umount -l "$ROOT/dev/shm" 2>/dev/null || true
    umount -l "$ROOT/proc" 2>/dev/null || true
    rm -rf --one-file-system "$WORK"
}
trap cleanup EXIT
trap "exit 1" INT TERM

make_root() {  # make_root DIR
    if ! timeout 900 "$RECIPE" "$SUITE" "$1" >"$WORK/debootstrap.log" 2>&1; then
        tail -n 20 "$WORK/debootstrap.log"
        case $(cat "$WORK/debootstrap.log") in
            *"Failed getting release file"* | *"Couldn't download"* | *"Temporary failure resolving"*)
                skip "debootstrap could not reach a mirror" ;;
        esac
        fail "the root could not be made (scripts/make-debian-root.sh)"
    fi
}
if [ "$FRESH" = 1 ]; then
    stage "making a fresh $SUITE root (BX_FRESH_ROOT=1: no cache)"
    make_root "$ROOT"
elif [ -f "$TARBALL" ]; then
    stage "unpacking the cached root $TARBALL"
    mkdir "$ROOT"
    tar -C "$ROOT" -xzf "$TARBALL"
else
    stage "making a $SUITE root (once; cached as $TARBALL)"
    mkdir -p "$CACHE"
    make_root "$ROOT"
    tar -C "$ROOT" -czf "$TARBALL.part.$$" . && mv "$TARBALL.part.$$" "$TARBALL"
    # Roots of other recipes are never used again.
    for old in "$CACHE"/*.tar.gz; do
        [ "$old" = "$TARBALL" ] || rm -f "$old"
    done
fi

# The modes of a real system: a "/" that only root may enter makes every
# program started as another user fail to load its libraries.
for entry in "/ 755" "/tmp 1777" "/usr 755" "/etc 755" "/var 755"; do
    path=${entry% *} mode=${entry#* }
    have=$(stat -c '%a %U:%G' "$ROOT$path")
    [ "$have" = "$mode root:root" ] ||
        fail "the root's $path is $have, not $mode root:root: a user other than root cannot use it" \
            "(a stale cached root? remove $CACHE or run with BX_FRESH_ROOT=1)"
done

mount -t proc proc "$ROOT/proc"
mount -t tmpfs -o mode=1777 shm "$ROOT/dev/shm"
cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
in_root() { chroot "$ROOT" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
# The root is thrown away: dpkg need not wait for each file to reach the disk.
APT_OPTIONS="-y -q --no-install-recommends -o Dpkg::Options::=--force-unsafe-io"
as_bramblex() { chroot --userspec=bramblex:bramblex "$ROOT" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"; }
free_port() {
    $PYTHON -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Everything but the package database, logs, /run and the backups that the
# user tools keep of /etc/passwd and friends, to compare after the purge.
snapshot() {
    (cd "$ROOT" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./tmp -o -path ./run \
        -o -path ./var/lib/dpkg -o -path ./var/lib/apt -o -path ./var/log -o -path ./var/cache \) -prune \
        -o ! -path './etc/*-' -printf '%p %u %g %m\n' | sort)
}
snapshot >"$WORK/before"

stage "installing$(for d in $debs; do printf ' %s' "$(basename "$d")"; done) with apt"
mkdir -p "$ROOT/tmp/debs"
cp $debs "$ROOT/tmp/debs/"
chmod 0644 "$ROOT"/tmp/debs/*.deb
if [ "$FRESH" != 1 ]; then
    mkdir -p "$ARCHIVES"
    find "$ARCHIVES" -maxdepth 1 -name '*.deb' -exec cp {} "$ROOT/var/cache/apt/archives/" \;
fi
in_root apt-get update -qq -o Acquire::Languages=none >"$WORK/apt.log" 2>&1 ||
    { cat "$WORK/apt.log"; skip "apt-get update in the root failed (no mirror reachable?)"; }
if ! in_root sh -c "apt-get install $APT_OPTIONS /tmp/debs/*.deb" >>"$WORK/apt.log" 2>&1; then
    cat "$WORK/apt.log"
    grep -q "Failed to fetch\|Temporary failure resolving" "$WORK/apt.log" && skip "apt could not fetch the dependencies"
    fail "apt-get install of the packages"
fi
if [ "$FRESH" != 1 ]; then
    # Only what this install used stays in the cache.
    find "$ARCHIVES" -maxdepth 1 -name '*.deb' -delete
    find "$ROOT/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -exec cp {} "$ARCHIVES/" \;
fi
rm -rf "$ROOT/tmp/debs"
echo "package test: apt set up $(grep -c '^Setting up ' "$WORK/apt.log") packages:" \
    "$(sed -n 's/^Setting up \([^: ]*\).*/\1/p' "$WORK/apt.log" | tr '\n' ' ')"

stage "checking what the packages installed"
in_root getent passwd bramblex >/dev/null || fail "no user bramblex"
for f in /srv/bramblex /srv/bramblex/Bramblex.tni /srv/bramblex/htdocs/index.html; do
    [ "$(in_root stat -c %U:%G "$f")" = bramblex:bramblex ] || fail "$f is not owned by bramblex"
done
[ "$(in_root stat -c '%a %U:%G' /etc/bramblex-remoted)" = "750 root:bramblex" ] ||
    fail "/etc/bramblex-remoted is not 0750 root:bramblex"
[ "$(in_root bramblexctl config /srv/bramblex/Bramblex.tni get '$SYS' ServerPort)" = "cardinal 80" ] ||
    fail "the packaged site does not listen on port 80"
UNITS=/usr/lib/systemd/system
for f in $UNITS/bramblex.service $UNITS/bramblex-remoted.service /usr/share/man/man8/bramblex.8.gz \
    /usr/share/man/man5/bramblex.tni.5.gz /usr/share/man/man8/bramblex-remoted.8.gz \
    /usr/share/man/man1/bramblex-setup.1.gz /usr/share/bramblex/example/Bramblex.tni \
    /usr/share/bramblex/lang/Setup.DE.lng /usr/share/applications/bramblex-setup.desktop; do
    [ -f "$ROOT$f" ] || fail "$f is missing"
done
[ -z "$(find "$ROOT/etc/systemd" -name 'bramblex*' 2>/dev/null)" ] || fail "a package enabled its unit"
grep -q '^ExecStart=/usr/bin/bramblex ' "$ROOT$UNITS/bramblex.service" ||
    fail "the unit does not start /usr/bin/bramblex"
grep -q '^ExecStart=/usr/bin/bramblex-remoted ' "$ROOT$UNITS/bramblex-remoted.service" ||
    fail "the remote service's unit does not start /usr/bin/bramblex-remoted"

# A unit's setting (the last one given); "" when it has none.
unit_value() { sed -n "s/^$2=//p" "$ROOT$UNITS/$1" | tail -n 1; }
# Starts a unit's ExecStart as systemd would, but without it (no init runs
# here): as its User and Group, in its WorkingDirectory, with its UMask and
# Environment; output to $WORK/NAME.out. The sandboxing options need
# systemd: the unit tests check them under systemd. Sets $started.
start_unit() {  # start_unit UNIT
    user=$(unit_value "$1" User) group=$(unit_value "$1" Group)
    dir=$(unit_value "$1" WorkingDirectory) mask=$(unit_value "$1" UMask)
    # A leading "-", "@", "+", "!" or ":" only changes how systemd runs it.
    command=$(unit_value "$1" ExecStart | sed 's/^[-@+!:]*//')
    [ -n "$user" ] && [ -n "$dir" ] && [ -n "$command" ] || fail "$1 lacks User=, WorkingDirectory= or ExecStart="
    environment=$(sed -n 's/^Environment=//p' "$ROOT$UNITS/$1" | tr '\n' ' ')
    # $command and $environment are split into words, as systemd does.
    # shellcheck disable=SC2086
    chroot --userspec="$user:${group:-$user}" "$ROOT" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 $environment \
        sh -c 'umask "$1" && cd "$2" && shift 2 && exec "$@"' sh "${mask:-0022}" "$dir" $command \
        >"$WORK/$1.out" 2>&1 &
    started=$!
    pids="$pids $started"
}
running_as() {  # running_as PID USER: the process runs with that user's id
    [ "$(awk '/^Uid:/ { print $2 }' "/proc/$1/status")" = "$(in_root id -u "$2")" ]
}
title() { grep -o '<title>[^<]*</title>' "$1" | head -n 1; }
# Waits for the page at / to contain TEXT; fails with the server's output.
wait_page() {  # wait_page TEXT WHAT
    for _ in $(seq 1 150); do
        if curl -fsS --max-time 5 "http://127.0.0.1:$port/" >"$WORK/page" 2>/dev/null &&
            grep -qF "$1" "$WORK/page"; then
            return 0
        fi
        kill -0 "$server" 2>/dev/null || break
        sleep 0.2
    done
    cat "$WORK/bramblex.service.out"
    fail "$2"
}

stage "the server as its unit says"
# A free loopback port for the test instead of 80.
port=$(free_port)
in_root bramblexctl config /srv/bramblex/Bramblex.tni set '$SYS' ServerPort --cardinal "$port"
start_unit bramblex.service
server=$started
wait_page "$(title "$ROOT/srv/bramblex/htdocs/index.html")" \
    "no example page from the server on port $port"
grep -qi '<html' "$WORK/page" || fail "the page is not the example's"
running_as "$server" bramblex || fail "the server does not run as user bramblex"
echo "package test: served the example as user bramblex on port $port"
as_bramblex bramblexctl reload --wait 10 || fail "bramblexctl reload"
curl -fsS --max-time 5 "http://127.0.0.1:$port/" >/dev/null || fail "no page after the reload"

stage "bramblex-remoted set up as its manual page says, run as its unit says"
rdir=$(unit_value bramblex-remoted.service WorkingDirectory)
rport=$(free_port)
password="pkg test $(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
printf '%s\n' "$password" | in_root sh -c 'cd "$1" && bramblex-remoted -t --set-password' sh "$rdir" \
    >"$WORK/set-password.out" 2>&1 || { cat "$WORK/set-password.out"; fail "bramblex-remoted --set-password"; }
in_root sh -e -c 'cd "$1"
    bramblexctl config Remoted.tni set Remoted Directories --string-list /srv/bramblex
    bramblexctl config Remoted.tni set Remoted Port --cardinal "$2"
    chgrp bramblex Remoted.tni' sh "$rdir" "$rport" || fail "the remote service's settings"
grep -q '^PasswordHash' "$ROOT$rdir/Remoted.tni" || fail "no password hash in $rdir/Remoted.tni"
grep -qF "$password" "$ROOT$rdir/Remoted.tni" && fail "the password itself is stored"
start_unit bramblex-remoted.service
remoted=$started
for _ in $(seq 1 100); do
    grep -q "listening on" "$WORK/bramblex-remoted.service.out" && break
    kill -0 "$remoted" 2>/dev/null || break
    sleep 0.1
done
grep -q "listening on" "$WORK/bramblex-remoted.service.out" ||
    { cat "$WORK/bramblex-remoted.service.out"; fail "bramblex-remoted does not listen"; }
running_as "$remoted" bramblex || fail "bramblex-remoted does not run as user bramblex"
# A client logs in, reads the port, points the site at htdocs/docs and asks
# the server to reload ("E"): then / is the docs page.
$PYTHON - "$rport" "$password" "$port" <<'EOF' || { cat "$WORK/bramblex-remoted.service.out"; fail "the remote client"; }
import socket
import sys

port, password, server_port = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
sock = socket.create_connection(("127.0.0.1", port), timeout=30)
stream = sock.makefile("rwb")


def reply():
    return stream.readline().rstrip(b"\r\n").decode("latin-1")


def command(text, expected="+"):
    stream.write(text.encode() + b"\r\n")
    stream.flush()
    got = reply()
    if got != expected:
        sys.exit("remote client: %r answered %r, not %r" % (text.split()[0][:1], got, expected))


if reply() != "+":
    sys.exit("remote client: no greeting")
command("P" + password)
command("C/srv/bramblex")
command("FBramblex.TNI")
command("A$SYS")
command("KServerPort")
command("V", "+" + server_port.to_bytes(4, "little").hex().upper())
command("Aexample")
command("KHTMLRoot")
command("W" + b"htdocs/docs".hex().upper())
command("E\\SEM32\\BRAMBLEX\\UPDATED")
command("Q")
EOF
wait_page "$(title "$ROOT/srv/bramblex/htdocs/docs/index.html")" \
    "the server did not reload after the remote change"
for line in "login from 127.0.0.1" "reload request from 127.0.0.1"; do
    grep -qF "$line" "$WORK/bramblex-remoted.service.out" ||
        { cat "$WORK/bramblex-remoted.service.out"; fail "the remote service did not log \"$line\""; }
done
echo "package test: a remote client changed the site and the server reloaded"
kill -TERM "$remoted"
wait "$remoted" || fail "bramblex-remoted ended with status $? after SIGTERM"

stage "bramblex-setup"
as_bramblex bramblex-setup --help >"$WORK/setup-help" 2>&1 || { cat "$WORK/setup-help"; fail "bramblex-setup --help"; }
grep -q '^Usage: bramblex-setup' "$WORK/setup-help" || fail "bramblex-setup --help shows no usage"
# The opening window, in an empty directory: it writes Setup.ini there and
# waits for the user.
in_root install -d -o bramblex -g bramblex /tmp/setup
chroot --userspec=bramblex:bramblex "$ROOT" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME=/tmp/setup \
    sh -c 'cd /tmp/setup && exec bramblex-setup -platform offscreen' >"$WORK/setup.out" 2>&1 &
setup=$!
pids="$pids $setup"
for _ in $(seq 1 150); do
    [ -f "$ROOT/tmp/setup/Setup.ini" ] && break
    kill -0 "$setup" 2>/dev/null || break
    sleep 0.2
done
sleep 1
kill -0 "$setup" 2>/dev/null || { cat "$WORK/setup.out"; fail "bramblex-setup ended before its window"; }
[ -f "$ROOT/tmp/setup/Setup.ini" ] || { cat "$WORK/setup.out"; fail "bramblex-setup made no Setup.ini"; }
kill -TERM "$setup"
wait "$setup" 2>/dev/null || true
echo "package test: bramblex-setup showed its opening window (offscreen)"

stage "stopping the server"
as_bramblex bramblexctl shutdown --wait 20 || fail "bramblexctl shutdown"
wait "$server" || fail "the server ended with status $?"
grep -q "Bramblex closing down" "$ROOT/srv/bramblex/bramblex.log" ||
    fail "the disk log does not end with the closing line"
[ "$(grep -c "Reloading" "$ROOT/srv/bramblex/bramblex.log")" -ge 2 ] ||
    fail "the disk log does not show both reloads"
echo "package test: reloaded twice and stopped"

stage "the secure server, through the package's TLS module"
# A certificate made here (the root need not have openssl), readable by the server alone.
in_root install -d -o bramblex -g bramblex -m 700 /tmp/certs
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$ROOT/tmp/certs/key.pem" -out "$ROOT/tmp/certs/cert.pem" \
    >"$WORK/openssl.out" 2>&1 || { cat "$WORK/openssl.out"; fail "openssl req"; }
in_root chown bramblex:bramblex /tmp/certs/key.pem /tmp/certs/cert.pem
in_root chmod 600 /tmp/certs/key.pem
sport=$(free_port)
in_root sh -e -c 'f=/srv/bramblex/Bramblex.tni
    bramblexctl config $f set "\$SYS" ServerPort2 --port-pair "$1" "$2"
    bramblexctl config $f set "\$SYS" Enable --byte 3
    bramblexctl config $f set "\$SYS" TLSCertificate --string /tmp/certs/cert.pem
    bramblexctl config $f set "\$SYS" TLSKey --string /tmp/certs/key.pem' sh "$port" "$sport" ||
    fail "the secure server's settings"
start_unit bramblex.service
server=$started
for _ in $(seq 1 150); do
    curl -fsS --max-time 5 --cacert "$ROOT/tmp/certs/cert.pem" "https://127.0.0.1:$sport/" >"$WORK/secure-page" \
        2>/dev/null && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.2
done
grep -qi '<html' "$WORK/secure-page" 2>/dev/null ||
    { cat "$WORK/bramblex.service.out"; fail "no page over HTTPS on port $sport"; }
grep -q "libssl" "/proc/$server/maps" || fail "the secure server has not mapped OpenSSL"
echo "package test: served a page over HTTPS on port $sport"
as_bramblex bramblexctl shutdown --wait 20 || fail "bramblexctl shutdown"
wait "$server" || fail "the secure server ended with status $?"
in_root rm -rf /tmp/certs

stage "purging the packages and what apt installed for them"
# shellcheck disable=SC2086
in_root apt-get purge $APT_OPTIONS --autoremove $PACKAGES >"$WORK/purge.log" 2>&1 ||
    { cat "$WORK/purge.log"; fail "apt-get purge"; }
in_root getent passwd bramblex >/dev/null && fail "user bramblex is left after the purge"
in_root getent group bramblex >/dev/null && fail "group bramblex is left after the purge"
snapshot >"$WORK/after"
if ! diff -u "$WORK/before" "$WORK/after" >"$WORK/diff"; then
    cat "$WORK/diff"
    fail "the purge left files behind"
fi
stage "purged, nothing left behind"
echo "package test: passed"
