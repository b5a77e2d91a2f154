#!/usr/bin/env bash
# Screenshots of the real program on virtual displays (Xvfb), for the user guide and for looking
# at the window on the screens it must fit:
#
#     scripts/screenshots.sh BUILD_DIR OUT_DIR [NAME...]
#
# Each shot starts the program on a screen of its own size and scaling, acts as a user would
# (keys), waits for what it shows and takes the whole screen. Without NAMEs it takes all of them.
# Needs Xvfb, xdotool and ImageMagick's import (scripts/install-deps.sh installs them).
set -euo pipefail

build=$(cd "$1" && pwd)
out=$2
shift 2
mkdir -p "$out"
out=$(cd "$out" && pwd)
program=$build/app/pdux-ka
simulator=$build/sim/pdux-sensor-sim
for tool in Xvfb xdotool import; do
    command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing" >&2; exit 1; }
done
[ -x "$program" ] || { echo "screenshots: build $program first" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Starts Xvfb with one screen of the given size; sets DISPLAY.
start_display() {
    local size=$1
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$work/display" 2>/dev/null &
    xvfb=$!
    pids+=($xvfb)
    local deadline=$((SECONDS + 10))
    until [ -s "$work/display" ]; do
        [ $SECONDS -lt $deadline ] || { echo "screenshots: Xvfb did not start" >&2; exit 1; }
        sleep 0.1
    done
    export DISPLAY=:$(head -1 "$work/display")
    : >"$work/display"
}

# Waits until a visible window whose title matches $1 exists; prints its id.
wait_window() {
    local deadline=$((SECONDS + 20)) id
    while :; do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
        [ -n "$id" ] && { echo "$id"; return; }
        [ $SECONDS -lt $deadline ] || { echo "screenshots: no window '$1'" >&2; exit 1; }
        sleep 0.2
    done
}

# Starts a simulated sensor in a process of its own; sets SENSOR to its device.
start_sensor() {
    "$simulator" "$@" >"$work/sensor" 2>/dev/null &
    pids+=($!)
    local deadline=$((SECONDS + 10))
    until [ -s "$work/sensor" ]; do
        [ $SECONDS -lt $deadline ] || { echo "screenshots: the simulator did not start" >&2; exit 1; }
        sleep 0.1
    done
    SENSOR=$(head -1 "$work/sensor")
}

# shot NAME SCREEN SCALE SETTLE KEYS -- PROGRAM-ARGUMENTS: starts the program, waits for its
# window, presses KEYS (xdotool names, space-separated, "-" for none), lets it run SETTLE
# seconds so that charts and the status line show what they do, and takes the screen. With
# DISMISS set, a message box of that title is closed first (it comes before the window).
shot() {
    local name=$1 screen=$2 scale=$3 settle=$4 keys=$5
    shift 6
    [ ${#wanted[@]} -eq 0 ] || [[ " ${wanted[*]} " == *" $name "* ]] || return 0
    start_display "$screen"
    QT_SCALE_FACTOR=$scale "$program" "$@" >/dev/null 2>&1 &
    local app=$!
    pids+=($app)
    if [ -n "${DISMISS:-}" ]; then
        local box
        box=$(wait_window "$DISMISS")
        sleep 0.5 # shown and given the focus
        xdotool windowfocus --sync "$box" 2>/dev/null || true
        xdotool key Return
    fi
    local window
    window=$(wait_window 'P-DUX-KA')
    sleep 3 # the start-up's exchanges with the sensor
    if [ "$keys" != - ]; then
        xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
        for key in $keys; do
            xdotool key --window "$window" "$key"
            sleep 0.5
        done
    fi
    sleep "$settle"
    import -window root "$out/$name.png"
    echo "$out/$name.png"
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
}

wanted=("$@")

# The window on the screens it must fit, in run mode.
shot main-1366x768 1366x768 1 4 F5 -- --simulate
shot main-1366x700 1366x700 1 4 F5 -- --simulate
shot main-1920x1080-150 1920x1080 1.5 4 F5 -- --simulate
# Video mode, and the calibration panel beside the window.
shot video-mode 1366x768 1 5 F6 -- --simulate
shot calibration 1366x768 1 1 F8 -- --simulate
# What the connection indicator says when something is wrong.
shot port-not-open 1366x768 1 0 - -- --port 1=/dev/ttyUSB9
if [ ${#wanted[@]} -eq 0 ] || [[ " ${wanted[*]} " == *" no-answer "* ]]; then
    start_sensor --fault no-reply
    shot no-answer 1366x768 1 0 - -- --port "1=$SENSOR"
fi
DISMISS='Attention' shot foreign-series 1366x768 1 0 - -- --simulate=foreign-ne
