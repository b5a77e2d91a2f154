#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if any are missing.
# As root it installs them; as another user it prints the command and fails.
set -euo pipefail

# clang and libclang-rt-14-dev: the fuzz targets (libFuzzer), which CI builds and runs.
# g++-mingw-w64-x86-64-posix: the Windows compile check (`make windows-check`).
# libmosquitto-dev (found with pkg-config): publishing to an MQTT broker; mosquitto,
# mosquitto-clients and openssl: the broker, the password tool and the certificates of its tests.
PACKAGES=(cmake g++ make libgtest-dev libbenchmark-dev qt6-base-dev libqt6opengl6-dev
          qt6-serialport-dev qt6-charts-dev qt6-tools-dev xvfb xauth xdotool imagemagick
          desktop-file-utils dpkg-dev file clang libclang-rt-14-dev g++-mingw-w64-x86-64-posix
          libmosquitto-dev mosquitto mosquitto-clients openssl pkg-config)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

cmd="apt-get install -y --no-install-recommends ${PACKAGES[*]}"
if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Run as root:  apt-get update && $cmd" >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
$cmd
