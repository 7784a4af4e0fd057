#!/usr/bin/env bash
# Checks the bare-metal build on the Cortex-M cores it builds for:
#   bash scripts/mcu-test.sh [CORE...]      (default: m7 m4 m33 m3)
#
# The harness: for each core, runs the probe under qemu (scripts/mcu.sh) and
# checks that
# - its frames hash the same as the same code built for the desktop,
# - the frame it wrote to a host file through semihosting is the last frame,
# - its arguments arrived word for word (a comma among them), and the status
#   it exits with is qemu's (and this script's view of it),
# - exit() ran its static destructors and flushed their output,
# - its own checks passed (flash table, thread-locals, heap, host file read
#   back through stdio, the instruction counter's growth and repeat),
# - a second run prints exactly the same (the instruction counts included),
# - a fault ends the run with the fault report and status 139.
#
# The rasterisers: on each core, the fast ones draw what the plain ones draw
# for random, hostile and edge-case triangles at several frame sizes, whole
# and in strips (tests/mcu/raster_check.cpp), the set-up without double
# precision on the cores that have none in hardware.
#
# The engine: both demos, their scenes baked into flash, draw a spread of
# keys on each core, whole and in strips (of 40 rows in two buffers, of 7
# rows in one with the SPI byte order, one strip of the whole height, strips
# that keep no triangles and clip again, and strips of a 200x150 frame), at
# two light readings; every frame must hash as snapshot's on the desktop, and
# a second run must count the same instructions. The strip example
# (examples/baremetal) must write a PNG of the frame that holds snapshot's
# pixels.
#
# The host build (bake, snapshot, the scene data) is HALVANE_MCU_HOST_BUILD, as
# for scripts/mcu.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${MCU_PACKAGES[@]}" g++ python3

