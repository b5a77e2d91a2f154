#!/usr/bin/env bash
# The Windows build, cross-compiled on this Debian machine with MinGW-w64 and run under Wine.
#
#   scripts/windows.sh build     pdux-ka.exe (GUI subsystem) and pdux-ka-cli.exe (console),
#                                Release, in $WINDOWS_BUILD (build-windows/)
#   scripts/windows.sh package   build, then the zip and the NSIS installer in $WINDOWS_BUILD
#   scripts/windows.sh test      build, then the Windows tests under Wine (ctest in
#                                $WINDOWS_BUILD); the programs are driven against the Linux
#                                build's simulated sensor ($LINUX_BUILD/sim/pdux-sensor-sim)
#   scripts/windows.sh qt        only make sure the Windows Qt is there, and print its folder
#
# How each piece is made, each once per machine into the cache folder $PDUX_CACHE (default
# ~/.cache/pdux-ka, under $XDG_CACHE_HOME when set):
# - Qt 6.4.2 for x86_64-w64-mingw32 (Core, Gui, Widgets with the windows platform plugin,
#   SerialPort, Charts, UiTools), the version of Debian's host tools (moc, uic, rcc) under /usr:
#   unpacked from the prebuilt archive qt6-mingw-6.4.2.tar.xz of the material folder after its
#   checksum is checked; without the archive, built from the material's sources (about an hour
#   on 2 cores): qtbase from Debian's source package with Debian's security fixes and the
#   material's patch for a windows plugin without Direct2D, then qtserialport, qtcharts, and
#   UiTools alone of qttools (the material's patch makes Qt Network optional there).
# - For the tests under Wine only, never packed: a Qt6SerialPort.dll built with the material's
#   test-aid patch, which reads without comm events when QT_SERIALPORT_NO_COMM_EVENTS is set
#   (Wine 8 serves no comm events on a pseudo-terminal).
# - GoogleTest 1.12.1 for MinGW, from Debian's source package in the material folder.
# - The programs: the project's own CMake, with cmake/mingw-w64-toolchain.cmake.
#
# The material folder holds what no package registry serves (sources, patches, the prebuilt Qt)
# and is not part of the repository: $PDUX_WINDOWS_MATERIAL, else ../shared/windows beside the
# project, else /work/shared/windows.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WINDOWS_BUILD=${WINDOWS_BUILD:-$ROOT/build-windows}
LINUX_BUILD=${LINUX_BUILD:-$ROOT/build}
CACHE=${PDUX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pdux-ka}
JOBS=${JOBS:-$(nproc)}
TOOLCHAIN=$ROOT/cmake/mingw-w64-toolchain.cmake

QT_VERSION=6.4.2
QT=$CACHE/qt6-mingw-$QT_VERSION
WINE_SERIALPORT=$CACHE/qt6-mingw-$QT_VERSION-wine-test-serialport
GTEST=$CACHE/googletest-1.12.1-mingw
QT_ARCHIVE=qt6-mingw-$QT_VERSION.tar.xz
READY=pdux-ready # written last into each piece of the cache: what it is and how it was made

say() { echo "windows: $*" >&2; }
die() { say "$*"; exit 1; }

# The material folder, checked for the files a step needs.
MATERIAL=
find_material() {
    [ -n "$MATERIAL" ] && return
    local tried=()
    for m in ${PDUX_WINDOWS_MATERIAL:+"$PDUX_WINDOWS_MATERIAL"} "$ROOT/../shared/windows" \
             /work/shared/windows; do
        tried+=("$m")
        if [ -f "$m/SHA256SUMS" ]; then
            MATERIAL=$(cd "$m" && pwd)
            say "material from $MATERIAL"
            return
        fi
    done
    die "the Windows build needs its material folder (Qt sources, patches, the prebuilt Qt) and" \
        "found none with a SHA256SUMS file; looked at: ${tried[*]}." \
        "Set PDUX_WINDOWS_MATERIAL to the folder."
}

# Checks material files against the material's SHA256SUMS.
check_material() {
    local sums= line
    for f in "$@"; do
        [ -f "$MATERIAL/$f" ] || die "$MATERIAL/$f is missing"
        line=$(awk -v f="$f" '$2 == f' "$MATERIAL/SHA256SUMS")
        [ -n "$line" ] || die "no checksum for $f"
        sums+=$line$'\n'
    done
    (cd "$MATERIAL" && sha256sum --quiet -c <<< "${sums%$'\n'}") ||
        die "a file of $MATERIAL does not match its checksum"
}

