# The program's Windows resources (version, icon, manifest), configured with the project's
# version into the build tree. Sets QUVIX_WINDOWS_RC to the file to add to an executable.
enable_language(RC)
set(QUVIX_ICON_FILE "${CMAKE_SOURCE_DIR}/icons/icon.ico")
set(QUVIX_MANIFEST_FILE "${CMAKE_SOURCE_DIR}/src/app/windows/quvixhub.manifest")
set(QUVIX_WINDOWS_RC "${CMAKE_BINARY_DIR}/quvixhub.rc")
configure_file("${CMAKE_SOURCE_DIR}/src/app/windows/quvixhub.rc.in" "${QUVIX_WINDOWS_RC}" @ONLY)
set_source_files_properties("${QUVIX_WINDOWS_RC}" PROPERTIES
  OBJECT_DEPENDS "${QUVIX_ICON_FILE};${QUVIX_MANIFEST_FILE}")
