#!/usr/bin/env bash
# Builds the demos' web page with Emscripten:
#   bash scripts/build-web.sh [--tests]
# leaves a static site in build-web/site/ (index.html, halvane.js,
# halvane.wasm, and halvane.data holding the scene files), which any static
# web server serves as it is. The scene files come from the host build
# (build/data, made here when missing or stale). --tests also builds the test
# suite for WebAssembly (build-web/tests/engine_tests.js, run by ctest under
# node). HALVANE_BUILD_DIR and HALVANE_WEB_BUILD_DIR choose other directories.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh

tests=OFF
[ "${1:-}" = "--tests" ] && tests=ON
need_packages "${BUILD_PACKAGES[@]}" emscripten nodejs googletest

host=${HALVANE_BUILD_DIR:-build}
out=${HALVANE_WEB_BUILD_DIR:-build-web}
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
# Debian's emscripten finds its node modules (acorn) in /usr/share/nodejs,
# where a node not built by Debian does not look by itself.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

echo "== scene files (host build)"
cmake -S . -B "$host" -G Ninja >/dev/null
cmake --build "$host" -j"$jobs" --target scene_data
[ -f "$host/data/halvane.vue" ] || { echo "the host build made no $host/data" >&2; exit 1; }

echo "== build (WebAssembly, Emscripten $(emcc --version | sed -n '1s/.* \([0-9][0-9.]*\).*/\1/p'))"
toolchain=$(dirname "$(readlink -f "$(command -v emcc)")")/cmake/Modules/Platform/Emscripten.cmake
# Not emcmake: its emulator setting would come after ours. This emscripten's
# loader needs node's own fetch turned off.
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    "-DCMAKE_CROSSCOMPILING_EMULATOR=$(command -v node);--no-experimental-fetch" \
    -DHALVANE_WEB_DATA="$PWD/$host/data" -DHALVANE_WASM_TESTS=$tests >/dev/null
cmake --build "$out" -j"$jobs"
echo "Web page: $out/site/ (serve it, e.g. python3 -m http.server -d $out/site, and open index.html)"
