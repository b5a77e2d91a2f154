# The sensor link's sources, for the library here and for the fuzz targets, which build the same
# code over an in-memory line instead of the platform's port.
set(PDUX_COM232_SOURCES
    link.cpp
    params.cpp
    port.cpp
    commands.cpp
    hardware.cpp
    firmware.cpp
    datablocks.cpp
    decode.cpp
    measurement_text.cpp
    feed.cpp
    line_writer.cpp
)
