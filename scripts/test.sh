#!/usr/bin/env bash
# Set up, build and run the whole test suite (no display needed), then run it again built
# with sanitizers (KINROLL_SANITIZERS=0 leaves that out). Ends with a summary: each run's
# outcome, the tests that failed, and every skip with its reason.
#   --quick (or KINROLL_QUICK=1): the tests labelled unit only, with no servers and no
#   sanitizer run, for an edit-test loop.
# Other arguments go to ctest, e.g. -R name or -L window.
# Exits 0 when every test passed or skipped.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
source "$KINROLL_ROOT/scripts/pg_test_server.sh"
source "$KINROLL_ROOT/scripts/dav_test_server.sh"

quick="${KINROLL_QUICK:-0}"
ctest_args=()
for argument in "$@"; do
    if [ "$argument" = --quick ]; then
        quick=1
    else
        ctest_args+=("$argument")
    fi
done
if [ "$quick" = 1 ]; then
    ctest_args=(-L unit "${ctest_args[@]}")
fi

kinroll_install_missing "${KINROLL_BASE_PACKAGES[@]}" "${KINROLL_SERVER_PACKAGES[@]}" \
    "${KINROLL_WINDOW_PACKAGES[@]}" "${KINROLL_TEST_PACKAGES[@]}" "${KINROLL_A11Y_PACKAGES[@]}" \
    "${KINROLL_DOC_PACKAGES[@]}" "${KINROLL_BENCH_PACKAGES[@]}"
kinroll_install_peer
# The benchmarks are built, not run, so that the suite keeps them compiling.
kinroll_configure -DBUILD_TESTING=ON -DKINROLL_BUILD_BENCH=ON -DKINROLL_BUILD_FUZZ=OFF
kinroll_build

export QT_QPA_PLATFORM=offscreen

# A PostgreSQL and a Radicale of the suite's own, gone again when the suite ends, also on
# failure. Tests that need a server find it through KINROLL_TEST_PG_* and KINROLL_TEST_DAV_*;
# without one they skip.
kinroll_pg_root=""
kinroll_dav_root=""
kinroll_pg_cleanup() {
    # The suite's own status is the script's, whatever the clean-up returns.
    local status=$?
    if [ -n "$kinroll_pg_root" ]; then
        kinroll_pg_main remove "$kinroll_pg_root/server" || true
        rm -rf "$kinroll_pg_root"
    fi
    if [ -n "$kinroll_dav_root" ]; then
        kinroll_dav_main remove "$kinroll_dav_root/server" || true
        rm -rf "$kinroll_dav_root"
    fi
    exit "$status"
}
trap kinroll_pg_cleanup EXIT

kinroll_start_servers() {
    if kinroll_pg_bin >/dev/null; then
        kinroll_pg_root="$(mktemp -d /tmp/kinroll-pg.XXXXXX)"
        chmod 711 "$kinroll_pg_root"
        if kinroll_pg_main init "$kinroll_pg_root/server" && kinroll_pg_main start "$kinroll_pg_root/server"; then
            export KINROLL_TEST_PG_HOST="$kinroll_pg_root/server"
            export KINROLL_TEST_PG_PORT="$KINROLL_PG_PORT"
            export KINROLL_TEST_PG_USER=postgres
            # For tests that stop and start a server of their own.
            export KINROLL_TEST_PG_SCRIPT="$KINROLL_ROOT/scripts/pg_test_server.sh"
        else
            echo "The test PostgreSQL did not start; its tests will skip." >&2
        fi
    fi
    # Tests that stop and start the Radicale use the script and the folder.
    if command -v radicale >/dev/null 2>&1; then
        kinroll_dav_root="$(mktemp -d /tmp/kinroll-dav.XXXXXX)"
        if kinroll_dav_main init "$kinroll_dav_root/server" && kinroll_dav_main start "$kinroll_dav_root/server"; then
            export KINROLL_TEST_DAV_URL="$(kinroll_dav_main url "$kinroll_dav_root/server")"
            export KINROLL_TEST_DAV_USER=kinroll
            export KINROLL_TEST_DAV_PASSWORD="$(kinroll_dav_main password "$kinroll_dav_root/server")"
            export KINROLL_TEST_DAV_SCRIPT="$KINROLL_ROOT/scripts/dav_test_server.sh"
            export KINROLL_TEST_DAV_DIR="$kinroll_dav_root/server"
        else
            echo "The test Radicale did not start; its tests will skip." >&2
        fi
    fi
}

