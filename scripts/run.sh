#!/usr/bin/env bash
# Set up, build and start Kinroll.
set -euo pipefail

# Before anything is installed or built: without a display there is nothing to start.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "Kinroll needs a graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
    exit 1
fi
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
exec "$KINROLL_BUILD/kinroll" "$@"
