# The Windows build, before its targets: how its programs run on this Linux machine, under Wine in
# a Wine prefix of the build's own (never the user's), with the Qt and MinGW run-time DLLs on
# Wine's search path. CMAKE_CROSSCOMPILING_EMULATOR makes the test discovery and ctest use it.

enable_language(RC) # the programs' manifest (resources/windows/program.rc)

# The MinGW run-time DLLs every program of the build loads, as the cross compiler finds them.
set(PDUX_MINGW_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(REAL_PATH "${path}" path)
    if(NOT EXISTS "${path}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know ${dll}")
    endif()
    list(APPEND PDUX_MINGW_DLLS ${path})
endforeach()

find_program(PDUX_WINE wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(PDUX_WINESERVER wineserver PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(PDUX_WINE AND PDUX_WINESERVER)
    # Wine's own path form of the folders with DLLs: Z: is the Linux root.
    set(dllFolders ${PDUX_WINDOWS_QT}/bin)
    foreach(dll IN LISTS PDUX_MINGW_DLLS)
        cmake_path(GET dll PARENT_PATH folder)
        list(APPEND dllFolders ${folder})
    endforeach()
    list(REMOVE_DUPLICATES dllFolders)
    list(TRANSFORM dllFolders PREPEND "Z:")
    list(JOIN dllFolders ";" PDUX_WINE_DLL_PATH)
    string(REPLACE "/" "\\\\" PDUX_WINE_DLL_PATH "${PDUX_WINE_DLL_PATH}")
    set(PDUX_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
    # COM1 to COM4 of the prefix lead to links of the build's that a test points at a simulated
    # sensor's pseudo-terminal.
    set(PDUX_WINE_PORTS ${PROJECT_BINARY_DIR}/wine-ports)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/run-under-wine.sh.in
                   ${PROJECT_BINARY_DIR}/run-under-wine.sh @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/run-under-wine.sh)
else()
    message(STATUS "Wine not found: the Windows tests cannot run here")
endif()