cores=("$@")
[ ${#cores[@]} -gt 0 ] || cores=(m7 m4 m33 m3)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

c++ -std=c++20 -O2 -Wall -Wextra -ffp-contract=off -fno-fast-math \
    engine/platform/baremetal/probe/probe_host.cpp -o "$work/probe_host"
"$work/probe_host" >"$work/host.keys"

passed=0
failed=0
check() {  # check NAME CONDITION-COMMAND...
    local name=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $name" >&2
    fi
}

fnv1a64() {
    python3 -c '
import sys
h = 0xcbf29ce484222325
for b in open(sys.argv[1], "rb").read():
    h = ((h ^ b) * 0x100000001b3) & 0xffffffffffffffff
print("%016x" % h)' "$1"
}

for core in "${cores[@]}"; do
    out=$work/$core
    status=0
    (cd "$work" && bash "$OLDPWD/scripts/mcu.sh" "$core" probe --frame "frame-$core.rgb" --exit 3 x,y) \
        >"$out.1" 2>"$out.err" || status=$?
    cat "$out.err" >&2
    check "$core: exit status 3 passed through" [ "$status" -eq 3 ]
    check "$core: static destructors run at exit, output flushed" [ "$(tail -n 1 "$out.1")" = "static destructor ran" ]
    check "$core: no failed check" bash -c "! grep -q '^check failed' '$out.1'"
    check "$core: arguments" grep -qx "mps2-an[0-9]* cortex-m[0-9]* args 6: probe --frame frame-$core.rgb --exit 3 x,y" "$out.1"
    grep '^key [0-9]* fnv1a64 ' "$out.1" >"$out.keys" || true
    check "$core: frame hashes equal the desktop's" cmp -s "$out.keys" "$work/host.keys"
    last=$(tail -n 1 "$work/host.keys" | awk '{print $4}')
    check "$core: host file holds the last frame" [ "$(fnv1a64 "$work/frame-$core.rgb")" = "$last" ]

    (cd "$work" && bash "$OLDPWD/scripts/mcu.sh" "$core" probe --frame "frame-$core.rgb" --exit 3 x,y) \
        >"$out.2" 2>/dev/null || true
    check "$core: a second run prints the same" cmp -s "$out.1" "$out.2"

    status=0
    bash scripts/mcu.sh "$core" probe --fault >"$out.fault" 2>&1 || status=$?
    check "$core: a fault exits with 139" [ "$status" -eq 139 ]
    check "$core: a fault is reported" grep -q '^fault: exception 00000003 ' "$out.fault"

    grep -E '^(key 0 instructions|loop|float_ops|double_ops|memory)' "$out.1" | sed "s/^/$core: /"
done
# --- The demos -------------------------------------------------------------

host=${HALVANE_MCU_HOST_BUILD:-build-mcu-host}
case "$host" in /*) ;; *) host=$PWD/$host ;; esac
# The first run builds the host tools when they are missing.
bash scripts/mcu.sh "${cores[0]}" tie_demo --key 0 >/dev/null 2>&1 || true
snapshot=$host/tools/snapshot/snapshot
data=$host/data

temple_keys=0,60,125,190,250,310,375,440,500
tie_keys=0,50,100,150,200,250,300,350,400
# Each configuration: the demo's options, then snapshot's.
configurations=(
    "|"
    "--strip 40|"
    "--strip 7 --buffers 1 --spi|"
    "--strip 240|"
    "--strip 40 --store 0|"
    "--strip 16 --size 200x150|--size 200x150"
    "--strip 40 --light-ms 12345|--light-ms 12345"
)

# snapshot's hashes of the keys listed, for snapshot's options.
expected() {  # expected DEMO KEYS OPTIONS...
    local demo=$1 keys=$2 last=${2##*,}
    shift 2
    "$snapshot" "$demo" --data "$data" --range 0 "$last" --hash --threads 1 "$@" |
        awk -v keys=",$keys," 'index(keys, "," $2 ",") { print }'
}

for core in "${cores[@]}"; do
    for demo in temple_demo tie_demo; do
        keys=$temple_keys
        [ "$demo" = tie_demo ] && keys=$tie_keys
        for c in "${configurations[@]}"; do
            read -r -a demo_options <<<"${c%%|*}"
            read -r -a snapshot_options <<<"${c#*|}"
            name="$core $demo ${c%%|*}"
            out=$work/run
            status=0
            bash scripts/mcu.sh "$core" "$demo" --keys "$keys" "${demo_options[@]}" >"$out" 2>"$out.err" ||
                status=$?
            check "$name: runs" [ "$status" -eq 0 ]
            [ "$status" -eq 0 ] || cat "$out.err" >&2
            awk '/^key / { print $1, $2, $3, $4 }' "$out" >"$out.keys"
            expected "$demo" "$keys" "${snapshot_options[@]}" >"$out.expected"
            check "$name: frames hash as snapshot's" cmp -s "$out.keys" "$out.expected"
            check "$name: a memory line" grep -q '^memory flash [0-9]* data [0-9]* bss [0-9]* heap [0-9]* stack [0-9]* ram [0-9]*$' "$out"
            if [ -z "${c%%|*}" ] || [ "${c%%|*}" = "--strip 40" ]; then
                bash scripts/mcu.sh "$core" "$demo" --keys "$keys" "${demo_options[@]}" >"$out.2" 2>/dev/null || true
                check "$name: a second run counts the same instructions" cmp -s "$out" "$out.2"
                echo "$name: $(awk '/^key / { n++; s += $6 } END { printf "%d frames, %.0f instructions a frame", n, s / n }' "$out"); $(grep '^memory' "$out")"
            fi
        done
    done
done

# --- The rasterisers on the core ---------------------------------------------

for core in "${cores[@]}"; do
    status=0
    bash scripts/mcu.sh "$core" raster_check >"$work/raster" 2>"$work/raster.err" || status=$?
    check "$core raster_check: the fast rasterisers draw as the plain ones" \
        bash -c "[ $status -eq 0 ] && tail -n 1 '$work/raster' | grep -q '^raster_check: [0-9]* triangles identical'"
    [ "$status" -eq 0 ] || cat "$work/raster" "$work/raster.err" >&2
    echo "$core: $(tail -n 1 "$work/raster")"
done

# --- The strip example -------------------------------------------------------

"$snapshot" temple_demo --data "$data" --key 100 --hash -o "$work/snapshot-100.png" >"$work/snapshot-100.keys"
"$snapshot" temple_demo --data "$data" --range 100 101 --hash >"$work/snapshot-101.keys"
for core in "${cores[@]}"; do
    status=0
    (cd "$work" && bash "$OLDPWD/scripts/mcu.sh" "$core" strip_display --key 100 --frames 2 --png "example-$core.png") \
        >"$work/example" 2>"$work/example.err" || status=$?
    check "$core strip_display: runs" [ "$status" -eq 0 ]
    [ "$status" -eq 0 ] || cat "$work/example.err" >&2
    check "$core strip_display: frames hash as snapshot's" cmp -s "$work/example" "$work/snapshot-101.keys"
    check "$core strip_display: its PNG holds snapshot's pixels" \
        bash -c "python3 scripts/png_pixels.py same \"$work/example-$core.png\" \"$work/snapshot-100.png\" >/dev/null"
done

echo "mcu-test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
