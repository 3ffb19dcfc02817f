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
# sanitizer build (llvm-14 brings llvm-symbolizer, which names the functions in a
# report), and the vCard and CardDAV peers: khard, Radicale (the suite's CardDAV
# server; curl sends it the cards) and vdirsyncer (a second sync client on the same book).
KINROLL_TEST_PACKAGES=(
    libqt6sql6-sqlite libqt6sql6-psql
    desktop-file-utils appstream
    clang-14 libclang-rt-14-dev llvm-14
    khard radicale curl vdirsyncer openssl
)
# The manual pages, shown by man -l in their test (groff renders them).
KINROLL_DOC_PACKAGES=(man-db groff-base)
# What a screen reader is given, read on an AT-SPI bus of the tests' own: the buses and the
# client; and Orca itself there, speaking through speech-dispatcher's dummy module, which
# opens ALSA's null device (its audio plugins and libasound2).
KINROLL_A11Y_PACKAGES=(dbus at-spi2-core libatspi2.0-dev orca speech-dispatcher speech-dispatcher-audio-plugins libasound2)
# The benchmarks, and the sync's beside vdirsyncer on a Radicale of their own;
# sqlite3 is the floor of the exports', imports' and searches' rows.
KINROLL_BENCH_PACKAGES=(libbenchmark-dev sqlite3 radicale vdirsyncer curl)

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
    # Set behind sudo, whose env_reset drops what is set before it: no debconf dialog.
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}"
    for p in "${missing[@]}"; do
        [ "$p" = postgresql ] && kinroll_quiet_system_cluster "${sudo[@]}"
    done
    return 0
}

# The postgresql package makes a system cluster and starts it at every boot. The tests and
# benchmarks start servers of their own, so a cluster that came with a package installed
# here is stopped and left to start by hand (start.conf "manual"); `sudo pg_ctlcluster
# 15 main start` starts it, and writing "auto" into its start.conf gives it the boot back.
kinroll_quiet_system_cluster() {
    command -v pg_lsclusters >/dev/null || return 0
    local version cluster
    while read -r version cluster _; do
        "$@" pg_ctlcluster "$version" "$cluster" stop 2>/dev/null || true
        echo manual | "$@" tee "/etc/postgresql/$version/$cluster/start.conf" >/dev/null
        echo "The system PostgreSQL cluster $version/$cluster is stopped and set not to start at boot."
    done < <(pg_lsclusters -h)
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
    # Bounded: an unreachable registry would cost a minute of retries on every run.
    # The failure is kept in the build folder for the run's summary of skips.
    mkdir -p "$KINROLL_BUILD"
    rm -f "$KINROLL_BUILD/peer-install-failed"
    if ! (cd "$peer" && timeout 60 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error \
        --fetch-retries=0 --fetch-timeout=15000); then
        echo "npm could not install ical.js from its registry" >"$KINROLL_BUILD/peer-install-failed"
        echo "ical.js could not be installed; the vCard peer test will skip." >&2
    fi
    return 0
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
