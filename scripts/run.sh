#!/usr/bin/env bash
# Set up, build and start Kinroll: only what the program needs, no tests, no benchmarks.
set -euo pipefail

# Before anything is installed or built: without a display there is nothing to start.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "Kinroll needs a graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
    exit 1
fi
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

kinroll_install_missing "${KINROLL_BASE_PACKAGES[@]}"
kinroll_configure -DBUILD_TESTING=OFF -DKINROLL_BUILD_BENCH=OFF -DKINROLL_BUILD_FUZZ=OFF
kinroll_build
exec "$KINROLL_BUILD/kinroll" "$@"
