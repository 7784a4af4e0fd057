#!/usr/bin/env bash
# End-to-end tests of the two programs in real windows, on a private X server
# (Xvfb): the Linux (SDL2) programs and, under Wine, the Windows ones.
#
# For each program on each platform:
#   - it opens a window titled "Halvane Demo"; a screenshot is not all black,
#     and two screenshots half a second apart differ. Started in an empty
#     directory it plays the data folder beside the program; started in a
#     directory holding data/, it plays that;
#   - a key press ends it within 5 s with exit code 0;
#   - a close request (WM_DELETE_WINDOW, as a window manager sends for the
#     close box) ends it within 5 s with exit code 0;
#   - with no data/ below the current directory nor beside the program, and
#     with a truncated mesh, the window appears, closes by itself with exit
#     code 1, and standard error names the file (and where it looked);
#   - (Linux) SIGTERM ends it within 1 s with exit code 0;
#   - (Linux) without a display it ends with exit code 1 and a message, and
#     when no thread can be started (ulimit -u 1) with exit code 1 and "the
#     drawing thread cannot be started".
# temple_demo's window, resized wider and then taller than the frame, shows
# the frame scaled with its aspect kept between black bars. The viewer's
# window opens at --size and its frame follows the window when resized.
# Then the Windows build of snapshot, under Wine, renders the same keys as the
# Linux build, and the pictures must be identical pixel for pixel.
#
# HALVANE_BUILD_DIR (default build) and HALVANE_WIN32_BUILD_DIR (default
# build-win32) choose the build directories; the Wine prefix is kept in
# <build>/e2e-wineprefix so that reruns skip its creation.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" libsdl2-dev libx11-dev xvfb xdotool imagemagick \
    g++-mingw-w64-i686 wine wine32:i386

