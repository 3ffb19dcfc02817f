#!/usr/bin/env bash
# Set up, build and print the benchmark table (a few minutes; not part of the tests).
# Arguments go to the table program, e.g. --rounds 21.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

kinroll_install_missing "${KINROLL_BASE_PACKAGES[@]}" "${KINROLL_SERVER_PACKAGES[@]}" \
    "${KINROLL_BENCH_PACKAGES[@]}"
kinroll_configure -DKINROLL_BUILD_BENCH=ON -DBUILD_TESTING=OFF -DKINROLL_BUILD_FUZZ=OFF
kinroll_build
status=0
"$KINROLL_BUILD/bench/kinroll_bench_table" "$@" || status=$?
# The sync beside vdirsyncer: several minutes more, as vdirsyncer lists a large book slowly.
# KINROLL_BENCH_SYNC=0 leaves it out; KINROLL_BENCH_SYNC_ROWS sets the book's size.
if [ "${KINROLL_BENCH_SYNC:-1}" != 0 ]; then
    bash "$(dirname "${BASH_SOURCE[0]}")/bench_sync.sh" "$KINROLL_BUILD/kinroll-tool" \
        "${KINROLL_BENCH_SYNC_ROWS:-32767}" || status=$?
fi
exit "$status"
