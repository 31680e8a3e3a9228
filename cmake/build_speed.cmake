# What keeps the build fast: a compiler cache shared between checkouts, a fast linker,
# lighter optimisation for test builds and unity batches per source folder.

option(QUVIX_TEST_BUILD "Optimise lightly (-O1 -g1): a build made to run the tests" OFF)
option(QUVIX_UNITY_BUILD "Compile the sources of each folder together in batches" ON)
set(QUVIX_UNITY_BATCH_SIZE 8 CACHE STRING "Most source files per unity batch")

# ---- compiler cache -------------------------------------------------------------------
# ccache runs through cmake/ccache-launch.sh, which sets the base folder, leaves the
# working folder out of the hash and allows precompiled headers. The base is the folder
# that holds both the sources and the build, so include paths, the precompiled header and
# the unity sources all become relative paths that read the same in any copy.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  get_filename_component(_quvix_cache_base "${CMAKE_SOURCE_DIR}" DIRECTORY)
  string(FIND "${CMAKE_BINARY_DIR}/" "${_quvix_cache_base}/" _quvix_under_base)
  if(NOT _quvix_under_base EQUAL 0)
    set(_quvix_cache_base "/")
  endif()
  if(WIN32)
    set(_quvix_launcher "${CCACHE_PROGRAM}")
  else()
    set(_quvix_launcher sh "${CMAKE_SOURCE_DIR}/cmake/ccache-launch.sh" "${_quvix_cache_base}" "${CCACHE_PROGRAM}")
  endif()
  set(CMAKE_C_COMPILER_LAUNCHER ${_quvix_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_quvix_launcher})
endif()

# Objects must not embed the folder they were built in, or a cached object would carry
# another checkout's paths: source paths are written relative to the source root.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")
  string(FIND "${CMAKE_BINARY_DIR}/" "${CMAKE_SOURCE_DIR}/" _quvix_build_in_source)
  if(NOT _quvix_build_in_source EQUAL 0)
    add_compile_options("-ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/")
  endif()
endif()

# ---- linker ---------------------------------------------------------------------------
# mold or lld link the large test executable in a fraction of the time of ld.bfd.
if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  find_program(QUVIX_MOLD mold)
  find_program(QUVIX_LLD ld.lld)
  if(QUVIX_MOLD)
    add_link_options(-fuse-ld=mold)
  elseif(QUVIX_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# ---- optimisation ---------------------------------------------------------------------
# Most of the compile time goes to optimising instantiated templates; -O1 keeps the
# tests' code realistic at a fraction of the cost, and -g1 keeps backtraces usable.
if(QUVIX_TEST_BUILD)
  foreach(_lang C CXX)
    set(CMAKE_${_lang}_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
    set(CMAKE_${_lang}_FLAGS_RELEASE "-O1 -DNDEBUG")
  endforeach()
endif()

# The tests' and benchmarks' own code mostly calls into the library; its cost is the front
# end and the code generated for gtest's and the JSON library's templates, not its speed.
# In a test build it is compiled without optimisation or debug info (the library keeps -O1
# -g1), which takes about a quarter off each of its batches.
function(quvix_light_test_code target)
  if(QUVIX_TEST_BUILD AND (CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-O0> $<$<COMPILE_LANGUAGE:CXX>:-g0>)
  endif()
endfunction()

# ---- unity batches --------------------------------------------------------------------
# Compiles the given sources of `target` in batches of files from the same folder, so a
# file-local name only has to be unique within its folder. Third-party C is never passed.
# The batch files are written here rather than by CMake's UNITY_BUILD: CMake's name each
# source by its absolute path, so the batch of a second checkout reads differently and its
# cached object is never found directly. Ours name each source relative to `root`, found
# through `-iquote root`, which the compiler cache turns into a relative path as well.
function(quvix_unity_by_folder target root)
  if(NOT QUVIX_UNITY_BUILD)
    return()
  endif()
  # Inside a batch every source but the first reads as an included file, so GCC takes a
  # class that uses a file-local type for a header class with internal parts; each file
  # is still its own unit in every build that is not a unity build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
  get_target_property(_sources ${target} SOURCES)
  set(_keys "")
  # First count each folder's files, then split each folder into even batches.
  foreach(_pass count assign)
    foreach(_src IN LISTS _sources)
      # The Windows sources are not built here, so nothing shows their names colliding.
      if(NOT _src MATCHES "\\.cpp$" OR _src MATCHES "/platform/windows/")
        continue()
      endif()
      get_source_file_property(_skip "${_src}" SKIP_UNITY_BUILD_INCLUSION)
      if(_skip)
        continue()
      endif()
      get_filename_component(_dir "${_src}" DIRECTORY)
      file(RELATIVE_PATH _rel "${root}" "${_dir}")
      string(MAKE_C_IDENTIFIER "f_${_rel}" _key)
      if(_pass STREQUAL "count")
        if(NOT DEFINED _n_${_key})
          set(_n_${_key} 0)
        endif()
        math(EXPR _n_${_key} "${_n_${_key}} + 1")
      else()
        if(NOT DEFINED _i_${_key})
          set(_i_${_key} 0)
        endif()
        math(EXPR _batches "(${_n_${_key}} + ${QUVIX_UNITY_BATCH_SIZE} - 1) / ${QUVIX_UNITY_BATCH_SIZE}")
        math(EXPR _batch "${_i_${_key}} * ${_batches} / ${_n_${_key}}")
        math(EXPR _i_${_key} "${_i_${_key}} + 1")
        set(_group "${_key}_${_batch}")
        if(NOT DEFINED _text_${_group})
          if(_rel STREQUAL "")
            set(_rel ".")
          endif()
          set(_text_${_group} "// Generated by the build: one batch of ${_rel}, compiled as one unit.\n")
          list(APPEND _keys "${_group}")
        endif()
        file(RELATIVE_PATH _name "${root}" "${_src}")
        string(APPEND _text_${_group} "#include \"${_name}\"\n")
        set_source_files_properties("${_src}" TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
      endif()
    endforeach()
  endforeach()
  # A batch file is rewritten only when its list changes, so a new configure step does
  # not recompile every batch.
  set(_out_dir "${CMAKE_CURRENT_BINARY_DIR}/quvix_unity/${target}")
  foreach(_group IN LISTS _keys)
    set(_file "${_out_dir}/${_group}.cpp")
    set(_old "")
    if(EXISTS "${_file}")
      file(READ "${_file}" _old)
    endif()
    if(NOT _old STREQUAL _text_${_group})
      file(WRITE "${_file}" "${_text_${_group}}")
    endif()
    target_sources(${target} PRIVATE "${_file}")
    set_source_files_properties("${_file}" TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "-iquote${root}")
  endforeach()
endfunction()