host=${HALVANE_BUILD_DIR:-build}
win=${HALVANE_WIN32_BUILD_DIR:-build-win32}
case "$host" in /*) ;; *) host=$root/$host ;; esac
case "$win" in /*) ;; *) win=$root/$win ;; esac
export HALVANE_BUILD_DIR=$host HALVANE_WIN32_BUILD_DIR=$win

suite_start=$SECONDS
failures=0
pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

echo "== build (host and Windows)"
bash scripts/build-windows.sh || { echo "FAIL build"; exit 1; }
cmake --build "$host" -j"${HALVANE_JOBS:-8}" --target temple_demo tie_demo viewer snapshot scene_data ||
    { echo "FAIL build (host programs)"; exit 1; }

tmp=$(mktemp -d)
chmod 755 "$tmp"  # the run without threads is another user's
wine_started=
running=  # the program started by this script while it may still run

. scripts/xvfb.sh
cleanup() {
    [ -n "$running" ] && kill -9 "$running" 2>/dev/null
    [ -n "$wine_started" ] && wineserver -k 2>/dev/null
    rm -rf "$tmp"
}

# ---- the X server and the helpers

xvfb_start "$tmp" || exit 1
echo "== X server on $DISPLAY"

shots=$host/e2e-screenshots  # kept for a look after the run
mkdir -p "$shots"
xwin=$tmp/xwin
cc -std=c11 -D_POSIX_C_SOURCE=200809L -O1 -Wall -Wextra -o "$xwin" tests/e2e/xwin.c -lX11 ||
    { echo "FAIL building the window helper"; exit 1; }
winsize=$tmp/winsize.exe
i686-w64-mingw32-gcc -O1 -Wall -Wextra -o "$winsize" tests/e2e/winsize.c ||
    { echo "FAIL building the Windows window helper"; exit 1; }

export WINEPREFIX=$host/e2e-wineprefix WINEDEBUG=-all WINEARCH=win32
# No Mono or Gecko installers: the programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine_started=1
if [ ! -f "$WINEPREFIX/.halvane-ready" ]; then
    rm -rf "$WINEPREFIX"
    echo "== creating the Wine prefix $WINEPREFIX"
    start=$SECONDS
    if ! timeout 600 wineboot -i >"$tmp/wineboot.log" 2>&1 || ! timeout 120 wineserver -w; then
        echo "FAIL wineboot -i:"
        tail -n 20 "$tmp/wineboot.log"
        exit 1
    fi
    touch "$WINEPREFIX/.halvane-ready"
    echo "   wineboot -i took $((SECONDS - start)) s"
fi
wineserver -p 2>/dev/null  # one server for all the runs below

# ---- running a program

# A fresh directory with the generated scene files: fresh_dir NAME [nodata].
fresh_dir() {
    local dir=$tmp/$1
    rm -rf "$dir"
    mkdir -p "$dir"
    [ "${2:-}" = nodata ] || cp -r "$host/data" "$dir/data"
    echo "$dir"
}

# The program file: program_file PLATFORM PROGRAM (a path below the build
# directory, or an absolute one without .exe).
program_file() {
    case "$2" in
        /*) [ "$1" = wine ] && echo "$2.exe" || echo "$2" ;;
        *) [ "$1" = wine ] && echo "$win/$2.exe" || echo "$host/$2" ;;
    esac
}

# start_program PLATFORM PROGRAM DIR [TITLE [ARG...]]: starts the program (see
# program_file) in DIR with ARGs, its standard error in DIR/stderr, and waits
# for its window titled TITLE ("Halvane Demo" unless given). Sets pid and
# window (empty when no window appeared).
start_program() {
    local platform=$1 program=$2 dir=$3 title=${4:-Halvane Demo} limit=10
    shift $(($# < 4 ? $# : 4))
    [ "$platform" = wine ] && limit=30
    rm -f "$dir/ready"
    "$xwin" await "$title" "$limit" "$dir/ready" >"$dir/window" &
    local watcher=$!
    for _ in $(seq 50); do
        [ -e "$dir/ready" ] && break
        sleep 0.05
    done
    local command=("$(program_file "$platform" "$program")")
    [ "$platform" = wine ] && command=(wine "${command[0]}")
    (cd "$dir" && exec "${command[@]}" "$@" >/dev/null 2>"$dir/stderr") &
    pid=$!
    running=$pid
    wait "$watcher"
    window=$(cat "$dir/window")
}

# wait_exit_program SECONDS: waits for $pid to end; sets rc (124 when it did
# not end in time and had to be killed).
wait_exit_program() {
    wait_exit "$pid" "$1"
    running=
}

# Share of pixels that are not black, 0..1.
lit_share() {
    convert "$1" -colorspace gray -threshold 0 -format '%[fx:mean]' info:
}

# Number of pixels in which two pictures differ.
differing_pixels() {
    compare -metric AE "$1" "$2" null: 2>&1 | cut -d' ' -f1
}

# check_running PLATFORM PROGRAM ENDING: a window with moving pictures, ended
# by ENDING (key|close) with exit code 0 within 5 s. Ended by a key, it is
# started in an empty directory (the data beside the program); by a close
# request, in a directory holding data/.
check_running() {
    local platform=$1 program=$2 ending=$3 name="$1 $2"
    local dir
    if [ "$ending" = key ]; then
        dir=$(fresh_dir "$platform-$program-$ending" nodata)
        name="$name (data beside it)"
    else
        dir=$(fresh_dir "$platform-$program-$ending")
    fi
    start_program "$platform" "$program" "$dir"
    if [ -z "$window" ]; then
        fail "$name: no window titled \"Halvane Demo\" appeared"
        wait_exit_program 1
        sed 's/^/    /' "$dir/stderr"
        return
    fi
    pass "$name: window \"Halvane Demo\" appeared"

    if [ "$ending" = key ]; then
        # Let it draw for a moment, then two screenshots half a second apart.
        sleep 1
        timeout 10 import -window "$window" "$dir/a.png" 2>/dev/null
        sleep 0.5
        timeout 10 import -window "$window" "$dir/b.png" 2>/dev/null
        if [ -f "$dir/a.png" ] && [ -f "$dir/b.png" ]; then
            cp "$dir/a.png" "$shots/$platform-$program.png"
            local lit diff
            lit=$(lit_share "$dir/a.png")
            diff=$(differing_pixels "$dir/a.png" "$dir/b.png")
            if awk "BEGIN { exit !($lit > 0.01) }"; then
                pass "$name: the picture is not black ($lit of the pixels lit)"
            else
                fail "$name: the picture is black ($lit of the pixels lit)"
            fi
            if [ "${diff:-0}" -gt 0 ] 2>/dev/null; then
                pass "$name: two pictures 0.5 s apart differ ($diff pixels)"
            else
                fail "$name: two pictures 0.5 s apart are the same"
            fi
        else
            fail "$name: no screenshot of the window"
        fi
        send_key "$window" space
    else
        sleep 1
        "$xwin" close "$window" || fail "$name: the close request could not be sent"
    fi
    wait_exit_program 5
    if [ "$rc" -eq 0 ]; then
        pass "$name: ended by $ending with exit code 0"
    elif [ "$rc" -eq 124 ]; then
        fail "$name: still running 5 s after the $ending"
    else
        fail "$name: ended by $ending with exit code $rc"
        sed 's/^/    /' "$dir/stderr"
    fi
}

# check_failing PLATFORM PROGRAM CASE FILE: the scene cannot be loaded; the
# window appears and closes by itself, exit code 1, FILE named on stderr. With
# no data, the program is a copy in DIR/bin, which has no data folder beside
# it either, and stderr names both places looked in.
check_failing() {
    local platform=$1 program=$2 case=$3 file=$4 name="$1 $2 ($3)"
    local dir run=$program looked=
    if [ "$case" = "no data" ]; then
        dir=$(fresh_dir "$platform-$program-nodata" nodata)
        mkdir -p "$dir/bin"
        cp "$(program_file "$platform" "$program")" "$dir/bin/"
        run=$dir/bin/$program
        if [ "$platform" = wine ]; then
            looked="(looked in .\\data and $(winepath -w "$dir/bin" 2>/dev/null)\\data)"
        else
            looked="(looked in ./data and $dir/bin/data)"
        fi
    else
        dir=$(fresh_dir "$platform-$program-corrupt")
        # A mesh cut off inside its vertex list.
        head -c 40 "$host/data/$file" >"$dir/data/$file"
    fi
    start_program "$platform" "$run" "$dir"
    if [ -n "$window" ]; then
        pass "$name: window appeared"
    else
        fail "$name: no window appeared"
    fi
    wait_exit_program 10
    if [ "$rc" -eq 1 ]; then
        pass "$name: closed by itself with exit code 1"
    else
        fail "$name: exit code $rc, expected 1"
    fi
    if grep -q "$file" "$dir/stderr"; then
        pass "$name: standard error names $file: $(head -n 1 "$dir/stderr")"
    else
        fail "$name: standard error does not name $file:"
        sed 's/^/    /' "$dir/stderr"
    fi
    if [ -n "$looked" ]; then
        if grep -qF "$looked" "$dir/stderr"; then
            pass "$name: standard error says where it looked"
        else
            fail "$name: standard error does not end in \"$looked\":"
            sed 's/^/    /' "$dir/stderr"
        fi
    fi
}

# The bounding box of the picture's pixels that are not black: WxH+X+Y.
lit_box() {
    convert "$1" -bordercolor black -border 1 -threshold 0 -trim -format '%wx%h+%[fx:page.x-1]+%[fx:page.y-1]' info:
}

# resize_window PLATFORM WINDOW TITLE WIDTH HEIGHT: the window at the screen's
# top-left corner with a client area of WIDTH x HEIGHT, as a user would make it.
resize_window() {
    if [ "$1" = wine ]; then
        timeout 20 wine "$winsize" "$3" "$4" "$5" >/dev/null 2>&1
    else
        timeout 5 xdotool windowmove "$2" 0 0 windowsize "$2" "$4" "$5" 2>/dev/null
    fi
    sleep 1
}

# check_resized NAME PLATFORM WINDOW TITLE WIDTH HEIGHT BOX SHOT: the window
# resized (resize_window), its screenshot kept as <screenshots>/SHOT.png, is
# WIDTH x HEIGHT and its lit pixels fill BOX (WxH+X+Y, each number within 2
# pixels): the rest is black.
check_resized() {
    local name=$1 picture=$shots/$8.png box size
    resize_window "$2" "$3" "$4" "$5" "$6"
    rm -f "$picture"
    timeout 10 import -window "$3" "$picture" 2>/dev/null
    size=$(identify -format '%wx%h' "$picture" 2>/dev/null)
    box=$(lit_box "$picture" 2>/dev/null)
    if [ "$size" != "$5x$6" ]; then
        fail "$name: the window is ${size:-not there}, not $5x$6"
        return
    fi
    if awk -v a="$box" -v b="$7" 'BEGIN {
            n = split(a, x, /[x+]/); split(b, y, /[x+]/)
            for (i = 1; i <= 4; i++) if (n != 4 || x[i] - y[i] > 2 || y[i] - x[i] > 2) exit 1 }'; then
        pass "$name: a $5x$6 window shows the picture in $box, black around it"
    else
        fail "$name: a $5x$6 window shows the picture in $box, not in $7"
    fi
}

# check_scaled PLATFORM: temple_demo's 320x240 frame in a window made wider
# (640x300: the frame 400x300, bars left and right) and then taller (320x480:
# the frame 320x240, bars above and below) than the frame.
check_scaled() {
    local platform=$1 name="$1 temple_demo (resized)"
    local dir
    dir=$(fresh_dir "$platform-temple_demo-resized")
    start_program "$platform" temple_demo "$dir"
    if [ -z "$window" ]; then
        fail "$name: no window appeared"
        wait_exit_program 1
        return
    fi
    sleep 1
    check_resized "$name" "$platform" "$window" "Halvane Demo" 640 300 400x300+120+0 "$platform-temple_demo-wide"
    check_resized "$name" "$platform" "$window" "Halvane Demo" 320 480 320x240+0+120 "$platform-temple_demo-tall"
    send_key "$window" space
    wait_exit_program 5
    [ "$rc" -eq 0 ] || fail "$name: exit code $rc after a key press"
}

# SIGTERM (what a desktop's session end or a service manager sends) ends the
# program as its close box does.
check_sigterm() {
    local program=$1 name="linux $1 (SIGTERM)"
    local dir
    dir=$(fresh_dir "linux-$program-sigterm")
    start_program linux "$program" "$dir"
    if [ -z "$window" ]; then
        fail "$name: no window appeared"
        wait_exit_program 1
        return
    fi
    sleep 1
    kill -TERM "$pid"
    wait_exit_program 1
    if [ "$rc" -eq 0 ]; then
        pass "$name: ended within 1 s with exit code 0"
    else
        fail "$name: exit code $rc (124: still running 1 s after SIGTERM)"
        sed 's/^/    /' "$dir/stderr"
    fi
}

# No thread can be started: ulimit -u 1, as a user other than root (whom the
# limit does not bind).
check_no_threads() {
    local program=$1 name="linux $1 (no threads)"
    local dir runner=()
    dir=$(fresh_dir "linux-$program-nothreads")
    chmod 755 "$dir"
    [ "$(id -u)" -eq 0 ] && runner=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    if ! "${runner[@]}" test -x "$host/$program"; then
        echo "NOTE $name: not run, $host/$program is out of reach of user 65534"
        return
    fi
    (cd "$dir" && timeout 10 "${runner[@]}" bash -c 'ulimit -u 1 && exec "$0"' "$host/$program" \
        >/dev/null 2>"$dir/stderr")
    rc=$?
    if [ "$rc" -eq 1 ] && grep -qx "$program: the drawing thread cannot be started" "$dir/stderr"; then
        pass "$name: exit code 1: $(cat "$dir/stderr")"
    else
        fail "$name: exit code $rc, expected 1 with \"$program: the drawing thread cannot be started\""
        sed 's/^/    /' "$dir/stderr"
    fi
}

# Without a display there is no window: a failure, not a success.
check_no_display() {
    local program=$1 name="linux $1 (no display)"
    local dir
    dir=$(fresh_dir "linux-$program-nodisplay")
    (cd "$dir" && DISPLAY= WAYLAND_DISPLAY= timeout 10 "$host/$program" >/dev/null 2>"$dir/stderr")
    rc=$?
    if [ "$rc" -eq 1 ] && grep -q "$program: the display cannot be opened" "$dir/stderr"; then
        pass "$name: exit code 1: $(grep "$program:" "$dir/stderr")"
    else
        fail "$name: exit code $rc, expected 1 with a message"
        sed 's/^/    /' "$dir/stderr"
    fi
}

# check_viewer PLATFORM: the viewer on the data directory's tie_demo.scene: its
# window (titled after the scene) shows moving pictures, a drag takes the
# camera over (the picture changes while paused), Esc ends it with 0; a scene
# folder with a cut-off mesh ends it with 1 and a message naming the mesh.
check_viewer() {
    local platform=$1 name="$1 viewer" title="tie_demo - 3dengine viewer"
    local command=("$host/viewer/viewer")
    [ "$platform" = wine ] && command=(wine "$win/viewer/viewer.exe")
    local dir
    dir=$(fresh_dir "$platform-viewer")
    start_program "$platform" viewer/viewer "$dir" "$title" --size 400x300 data/tie_demo.scene
    if [ -z "$window" ]; then
        fail "$name: no window titled \"$title\" appeared"
        wait_exit_program 1
        sed 's/^/    /' "$dir/stderr"
        return
    fi
    pass "$name: window \"$title\" appeared"
    sleep 1
    timeout 10 import -window "$window" "$dir/a.png" 2>/dev/null
    sleep 0.5
    timeout 10 import -window "$window" "$dir/b.png" 2>/dev/null
    local size diff
    size=$(identify -format '%wx%h' "$dir/a.png" 2>/dev/null)
    if [ "$size" = 400x300 ]; then
        pass "$name: --size 400x300 opens a 400x300 window"
    else
        fail "$name: --size 400x300 opened a window of ${size:-no size}"
    fi
    diff=$(differing_pixels "$dir/a.png" "$dir/b.png")
    if [ "${diff:-0}" -gt 0 ] 2>/dev/null; then
        pass "$name: the track plays ($diff pixels changed in 0.5 s)"
    else
        fail "$name: two pictures 0.5 s apart are the same"
    fi
    # Paused (space), the picture holds; a drag then turns the view.
    timeout 5 xdotool windowfocus "$window" key space 2>/dev/null
    sleep 0.5
    timeout 10 import -window "$window" "$dir/c.png" 2>/dev/null
    sleep 0.3
    timeout 10 import -window "$window" "$dir/d.png" 2>/dev/null
    diff=$(differing_pixels "$dir/c.png" "$dir/d.png")
    if [ "${diff:-1}" = 0 ]; then
        pass "$name: space pauses the picture"
    else
        fail "$name: the picture moved while paused ($diff pixels)"
    fi
    timeout 5 xdotool mousemove --window "$window" 160 120 mousedown 1 mousemove --window "$window" 230 100 \
        mouseup 1 2>/dev/null
    sleep 0.5
    timeout 10 import -window "$window" "$dir/e.png" 2>/dev/null
    diff=$(differing_pixels "$dir/d.png" "$dir/e.png")
    if [ "${diff:-0}" -gt 0 ] 2>/dev/null; then
        pass "$name: a drag turns the view ($diff pixels changed)"
        cp "$dir/e.png" "$shots/$platform-viewer.png"
    else
        fail "$name: a drag changed nothing"
    fi
    send_key "$window" Escape
    wait_exit_program 5
    if [ "$rc" -eq 0 ]; then
        pass "$name: Esc ends it with exit code 0"
    else
        fail "$name: exit code $rc after Esc"
        sed 's/^/    /' "$dir/stderr"
    fi

    # A scene folder whose mesh is cut off: exit code 1, the mesh named.
    head -c 40 "$host/data/vornik.3d" >"$dir/data/vornik.3d"
    (cd "$dir" && timeout 20 "${command[@]}" data/tie_demo.scene >/dev/null 2>"$dir/stderr-broken")
    rc=$?
    if [ "$rc" -eq 1 ] && grep -q vornik.3d "$dir/stderr-broken"; then
        pass "$name (corrupt mesh): exit code 1: $(head -n 1 "$dir/stderr-broken")"
    else
        fail "$name (corrupt mesh): exit code $rc, expected 1 naming vornik.3d"
        sed 's/^/    /' "$dir/stderr-broken"
    fi
}

# check_viewer_follows PLATFORM: the viewer on temple_demo.scene (which covers
# every pixel), its window resized: the frame takes the window's new size, no
# bars.
check_viewer_follows() {
    local platform=$1 name="$1 viewer (resized)" title="temple_demo - 3dengine viewer"
    local dir
    dir=$(fresh_dir "$platform-viewer-resized")
    start_program "$platform" viewer/viewer "$dir" "$title" data/temple_demo.scene
    if [ -z "$window" ]; then
        fail "$name: no window titled \"$title\" appeared"
        wait_exit_program 1
        sed 's/^/    /' "$dir/stderr"
        return
    fi
    sleep 1
    check_resized "$name" "$platform" "$window" "$title" 560 240 560x240+0+0 "$platform-viewer-wide"
    send_key "$window" Escape
    wait_exit_program 5
    [ "$rc" -eq 0 ] || { fail "$name: exit code $rc after Esc"; sed 's/^/    /' "$dir/stderr"; }
}

declare -A keyframe_file=([temple_demo]=halvane.vue [tie_demo]=vornik.vue)
declare -A mesh_file=([temple_demo]=Ding.3d [tie_demo]=vornik.3d)

for platform in linux wine; do
    start=$SECONDS
    echo "== $platform"
    for program in temple_demo tie_demo; do
        check_running "$platform" "$program" key
        check_running "$platform" "$program" close
        check_failing "$platform" "$program" "no data" "${keyframe_file[$program]}"
        check_failing "$platform" "$program" "corrupt mesh" "${mesh_file[$program]}"
    done
    check_scaled "$platform"
    check_viewer "$platform"
    check_viewer_follows "$platform"
    if [ "$platform" = linux ]; then
        check_sigterm temple_demo
        check_sigterm tie_demo
        check_no_display temple_demo
        check_no_threads temple_demo
    fi
    echo "   $platform took $((SECONDS - start)) s"
done

# ---- the same pixels from both builds

echo "== snapshot: Linux build against the Windows build under Wine"
start=$SECONDS
snapshot_cases=(
    "temple_demo --key 0"
    "temple_demo --key 250 --light-ms 4000 --advance-ms 16"
    "temple_demo --key 500 --light-ms 123456"
    "tie_demo --key 0"
    "tie_demo --key 200 --light-ms 9000 --advance-ms 33"
    "tie_demo --key 400 --light-ms 4000000000"
)
dir=$(fresh_dir snapshot)
i=0
for case in "${snapshot_cases[@]}"; do
    i=$((i + 1))
    # shellcheck disable=SC2086
    (cd "$dir" && timeout 120 "$host/tools/snapshot/snapshot" $case -o "linux-$i.png") >"$dir/linux-$i.log" 2>&1
    linux_rc=$?
    # shellcheck disable=SC2086
    (cd "$dir" && timeout 300 wine "$win/tools/snapshot/snapshot.exe" $case -o "wine-$i.png") >"$dir/wine-$i.log" 2>&1
    wine_rc=$?
    if [ "$linux_rc" -ne 0 ] || [ "$wine_rc" -ne 0 ]; then
        fail "snapshot $case: exit codes $linux_rc (Linux) and $wine_rc (Windows)"
        sed 's/^/    /' "$dir/linux-$i.log" "$dir/wine-$i.log"
        continue
    fi
    diff=$(differing_pixels "$dir/linux-$i.png" "$dir/wine-$i.png")
    if [ "$diff" = 0 ]; then
        pass "snapshot $case: identical ($(lit_share "$dir/linux-$i.png") of the pixels lit)"
    else
        fail "snapshot $case: $diff pixels differ; the first ones (x,y: Linux / Windows):"
        convert "$dir/linux-$i.png" txt:- | tail -n +2 >"$dir/l.txt"
        convert "$dir/wine-$i.png" txt:- | tail -n +2 >"$dir/w.txt"
        paste -d'|' "$dir/l.txt" "$dir/w.txt" |
            awk -F'|' '{ split($1, l, " "); split($2, w, " "); if (l[3] != w[3]) print "    " l[1] " " l[3] " / " w[3] }' |
            head -n 5
    fi
done
echo "   snapshot comparison took $((SECONDS - start)) s"

echo "== end-to-end suite took $((SECONDS - suite_start)) s, $failures failure(s)"
[ "$failures" -eq 0 ]