# kinroll_summary TITLE BUILD STATUS: the run's outcome, what failed, and every skip with
# its reason, read from the log CTest keeps: a QtTest skip sits inside a passed test.
kinroll_summary() {
    local log="$2/Testing/Temporary/LastTest.log"
    if [ "$3" = 0 ]; then
        echo "$1: every test passed or skipped."
    else
        echo "$1: FAILED (status $3):"
        sed 's/^[0-9]*:/  failed: /' "$2/Testing/Temporary/LastTestsFailed.log" 2>/dev/null || true
    fi
    [ -f "$log" ] || return 0
    awk '
        /^[0-9]+\/[0-9]+ Test: / { name = $3 }
        /^SKIP   : / || /^SKIP: / { sub(/^SKIP *: */, ""); printf "  skipped in %s: %s\n", name, $0; n++ }
        END { printf "  %d skip%s\n", n, n == 1 ? "" : "s" }' "$log"
    if [ -f "$KINROLL_BUILD/peer-install-failed" ]; then
        echo "  (ical.js is missing: $(cat "$KINROLL_BUILD/peer-install-failed"))"
    fi
}

[ "$quick" = 1 ] || kinroll_start_servers

# Both runs go to their end; the summary and the status come after the last.
gcc_status=0
rm -f "$KINROLL_BUILD"/Testing/Temporary/LastTest*.log
ctest --test-dir "$KINROLL_BUILD" --output-on-failure --parallel "$KINROLL_JOBS" "${ctest_args[@]}" ||
    gcc_status=$?
if [ "$quick" = 1 ] || [ "${KINROLL_SANITIZERS:-1}" = 0 ]; then
    echo
    kinroll_summary "The suite in $KINROLL_BUILD" "$KINROLL_BUILD" "$gcc_status"
    exit "$gcc_status"
fi

# The whole suite again, built by clang with AddressSanitizer and UndefinedBehaviorSanitizer,
# every finding fatal, and the libFuzzer targets beside it (KINROLL_FUZZ_SECONDS each).
KINROLL_ASAN_BUILD="${KINROLL_ASAN_BUILD:-$KINROLL_ROOT/build-asan}"
asan_status=0
rm -f "$KINROLL_ASAN_BUILD"/Testing/Temporary/LastTest*.log
if cmake -S "$KINROLL_ROOT" -B "$KINROLL_ASAN_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++-14 -DKINROLL_SANITIZE=address,undefined \
    -DBUILD_TESTING=ON -DKINROLL_BUILD_BENCH=OFF -DKINROLL_BUILD_FUZZ=ON \
    -DKINROLL_FUZZ_SECONDS="${KINROLL_FUZZ_SECONDS:-30}" >/dev/null &&
    cmake --build "$KINROLL_ASAN_BUILD" --parallel "$KINROLL_JOBS"; then
    # Reports name their functions through llvm-symbolizer (Debian's llvm-14).
    symbolizer=""
    [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ] && symbolizer=":external_symbolizer_path=/usr/lib/llvm-14/bin/llvm-symbolizer"
    export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1$symbolizer"
    export LSAN_OPTIONS="suppressions=$KINROLL_ROOT/tests/sanitizers/lsan.supp:print_suppressions=0$symbolizer"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1$symbolizer"
    ctest --test-dir "$KINROLL_ASAN_BUILD" --output-on-failure --parallel "$KINROLL_JOBS" "${ctest_args[@]}" ||
        asan_status=$?
else
    asan_status=$?
    echo "The sanitizer build failed." >&2
fi

echo
kinroll_summary "The suite in $KINROLL_BUILD" "$KINROLL_BUILD" "$gcc_status"
kinroll_summary "The sanitizer suite in $KINROLL_ASAN_BUILD" "$KINROLL_ASAN_BUILD" "$asan_status"
[ "$gcc_status" = 0 ] && [ "$asan_status" = 0 ]
