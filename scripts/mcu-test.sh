#!/usr/bin/env bash
# Checks the bare-metal harness on every Cortex-M core it builds for:
#   bash scripts/mcu-test.sh [CORE...]      (default: m7 m4 m33 m3)
#
# For each core, runs the probe under qemu (scripts/mcu.sh) and checks that
# - its frames hash the same as the same code built for the desktop,
# - the frame it wrote to a host file through semihosting is the last frame,
# - its arguments arrived word for word (a comma among them), and the status
#   it exits with is qemu's (and this script's view of it),
# - exit() ran its static destructors and flushed their output,
# - its own checks passed (flash table, thread-locals, heap, host file read
#   back through stdio, the instruction counter's growth and repeat),
# - a second run prints exactly the same (the instruction counts included),
# - a fault ends the run with the fault report and status 139.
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
echo "mcu-test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
