#!/usr/bin/env bash
# Builds everything and runs every test suite, one stage after another:
#
#   build        configure and build the release tree build/ (engine, programs,
#                tools, tests, benchmarks; the build writes build/data/)
#   tests        the CTest/GoogleTest suite of build/
#   asan-build   the same tree with AddressSanitizer and UndefinedBehaviorSanitizer
#                (build-asan/, no benchmarks)
#   asan-tests   the CTest suite of build-asan/, leaks detected, stopping at the
#                first report
#   cross-s390x  scripts/cross-test.sh s390x: the suite cross-built for big-endian
#                s390x and run under qemu; scene bytes and frame hashes against
#                the native build's
#   mcu          scripts/mcu-test.sh m7 m4: the bare-metal harness, the fast
#                rasterisers against the plain ones on the core, and both demos
#                with their scenes baked into flash, under qemu-system-arm on a
#                Cortex-M7 and a Cortex-M4 board, whole and in strips, their
#                frame hashes against snapshot's
#   e2e          scripts/e2e.sh: the programs in real windows under Xvfb, the
#                SDL2 ones and the MinGW-w64 ones under Wine, and the Windows
#                snapshot tool's pixels against the Linux one's
#   fuzz         scripts/fuzz.sh: libFuzzer runs of the file readers and the
#                drawing path, FUZZ_SECONDS (default 60) per target
#   tsan         scripts/tsan.sh: the two threads under ThreadSanitizer,
#                headless and the SDL programs under Xvfb
#   web          scripts/web-test.sh: the WebAssembly build's suite under node, and
#                the page in headless Chromium against snapshot's pixels
#   examples     scripts/examples-test.sh: the engine installed into a temporary
#                prefix, examples/ built against the installed package, and
#                first_frame's picture against the stored one
#
# A failed stage does not stop the ones after it, except those that name it
# with --needs: they are skipped (a tree that does not build has nothing to
# test, and every later stage builds the same sources). The script ends with
# the line `suites: N passed, M failed` counted from the stages that ran, and
# exits nonzero when any stage failed or was skipped.
#
#   HALVANE_JOBS   parallel build and test jobs (default: the processor count)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}"

jobs=${HALVANE_JOBS:-$(nproc)}
export HALVANE_JOBS=$jobs

passed=()
failed=()
skipped=()
results=()

# stage NAME [--needs STAGE]... CMD [ARG]...: runs CMD ARG... as the stage NAME
# and records whether it passed (exit code 0). With --needs, the stage is
# skipped unless every named stage has passed.
stage() {
    local name=$1 need
    shift
    while [ "${1:-}" = --needs ]; do
        need=$2
        shift 2
        if [[ " ${passed[*]} " != *" $need "* ]]; then
            echo "== $name: skipped, $need did not pass"
            skipped+=("$name")
            results+=("SKIP $name (needs $need)")
            return
        fi
    done
    echo "== $name: $*"
    local start=$SECONDS rc
    "$@"
    rc=$?
    if [ "$rc" -eq 0 ]; then
        passed+=("$name")
        results+=("PASS $name ($((SECONDS - start)) s)")
    else
        failed+=("$name")
        results+=("FAIL $name (exit code $rc, $((SECONDS - start)) s)")
    fi
}

# configure_and_build DIR [CMAKE_OPTION]...
configure_and_build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null && cmake --build "$dir" -j"$jobs"
}

# run_ctest DIR [VAR=VALUE]...: the CTest suite of DIR, with those variables set.
run_ctest() {
    env "${@:2}" ctest --test-dir "$1" --output-on-failure -j"$jobs"
}

stage build configure_and_build build
stage tests --needs build run_ctest build
stage asan-build --needs build configure_and_build build-asan -DHALVANE_SANITIZE=ON -DHALVANE_BENCH=OFF
stage asan-tests --needs asan-build run_ctest build-asan ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
stage cross-s390x --needs build bash scripts/cross-test.sh s390x
stage mcu --needs build env HALVANE_MCU_HOST_BUILD=build HALVANE_MCU_JOBS="$jobs" bash scripts/mcu-test.sh m7 m4
stage e2e --needs build bash scripts/e2e.sh
stage fuzz --needs build bash scripts/fuzz.sh
stage tsan --needs build bash scripts/tsan.sh
stage examples --needs build bash scripts/examples-test.sh
stage web --needs build bash scripts/web-test.sh

echo
printf '%s\n' "${results[@]}"
echo "suites: ${#passed[@]} passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ] && [ ${#skipped[@]} -eq 0 ]
