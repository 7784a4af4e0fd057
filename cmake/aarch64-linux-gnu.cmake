# Cross-builds for aarch64 Linux; the tests run under qemu-aarch64:
#   cmake -S . -B build-aarch64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# (scripts/cross-test.sh aarch64 installs the compiler, qemu and the target's
# GoogleTest and libpng, builds, and runs the suite).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
