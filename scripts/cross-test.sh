#!/usr/bin/env bash
# Cross-builds the engine, the tools and the tests for another Linux
# architecture and runs them under qemu-user:
#   bash scripts/cross-test.sh ARCH        (ARCH: aarch64 or s390x)
#
# 1. builds into build-ARCH/ with cmake/ARCH-linux-gnu.cmake; the build runs
#    the target's scene generator under the emulator;
# 2. runs the whole CTest suite under the emulator;
# 3. checks that the target's generator wrote the same bytes as the native one
#    (build/data), and that the target's snapshot renders every key of both
#    demos, with a moving light, to the same pixels (snapshot --hash).
# s390x is big-endian, so it catches any file or pixel code that assumes the
# byte order of the build machine.
#
# The target's GoogleTest, libpng and zlib are Debian's packages for ARCH,
# fetched with apt-get download and unpacked into build-ARCH/target-root/
# (static libraries only, so the programs need nothing at run time beyond the
# cross compiler's run-time). HALVANE_BUILD_DIR (default build) is the native
# build compared against.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh

arch=${1:-}
case "$arch" in
    aarch64) debarch=arm64 ;;
    s390x) debarch=s390x ;;
    *) echo "usage: $0 aarch64|s390x" >&2; exit 2 ;;
esac
triple=$arch-linux-gnu
need_packages "${BUILD_PACKAGES[@]}" "g++-$triple" qemu-user
host=${HALVANE_BUILD_DIR:-build}
out=build-$arch
jobs=$(nproc)
start=$SECONDS

# ---- the target's libraries
target_debs=(libgtest-dev zlib1g-dev libpng-dev)
root=$PWD/$out/target-root
stamp=$root/.packages
wanted=$(apt-cache policy "${target_debs[@]/%/:$debarch}" 2>/dev/null | grep Candidate || true)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ] || [ -z "$wanted" ]; then
    if ! dpkg --print-foreign-architectures | grep -qx "$debarch"; then
        if [ "$(id -u)" -ne 0 ]; then
            echo "Debian architecture $debarch is not enabled; as root: dpkg --add-architecture $debarch && apt-get update" >&2
            exit 1
        fi
        dpkg --add-architecture "$debarch"
        apt-get update -qq
    elif [ -z "$wanted" ] && [ "$(id -u)" -eq 0 ]; then
        apt-get update -qq
    fi
    wanted=$(apt-cache policy "${target_debs[@]/%/:$debarch}" | grep Candidate)
    echo "== target libraries ($debarch): ${target_debs[*]}"
    rm -rf "$root" "$out/target-debs"
    mkdir -p "$root" "$out/target-debs"
    (cd "$out/target-debs" && apt-get download -qq -o APT::Sandbox::User=root "${target_debs[@]/%/:$debarch}")
    for deb in "$out"/target-debs/*.deb; do
        dpkg-deb -x "$deb" "$root"
    done
    # Static linking only: the shared objects would need a loader path under qemu.
    find "$root" -name '*.so' -delete -o -name '*.so.*' -delete
    echo "$wanted" >"$stamp"
fi

# ---- build and test
echo "== build ($arch)"
cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/$triple.cmake" -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$out" -j"$jobs"
grep -q "^PNG_LIBRARY_RELEASE:FILEPATH=$root/" "$out/CMakeCache.txt" ||
    { echo "FAIL the $arch build found no libpng for the target" >&2; exit 1; }
echo "== tests ($arch, under qemu-$arch)"
ctest --test-dir "$out" --output-on-failure -j"$jobs"

# ---- the same bytes and pixels as the native build
echo "== build (native, for the comparison)"
cmake -S . -B "$host" -G Ninja >/dev/null
cmake --build "$host" -j"$jobs" --target snapshot scene_data
echo "== scene files and frames: $arch against native"
emulator=("qemu-$arch" -L "/usr/$triple")
for file in "$host"/data/*; do
    cmp "$file" "$out/data/$(basename "$file")" ||
        { echo "FAIL $arch scenegen wrote another $(basename "$file")" >&2; exit 1; }
done
echo "PASS scene files: $(ls "$host/data" | wc -l) files, the same bytes"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for demo in temple_demo tie_demo; do
    case $demo in temple_demo) last=500 ;; tie_demo) last=400 ;; esac
    args=("$demo" --range 0 "$last" --light-ms 1234 --advance-ms 41 --hash)
    "$host/tools/snapshot/snapshot" --data "$host/data" "${args[@]}" >"$tmp/native"
    "${emulator[@]}" "$out/tools/snapshot/snapshot" --data "$out/data" "${args[@]}" >"$tmp/$arch"
    keys=$(grep -c '^key [0-9]* fnv1a64 [0-9a-f]\{16\}$' "$tmp/native" || true)
    if [ "$keys" -ne $((last + 1)) ]; then
        echo "FAIL $demo: the native snapshot printed $keys frame hashes, not $((last + 1))" >&2
        exit 1
    fi
    if ! cmp -s "$tmp/native" "$tmp/$arch"; then
        echo "FAIL $demo: frames differ on $arch (first differences, native then $arch):" >&2
        diff "$tmp/native" "$tmp/$arch" | head -6 >&2
        exit 1
    fi
    echo "PASS $demo: keys 0-$last, the same $keys frame hashes on $arch as native"
done
echo "cross-test $arch: passed in $((SECONDS - start)) s"
