#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz, clang with AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs them all at once, each
# for a bounded time. Fails when any target finds a crash, a hang, a leak or an
# allocation beyond the limits; the input that found it is left in
# build-fuzz/artifacts/.
#
#   FUZZ_SECONDS   seconds per target (default 60)
#   FUZZ_FORKS     worker processes per target (default 1)
#   FUZZ_TARGETS   the targets to run (default all six)
#
# Each target starts from its seeds in tests/fuzz/corpus/<target> and keeps
# what it learns in build-fuzz/corpus/<target>, so later runs go on from there.
# fuzz_import's seeds are made afresh in build-fuzz/seeds/fuzz_import by
# import_seeds: the reader's output for a few of assimp's test models.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" clang libclang-rt-14-dev

seconds=${FUZZ_SECONDS:-60}
forks=${FUZZ_FORKS:-1}
targets=(${FUZZ_TARGETS:-fuzz_mesh fuzz_keyframes fuzz_bitmap fuzz_render fuzz_raster fuzz_import fuzz_manifest})
models=/usr/share/assimp/models
# Small models (a seed sets how long the fuzzer's inputs grow): plain, textured
# from a file, an embedded texture, mixed faces, and one the reader refuses.
import_models=(OBJ/box.obj PLY/cube.ply glTF2/BoxTextured-glTF-Binary/BoxTextured.glb
               FBX/box_orphant_embedded_texture.fbx OBJ/testmixed.obj RAW/WithColor.raw)
build=build-fuzz

echo "== build (libFuzzer, ASan + UBSan)"
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DHALVANE_FUZZ=ON \
    -DHALVANE_TESTS=OFF -DHALVANE_BENCH=OFF -DHALVANE_SDL=OFF >/dev/null
extra=()
[[ " ${targets[*]} " == *" fuzz_import "* ]] && extra=(import_seeds)
cmake --build "$build" -j"${FUZZ_BUILD_JOBS:-8}" --target "${targets[@]}" "${extra[@]}"
if [ ${#extra[@]} -gt 0 ]; then
    rm -rf "$build/seeds/fuzz_import"
    "$build/tests/fuzz/import_seeds" "$build/seeds/fuzz_import" "${import_models[@]/#/$models/}" >/dev/null
fi

mkdir -p "$build/artifacts" "$build/logs"
echo "== fuzzing: ${targets[*]}, ${seconds} s each, $forks worker(s) each"
pids=()
for t in "${targets[@]}"; do
    corpus=$build/corpus/$t
    seeds=tests/fuzz/corpus/$t
    [ "$t" = fuzz_import ] && seeds=$build/seeds/fuzz_import
    mkdir -p "$corpus"
    options=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1
             -artifact_prefix="$build/artifacts/$t-")
    [ "$forks" -gt 1 ] && options+=(-fork="$forks")
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$build/tests/fuzz/$t" "${options[@]}" "$corpus" "$seeds" >"$build/logs/$t.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    log=$build/logs/$t.log
    if wait "${pids[$i]}"; then
        status=ok
    else
        status=FAILED
        failed=1
    fi
    # Executions from the final statistics (one per worker in fork mode, summed),
    # coverage from the last status line.
    runs=$(awk '/stat::number_of_executed_units:/ { n += $2 } END { print n + 0 }' "$log")
    [ "$runs" = 0 ] && runs=$(sed -n 's/^#\([0-9]*\).*/\1/p' "$log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1)
    printf '%-15s %-6s %12s executions  %s\n' "$t" "$status" "${runs:-0}" "$cov"
    if [ "$status" = FAILED ]; then
        grep -E 'ERROR|fuzz check failed|runtime error|Test unit written|SUMMARY' "$log" | head -n 20
    fi
done
exit $failed
