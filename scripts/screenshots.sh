#!/usr/bin/env bash
# Builds Kinroll and takes the README's screenshots of it into docs/screenshots/, in an
# X server of their own (no display needed).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

kinroll_install_missing "${KINROLL_BASE_PACKAGES[@]}" "${KINROLL_WINDOW_PACKAGES[@]}"
# The screenshot program is built with the tests' harness; nothing else of the suite is needed.
kinroll_configure -DBUILD_TESTING=ON -DKINROLL_BUILD_BENCH=OFF -DKINROLL_BUILD_FUZZ=OFF
kinroll_build kinroll kinroll_screenshots
exec "$KINROLL_BUILD/tests/kinroll_screenshots" "$KINROLL_BUILD/kinroll" "$KINROLL_ROOT/docs/screenshots"
