# Shared part of the Linux cross toolchain files: Debian's cross compiler
# <processor>-linux-gnu-g++, and qemu-user as the emulator, so that the build
# runs its generator and CTest runs the whole suite on the build machine.
# The including file sets CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Linux)
set(HALVANE_TRIPLE ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu)

set(CMAKE_C_COMPILER ${HALVANE_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${HALVANE_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${HALVANE_TRIPLE})

# -L: the target's dynamic loader and C/C++ run-time from the cross packages.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CMAKE_SYSTEM_PROCESSOR};-L;/usr/${HALVANE_TRIPLE})

# Target libraries come from the cross tree, from Debian multiarch packages
# (/usr/lib/<triple>, reached through the root "/"), or from the prefixes in
# CMAKE_PREFIX_PATH; never from the host's /usr/lib/x86_64-linux-gnu.
set(CMAKE_FIND_ROOT_PATH /usr/${HALVANE_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
