#!/usr/bin/env bash
# pdux-ka-cli.exe under Wine against the simulated sensor on a COM port: ports, identify, get into
# a file whose path has non-ASCII characters, and measure --frames 50; then the Linux build's tool
# measures on the same sensor, for the frame rates side by side.
source "$(dirname "$0")/wine_sensor.sh"
# Windows' console writes its lines with CR LF.
cli() { "$RUNNER" "$FOLDER/pdux-ka-cli.exe" "$@" | tr -d '\r'; }
start_sensor

cli ports > "$SCRATCH/ports.txt" || fail "ports"
grep -q "^$COM\b" "$SCRATCH/ports.txt" || fail "ports does not list $COM: $(cat "$SCRATCH/ports.txt")"

echo "\$ pdux-ka-cli.exe --port $COM identify"
cli --port "$COM" identify | tee "$SCRATCH/identify.txt" || fail "identify"
grep -q "^$COM: P-DUX-KA-102, firmware 2.51, serial number 00417$" "$SCRATCH/identify.txt" ||
    fail "identify named another sensor"

folder="$SCRATCH/Meßwerte äöü"
mkdir "$folder"
cli --port "$COM" get -o "$(windows_path "$folder/Sensor ß.dat")" || fail "get"
[ "$(wc -w < "$folder/Sensor ß.dat")" -eq 16 ] || fail "the parameter file does not hold 16 words"

cli --port "$COM" measure --frames 50 -o "$(windows_path "$folder/measure.csv")" ||
    fail "measure"
[ "$(wc -l < "$folder/measure.csv")" -eq 51 ] || fail "measure did not write 50 frames"
"$LINUX_BUILD/cli/pdux-ka-cli" --port "$PORTS/$PORT" measure --frames 50 -o "$SCRATCH/linux.csv" ||
    fail "the Linux build's measure"
echo "measure --frames 50, paced: $(frame_rate "$folder/measure.csv") frames/s under Wine," \
     "$(frame_rate "$SCRATCH/linux.csv") frames/s from the Linux build"
