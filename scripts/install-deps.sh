#!/usr/bin/env bash
# Installs the Debian packages that one of two sets needs, if any are missing:
#   run   building and running the programs (`make run`)
#   test  all of that, and what the test suite, the benchmarks, the checks, the fuzz targets and
#         the package need (`make test`; the default)
# As root it installs them; as another user it prints the command and fails.
set -euo pipefail

# The compiler and build tools; Qt 6 (qt6-tools-dev carries UiTools; libqt6opengl6-dev is needed
# by Charts but only recommended); libmosquitto-dev, found with pkg-config, for publishing to an
# MQTT broker, and libssl-dev for the publisher's look at what a TLS broker sends.
RUN_PACKAGES=(cmake g++ make pkg-config qt6-base-dev libqt6opengl6-dev qt6-serialport-dev
              qt6-charts-dev qt6-tools-dev libmosquitto-dev libssl-dev)

# GoogleTest and Google Benchmark; a virtual display and the tools of the GUI tests and
# screenshots; the desktop entry's check; dpkg-dev and file for the package, lintian to check it
# and pandoc for the guide's HTML; clang and libclang-rt-14-dev: the fuzz targets (libFuzzer),
# which CI builds and runs; g++-mingw-w64-x86-64-posix, wine64, nsis and python3: the Windows
# build and its tests under Wine (`make windows`, `make windows-test`); mosquitto,
# mosquitto-clients and openssl: the broker, the password tool and the certificates of the
# publishing tests; clang-format: the formatting check of CI.
TEST_PACKAGES=(clang-format libgtest-dev libbenchmark-dev xvfb xauth xdotool imagemagick desktop-file-utils
               dpkg-dev file lintian pandoc clang libclang-rt-14-dev g++-mingw-w64-x86-64-posix
               wine64 nsis python3 mosquitto mosquitto-clients openssl)

case "${1:-test}" in
    run) PACKAGES=("${RUN_PACKAGES[@]}") ;;
    test) PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
    *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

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
