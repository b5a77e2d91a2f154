# Sourced by the Windows tests: their arguments, the simulated sensor on the Linux side of a COM
# port of the Wine prefix, and Windows paths of Linux files.
# Arguments: RUNNER FOLDER LINUX_BUILD PORTS PORT [...]: the wrapper that runs a Windows program
# under Wine, the installed program folder, the Linux build, the folder of the links that COM1 to
# COM4 lead to, the port's link name (com1 .. com4).
set -euo pipefail
RUNNER=$1 FOLDER=$2 LINUX_BUILD=$3 PORTS=$4 PORT=$5
shift 5
COM=${PORT^^}
# Qt's serial port reads without comm events (the test-aid DLL; Wine passes QT_* on only so).
export WINEQT_SERIALPORT_NO_COMM_EVENTS=1
SCRATCH=$(mktemp -d)
SENSOR_PID=
cleanup() {
    [ -n "$SENSOR_PID" ] && kill "$SENSOR_PID" 2> /dev/null && wait "$SENSOR_PID" 2> /dev/null
    rm -rf "$SCRATCH"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $*"
    exit 1
}

# The simulated sensor, paced like the line, with its device linked where the port leads.
start_sensor() { # [SIMULATOR OPTION]...
    mkdir -p "$PORTS"
    "$LINUX_BUILD/sim/pdux-sensor-sim" -s "$PORTS/$PORT" "$@" > "$SCRATCH/sensor.out" &
    SENSOR_PID=$!
    for _ in $(seq 100); do
        [ -s "$SCRATCH/sensor.out" ] && [ -e "$PORTS/$PORT" ] && return
        sleep 0.1
    done
    fail "the simulated sensor did not start"
}

# A Linux path as the Windows programs see it (Wine's drive Z: is the Linux root).
windows_path() {
    local path=${1//\//\\}
    echo "Z:$path"
}

# Frames per second of a measurement file: its lines after the header, over the time from the
# first frame's stamp to the last's.
frame_rate() { # FILE
    python3 - "$1" << 'PY'
import datetime, sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()[1:]
stamp = lambda line: datetime.datetime.fromisoformat(line.split(",")[0])
seconds = (stamp(lines[-1]) - stamp(lines[0])).total_seconds()
print(f"{(len(lines) - 1) / seconds:.2f}")
PY
}
