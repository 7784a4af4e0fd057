#!/usr/bin/env bash
# Builds and starts a demo: scripts/run-demo.sh [temple_demo|tie_demo]
# Only the demo and its scene files are built. Any key or closing the window
# ends it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}"
demo=${1:-temple_demo}
case "$demo" in
    temple_demo|tie_demo) ;;
    *) echo "usage: scripts/run-demo.sh [temple_demo|tie_demo]" >&2; exit 2 ;;
esac
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$(nproc)" --target "$demo" scene_data
# The demo finds its scene in the data folder beside it (build/data).
exec "build/$demo"
