#!/usr/bin/env bash
# install_for_tests.sh BUILD FOLDER SERIALPORT_DLL: the program's folder as the zip holds it, with
# the test-aid Qt6SerialPort.dll in place of the shipped one.
set -euo pipefail
build=$1 folder=$2 dll=$3
rm -rf "$folder"
cmake --install "$build" --prefix "$folder" > /dev/null
for f in pdux-ka.exe pdux-ka-cli.exe P-DUX-KADavazA251.ui platforms/qwindows.dll Qt6SerialPort.dll; do
    [ -f "$folder/$f" ] || { echo "the installed folder lacks $f"; exit 1; }
done
cp "$dll" "$folder/Qt6SerialPort.dll"
