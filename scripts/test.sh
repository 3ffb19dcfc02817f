#!/usr/bin/env bash
# Set up, build and run the whole test suite (no display needed).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$KINROLL_BUILD" --output-on-failure --parallel "$(nproc)" "$@"
