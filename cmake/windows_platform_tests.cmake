# The Windows platform layer and the portable modules it rests on (errors, text and
# Unicode, Windows paths, URLs and the system proxy settings), cross compiled with MinGW-w64 into one test executable that runs
# under Wine. The application itself is not built here: its third-party libraries (curl,
# OpenSSL, SQLite ...) have no MinGW build on Debian. fmt is used header-only from the build
# machine's headers, and GoogleTest is compiled from Debian's source package.
if(NOT WIN32)
  message(FATAL_ERROR "QUVIX_WINDOWS_PLATFORM_TESTS needs -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake")
endif()

set(QUVIX_HOST_INCLUDE_DIR /usr/include CACHE PATH "Where the build machine's fmt headers are")
set(QUVIX_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian package googletest)")
option(QUVIX_WARNINGS_AS_ERRORS "Fail the cross build on any warning" ON)
foreach(_need "${QUVIX_HOST_INCLUDE_DIR}/fmt/format.h" "${QUVIX_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
  if(NOT EXISTS "${_need}")
    message(FATAL_ERROR "${_need} is missing: run scripts/install-deps.sh")
  endif()
endforeach()

# Only the folders of header-only libraries are made visible (fmt, and for the desktop-app
# manager's Windows engine nlohmann's JSON and spdlog): the rest of the host's /usr/include is
# glibc's and must never reach the Windows compiler.
set(_quvix_host_headers "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${_quvix_host_headers}")
foreach(_header_only fmt nlohmann spdlog)
  if(NOT EXISTS "${QUVIX_HOST_INCLUDE_DIR}/${_header_only}")
    message(FATAL_ERROR "${QUVIX_HOST_INCLUDE_DIR}/${_header_only} is missing: run scripts/install-deps.sh")
  endif()
  if(NOT EXISTS "${_quvix_host_headers}/${_header_only}")
    file(CREATE_LINK "${QUVIX_HOST_INCLUDE_DIR}/${_header_only}" "${_quvix_host_headers}/${_header_only}" SYMBOLIC)
  endif()
endforeach()

# GoogleTest with the cross compiler; its own warning flags, not ours. These tests use no
# mocks: GoogleMock is not built (its one source took 7 CPU-seconds of the cross build).
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${QUVIX_GOOGLETEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)

set(_quvix_warnings -Wall -Wextra)
if(QUVIX_WARNINGS_AS_ERRORS)
  list(APPEND _quvix_warnings -Werror)
endif()
# A self-contained executable: Wine (and a user's machine) finds no MinGW runtime DLLs.
set(_quvix_static_runtime -static -static-libgcc -static-libstdc++)

set(_src "${CMAKE_SOURCE_DIR}/src")
file(GLOB QUVIX_WIN_SOURCES CONFIGURE_DEPENDS
  "${_src}/platform/*.cpp" "${_src}/platform/windows/*.cpp" "${_src}/platform/fake/*.cpp")
# The credential file needs the JSON codec, the data directory and the logger.
list(FILTER QUVIX_WIN_SOURCES EXCLUDE REGEX "/platform/file_credential_store\\.cpp$")
# Plus the portable modules the layer rests on, and the system proxy settings, which Windows
# keeps in the registry.
# The logger too: the platform's own steps (closing an install folder's processes) log.
list(APPEND QUVIX_WIN_SOURCES "${_src}/core/log/logging.cpp" "${_src}/core/error.cpp" "${_src}/core/text/ascii.cpp" "${_src}/core/text/base64.cpp"
  "${_src}/core/text/unicode.cpp" "${_src}/core/text/shell_quote.cpp" "${_src}/core/text/percent.cpp"
  "${_src}/core/text/file_url.cpp"
  "${_src}/core/winpath/winpath.cpp"
  "${_src}/network/url.cpp" "${_src}/network/system_proxy.cpp")

add_library(quvix_win_platform STATIC ${QUVIX_WIN_SOURCES})
# In batches like the Linux build: every file here parses <windows.h> and fmt's header-only
# implementation, most of each file's cost, which a batch pays once. The test code stays at
# -O1: at -O0 MinGW's static libstdc++ and the objects both define std::type_info::operator==.
quvix_unity_by_folder(quvix_win_platform "${_src}")
target_include_directories(quvix_win_platform PUBLIC "${_src}")
target_include_directories(quvix_win_platform SYSTEM PUBLIC "${_quvix_host_headers}")
target_compile_definitions(quvix_win_platform PUBLIC FMT_HEADER_ONLY=1 _WIN32_WINNT=0x0A00)
target_compile_options(quvix_win_platform PRIVATE ${_quvix_warnings})
target_link_libraries(quvix_win_platform PUBLIC advapi32 crypt32 shell32 ole32 uuid user32 gdi32 ws2_32 comctl32 normaliz)

# The desktop-app manager's Windows engine: every file of its folder, new ones included,
# compiled with the same warnings. Only the package digest is left out: OpenSSL has no MinGW
# build on Debian. Beside it the modules the engine rests on (the logger, spdlog header-only,
# is the platform's), the JSON and record codecs, text and the XML reader. They compile in batches
# like the Linux build (one file per object cost about four times the CPU: each file parsed
# the same heavy headers again). The files that call into the rest of the manager (its
# store, download controls, install locations, the digest), whose other parts are missing
# here, compile in a batch of their own that no test links (an archive member nothing refers
# to), so they are only compiled; the portable MSIX install and the ZIP extraction, which the
# tests link, are in the engine's batch. Compiled one by one, these five files took
# 55 CPU-seconds.
set(_engine "${_src}/services/desktop_app_manager/win_engine")
file(GLOB QUVIX_WIN_ENGINE_SOURCES CONFIGURE_DEPENDS "${_engine}/*.cpp")
list(FILTER QUVIX_WIN_ENGINE_SOURCES EXCLUDE REGEX "/win_engine/package_digest\\.cpp$")
file(GLOB QUVIX_WIN_ENGINE_CORE_SOURCES CONFIGURE_DEPENDS "${_src}/core/codec/json*.cpp")
list(APPEND QUVIX_WIN_ENGINE_CORE_SOURCES "${_src}/core/codec/error_values.cpp"
  "${_src}/core/text/uuid.cpp" "${_src}/format/xml/xml_reader.cpp" "${_src}/core/codec/record_codec.cpp")
# The tool search's Windows half joins the engine's batch, which already parses the JSON
# headers its tool facts bring: the folders it looks in, the PATH merged from the registry and
# the where.exe run. The tool catalogue is the clients' modules, left out here; the tests link
# a stand-in for it.
list(APPEND QUVIX_WIN_ENGINE_CORE_SOURCES "${_src}/services/tools/tool_locate.cpp"
  "${_src}/services/tools/windows_path.cpp" "${_src}/services/launch/merged_path.cpp"
  "${_src}/services/launch/launch_cwd.cpp")
# The names the manager's file store writes beside a file, checked on Windows' own spelling.
list(APPEND QUVIX_WIN_ENGINE_CORE_SOURCES "${_src}/services/desktop_app_manager/manager_file_names.cpp")
set(_engine_unlinked "${_engine}/package_download.cpp" "${_engine}/portable_uninstall.cpp"
  "${_engine}/system_engine.cpp")
set_source_files_properties(${_engine_unlinked} PROPERTIES QUVIX_UNITY_GROUP unlinked)
add_library(quvix_win_engine STATIC ${QUVIX_WIN_ENGINE_SOURCES} ${QUVIX_WIN_ENGINE_CORE_SOURCES}
  "${_src}/format/zip/extract.cpp")
quvix_unity_by_folder(quvix_win_engine "${_src}")
# The engine's files log through spdlog's logger but leave its header to their Linux batch,
# where another file of the folder includes it; compiled one by one they get it here.
target_compile_options(quvix_win_engine PRIVATE ${_quvix_warnings} -include spdlog/spdlog.h)
target_link_libraries(quvix_win_engine PUBLIC quvix_win_platform)

set(_tests "${CMAKE_SOURCE_DIR}/tests")
# Second processes of the tests, each a self-contained program of one source file.
function(quvix_win_test_program target source)
  add_executable(${target} "${_tests}/platform/windows/helpers/${source}")
  target_compile_options(${target} PRIVATE ${_quvix_warnings})
  target_link_libraries(${target} PRIVATE quvix_win_platform)
  target_link_options(${target} PRIVATE ${_quvix_static_runtime})
endfunction()
# The lock holder and the windowed program found in an install folder.
quvix_win_test_program(quvix_win_helper win_helper.cpp)
# The stand-in for Windows PowerShell, in a folder of its own under its real name.
quvix_win_test_program(quvix_fake_powershell fake_powershell.cpp)
set_target_properties(quvix_fake_powershell PROPERTIES OUTPUT_NAME powershell
  RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fake-powershell")
# The stand-in for where.exe (Wine's is a stub that answers nothing), in a System32 folder of
# its own for the tests to name as the system root.
quvix_win_test_program(quvix_fake_where fake_where.cpp)
set_target_properties(quvix_fake_where PROPERTIES OUTPUT_NAME where
  RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fake-system-root/System32")
# The program's resources in an executable of their own (the program itself is not built here).
include("${CMAKE_SOURCE_DIR}/cmake/windows_resources.cmake")
add_executable(quvix_resource_probe "${_tests}/platform/windows/helpers/resource_probe.cpp" "${QUVIX_WINDOWS_RC}")
target_link_options(quvix_resource_probe PRIVATE ${_quvix_static_runtime})
file(GLOB QUVIX_WIN_TEST_SOURCES CONFIGURE_DEPENDS
  "${_tests}/platform/*.cpp" "${_tests}/platform/windows/*.cpp" "${_tests}/platform/fake/*.cpp")
list(APPEND QUVIX_WIN_TEST_SOURCES "${_tests}/core/error_test.cpp" "${_tests}/core/text/ascii_test.cpp"
  "${_tests}/core/text/shell_quote_test.cpp"
  "${_tests}/core/winpath/winpath_test.cpp")
# The engine's MSIX reading links against a stand-in for the ZIP reader (see the file).
list(APPEND QUVIX_WIN_TEST_SOURCES "${_tests}/platform/windows/helpers/zip_unavailable.cpp")
# The tool search links against a catalogue that knows no tool (see the file).
list(APPEND QUVIX_WIN_TEST_SOURCES "${_tests}/platform/windows/helpers/tool_catalogue_stand_in.cpp")
add_executable(quvix_win_tests ${QUVIX_WIN_TEST_SOURCES})
quvix_unity_by_folder(quvix_win_tests "${_tests}")
target_include_directories(quvix_win_tests PRIVATE "${_tests}")
target_compile_options(quvix_win_tests PRIVATE ${_quvix_warnings})
target_link_libraries(quvix_win_tests PRIVATE quvix_win_engine quvix_win_platform GTest::gtest version)
# The tests find the helpers beside themselves.
add_dependencies(quvix_win_tests quvix_win_helper quvix_fake_powershell quvix_fake_where quvix_resource_probe)
target_link_options(quvix_win_tests PRIVATE ${_quvix_static_runtime})

enable_testing()
# One CTest entry for the whole executable: listing its cases would start Wine at build time.
add_test(NAME windows_platform COMMAND quvix_win_tests)
set_tests_properties(windows_platform PROPERTIES TIMEOUT 600)
