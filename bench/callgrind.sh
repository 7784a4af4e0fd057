#!/usr/bin/env bash
# Instruction counts of the frame loop under callgrind, per drawn pixel and
# per visible triangle.
#
#   bench/callgrind.sh [--frames N] [--demo NAME] [--span REGEX] [--keep DIR] [--threads N] [other bench_scenes options]
#
# Plays N frames (default 40) of each demo with bench_scenes under
# `valgrind --tool=callgrind`, collecting only the drawn frames (not loading,
# not the counting pass), and prints where the instructions go:
#   span loop   the functions whose names match --span REGEX (default
#               'Span|span|Run|PerPixel': a span's set-up and its pixel loops),
#               per drawn pixel; the functions counted are listed, since code
#               inlined into drawTexturedTriangle counts as rasteriser set-up;
#   geometry    everything the geometry stage (engine/geometry/: the chunks of
#               a frame) runs apart from the span loop: cull, light, transform,
#               clip, project and rasteriser set-up and edge walking, per
#               visible triangle; with its parts (code inlined from the clipper
#               counts to clip, from the rasterisers to their set-up);
#   frame       the rest of a frame (light, depth and frame clear, presentation).
# The drawn pixels and visible triangles come from bench_scenes' own count of
# the same frames. Builds build-bench/ (optimised, with debug information).
# The frames are drawn on one thread (--threads 1 unless given): callgrind
# collects only the thread that runs bench_play_frames, and the figures are
# per-thread costs.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" valgrind jq

frames=40
span='Span|span|Run|PerPixel'
keep=""
demos=()
pass=()
threads=(--threads 1)
while [ $# -gt 0 ]; do
    case "$1" in
        --frames) frames=$2; shift ;;
        --demo) demos+=("$2"); shift ;;
        --span) span=$2; shift ;;
        --keep) keep=$2; shift ;;
        --threads) threads=(--threads "$2"); shift ;;
        *) pass+=("$1") ;;
    esac
    shift
