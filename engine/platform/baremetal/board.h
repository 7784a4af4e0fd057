// What the harness needs to know of each MPS2 board qemu emulates: the
// timer it counts instructions with and that timer's clock. The build defines
// HALVANE_MCU_BOARD_<board> (engine/platform/baremetal/CMakeLists.txt).
#pragma once

#include <cstdint>

namespace halvane::mcu::board {

#if defined(HALVANE_MCU_BOARD_MPS2_AN505)
// Cortex-M33 in the secure state: timer 0 of the subsystem, at its secure
// alias; the AN505 image runs its subsystem at 20 MHz.
inline constexpr char kName[] = "mps2-an505";
inline constexpr char kCore[] = "cortex-m33";
inline constexpr uintptr_t kTimerBase = 0x50000000;
inline constexpr uint32_t kTimerHz = 20'000'000;
#elif defined(HALVANE_MCU_BOARD_MPS2_AN500) || defined(HALVANE_MCU_BOARD_MPS2_AN386) \
    || defined(HALVANE_MCU_BOARD_MPS2_AN385)
// The CMSDK APB timer 0 of the MPS2 images, clocked by the 25 MHz SYSCLK.
#if defined(HALVANE_MCU_BOARD_MPS2_AN500)
inline constexpr char kName[] = "mps2-an500";
inline constexpr char kCore[] = "cortex-m7";
#elif defined(HALVANE_MCU_BOARD_MPS2_AN386)
inline constexpr char kName[] = "mps2-an386";
inline constexpr char kCore[] = "cortex-m4";
#else
inline constexpr char kName[] = "mps2-an385";
inline constexpr char kCore[] = "cortex-m3";
#endif
inline constexpr uintptr_t kTimerBase = 0x40000000;
inline constexpr uint32_t kTimerHz = 25'000'000;
#else
#error "no MPS2 board selected (HALVANE_MCU_BOARD_MPS2_AN385, _AN386, _AN500 or _AN505)"
#endif

// The CMSDK APB timer: a 32-bit down-counter that reloads when it reaches 0.
struct Timer {
    uint32_t control;   // bit 0: enable
    uint32_t value;
    uint32_t reload;
    uint32_t interrupt; // status / clear
};

inline volatile Timer& timer() { return *reinterpret_cast<volatile Timer*>(kTimerBase); }

// qemu -icount shift=0 advances the virtual clock one nanosecond per
// instruction, so one timer tick is this many instructions.
inline constexpr uint32_t kInstructionsPerTick = 1'000'000'000 / kTimerHz;
static_assert(1'000'000'000 % kTimerHz == 0);

} // namespace halvane::mcu::board
