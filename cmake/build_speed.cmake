# What keeps the build fast: a compiler cache shared between checkouts, a fast linker,
# lighter optimisation for test builds and unity batches per source folder.

option(QUVIX_TEST_BUILD "No optimisation (-O1 on Windows) and no debug info: a build made to run the tests" OFF)
option(QUVIX_UNITY_BUILD "Compile the sources of each folder together in batches" ON)
# Each batch pays about 24 CPU-seconds for what its files share (the headers' templates
# instantiated and their inline code generated once per batch): two test batches of 32
# files took 92 CPU-seconds, the same 64 files as one batch 68, at about 2.1 GB of memory.
# Batches of 96 make 24 batches of the 30 of 64: the services' 3 batches took 187 s, their
# 2 batches 114 s, the clients' 5 batches 313 s, their 3 257 s. A library batch then needs up
# to 2.7 GB of memory, a test batch 3.6 GB (-DQUVIX_UNITY_BATCH_SIZE=64 on a tight machine).
set(QUVIX_UNITY_BATCH_SIZE 96 CACHE STRING "Most source files per unity batch")

# ---- memory per compile ---------------------------------------------------------------
# With every core compiling such a batch, a machine with little memory per core runs out
# and the compiler is killed. Compiles share a pool sized by the memory the build may use
# (the container's limit when it has one), so they queue rather than fail; links and
# other steps are not in it.
set(QUVIX_COMPILE_JOB_MEMORY_MIB 3400 CACHE STRING "Memory one compile may take (MiB), which sizes the compile pool; 0 turns the pool off")
if(CMAKE_GENERATOR MATCHES "Ninja" AND QUVIX_COMPILE_JOB_MEMORY_MIB GREATER 0)
  cmake_host_system_information(RESULT _quvix_mem_mib QUERY TOTAL_PHYSICAL_MEMORY)
  foreach(_quvix_limit_file /sys/fs/cgroup/memory.max /sys/fs/cgroup/memory/memory.limit_in_bytes)
    if(EXISTS "${_quvix_limit_file}")
      file(READ "${_quvix_limit_file}" _quvix_limit)
      string(STRIP "${_quvix_limit}" _quvix_limit)
      # Limits past what a 64-bit CMake number holds ("max", or the cgroup v1 sentinel) mean none.
      string(LENGTH "${_quvix_limit}" _quvix_limit_len)
      if(_quvix_limit MATCHES "^[0-9]+$" AND _quvix_limit_len LESS 16)
        math(EXPR _quvix_limit_mib "${_quvix_limit} / 1048576")
        if(_quvix_limit_mib GREATER 0 AND _quvix_limit_mib LESS _quvix_mem_mib)
          set(_quvix_mem_mib ${_quvix_limit_mib})
        endif()
      endif()
    endif()
  endforeach()
  math(EXPR _quvix_compile_jobs "${_quvix_mem_mib} / ${QUVIX_COMPILE_JOB_MEMORY_MIB}")
  # Nor more compiles than cores: a build run with a job more than it has cores
  # (scripts/test.sh, scripts/run.sh) keeps that job for the steps that mostly wait, the
  # package installs above all, instead of leaving a core idle while one of them holds a
  # compile's place. nproc counts the cores this process may run on (a pinned or limited
  # build has fewer).
  set(_quvix_cores 0)
  find_program(QUVIX_NPROC nproc)
  mark_as_advanced(QUVIX_NPROC)
  if(QUVIX_NPROC)
    execute_process(COMMAND "${QUVIX_NPROC}" OUTPUT_VARIABLE _quvix_cores OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _quvix_nproc_rc)
    if(NOT _quvix_nproc_rc EQUAL 0 OR NOT _quvix_cores MATCHES "^[0-9]+$")
      set(_quvix_cores 0)
    endif()
  endif()
  if(_quvix_cores EQUAL 0)
    cmake_host_system_information(RESULT _quvix_cores QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
  if(_quvix_cores GREATER 0 AND _quvix_compile_jobs GREATER _quvix_cores)
    set(_quvix_compile_jobs ${_quvix_cores})
  endif()
  if(_quvix_compile_jobs LESS 1)
    set(_quvix_compile_jobs 1)
  endif()
  set_property(GLOBAL APPEND PROPERTY JOB_POOLS quvix_compile=${_quvix_compile_jobs})
  set(CMAKE_JOB_POOL_COMPILE quvix_compile)
  message(STATUS "Compiles at most ${_quvix_compile_jobs} at a time (${_quvix_mem_mib} MiB of memory, ${_quvix_cores} cores)")
endif()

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
# Most of the compile time goes to optimising instantiated templates. A test build compiles
# the library without optimisation or debug info: in a clean build its batches took 23% less
# CPU at -O0 than at -O1 (368 s against 478 s), while the whole test suite took 11% more
# CPU (its load is mostly Chromium's; the few tests bound by the library's speed, the
# rollup equalities and the TOML fuzzing, take up to twice as long and stay well inside
# their time limits). Debug info is left out: writing even -g1's line tables
# took about a sixth of each library batch, and a crash report's backtrace needs none of it
# (it unwinds with the unwind tables and names functions from the exported symbols). A
# developer who steps through a test configures without QUVIX_TEST_BUILD, or adds -g to
# CMAKE_CXX_FLAGS. The Windows cross build stays at -O1: at -O0 MinGW's static libstdc++
# and the objects both define std::type_info::operator==.
if(QUVIX_TEST_BUILD)
  if(WIN32)
    set(_quvix_test_opt -O1)
  else()
    set(_quvix_test_opt -O0)
  endif()
  foreach(_lang C CXX)
    set(CMAKE_${_lang}_FLAGS_RELWITHDEBINFO "${_quvix_test_opt} -DNDEBUG")
    set(CMAKE_${_lang}_FLAGS_RELEASE "${_quvix_test_opt} -DNDEBUG")
  endforeach()
endif()

# GCC collects its garbage each time its heap has grown by a set share since the last
# collection; a batch's heap grows to 1.5-2 GB, and the collections on the way took 5 to 10%
# of each batch's time (a tenth of a test batch at -O0). A test build lets the heap grow to
# 2 GB before the first one: a batch then needs about 0.4 GB more memory at its peak.
if(QUVIX_TEST_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:--param=ggc-min-expand=100>
                      $<$<COMPILE_LANGUAGE:CXX>:--param=ggc-min-heapsize=2097152>)
endif()

# ---- unity batches --------------------------------------------------------------------
# Compiles the given sources of `target` in batches (of at most QUVIX_UNITY_BATCH_SIZE files,
# or the BATCH_SIZE given after `root`). Each top-level folder under `root` is
# its own group (its subfolders included); a group of that many files or more is
# split into even batches of its own, and smaller groups that follow each other in path
# order share a batch up to that size. Every batch loads the precompiled header once (about
# 2.4 CPU-seconds) and parses the headers its files share once, so fewer, fuller batches
# build faster; a file-local name then has to be unique within its top-level folder and the
# small folders it is batched with (a collision shows as a redefinition in a batch).
# Third-party C is never passed.
# A source with the property QUVIX_UNITY_GROUP joins the batch of that name instead of its
# folder's: files that cannot share a batch with their folder (each includes toml++, which a
# folder's earlier file may have made ambiguous) still share one among themselves.
# Ninja starts the compiles that are ready in the order the build file lists them, so the
# batches are listed largest first (by the bytes of their sources, which track their compile
# time within a target) and the files compiled on their own last: the last compiles of a
# target are then its smallest, and two cores finish about together instead of one core
# running the largest batch alone at the end.
# The batch files are written here rather than by CMake's UNITY_BUILD: CMake's name each
# source by its absolute path, so the batch of a second checkout reads differently and its
# cached object is never found directly. Ours name each source relative to `root`, found
# through `-iquote root`, which the compiler cache turns into a relative path as well.
function(quvix_unity_by_folder target root)
  if(NOT QUVIX_UNITY_BUILD)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 2 _opt "" "BATCH_SIZE" "")
  set(_limit ${QUVIX_UNITY_BATCH_SIZE})
  if(_opt_BATCH_SIZE)
    set(_limit ${_opt_BATCH_SIZE})
  endif()
  # Inside a batch every source but the first reads as an included file, so GCC takes a
  # class that uses a file-local type for a header class with internal parts; each file
  # is still its own unit in every build that is not a unity build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
  get_target_property(_sources ${target} SOURCES)
  # Each top-level folder's files, in path order.
  set(_tops "")
  set(_named "")
  set(_solo "")
  foreach(_src IN LISTS _sources)
    # Only the cross build of the Windows layer compiles the Windows sources, so only there
    # would their names colliding in a batch show.
    if(NOT _src MATCHES "\\.cpp$" OR (_src MATCHES "/platform/windows/" AND NOT QUVIX_WINDOWS_PLATFORM_TESTS))
      continue()
    endif()
    get_source_file_property(_skip "${_src}" SKIP_UNITY_BUILD_INCLUSION)
    if(_skip)
      list(APPEND _solo "${_src}")
      continue()
    endif()
    file(RELATIVE_PATH _name "${root}" "${_src}")
    get_source_file_property(_group "${_src}" QUVIX_UNITY_GROUP)
    if(_group)
      string(MAKE_C_IDENTIFIER "g_${_group}" _key)
      if(NOT DEFINED _files_${_key})
        set(_files_${_key} "")
        list(APPEND _named "${_key}")
      endif()
    else()
      if(_name MATCHES "/")
        string(REGEX REPLACE "/.*" "" _top "${_name}")
      else()
        set(_top ".")
      endif()
      string(MAKE_C_IDENTIFIER "f_${_top}" _key)
      if(NOT DEFINED _files_${_key})
        set(_files_${_key} "")
        list(APPEND _tops "${_key}")
      endif()
    endif()
    list(APPEND _files_${_key} "${_name}")
    set_source_files_properties("${_src}" TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  endforeach()
  list(SORT _tops)
  # Cut the groups into batches: a batch is named after the first folder it holds.
  set(_keys "")
  set(_pack "")
  set(_pack_n 0)
  foreach(_key IN LISTS _tops)
    list(SORT _files_${_key})
    list(LENGTH _files_${_key} _n)
    if(_n LESS _limit)
      math(EXPR _sum "${_pack_n} + ${_n}")
      if(_pack_n GREATER 0 AND _sum GREATER _limit)
        # A group too large for the open batch joins the first earlier one with room, so
        # that a small folder after a full batch does not pay a batch's shared cost alone
        # (the services' four-file usage/ took 10 CPU-seconds that way).
        set(_placed "")
        foreach(_earlier IN LISTS _keys)
          if(DEFINED _count_${_earlier})
            math(EXPR _room "${_count_${_earlier}} + ${_n}")
            if(NOT _room GREATER _limit)
              list(APPEND _list_${_earlier} ${_files_${_key}})
              set(_count_${_earlier} ${_room})
              set(_placed "${_earlier}")
              break()
            endif()
          endif()
        endforeach()
        if(_placed)
          continue()
        endif()
        set(_count_${_pack} ${_pack_n})
        list(APPEND _keys "${_pack}")
        set(_pack_n 0)
      endif()
      if(_pack_n EQUAL 0)
        set(_pack "${_key}_0")
        set(_list_${_pack} "")
      endif()
      list(APPEND _list_${_pack} ${_files_${_key}})
      math(EXPR _pack_n "${_pack_n} + ${_n}")
      continue()
    endif()
    math(EXPR _batches "(${_n} + ${_limit} - 1) / ${_limit}")
    set(_i 0)
    foreach(_name IN LISTS _files_${_key})
      math(EXPR _batch "${_i} * ${_batches} / ${_n}")
      math(EXPR _i "${_i} + 1")
      set(_group "${_key}_${_batch}")
      if(NOT DEFINED _list_${_group})
        set(_list_${_group} "")
        list(APPEND _keys "${_group}")
      endif()
      list(APPEND _list_${_group} "${_name}")
    endforeach()
  endforeach()
  if(_pack_n GREATER 0)
    list(APPEND _keys "${_pack}")
  endif()
  # A named group is one batch of its own, never packed with a folder.
  list(SORT _named)
  foreach(_key IN LISTS _named)
    list(SORT _files_${_key})
    set(_list_${_key}_0 ${_files_${_key}})
    list(APPEND _keys "${_key}_0")
  endforeach()
  # Largest batch first: each batch's bytes, zero-padded so that a text sort orders them.
  set(_sized "")
  foreach(_group IN LISTS _keys)
    set(_bytes 0)
    foreach(_name IN LISTS _list_${_group})
      file(SIZE "${root}/${_name}" _size)
      math(EXPR _bytes "${_bytes} + ${_size}")
    endforeach()
    math(EXPR _padded "1000000000000 + ${_bytes}")
    list(APPEND _sized "${_padded}|${_group}")
  endforeach()
  list(SORT _sized ORDER DESCENDING)
  set(_keys "")
  foreach(_entry IN LISTS _sized)
    string(REGEX REPLACE "^[0-9]+[|]" "" _group "${_entry}")
    list(APPEND _keys "${_group}")
  endforeach()
  # A batch file is rewritten only when its list changes, so a new configure step does
  # not recompile every batch.
  set(_out_dir "${CMAKE_CURRENT_BINARY_DIR}/quvix_unity/${target}")
  file(GLOB _stale "${_out_dir}/*.cpp")
  foreach(_group IN LISTS _keys)
    set(_text "// Generated by the build: these files compiled as one unit.\n")
    foreach(_name IN LISTS _list_${_group})
      string(APPEND _text "#include \"${_name}\"\n")
    endforeach()
    set(_file "${_out_dir}/${_group}.cpp")
    list(REMOVE_ITEM _stale "${_file}")
    set(_old "")
    if(EXISTS "${_file}")
      file(READ "${_file}" _old)
    endif()
    if(NOT _old STREQUAL _text)
      file(WRITE "${_file}" "${_text}")
    endif()
    target_sources(${target} PRIVATE "${_file}")
    set_source_files_properties("${_file}" TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "-iquote${root}")
  endforeach()
  # The files compiled on their own go after the batches.
  if(_solo)
    get_target_property(_ordered ${target} SOURCES)
    list(REMOVE_ITEM _ordered ${_solo})
    list(APPEND _ordered ${_solo})
    set_property(TARGET ${target} PROPERTY SOURCES ${_ordered})
  endif()
  # Batches of an earlier split would otherwise linger in the folder (never compiled).
  if(_stale)
    file(REMOVE ${_stale})
  endif()
endfunction()
