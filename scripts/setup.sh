#!/usr/bin/env bash
# Installs whatever Debian packages Kinroll needs and are missing, then configures and builds.
# Sourced by run.sh and test.sh; safe to run again and again.
set -euo pipefail

KINROLL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KINROLL_BUILD="${KINROLL_BUILD:-$KINROLL_ROOT/build}"

KINROLL_PACKAGES=(
    cmake g++ make pkg-config util-linux
    qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libgl-dev
    qt6-svg-dev libqt6svg6
    libsqlite3-dev libbenchmark-dev
    desktop-file-utils appstream
    postgresql libqt6sql6-psql libpq-dev
    fonts-dejavu-core fonts-liberation
    xvfb openbox xdotool x11-utils xclip imagemagick sqlite3
    clang-14 libclang-rt-14-dev
)
# What a screen reader is given, read on an AT-SPI bus of the tests' own: the buses and the client.
KINROLL_A11Y_PACKAGES=(dbus at-spi2-core libatspi2.0-dev)
KINROLL_PACKAGES+=("${KINROLL_A11Y_PACKAGES[@]}")

kinroll_install_missing() {
    local missing=()
    for p in "${KINROLL_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The one test dependency that is no Debian package: ical.js, a real peer's vCard parser,
# at the exact version pinned in tests/peer/package-lock.json. Its test skips without it.
kinroll_install_peer() {
    if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
        local KINROLL_PACKAGES=(nodejs npm)
        kinroll_install_missing
    fi
    local peer="$KINROLL_ROOT/tests/peer"
    local wanted
    wanted="$(sed -n 's/.*"version": "\(.*\)".*/\1/p' "$peer/package-lock.json" | head -1)"
    if [ -f "$peer/node_modules/ical.js/package.json" ] &&
        grep -q "\"version\": \"$wanted\"" "$peer/node_modules/ical.js/package.json"; then
        return 0
    fi
    (cd "$peer" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) ||
        echo "ical.js could not be installed; the vCard peer test will skip." >&2
}

kinroll_build() {
    cmake -S "$KINROLL_ROOT" -B "$KINROLL_BUILD" -DCMAKE_BUILD_TYPE="${KINROLL_BUILD_TYPE:-RelWithDebInfo}" \
        -DKINROLL_BUILD_BENCH=ON >/dev/null
    cmake --build "$KINROLL_BUILD" --parallel "$(nproc)"
}

kinroll_install_missing
kinroll_install_peer
kinroll_build