# Heavy steps run at low priority, their output in a log that is shown when they fail.
LOGS=$CACHE/logs
run_logged() { # NAME COMMAND...
    local log=$LOGS/$1.log
    shift
    mkdir -p "$LOGS"
    if ! nice -n 10 "$@" > "$log" 2>&1; then
        tail -n 40 "$log" >&2
        die "failed: $* (whole log: $log)"
    fi
}

# cmake configure, build and install of a Qt module or GoogleTest for MinGW.
build_with_cmake() { # NAME SOURCE BUILD PREFIX [CMAKE OPTION]...
    local name=$1 source=$2 build=$3 prefix=$4
    shift 4
    rm -rf "$build"
    run_logged "$name-configure" cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
    run_logged "$name-build" cmake --build "$build" -j "$JOBS"
    if [ -n "$prefix" ]; then
        run_logged "$name-install" cmake --install "$build"
    fi
}

# The sources of a Qt module, unpacked afresh into the cache's work folder.
unpack_module() { # MODULE
    local tarball=$1-everywhere-src-$QT_VERSION.tar.xz
    check_material "sources/$tarball"
    rm -rf "$WORK/$1-everywhere-src-$QT_VERSION"
    tar -xf "$MATERIAL/sources/$tarball" -C "$WORK"
    echo "$WORK/$1-everywhere-src-$QT_VERSION"
}

WORK=$CACHE/work
QT_MODULE_OPTIONS=(-DPDUX_WINDOWS_QT="$QT" -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
                   -DQT_BUILD_BENCHMARKS=OFF)

build_qt_from_sources() {
    local staging=$QT.partial
    check_material sources/qt6-base_6.4.2+dfsg.orig.tar.xz sources/qt6-base_6.4.2+dfsg-10.debian.tar.xz
    say "building the Windows Qt from the sources of $MATERIAL (about an hour on 2 cores);" \
        "logs in $LOGS"
    rm -rf "$WORK" "$staging"
    mkdir -p "$WORK/debian"
    tar -xf "$MATERIAL/sources/qt6-base_6.4.2+dfsg.orig.tar.xz" -C "$WORK"
    tar -xf "$MATERIAL/sources/qt6-base_6.4.2+dfsg-10.debian.tar.xz" -C "$WORK/debian"
    local qtbase=$WORK/qtbase-everywhere-src-$QT_VERSION
    # Debian's fixes of published vulnerabilities in this version, in the order of its series.
    for p in $(grep '^cve-' "$WORK/debian/debian/patches/series"); do
        patch -d "$qtbase" -p1 -s < "$WORK/debian/debian/patches/$p"
    done
    patch -d "$qtbase" -p1 -s < "$MATERIAL/patches/qtbase-6.4.2-qwindows-no-direct2d.patch"
    # What the program uses and no more. The 3rd-party libraries come from qtbase's own copies
    # (there are no MinGW builds of them here); the dfsg tarball lacks wintab.h (tablet events).
    build_with_cmake qtbase "$qtbase" "$WORK/build-qtbase" "$staging" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
        -DQT_BUILD_BENCHMARKS=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF \
        -DFEATURE_testlib=OFF -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF \
        -DFEATURE_xml=OFF -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_opengl_dynamic=OFF \
        -DFEATURE_vulkan=OFF -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_jpeg=OFF \
        -DFEATURE_gif=OFF -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_system_zlib=OFF \
        -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF \
        -DFEATURE_system_png=OFF -DFEATURE_system_doubleconversion=OFF
    local modules=(-DPDUX_WINDOWS_QT="$staging" "${QT_MODULE_OPTIONS[@]:1}")
    build_with_cmake qtserialport "$(unpack_module qtserialport)" "$WORK/build-qtserialport" \
        "$staging" "${modules[@]}"
    build_with_cmake qtcharts "$(unpack_module qtcharts)" "$WORK/build-qtcharts" "$staging" \
        "${modules[@]}"
    local qttools
    qttools=$(unpack_module qttools)
    patch -d "$qttools" -p1 -s < "$MATERIAL/patches/qttools-6.4.2-network-optional.patch"
    build_with_cmake qttools "$qttools" "$WORK/build-qttools" "$staging" "${modules[@]}" \
        -DFEATURE_linguist=OFF -DFEATURE_designer=OFF -DFEATURE_assistant=OFF \
        -DFEATURE_pixeltool=OFF -DFEATURE_distancefieldgenerator=OFF \
        -DFEATURE_qtattributionsscanner=OFF -DFEATURE_qtplugininfo=OFF -DFEATURE_qtdiag=OFF \
        -DFEATURE_qdbus=OFF -DFEATURE_kmap2qmap=OFF -DFEATURE_qev=OFF -DFEATURE_clang=OFF \
        -DFEATURE_clangcpp=OFF
    echo "built from the sources of $MATERIAL on $(date -u +%F)" > "$staging/$READY"
    mv "$staging" "$QT"
    rm -rf "$WORK"
}

