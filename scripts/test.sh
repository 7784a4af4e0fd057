#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the whole suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, then the end-to-end
# tests of the programs in real windows (scripts/e2e.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}"

jobs=$(nproc)

echo "== build (release)"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$jobs"
echo "== tests (release)"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== build (ASan + UBSan)"
cmake -S . -B build-asan -G Ninja -DHALVANE_SANITIZE=ON -DHALVANE_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
echo "== tests (ASan + UBSan)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== cross build for s390x (big-endian): the suite under qemu, scene bytes and frames against native"
bash scripts/cross-test.sh s390x

echo "== end-to-end tests (real windows: Linux programs, and the Windows ones under Wine)"
bash scripts/e2e.sh

echo "== fuzzing (the three file readers and the drawing path, ${FUZZ_SECONDS:-60} s per target)"
bash scripts/fuzz.sh

echo "== ThreadSanitizer (the two threads: headless, and the SDL programs under Xvfb)"
bash scripts/tsan.sh

# Every stage above stops the script on a failure, so reaching here means all passed.
echo "suites: 5 passed, 0 failed"
