#!/usr/bin/env bash
# The microcontroller table: both demos, their scenes baked into flash, on
# every emulated Cortex-M core (scripts/mcu.sh), drawn whole and in strips of
# 40 rows (two buffers), at every 20th key:
#
#   bash bench/mcu.sh [CORE...]        (default: m7 m4 m33 m3)
#
# Per core, demo and way of drawing: the instructions per frame (least, mean
# and most over the keys; qemu -icount counts them exactly, so the figures
# are the same on every run and machine), the RAM the run wrote (data, zeroed
# data, the heap's high-water mark and the stack's, from the program itself)
# and the flash it takes (code, constants, the baked scene, the data's
# initial values), and, for the Cortex-M7 as a model, the frames per second
# of a 600 MHz M7 that ran one instruction per cycle (600e6 / the mean):
# real parts take more cycles than instructions (flash wait states, loads),
# so that is an upper bound, and a display's link caps it too (a 320x240
# RGB565 frame over 40 MHz SPI takes 31 ms). Prints a Markdown table.
set -euo pipefail
cd "$(dirname "$0")/.."

cores=("$@")
[ ${#cores[@]} -gt 0 ] || cores=(m7 m4 m33 m3)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

every20() { seq -s, 0 20 "$1"; }
temple_keys=$(every20 500)
tie_keys=$(every20 400)

echo "| core | demo | drawn | instructions per frame (least / mean / most) | RAM: data + bss + heap + stack = total | flash | model: fps of a 600 MHz M7 at 1 instruction a cycle |"
echo "|---|---|---|---|---|---|---|"
for core in "${cores[@]}"; do
    for demo in temple_demo tie_demo; do
        keys=$temple_keys
        [ "$demo" = tie_demo ] && keys=$tie_keys
        for drawn in whole "strips of 40"; do
            options=()
            [ "$drawn" = whole ] || options=(--strip 40)
            bash scripts/mcu.sh "$core" "$demo" --keys "$keys" "${options[@]}" >"$work/out" 2>"$work/err" || {
                cat "$work/err" >&2
                exit 1
            }
            awk -v core="$core" -v demo="$demo" -v drawn="$drawn" '
                function kib(b) { return sprintf("%.1f", b / 1024) }
                /^key / {
                    n = $6 + 0
                    if (count == 0 || n < least) least = n
                    if (n > most) most = n
                    sum += n
                    count++
                }
                /^memory / { flash = $3; data = $5; bss = $7; heap = $9; stack = $11; ram = $13 }
                END {
                    mean = sum / count
                    model = core == "m7" ? sprintf("%.0f", 600e6 / mean) : "-"
                    printf "| %s | %s | %s | %.2f / %.2f / %.2f M | %s + %s + %s + %s = %s KiB | %s KiB | %s |\n",
                        core, demo, drawn, least / 1e6, mean / 1e6, most / 1e6,
                        kib(data), kib(bss), kib(heap), kib(stack), kib(ram), kib(flash), model
                }' "$work/out"
        done
    done
done