unpack_qt() {
    local staging=$QT.partial
    check_material "$QT_ARCHIVE"
    say "unpacking the prebuilt Windows Qt $MATERIAL/$QT_ARCHIVE"
    rm -rf "$staging" && mkdir -p "$staging"
    tar -xf "$MATERIAL/$QT_ARCHIVE" -C "$staging" --strip-components=1
    echo "unpacked from $MATERIAL/$QT_ARCHIVE on $(date -u +%F)" > "$staging/$READY"
    mv "$staging" "$QT"
}

ensure_qt() {
    [ -f "$QT/$READY" ] && return
    rm -rf "$QT"
    find_material
    if [ -f "$MATERIAL/$QT_ARCHIVE" ]; then
        unpack_qt
    else
        say "no $QT_ARCHIVE in $MATERIAL"
        build_qt_from_sources
    fi
}

ensure_wine_serialport() {
    [ -f "$WINE_SERIALPORT/$READY" ] && return
    find_material
    say "building the test-aid Qt6SerialPort.dll for Wine"
    rm -rf "$WINE_SERIALPORT" "$WORK"
    mkdir -p "$WORK"
    local source
    source=$(unpack_module qtserialport)
    patch -d "$source" -p1 -s < "$MATERIAL/patches/qtserialport-6.4.2-wine-test-no-comm-events.patch"
    build_with_cmake qtserialport-wine-test "$source" "$WORK/build-serialport" "" \
        "${QT_MODULE_OPTIONS[@]}"
    mkdir -p "$WINE_SERIALPORT"
    cp "$WORK/build-serialport/bin/Qt6SerialPort.dll" "$WINE_SERIALPORT/"
    echo "qtserialport $QT_VERSION with the Wine test-aid patch, for tests only" \
        > "$WINE_SERIALPORT/$READY"
    rm -rf "$WORK"
}

ensure_gtest() {
    [ -f "$GTEST/$READY" ] && return
    find_material
    check_material sources/googletest_1.12.1.orig.tar.gz
    say "building GoogleTest for MinGW"
    rm -rf "$GTEST" "$WORK"
    mkdir -p "$WORK"
    tar -xzf "$MATERIAL/sources/googletest_1.12.1.orig.tar.gz" -C "$WORK"
    # Without pthreads: GoogleTest's MinGW build takes Windows' own threads then.
    build_with_cmake googletest "$WORK/googletest-release-1.12.1" "$WORK/build-googletest" \
        "$GTEST" -Dgtest_disable_pthreads=ON
    echo "googletest 1.12.1 from Debian's source package" > "$GTEST/$READY"
    rm -rf "$WORK"
}

configure_program() {
    cmake -S "$ROOT" -B "$WINDOWS_BUILD" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DPDUX_WINDOWS_QT="$QT" \
        -DGTest_DIR="$GTEST/lib/cmake/GTest" \
        -DPDUX_WINE_SERIALPORT_DLL="$WINE_SERIALPORT/Qt6SerialPort.dll" \
        -DPDUX_LINUX_BUILD="$LINUX_BUILD" > /dev/null
}

build_program() {
    ensure_qt
    ensure_gtest
    ensure_wine_serialport
    configure_program
    cmake --build "$WINDOWS_BUILD" -j "$JOBS"
}

ZIP_LIMIT_MB=40

package_program() {
    (cd "$WINDOWS_BUILD" && cpack > /dev/null)
    local zip=$WINDOWS_BUILD/pdux-ka-$(version)-win64.zip
    local size
    size=$(stat -c %s "$zip")
    ls -l "$zip" "$WINDOWS_BUILD/pdux-ka-$(version)-win64.exe"
    [ "$size" -le $((ZIP_LIMIT_MB * 1024 * 1024)) ] ||
        die "the zip is $((size / 1024 / 1024)) MB, more than $ZIP_LIMIT_MB MB"
}

version() {
    sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$WINDOWS_BUILD/CMakeCache.txt"
}

test_program() {
    [ -x "$LINUX_BUILD/sim/pdux-sensor-sim" ] ||
        die "the tests need the Linux build's simulated sensor: $LINUX_BUILD/sim/pdux-sensor-sim" \
            "(make build)"
    (cd "$WINDOWS_BUILD" && ctest --output-on-failure -j "$JOBS")
}

case ${1:-} in
qt)
    ensure_qt
    echo "$QT"
    ;;
build) build_program ;;
package)
    build_program
    package_program
    ;;
test)
    build_program
    test_program
    ;;
*)
    sed -n '2,/^set -euo/p' "$0" | sed '$d'
    exit 2
    ;;
esac
