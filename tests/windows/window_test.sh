#!/usr/bin/env bash
# pdux-ka.exe under Wine on a virtual display against the simulated sensor on a COM port: the
# start-up exchange on the line, the parameter set on the panel (SEND puts the words that the
# start-up read back on the line), run mode with live values, the window's place kept in the
# registry. The trace goes to a path with non-ASCII characters. Arguments: those of
# wine_sensor.sh, then where the screenshot of run mode goes.
source "$(dirname "$0")/wine_sensor.sh"
SCREENSHOT=$1
start_sensor

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$SCRATCH/display" 2> /dev/null &
XVFB_PID=$!
trap 'kill $XVFB_PID 2> /dev/null; [ -n "${PROGRAM_PID:-}" ] && kill $PROGRAM_PID 2> /dev/null; cleanup' EXIT
for _ in $(seq 100); do
    [ -s "$SCRATCH/display" ] && break
    sleep 0.1
done
export DISPLAY=:$(cat "$SCRATCH/display")

# A Wine prefix of its own: Wine's background processes of the other tests' prefix run with no
# display, and the windows of every program of a prefix go to the display its session began with.
export PDUX_WINE_PREFIX=$(dirname "$RUNNER")/wine-prefix-display
# Qt's GDI font engine shows no text in line edits under Wine; FreeType does.
export WINEQT_QPA_PLATFORM=windows:fontengine=freetype
trace="$SCRATCH/Protokoll é.txt"
"$RUNNER" cmd /c exit # the prefix made and Wine started before the program's time counts
"$RUNNER" "$FOLDER/pdux-ka.exe" --port "1=$COM" --trace "$(windows_path "$trace")" \
    > "$SCRATCH/program.out" 2>&1 &
PROGRAM_PID=$!

# The order codes of the frames written (tx) or read (rx) so far, one per line.
orders() { # tx|rx
    [ -f "$trace" ] && awk -v kind="$1" '$2 == kind { print $7 }' "$trace"
}
wait_for() { # SECONDS DESCRIPTION COMMAND...
    local seconds=$1 what=$2
    shift 2
    for _ in $(seq $((seconds * 10))); do
        "$@" && return
        kill -0 $PROGRAM_PID 2> /dev/null || fail "the program ended: $(cat "$SCRATCH/program.out")"
        sleep 0.1
    done
    fail "$what"
}
started() { orders rx | grep -qx 02; }
wait_for 60 "the start-up did not read the parameter set" started
[ "$(orders tx | head -4 | tr '\n' ' ')" = "05 0A 07 02 " ] ||
    fail "the start-up sent the orders $(orders tx | tr '\n' ' ') (echo, hardware, firmware, GET)"

window=
find_window() { window=$(xdotool search --onlyvisible --name '^P-DUX-KA' | head -1) && [ -n "$window" ]; }
wait_for 30 "no window" find_window
press() { xdotool windowfocus --sync "$window" key --clearmodifiers "$@"; }

# The words of the GET reply, sent back from the panel by SEND (order 1, to RAM).
words() { # tx|rx ORDER
    awk -v kind="$1" -v order="$2" '$2 == kind && $7 == order { $1 = $2 = $3 = $4 = $5 = $6 = $7 = ""; w = $0 } END { print w }' "$trace"
}
press ctrl+shift+s
sent() { orders tx | grep -qx 01; }
wait_for 10 "SEND wrote nothing" sent
[ "$(words tx 01)" = "$(words rx 02)" ] ||
    fail "SEND wrote $(words tx 01), the start-up read $(words rx 02)"

press F5
frames() { [ "$(orders rx | grep -cx 08)" -ge "$1" ]; }
wait_for 30 "run mode did not start" frames 10
import -display "$DISPLAY" -window root "$SCRATCH/first.png"
wait_for 30 "run mode stopped" frames 60
import -display "$DISPLAY" -window root "$SCREENSHOT"
cmp -s "$SCRATCH/first.png" "$SCREENSHOT" && fail "the window showed nothing new in run mode"
press Escape

# Run mode's pace, from the trace: from each measurement reply to the next request.
python3 - "$trace" << 'PY'
import datetime, statistics, sys
rows = []
for line in open(sys.argv[1], encoding="utf-8"):
    f = line.split()
    if len(f) > 6 and f[6] == "08" and f[1] in ("tx", "rx"):
        rows.append((f[1], datetime.datetime.fromisoformat(f[0])))
gaps = [(b[1] - a[1]).total_seconds() * 1000 for a, b in zip(rows, rows[1:]) if a[0] == "rx" and b[0] == "tx"]
turns = [(b[1] - a[1]).total_seconds() * 1000 for a, b in zip(rows, rows[1:]) if a[0] == "tx" and b[0] == "rx"]
replies = [t for k, t in rows if k == "rx"]
rate = (len(replies) - 1) / (replies[-1] - replies[0]).total_seconds()
print(f"run mode under Wine: {rate:.2f} frames/s; request to reply {statistics.median(turns):.0f} ms, "
      f"reply to next request {statistics.median(gaps):.0f} ms median, {max(gaps):.0f} ms at most")
PY

press alt+F4
for _ in $(seq 100); do
    kill -0 $PROGRAM_PID 2> /dev/null || break
    sleep 0.1
done
kill -0 $PROGRAM_PID 2> /dev/null && fail "the window did not close"
wait $PROGRAM_PID || fail "the program ended with $?"
PROGRAM_PID=

# The window's place, kept in the registry at the end.
"$RUNNER" reg query 'HKCU\Software\pdux-ka\pdux-ka\window' /v main | tr -d '\r' \
    > "$SCRATCH/registry.txt" || fail "no settings in the registry"
grep -Eq 'main +REG_SZ +-?[0-9]+,-?[0-9]+,[0-9]+,[0-9]+,[01]$' "$SCRATCH/registry.txt" ||
    fail "the registry does not hold the window's place: $(cat "$SCRATCH/registry.txt")"
