#!/usr/bin/env bash
# Builds a bare-metal program for a Cortex-M core and runs it under
# qemu-system-arm, on the MPS2 board of that core:
#   bash scripts/mcu.sh CORE PROGRAM [ARG...]
#   bash scripts/mcu.sh CORE DEMO --range A B [--strip N] [--size WxH] [ARG...]
#
#   CORE     m7 (mps2-an500), m4 (mps2-an386), m33 (mps2-an505) or m3 (mps2-an385)
#   PROGRAM  a program of the bare-metal build: probe, temple_demo, tie_demo,
#            strip_display (the example in examples/baremetal), raster_check
#            (the fast rasterisers against the plain ones, tests/mcu)
#   ARG...   the program's arguments: argv[1..] of its main
#
# A demo (temple_demo, tie_demo) prints a line per frame in the form of
# `snapshot --hash`, followed by the instructions the frame took:
#   key K fnv1a64 H instructions N
# so that any key can be checked against the desktop by hand (its frame does
# not depend on the keys before it). Its other options: --key K, --strip N
# (strips of N rows, in two buffers unless --buffers 1), --spi (strips with
# the high byte of each pixel first), --store N (triangles kept between
# strips), --light-ms T (the light's clock reading, as snapshot's).
#
# The build goes to build-mcu-CORE/ (cmake/arm-none-eabi.cmake). The demos and
# the example link their scene baked into flash: the bake tool and the scene
# data come from a host build, HALVANE_MCU_HOST_BUILD (default
# build-mcu-host/, configured and built here when needed). Before the run,
# the flash and RAM the program takes are printed to standard error, from its
# map file. The program's output is qemu's standard output; its exit status
# (return from main, exit(), 134 on abort, 139 on a fault) is this script's.
# The emulator counts instructions (-icount shift=0: one virtual nanosecond
# each), so a run is the same instruction for instruction every time.
#
# The arguments reach the program through semihosting: qemu's
# -semihosting-config arg=PROGRAM,arg=ARG... becomes the command line the
# start-up code asks for (SYS_GET_CMDLINE), the words joined by spaces, so no
# argument may contain a space. Host files the program opens are relative to
# the directory this script was started from.
#
# HALVANE_MCU_TIMEOUT (seconds, default 600) ends a run that takes longer,
# with status 124.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD
. scripts/deps.sh

usage() { echo "usage: $0 m7|m4|m33|m3 PROGRAM [ARG...]" >&2; exit 2; }
[ $# -ge 2 ] || usage
core=$1
program=$2
shift 2
case "$core" in
    m7|m4|m33|m3) ;;
    *) usage ;;
esac

args=arg=$program
for a in "$@"; do
    case "$a" in
        *" "*) echo "mcu: an argument may not contain a space: '$a'" >&2; exit 2 ;;
    esac
    # qemu's option syntax: a comma inside a value is written twice.
    args+=",arg=${a//,/,,}"
done

need_packages "${MCU_PACKAGES[@]}"

build=$root/build-mcu-$core
options=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-none-eabi.cmake" -DHALVANE_MCU_CORE="$core")
case "$program" in
    probe) ;;
    *)
        # The engine, and the bake tool and scene data of a host build.
        host=${HALVANE_MCU_HOST_BUILD:-$root/build-mcu-host}
        case "$host" in /*) ;; *) host=$root/$host ;; esac
        if [ ! -f "$host/build.ninja" ]; then
            need_packages g++
            if ! log=$(cmake -S . -B "$host" -G Ninja -DHALVANE_TESTS=OFF -DHALVANE_BENCH=OFF -DHALVANE_SDL=OFF 2>&1); then
                echo "$log" >&2
                exit 1
            fi
        fi
        if ! log=$(cmake --build "$host" --target bake scene_data snapshot -j "${HALVANE_MCU_JOBS:-8}" 2>&1); then
            echo "$log" >&2
            exit 1
        fi
        options+=(-DHALVANE_MCU_ENGINE=ON -DHALVANE_MCU_BAKE="$host/tools/bake/bake" -DHALVANE_MCU_DATA="$host/data")
        ;;
esac
# Configured once, and again when a demo's options differ from the last ones
# (the probe builds in any configuration).
stamp=$build/mcu-options.txt
if [ ! -f "$build/build.ninja" ] || { [ "$program" != probe ] && [ "$(cat "$stamp" 2>/dev/null)" != "${options[*]}" ]; }; then
    if ! log=$(cmake -S . -B "$build" -G Ninja "${options[@]}" 2>&1); then
        echo "$log" >&2
        exit 1
    fi
    printf '%s' "${options[*]}" >"$stamp"
fi
if ! log=$(cmake --build "$build" --target "$program" -j "${HALVANE_MCU_JOBS:-8}" 2>&1); then
    echo "$log" >&2
    exit 1
fi
board=$(sed -n 's/^HALVANE_MCU_BOARD:INTERNAL=//p' "$build/CMakeCache.txt")
elf=$(find "$build" -name "$program.elf" -print -quit)
[ -n "$board" ] && [ -f "$elf" ] || { echo "mcu: no $program.elf or board in $build" >&2; exit 1; }

# Output sections of the map file: code and constants stay in flash; the
# initialised data runs from RAM and keeps its initial values in flash; the
# zeroed data takes RAM only.
awk -v name="$program" -v board="$board" '
    function hex(text,    i, v) {
        v = 0
        for (i = 3; i <= length(text); i++)
            v = v * 16 + index("0123456789abcdef", tolower(substr(text, i, 1))) - 1
        return v
    }
    function take(section, size) {
        if (section ~ /^\.(text|rodata|ARM\.extab|ARM\.exidx|preinit_array|init_array|fini_array)$/) flash += size
        else if (section ~ /^\.t?data$/) data += size
        else if (section ~ /^\.t?bss$/) bss += size
        else if (section == ".psram") psram += size
    }
    /^\.[A-Za-z_.]+/ {
        if ($2 ~ /^0x/ && $3 ~ /^0x/) take($1, hex($3))
        else pending = $1
        next
    }
    pending != "" { if ($1 ~ /^0x/ && $2 ~ /^0x/) take(pending, hex($2)); pending = "" }
    END {
        printf "mcu: %s on %s: flash %.0f (text+rodata %.0f, data image %.0f); RAM data %.0f, bss %.0f", \
            name, board, flash + data, flash, data, data, bss
        if (psram) printf "; PSRAM %.0f", psram
        printf "\n"
    }' "$elf.map" >&2

timeout=${HALVANE_MCU_TIMEOUT:-600}
status=0
(cd "$caller" && timeout -k 10 "$timeout" qemu-system-arm -M "$board" -nographic \
    -semihosting-config "enable=on,target=native,$args" -icount shift=0 -kernel "$elf" </dev/null) || status=$?
if [ "$status" -eq 124 ]; then
    echo "mcu: $program on $core did not finish within $timeout s" >&2
fi
exit "$status"
