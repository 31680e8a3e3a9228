# The web interface: built with Vite from web/ and compiled into the program.
#
# npm ci runs when the lock file changes (or node_modules is gone), the Vite build when a
# source of the interface changes, and the generator (web/scripts/embed-assets.mjs) turns
# the output into a Brotli blob pulled in by an assembler .incbin plus a small table of
# paths and digests. The generator rewrites its outputs only when they change, so an
# unchanged interface recompiles and relinks nothing.

option(QUVIX_WEB "Build the web interface and embed it in the program" ON)
set(QUVIX_WEB_DIR "${CMAKE_SOURCE_DIR}/web")
set(QUVIX_WEB_GEN "${CMAKE_BINARY_DIR}/web_assets")
file(MAKE_DIRECTORY "${QUVIX_WEB_GEN}")

if(QUVIX_WEB)
  enable_language(ASM)
  find_program(QUVIX_NODE node)
  find_program(QUVIX_NPM npm)
  if(NOT QUVIX_NODE OR NOT QUVIX_NPM)
    message(FATAL_ERROR "The web interface needs Node.js (20.19 or newer) and npm, and they were not found. "
                        "Run scripts/install-deps.sh, or configure with -DQUVIX_WEB=OFF for a build without the interface.")
  endif()
  execute_process(COMMAND "${QUVIX_NODE}" --version OUTPUT_VARIABLE _quvix_node_version OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "^v" "" _quvix_node_version "${_quvix_node_version}")
  if(_quvix_node_version VERSION_LESS 20.19)
    message(FATAL_ERROR "The web interface needs Node.js 20.19 or newer; ${QUVIX_NODE} is ${_quvix_node_version}.")
  endif()

  file(GLOB_RECURSE QUVIX_WEB_SOURCES CONFIGURE_DEPENDS
    "${QUVIX_WEB_DIR}/src/*.ts" "${QUVIX_WEB_DIR}/src/*.tsx" "${QUVIX_WEB_DIR}/src/*.css" "${QUVIX_WEB_DIR}/src/*.svg")
  list(FILTER QUVIX_WEB_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$")
  list(APPEND QUVIX_WEB_SOURCES "${QUVIX_WEB_DIR}/index.html" "${QUVIX_WEB_DIR}/tray-panel.html" "${QUVIX_WEB_DIR}/vite.config.ts"
    "${QUVIX_WEB_DIR}/tsconfig.json" "${QUVIX_WEB_DIR}/package.json")

  # The lock file pins each package by its digest, so a package in npm's cache is taken from it
  # without asking the registry again (a quarter less CPU: 9.0 CPU-seconds against 12.2).
  add_custom_command(
    OUTPUT "${QUVIX_WEB_DIR}/node_modules/.package-lock.json"
    COMMAND "${QUVIX_NPM}" ci --prefer-offline --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY "${QUVIX_WEB_DIR}"
    DEPENDS "${QUVIX_WEB_DIR}/package-lock.json" "${QUVIX_WEB_DIR}/package.json"
    COMMENT "Installing the web interface's packages (npm ci)"
    VERBATIM)
  add_custom_command(
    OUTPUT "${QUVIX_WEB_GEN}/dist.stamp"
    COMMAND "${QUVIX_NODE}" node_modules/vite/bin/vite.js build --logLevel warn --outDir "${QUVIX_WEB_GEN}/dist" --emptyOutDir
    COMMAND "${CMAKE_COMMAND}" -E touch "${QUVIX_WEB_GEN}/dist.stamp"
    WORKING_DIRECTORY "${QUVIX_WEB_DIR}"
    DEPENDS "${QUVIX_WEB_DIR}/node_modules/.package-lock.json" ${QUVIX_WEB_SOURCES}
    COMMENT "Building the web interface (vite build)"
    VERBATIM)
  add_custom_command(
    OUTPUT "${QUVIX_WEB_GEN}/web_assets_table.cpp" "${QUVIX_WEB_GEN}/web_assets_blob.S" "${QUVIX_WEB_GEN}/web_assets.bin"
    COMMAND "${QUVIX_NODE}" "${QUVIX_WEB_DIR}/scripts/embed-assets.mjs" "${QUVIX_WEB_GEN}/dist" "${QUVIX_WEB_GEN}"
    DEPENDS "${QUVIX_WEB_GEN}/dist.stamp" "${QUVIX_WEB_DIR}/scripts/embed-assets.mjs"
    COMMENT "Embedding the web interface"
    VERBATIM)
  set_source_files_properties("${QUVIX_WEB_GEN}/web_assets_blob.S" PROPERTIES OBJECT_DEPENDS "${QUVIX_WEB_GEN}/web_assets.bin")
  add_library(quvix_web_assets STATIC "${QUVIX_WEB_GEN}/web_assets_table.cpp" "${QUVIX_WEB_GEN}/web_assets_blob.S")
else()
  # A build without the interface: an empty table, and the bridge serves a placeholder page.
  set(_quvix_empty_table [=[
#include "shell/web_assets.h"
namespace quvix::shell::embedded {
const RawTable& raw_table() {
    static const RawTable table{nullptr, nullptr, 0, nullptr, 0, nullptr, 0};
    return table;
}
} // namespace quvix::shell::embedded
]=])
  file(CONFIGURE OUTPUT "${QUVIX_WEB_GEN}/web_assets_empty.cpp" CONTENT "${_quvix_empty_table}")
  add_library(quvix_web_assets STATIC "${QUVIX_WEB_GEN}/web_assets_empty.cpp")
endif()
target_include_directories(quvix_web_assets PRIVATE "${CMAKE_SOURCE_DIR}/src")
