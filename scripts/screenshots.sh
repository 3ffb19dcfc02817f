#!/usr/bin/env bash
# Builds Kinroll and takes the README's screenshots of it into docs/screenshots/, in an
# X server of their own (no display needed).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
exec "$KINROLL_BUILD/tests/kinroll_screenshots" "$KINROLL_BUILD/kinroll" "$KINROLL_ROOT/docs/screenshots"
