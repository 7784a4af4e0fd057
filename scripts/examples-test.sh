#!/usr/bin/env bash
# Installs the engine into a temporary prefix and checks the package as a
# user's own project meets it:
#   - only the public headers are installed, under include/3dengine/;
#   - lib3dengine.a holds no writable data of the engine's own (a global
#     coming back would show here);
#   - examples/ builds against the installed package; first_frame draws the
#     stored picture, and two_views draws the same frames with two renderers
#     at once as with each alone (at two pairs of thread counts);
#   - a headless-only consumer configures and builds with SDL2 hidden, while
#     asking for the sdl component then fails with a message naming it.
# TWO_VIEWS_PNG=FILE keeps two_views' picture (otherwise made in a temporary folder).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
config=$prefix/lib/cmake/3dengine
test -f "$config/3dengineConfigVersion.cmake"
test -f "$prefix/share/doc/3dengine/LICENSE" || { echo "LICENSE not installed"; exit 1; }

# The installed headers are the public ones: each is a file of
# engine/include/, every top-level public header is there, and nothing of the
# private ones (or the browser backend's, on the desktop) is.
installed=$(cd "$prefix/include" && find . -type f | sed 's|^\./||' | sort)
for header in $installed; do
    test -f "engine/include/$header" || { echo "installed header $header is not a public one"; exit 1; }
done
for header in engine/include/3dengine/*.h engine/include/3dengine/platform/headless.h; do
    test -f "$prefix/include/${header#engine/include/}" || { echo "public header ${header#engine/include/} not installed"; exit 1; }
done
if [ -e "$prefix/include/3dengine/platform/web.h" ]; then
    echo "platform/web.h installed on the desktop"
    exit 1
fi

# Writable data (.data, .bss and their thread-local forms, not .data.rel.ro)
# defined in the library by anything but the standard library and the
# compiler's own references.
library=$(find "$prefix" -name lib3dengine.a | head -n 1)
writable=$(nm -C --defined-only -f sysv "$library" |
    awk -F '|' '{ name = $1; section = $7; sub(/ +$/, "", name); gsub(/ /, "", section) }
        section ~ /^\.(data|bss|tdata|tbss)/ && section !~ /^\.data\.rel\.ro/ &&
        name !~ /^(std::|__gnu_cxx::|DW\.ref\.)/ { print "  " name " (" section ")" }' | sort -u)
if [ -n "$writable" ]; then
    echo "lib3dengine.a defines writable data:"
    echo "$writable"
    exit 1
fi

cmake -S examples -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/first_frame" "$work/first_frame.png"
python3 scripts/png_pixels.py same "$work/first_frame.png" tests/fixtures/first_frame.png
"$work/build/two_views" "${TWO_VIEWS_PNG:-$work/two_views.png}"
"$work/build/two_views" "$work/two_views_0_1.png" 0 1
python3 scripts/png_pixels.py cover "${TWO_VIEWS_PNG:-$work/two_views.png}" 60

# A consumer of the headless component alone, on a machine without SDL2.
mkdir -p "$work/headless"
cat >"$work/headless/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(headless_consumer LANGUAGES CXX)
find_package(3dengine 0.3 REQUIRED COMPONENTS headless)
add_executable(consumer main.cpp)
target_link_libraries(consumer PRIVATE 3dengine::headless)
EOF
cat >"$work/headless/main.cpp" <<'EOF'
#include <3dengine/platform/headless.h>
#include <3dengine/renderer.h>

int main()
{
    halvane::Renderer renderer(halvane::RendererOptions{64, 48, 1});
    halvane::Headless headless;
    const halvane::Shell shell = halvane::headlessShell(headless);
    renderer.clearFrame();
    shell.presentFrame(shell.user, renderer.pixels(), renderer.width(), renderer.height(), renderer.stride());
    return headless.frames == 1 && headless.width == 64 && headless.lastFrame.size() == 64 * 48 ? 0 : 1;
}
EOF
cmake -S "$work/headless" -B "$work/headless/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_DISABLE_FIND_PACKAGE_SDL2=ON --no-warn-unused-cli >/dev/null
cmake --build "$work/headless/build" >/dev/null
"$work/headless/build/consumer"
sed -i 's/COMPONENTS headless)/COMPONENTS headless sdl)/' "$work/headless/CMakeLists.txt"
if cmake -S "$work/headless" -B "$work/headless/build-sdl" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_DISABLE_FIND_PACKAGE_SDL2=ON >"$work/sdl.txt" 2>&1; then
    echo "the sdl component was found with SDL2 hidden"
    exit 1
fi
grep -q "required components missing: sdl" "$work/sdl.txt" || { cat "$work/sdl.txt"; exit 1; }
echo "examples: built against the installed package (public headers only, no writable data in lib3dengine.a);"
echo "          first_frame draws the stored picture, two_views the same frames at once as alone;"
echo "          a headless-only consumer builds with SDL2 hidden"
