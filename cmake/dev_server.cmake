# A development build's windows open the page's development server (web/: npx vite, on
# 127.0.0.1:3000, which forwards the bridge's paths to this program) instead of the pages built
# into the program. A release program only ever shows its own pages: the option needs Debug.
if(QUVIX_DEV_SERVER AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  message(FATAL_ERROR "QUVIX_DEV_SERVER needs CMAKE_BUILD_TYPE=Debug: a release program shows only its own pages")
endif()
if(QUVIX_DEV_SERVER)
  set(QUVIX_DEV_SERVER_ORIGIN "http://127.0.0.1:3000")
endif()
