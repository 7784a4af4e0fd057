#!/usr/bin/env bash
# Builds and starts a demo: scripts/run-demo.sh [temple_demo|tie_demo]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}"
demo=${1:-temple_demo}
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$(nproc)"
echo "The demo programs are not built yet: the engine and its tests are in build/."
