# Bare-metal Cortex-M builds with Debian's arm-none-eabi GCC and newlib-nano,
# for the MPS2 boards that qemu-system-arm emulates:
#   cmake -S . -B build-mcu-m7 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake -DHALVANE_MCU_CORE=m7
# (scripts/mcu.sh CORE PROGRAM builds and runs a program this way).
#
#   core  processor   floating point                    board (qemu -M)
#   m7    Cortex-M7   FPv5-D16, double precision, hard   mps2-an500
#   m4    Cortex-M4   FPv4-SP-D16, single precision      mps2-an386
#   m33   Cortex-M33  FPv5-SP-D16, single precision      mps2-an505 (secure state)
#   m3    Cortex-M3   none (soft float)                  mps2-an385
#
# The startup code, the linker scripts and the C library's system calls are in
# engine/platform/baremetal; programs link through halvane_mcu_executable()
# there. Compiler flags for everything: Thumb, the core's FPU and float ABI,
# one section per function and object (the link drops what nothing uses), no
# RTTI and no exceptions (the engine builds without them: where the heap
# refuses it reports it through nothrow allocation, and what the C++ library
# would throw ends the program).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(HALVANE_MCU_CORE m7 CACHE STRING "Cortex-M core: m7, m4, m33 or m3")
set_property(CACHE HALVANE_MCU_CORE PROPERTY STRINGS m7 m4 m33 m3)
# try_compile projects read this file again: they need the core too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HALVANE_MCU_CORE)

if(HALVANE_MCU_CORE STREQUAL "m7")
  set(HALVANE_MCU_CPU_FLAGS "-mcpu=cortex-m7 -mfpu=fpv5-d16 -mfloat-abi=hard")
  set(halvane_mcu_board mps2-an500)
elseif(HALVANE_MCU_CORE STREQUAL "m4")
  set(HALVANE_MCU_CPU_FLAGS "-mcpu=cortex-m4 -mfpu=fpv4-sp-d16 -mfloat-abi=hard")
  set(halvane_mcu_board mps2-an386)
elseif(HALVANE_MCU_CORE STREQUAL "m33")
  set(HALVANE_MCU_CPU_FLAGS "-mcpu=cortex-m33 -mfpu=fpv5-sp-d16 -mfloat-abi=hard")
  set(halvane_mcu_board mps2-an505)
elseif(HALVANE_MCU_CORE STREQUAL "m3")
  set(HALVANE_MCU_CPU_FLAGS "-mcpu=cortex-m3 -mfloat-abi=soft")
  set(halvane_mcu_board mps2-an385)
else()
  message(FATAL_ERROR "HALVANE_MCU_CORE must be m7, m4, m33 or m3, not '${HALVANE_MCU_CORE}'")
endif()
# The board the programs are linked for; scripts/mcu.sh reads it from the cache.
set(HALVANE_MCU_BOARD ${halvane_mcu_board} CACHE INTERNAL "qemu-system-arm machine of HALVANE_MCU_CORE")

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_AR arm-none-eabi-ar CACHE FILEPATH "")
set(CMAKE_RANLIB arm-none-eabi-ranlib CACHE FILEPATH "")
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "")

# A test program cannot link without the startup code and linker script of a
# board: CMake's compiler checks build a static library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(HALVANE_MCU_COMMON_FLAGS "${HALVANE_MCU_CPU_FLAGS} -mthumb -ffunction-sections -fdata-sections")
set(CMAKE_C_FLAGS_INIT "${HALVANE_MCU_COMMON_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${HALVANE_MCU_COMMON_FLAGS} -fno-rtti -fno-exceptions")
set(CMAKE_ASM_FLAGS_INIT "${HALVANE_MCU_CPU_FLAGS} -mthumb")
# newlib-nano (smaller printf, malloc and C++ library); the startup files are
# the harness's own, and the link drops unreferenced sections.
set(CMAKE_EXE_LINKER_FLAGS_INIT "--specs=nano.specs -nostartfiles -Wl,--gc-sections")

set(CMAKE_EXECUTABLE_SUFFIX .elf)
set(CMAKE_EXECUTABLE_SUFFIX_C .elf)
set(CMAKE_EXECUTABLE_SUFFIX_CXX .elf)

# Nothing of the build machine's is searched for the target.
set(CMAKE_FIND_ROOT_PATH /usr/lib/arm-none-eabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
