#!/usr/bin/env bash
# Tests of the WebAssembly build: the test suite under node, then the page in
# headless Chromium against the native snapshot's pixels (tests/web/drive.mjs).
#   bash scripts/web-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages chromium

host=${HALVANE_BUILD_DIR:-build}
out=${HALVANE_WEB_BUILD_DIR:-build-web}
start=$SECONDS

bash scripts/build-web.sh --tests
cmake --build "$host" -j"$(nproc)" --target snapshot
echo "== tests (WebAssembly, under node)"
ctest --test-dir "$out" --output-on-failure

echo "== the page in headless Chromium"
# puppeteer-core at the version the lock file names, into tests/web/node_modules.
if [ ! -f tests/web/node_modules/.package-lock.json ] ||
   [ tests/web/package-lock.json -nt tests/web/node_modules/.package-lock.json ]; then
    (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
fi
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
node tests/web/drive.mjs test --site "$out/site" --snapshot "$host/tools/snapshot/snapshot" \
    --data "$host/data" --tmp "$shots"
echo "web tests: $((SECONDS - start)) s"
