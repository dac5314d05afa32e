#!/bin/sh
# Fails on any warning from groff or man (as lintian's manual page check
# runs it) in the manual pages.
set -eu
cd "$(dirname "$0")/../docs/man"
status=0
for page in *.[0-9]; do
    out=$(LC_ALL=C.UTF-8 groff -ww -man -z "$page" 2>&1)
    if command -v man >/dev/null; then
        out="$out$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
    fi
    if [ -n "$out" ]; then
        echo "$page:"
        echo "$out"
        status=1
    fi
done
exit $status
