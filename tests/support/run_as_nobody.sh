#!/bin/sh
# Runs a test program as nobody when the suite runs as root, where file permissions
# do not hold: the cases about unreadable and read-only files then prove something.
# Run by an ordinary user, the test's own run already covers them.
set -eu
if [ "$(id -u)" -ne 0 ]; then
    echo "Not root: the ordinary run of this test covers these cases."
    exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chown nobody "$work"
cd "$work"
HOME="$work" XDG_RUNTIME_DIR="$work" TMPDIR="$work" \
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
