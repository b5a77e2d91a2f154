# pdux_gzip(<output variable> <file> <name>): <name>.gz in the current build folder, made from
# <file> as Debian installs manual pages and changelogs: gzip -9n, with no name or time stamp in
# the header, so that the same file always gives the same bytes. The output's path goes into
# <output variable>; a target of the folder's own must depend on it.
function(pdux_gzip outputVariable file name)
    set(copy ${CMAKE_CURRENT_BINARY_DIR}/${name})
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    add_custom_command(OUTPUT ${copy}.gz
                       COMMAND ${CMAKE_COMMAND} -E copy ${file} ${copy}
                       COMMAND gzip -9nf ${copy}
                       DEPENDS ${file}
                       VERBATIM)
    set(${outputVariable} ${copy}.gz PARENT_SCOPE)
endfunction()
