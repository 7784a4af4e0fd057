# shellcheck shell=bash
# Sourced by the scripts that run the programs in real windows: a private X
# server (Xvfb) and the waiting that goes with it.
#
#   xvfb_start DIR   starts Xvfb (1024x768x24, no TCP) and exports DISPLAY.
#                    The server takes the first free display number itself and
#                    reports it through -displayfd, so runs side by side (or
#                    beside a real X server) never collide. Its log is DIR/xvfb.log.
#                    Returns 1, with the log printed, when it does not come up
#                    within 10 s.
#   xvfb_stop        ends that server; nothing when none runs.
#   wait_exit PID S  waits up to S seconds for PID to end and sets rc to its exit
#                    code; one still running then is killed and rc is 124.
#   send_key WIN KEY a real key press (XTEST, xdotool) with window WIN holding
#                    the input focus.
#
# Sourcing this file sets the EXIT trap: it runs the caller's `cleanup` function
# (when one is defined: programs still running, temporary files), then
# xvfb_stop. INT and TERM end the script through that trap as well.

xvfb_pid=

xvfb_start() {
    local dir=$1
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
    xvfb_pid=$!
    local _
    for _ in $(seq 100); do
        [ -s "$dir/display" ] && break
        sleep 0.1
    done
    if [ ! -s "$dir/display" ]; then
        echo "FAIL Xvfb did not start:"
        cat "$dir/xvfb.log"
        return 1
    fi
    DISPLAY=:$(head -n 1 "$dir/display")
    export DISPLAY
}

xvfb_stop() {
    [ -n "$xvfb_pid" ] || return 0
    kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
}

# shellcheck disable=SC2034  # rc is read by the caller
wait_exit() {
    local pid=$1 i
    for ((i = 0; i < $2 * 10; i++)); do
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid"
            rc=$?
            return
        fi
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    rc=124
}

send_key() {
    timeout 5 xdotool windowfocus "$1" 2>/dev/null
    timeout 5 xdotool key "$2" 2>/dev/null
}

_xvfb_on_exit() {
    declare -F cleanup >/dev/null && cleanup
    xvfb_stop
}
trap _xvfb_on_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
