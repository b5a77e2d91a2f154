# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (GCC 12, POSIX threads). Used for the
# program (`make windows`), for the Windows Qt it links (scripts/windows.sh builds it from sources
# when no prebuilt one is at hand) and for GoogleTest. With PDUX_WINDOWS_QT naming that Qt's
# prefix, find_package(Qt6) finds it there and its host tools (moc, uic, rcc) in Debian's Qt
# under /usr, which must be the same version.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PDUX_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PDUX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PDUX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${PDUX_MINGW}-windres)
foreach(tool AR RANLIB NM OBJCOPY OBJDUMP STRIP)
    string(TOLOWER ${tool} name)
    set(CMAKE_${tool} /usr/bin/${PDUX_MINGW}-${name} CACHE FILEPATH "")
endforeach()

# Libraries and headers only from the MinGW sysroot and the Windows Qt, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${PDUX_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Passed on to the test projects of try_compile, which read the toolchain file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PDUX_WINDOWS_QT)
if(PDUX_WINDOWS_QT)
    list(APPEND CMAKE_FIND_ROOT_PATH ${PDUX_WINDOWS_QT})
    list(APPEND CMAKE_PREFIX_PATH ${PDUX_WINDOWS_QT})
    set(QT_HOST_PATH /usr CACHE PATH "")
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
endif()
