#!/usr/bin/env bash
# Set up, build and print the benchmark table (a few minutes; not part of the tests).
# Arguments go to the table program, e.g. --rounds 21.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

"$KINROLL_BUILD/bench/kinroll_bench_table" "$@"
