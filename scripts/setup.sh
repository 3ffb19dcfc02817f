#!/usr/bin/env bash
# What the other scripts share: the Debian packages by purpose, installing those that are
# missing, and configuring and building. Sourced by run.sh, test.sh, bench.sh and
# screenshots.sh, which each say what they need; sourcing it installs and builds nothing.
set -euo pipefail

KINROLL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KINROLL_BUILD="${KINROLL_BUILD:-$KINROLL_ROOT/build}"
KINROLL_JOBS="${KINROLL_JOBS:-$(nproc)}"

# Building and starting Kinroll. Configuring needs libpq's headers even though the
# program loads libpq only when it is asked for a server.
KINROLL_BASE_PACKAGES=(
    cmake g++ make pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    qt6-svg-dev libqt6svg6
    libsqlite3-dev libpq-dev
    fonts-dejavu-core fonts-liberation
)
# The throwaway PostgreSQL of the tests and the server benchmarks (setpriv runs it as
# postgres when the caller is root).
KINROLL_SERVER_PACKAGES=(postgresql util-linux)
# The real-window harness in tests/gui/, for its tests and for the screenshots; Qt's GTK 3
# platform theme gives its test a dark desktop palette.
KINROLL_WINDOW_PACKAGES=(xvfb openbox xdotool x11-utils xclip imagemagick sqlite3 util-linux qt6-gtk-platformtheme)
# The rest of the test suite: Qt's SQL drivers (the tests read the register through
# QSQLITE), the validators of the desktop entry and the AppStream metadata, the
# sanitizer build, and the vCard and CardDAV peers: khard, Radicale (the suite's CardDAV
# server; curl sends it the cards) and vdirsyncer (a second sync client on the same book).
KINROLL_TEST_PACKAGES=(
    libqt6sql6-sqlite libqt6sql6-psql
    desktop-file-utils appstream
    clang-14 libclang-rt-14-dev
    khard radicale curl vdirsyncer openssl
)
# What a screen reader is given, read on an AT-SPI bus of the tests' own: the buses and the
# client; and Orca itself there, speaking through speech-dispatcher's dummy module, which
# opens ALSA's null device (its audio plugins and libasound2).
KINROLL_A11Y_PACKAGES=(dbus at-spi2-core libatspi2.0-dev orca speech-dispatcher speech-dispatcher-audio-plugins libasound2)
# The benchmarks, and the sync's beside vdirsyncer on a Radicale of their own.
KINROLL_BENCH_PACKAGES=(libbenchmark-dev radicale vdirsyncer curl)

# kinroll_install_missing PACKAGE...: installs those of them that are not installed.
kinroll_install_missing() {
    local missing=() p
    for p in "$@"; do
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
        kinroll_install_missing nodejs npm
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

# kinroll_configure OPTION...: configures the build folder with these options. Each
# script passes every option it depends on, since the folder keeps whatever the script
# before it chose.
kinroll_configure() {
    cmake -S "$KINROLL_ROOT" -B "$KINROLL_BUILD" -DCMAKE_BUILD_TYPE="${KINROLL_BUILD_TYPE:-RelWithDebInfo}" \
        "$@" >/dev/null
}

# kinroll_build [TARGET...]: builds those targets, or everything configured.
kinroll_build() {
    local targets=()
    [ $# -gt 0 ] && targets=(--target "$@")
    cmake --build "$KINROLL_BUILD" --parallel "$KINROLL_JOBS" "${targets[@]}"
}