done
[ ${#demos[@]} -gt 0 ] || demos=(temple_demo tie_demo)

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j"${BENCH_JOBS:-$(nproc)}" --target bench_scenes

if [ -n "$keep" ]; then
    out=$keep
    mkdir -p "$out"
else
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
fi

for demo in "${demos[@]}"; do
    profile=$out/callgrind.$demo.out
    valgrind --tool=callgrind --callgrind-out-file="$profile" --toggle-collect=bench_play_frames \
        "$build/bench/bench_scenes" --demo "$demo" --frames "$frames" --runs 1 --warmup 0 \
        --json "$out/counts.$demo.json" "${threads[@]}" "${pass[@]}" >"$out/bench.$demo.txt" 2>"$out/valgrind.$demo.txt" || {
        cat "$out/valgrind.$demo.txt" >&2
        exit 1
    }
    visible=$(jq '.demos[0].visible_triangles_per_frame' "$out/counts.$demo.json")
    fan=$(jq '.demos[0].fan_triangles_per_frame' "$out/counts.$demo.json")
    pixels=$(jq '.demos[0].pixels_per_frame' "$out/counts.$demo.json")
    tested=$(jq '.demos[0].pixels_tested_per_frame' "$out/counts.$demo.json")
    spans=$(jq '.demos[0].spans_per_frame' "$out/counts.$demo.json")

    # Exclusive cost of every function (inlined code counts to the function it
    # was inlined into), by name, with the part of the frame it belongs to.
    callgrind_annotate --threshold=100 --auto=no "$profile" >"$out/annotate.$demo.txt"
    awk -v span="$span" '
        /file:function/ { table = 1; next }
        table && /^ *[0-9,]+ +\(/ {
            cost = $1; gsub(",", "", cost)
            rest = $0; sub(/^ *[0-9,]+ +\( *[0-9.]+%\) +/, "", rest)
            colon = index(rest, ":"); file = substr(rest, 1, colon - 1); name = substr(rest, colon + 1)
            gsub(/\(anonymous namespace\)::/, "", name)
            sub(/ \[[^]]*\]$/, "", name)                           # without its object file,
            sub(/\(.*$/, "", name)                                 # its parameter list
            sub(/^(void|bool|int|unsigned|float|double|auto) /, "", name)  # and the result type of a template
            if (name ~ /__wrap_/) group = "bench"
            else if (name ~ span) group = "span"
            else if (name ~ /drawTexturedTriangle|drawFlatTriangle|Edge|beginTriangle|planeGradient|gradientsAcross|Lanes|Segment/ || file ~ /raster/) group = "raster"
            else if (name ~ /drawFace|drawClassified|clipFromPass|clipCorners|clipPass|walkPolygon|projectAndFan|clipPolygon|setupFrustum|lerpVertex|setAttributes|setPosition|toFixed|clampFixed/ || file ~ /clip/) group = "clip"
            else if (name ~ /Object3D::|Camera::|^vec|^mat|transformPoint|faceNormal|lightMarked|lightVertex|classifyVertex|Chunk/ || file ~ /geometry\/|object_render|object_frame|object3d|camera\.cpp|math3d/) group = "object"
            else group = "frame"
            cost_of[group "\t" name] += cost
        }
        END { for (key in cost_of) printf "%s\t%.0f\n", key, cost_of[key] }' "$out/annotate.$demo.txt" |
        sort -t "$(printf '\t')" -k3,3 -rn >"$out/functions.$demo.tsv"

    awk -F '\t' -v demo="$demo" -v frames="$frames" -v visible="$visible" -v fan="$fan" -v pixels="$pixels" -v tested="$tested" -v spans="$spans" '
        { total += $3; sum[$1] += $3; if ($1 == "span") members = members sprintf("      %-30s %8.2f per drawn pixel\n", $2, $3 / (pixels * frames)) }
        NR <= 10 { hot = hot sprintf("    %12.0f per frame  %s (%s)\n", $3 / frames, $2, $1) }
        END {
            px = pixels * frames; tri = visible * frames
            geometry = sum["raster"] + sum["clip"] + sum["object"]
            printf "%s: %d frames, %.0f instructions per frame; per frame %.1f visible triangles, %.1f fan triangles, %.0f drawn pixels\n", \
                demo, frames, total / frames, visible, fan, pixels
            printf "  span loop                     %9.2f instructions per drawn pixel%s\n", sum["span"] / px, \
                demo == "temple_demo" ? "    (target <= 20)" : demo == "tie_demo" ? "    (target <= 30)" : ""
            printf "                                %9.2f per depth-tested pixel (%.0f tested per frame)\n", sum["span"] / (tested * frames), tested
            printf "                                %9.1f per span (%.0f spans per frame, %.1f pixels each)\n", sum["span"] / (spans * frames), spans, tested / spans
            printf "%s", members
            printf "  geometry                      %9.0f instructions per visible triangle (target <= 600)\n", geometry / tri
            printf "    cull, light, transform      %9.0f\n", sum["object"] / tri
            printf "    clip, project, fan          %9.0f\n", sum["clip"] / tri
            printf "    rasteriser set-up, edges    %9.0f   (%.0f per fan triangle)\n", sum["raster"] / tri, sum["raster"] / (fan * frames)
            printf "  rasteriser in all             %9.2f instructions per drawn pixel (span loop, set-up and row walk)\n", (sum["span"] + sum["raster"]) / px
            printf "  rest of the frame             %9.0f instructions per frame (light, clears, presentation; rep stos counts per byte)\n", sum["frame"] / frames
            printf "  counting wrappers (bench)     %9.0f instructions per frame\n", sum["bench"] / frames
            printf "  hottest functions (exclusive, inlined code included):\n%s", hot
        }' "$out/functions.$demo.tsv"
done
[ -n "$keep" ] && echo "profiles kept in $keep (callgrind_annotate $keep/callgrind.<demo>.out)"
exit 0
