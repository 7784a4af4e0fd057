#!/usr/bin/env bash
# The engine's threads under ThreadSanitizer (clang, build-tsan/):
#   0. the pool of drawing threads and the parallel frame: the pool's tests,
#      frames drawn by several threads against the one-thread frame, and two
#      renderers drawing at the same time on two threads;
#   1. headless: a render thread plays each demo through runScene while the
#      main thread clears the shell's stop flag after TSAN_FRAMES frames (a key press in
#      the middle of the next frame);
#   2. SDL: each demo program in a window on a private X server (Xvfb), ended
#      by a real key press (xdotool) once it has presented TSAN_FRAMES frames.
# Fails on any ThreadSanitizer report, on a wrong exit code, and when a
# program does not end within 10 s of the key press.
#
#   TSAN_FRAMES   frames before the stop (default 300)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" clang libclang-rt-14-dev libsdl2-dev xvfb xdotool

frames=${TSAN_FRAMES:-300}
build=build-tsan
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
# SDL's software renderer: the OpenGL one would bring in Mesa's llvmpipe, whose
# worker threads synchronise through futexes that ThreadSanitizer cannot see
# (it reports races inside swrast_dri.so). The hand-over between our two
# threads is the same with either renderer.
# The window's surface is then shown without OpenGL as well.
export SDL_RENDER_DRIVER=software SDL_FRAMEBUFFER_ACCELERATION=0

echo "== build (ThreadSanitizer)"
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -g" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
    -DHALVANE_BENCH=OFF >/dev/null || exit 1
cmake --build "$build" -j"${TSAN_BUILD_JOBS:-8}" --target headless_threads temple_demo tie_demo scene_data \
    engine_tests scenegen || exit 1

failures=0
tmp=$(mktemp -d)
program_pid=
. scripts/xvfb.sh
cleanup() {
    [ -n "$program_pid" ] && kill -9 "$program_pid" 2>/dev/null
    rm -rf "$tmp"
}

echo "== the pool, the parallel frame and two renderers at once"
if "$build/tests/engine_tests" --gtest_filter='ThreadPool*:ParallelFrame*:TwoRenderers*' >"$tmp/pool.out" 2>"$tmp/pool.err"; then
    echo "PASS pool, parallel frame and two renderers, no ThreadSanitizer report"
else
    echo "FAIL pool, parallel frame and two renderers (exit code $?)"
    tail -n 20 "$tmp/pool.out"
    cat "$tmp/pool.err"
    failures=$((failures + 1))
fi

echo "== headless: $frames frames, then the stop"
if "$build/tests/long/headless_threads" --frames "$frames" 2>"$tmp/headless.err"; then
    echo "PASS headless, no ThreadSanitizer report"
else
    echo "FAIL headless (exit code $?)"
    cat "$tmp/headless.err"
    failures=$((failures + 1))
fi

echo "== SDL under Xvfb: $frames frames, then a key press"
cc -std=c11 -O1 -shared -fPIC -o "$tmp/frame_counter.so" tests/long/frame_counter.c -ldl || exit 1
xvfb_start "$tmp" || exit 1

for program in temple_demo tie_demo; do
    dir=$tmp/$program
    mkdir -p "$dir"
    cp -r "$build/data" "$dir/data"
    (cd "$dir" && HALVANE_FRAME_COUNT="$dir/count" LD_PRELOAD="$tmp/frame_counter.so" \
        exec "$root/$build/$program" >/dev/null 2>"$dir/stderr") &
    program_pid=$!
    # The first upload is the black picture before the first frame.
    shown=0
    for _ in $(seq 1200); do
        shown=$(($(cat "$dir/count" 2>/dev/null || echo 1) - 1))
        [ "$shown" -ge "$frames" ] && break
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.05
    done
    window=$(timeout 5 xdotool search --name "Halvane Demo" 2>/dev/null | head -n 1)
    [ -n "$window" ] && send_key "$window" space
    wait_exit "$program_pid" 10
    program_pid=
    total=$(($(cat "$dir/count" 2>/dev/null || echo 1) - 1))
    if grep -q "ThreadSanitizer" "$dir/stderr"; then
        echo "FAIL $program: ThreadSanitizer report"
        cat "$dir/stderr"
        failures=$((failures + 1))
    elif [ -z "$window" ] || [ "$shown" -lt "$frames" ]; then
        echo "FAIL $program: $shown frames shown, no key press sent (window: ${window:-none})"
        sed 's/^/    /' "$dir/stderr"
        failures=$((failures + 1))
    elif [ "$rc" -ne 0 ]; then
        echo "FAIL $program: exit code $rc after the key press ($total frames shown)"
        sed 's/^/    /' "$dir/stderr"
        failures=$((failures + 1))
    else
        echo "PASS $program: key press after $shown frames, $total frames shown in all, exit code 0, no ThreadSanitizer report"
    fi
done

[ "$failures" -eq 0 ]
