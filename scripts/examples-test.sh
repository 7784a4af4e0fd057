#!/usr/bin/env bash
# Installs the engine into a temporary prefix, builds examples/ against the
# installed package as a user's own project would, and checks first_frame's
# picture against the stored one.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/lib/cmake/3dengine/3dengineConfigVersion.cmake"
test -f "$prefix/share/doc/3dengine/LICENSE" || { echo "LICENSE not installed"; exit 1; }
cmake -S examples -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/first_frame" "$work/first_frame.png"
python3 scripts/png_pixels.py same "$work/first_frame.png" tests/fixtures/first_frame.png
echo "examples: built against the installed package; first_frame draws the stored picture"
