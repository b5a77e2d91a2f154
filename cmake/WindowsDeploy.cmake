# What the Windows build installs and packs. The program's folder holds what windeployqt would put
# there: both programs, the Qt DLLs they load, the windows platform plugin and the style plugin,
# the MinGW run-time DLLs; then the layout file and the logo, which the program looks for beside
# itself, and the user guide with its pictures. `cpack` in the build folder packs that folder as
# a zip and as an NSIS installer (Start-menu entries for the program and the guide, an
# uninstaller); scripts/windows.sh runs it.
install(TARGETS pdux-ka pdux-ka-cli RUNTIME DESTINATION .)
foreach(module Core Gui Widgets SerialPort Charts UiTools)
    install(IMPORTED_RUNTIME_ARTIFACTS Qt6::${module} DESTINATION .)
endforeach()
install(IMPORTED_RUNTIME_ARTIFACTS Qt6::QWindowsIntegrationPlugin DESTINATION platforms)
install(IMPORTED_RUNTIME_ARTIFACTS Qt6::QWindowsVistaStylePlugin DESTINATION styles)
install(FILES ${PDUX_MINGW_DLLS} DESTINATION .)
install(FILES ${PDUX_RESOURCE_DIR}/P-DUX-KADavazA251.ui ${PDUX_RESOURCE_DIR}/vy.bmp DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/docs/user-guide.md DESTINATION doc)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/images DESTINATION doc FILES_MATCHING PATTERN "*.png")

set(CPACK_GENERATOR ZIP NSIS64)
set(CPACK_PACKAGE_NAME pdux-ka)
set(CPACK_PACKAGE_VENDOR "Davaz Sensortechnik")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Configuration and monitoring program for P-DUX-KA line-scan laser sensors")
set(CPACK_PACKAGE_FILE_NAME pdux-ka-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY P-DUX-KA)
set(CPACK_STRIP_FILES ON)
# The programs lie at the top of the installed folder, not in bin\.
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_PACKAGE_EXECUTABLES pdux-ka P-DUX-KA)
set(CPACK_NSIS_MENU_LINKS doc/user-guide.md "P-DUX-KA user guide")
set(CPACK_NSIS_DISPLAY_NAME "P-DUX-KA ${PROJECT_VERSION}")
set(CPACK_NSIS_PACKAGE_NAME "P-DUX-KA ${PROJECT_VERSION}")
set(CPACK_NSIS_INSTALLED_ICON_NAME pdux-ka.exe)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
# A 64-bit installer: a 32-bit one needs a 32-bit Windows layer that Wine here has not.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
include(CPack)
