# Cross-builds for s390x Linux; the tests run under qemu-s390x:
#   cmake -S . -B build-s390x -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
# (scripts/cross-test.sh s390x installs the compiler, qemu and the target's
# GoogleTest and libpng, builds, and runs the suite).
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
