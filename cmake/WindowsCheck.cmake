# The Windows compile check (`make windows-check`, run by CI): every source of the program's
# targets compiled for x86_64-w64-mingw32 with MinGW-w64, each with its target's own include
# paths and definitions, against the Qt headers of this machine. Windows Qt libraries are not
# installed here, so the sources are checked for syntax and meaning (-fsyntax-only), not
# compiled to objects, linked or run. What it catches: POSIX-only calls, headers and types
# outside the places that provide a Windows version, and Windows' wide-character paths.
#
# The targets checked are every compiled target defined in the program's folders, found from
# the build itself: a new source or a new target there is checked without listing it here.

set(PDUX_MINGW_CXX x86_64-w64-mingw32-g++-posix
    CACHE STRING "MinGW-w64 C++ compiler (POSIX threads) of the Windows compile check")
# publish/ is left out: libmosquitto's header is not installed for MinGW here, and the publisher's
# broker thread is written for POSIX (poll, pipe2); its header, which app/ includes, has neither.
set(PDUX_NOT_PROGRAM_FOLDERS tests bench publish)

function(pdux_add_windows_check)
    set(checkDir ${PROJECT_BINARY_DIR}/windows-check)
    # The host compiler's own folders (/usr/include among them) must not reach the cross
    # compiler; the program's folders are searched with -I, the rest (Qt) as system headers.
    set(hostFolders ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
    set(ownFolders ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    foreach(list hostFolders ownFolders)
        list(TRANSFORM ${list} REPLACE "([][+.*()^$?|\\])" "\\\\1")
        list(JOIN ${list} "|" ${list})
    endforeach()
    set(hostFolders "^(${hostFolders})$")
    set(ownFolders "^(${ownFolders})(/|$)")
    get_property(folders DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
    foreach(folder IN LISTS folders)
        cmake_path(GET folder FILENAME name)
        if(name IN_LIST PDUX_NOT_PROGRAM_FOLDERS)
            continue()
        endif()
        get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
                continue()
            endif()
            set(includes "$<FILTER:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,EXCLUDE,${hostFolders}>")
            set(own "$<FILTER:${includes},INCLUDE,${ownFolders}>")
            set(system "$<FILTER:${includes},EXCLUDE,${ownFolders}>")
            set(defines "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
            get_target_property(sources ${target} SOURCES)
            foreach(source IN LISTS sources)
                if(NOT source MATCHES "\\.cpp$")
                    continue()
                endif()
                cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} OUTPUT_VARIABLE file)
                cmake_path(RELATIVE_PATH file BASE_DIRECTORY ${PROJECT_SOURCE_DIR}
                           OUTPUT_VARIABLE relative)
                set(stamp ${checkDir}/${target}/${relative}.ok)
                cmake_path(GET stamp PARENT_PATH stampDir)
                add_custom_command(
                    OUTPUT ${stamp}
                    COMMAND ${CMAKE_COMMAND} -E make_directory ${stampDir}
                    COMMAND ${PDUX_MINGW_CXX} -std=c++20 -fsyntax-only -Wall -Wextra
                            "$<$<BOOL:${defines}>:-D$<JOIN:${defines},;-D>>"
                            "$<$<BOOL:${own}>:-I$<JOIN:${own},;-I>>"
                            "$<$<BOOL:${system}>:-isystem;$<JOIN:${system},;-isystem;>>"
                            -MD -MF ${stamp}.d -MT ${stamp} ${file}
                    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
                    DEPENDS ${file}
                    DEPFILE ${stamp}.d
                    COMMENT "Windows compile check: ${relative} (${target})"
                    COMMAND_EXPAND_LISTS VERBATIM)
                list(APPEND stamps ${stamp})
            endforeach()
        endforeach()
    endforeach()
    add_custom_target(windows-check DEPENDS ${stamps})
endfunction()

pdux_add_windows_check()
