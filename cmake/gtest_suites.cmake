# Registers one CTest test per GoogleTest suite of a test program, run with
# --gtest_filter=Suite.*.
#
# Why suites and not single tests: every start of the test program loads its shared
# libraries and runs their initialisers before the first test runs. One process per test
# spent more time starting than testing; one per suite starts a third as often. A suite's own tests still run alone with
#   build/tests/quvix_tests --gtest_filter=Suite.Name
#
# The list is read from the program after each link (like gtest_discover_tests). Each suite's
# COST is its number of tests, so on a first run, with no timings kept yet, the largest
# suites start first and none is left running alone at the end. A suite whose name ends in
# "Port<number>" binds that fixed loopback port and holds the CTest resource lock of it.
#
#   quvix_add_gtest_suites(<target> [TIMEOUT <seconds>] [SECONDS_FILE <file>] [GROUP_TESTS <n>]
#                          [PROPERTIES <name> <value> ...])
#
# SECONDS_FILE lists "Suite seconds" for the suites that run much longer than their number of
# tests says; each costs 30 per second (as do the other long entries it lists, in
# tests/CMakeLists.txt) and so starts early. A value-parameterised suite listed there
# ("Prefix/Suite") becomes one test per parameter ("Prefix/Suite/<param>",
# --gtest_filter=Prefix/Suite.*/<param>), sharing that cost.
#
# With GROUP_TESTS <n>, the suites not in SECONDS_FILE (other than the port suites) run
# together, consecutive ones in one process, about n tests to an entry named
# "Short/<k>:<first suite>..<last suite>" (COST: four per test; CTest then keeps in
# Testing/Temporary/CTestCostData.txt the mean of that COST and the passed runs' seconds, so
# a group of 121 tests shows 325 there after its third passed run of 8 s: a figure for ordering, never a
# run's time, which LastTest.log gives). Of a start of the test
# program and its entry's bookkeeping, a short suite spent more than on its tests: 883 short
# suites took 70 CPU-seconds and 299 seconds of the entries' slots one by one, 42 and 161 in one
# process. One of them alone: build/tests/quvix_tests --gtest_filter=Suite.*
#
# Run as a script (cmake -P) by the build step it adds, with TEST_EXECUTABLE, TEST_FILE,
# TEST_PROPERTIES, TEST_TIMEOUT and TEST_GROUP_TESTS set.

if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
    OUTPUT_VARIABLE _list ERROR_VARIABLE _err RESULT_VARIABLE _rc TIMEOUT ${TEST_TIMEOUT})
  if(NOT _rc EQUAL 0)
    file(REMOVE "${TEST_FILE}")
    message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${_rc}):\n${_list}\n${_err}")
  endif()
  string(REPLACE ";" "\\;" _list "${_list}")
  string(REPLACE "\n" ";" _lines "${_list}")
  set(_suites "")
  set(_suite "")
  foreach(_line IN LISTS _lines)
    # "Suite." (a comment may follow: "  # TypeParam = ..."), then "  Name" for each test.
    if(_line MATCHES "^([^ #]+)\\.")
      set(_suite "${CMAKE_MATCH_1}")
      if(_suite MATCHES "^DISABLED_|/DISABLED_")
        set(_suite "")
      else()
        list(APPEND _suites "${_suite}")
        set(_count_${_suite} 0)
      endif()
    elseif(_suite AND _line MATCHES "^  ([^ #]+)")
      set(_test "${CMAKE_MATCH_1}")
      if(NOT _test MATCHES "^DISABLED_")
        math(EXPR _count_${_suite} "${_count_${_suite}} + 1")
        # The parameters of a value-parameterised suite ("Name/<param>"), in order.
        if(_suite MATCHES "/" AND _test MATCHES "/([^/]+)$")
          list(FIND _params_${_suite} "${CMAKE_MATCH_1}" _at)
          if(_at EQUAL -1)
            list(APPEND _params_${_suite} "${CMAKE_MATCH_1}")
          endif()
        endif()
      endif()
    endif()
  endforeach()
  # The suites known to run long cost 30 per second of their measured time instead.
  if(TEST_SECONDS_FILE AND EXISTS "${TEST_SECONDS_FILE}")
    file(STRINGS "${TEST_SECONDS_FILE}" _timed REGEX "^[^# ]+ [0-9]+$")
    foreach(_line IN LISTS _timed)
      string(REGEX MATCH "^([^ ]+) ([0-9]+)$" _m "${_line}")
      if(DEFINED _count_${CMAKE_MATCH_1})
        math(EXPR _cost_${CMAKE_MATCH_1} "${CMAKE_MATCH_2} * 30")
      endif()
    endforeach()
  endif()
  set(_out "# Generated after linking ${TEST_EXECUTABLE}: one test per GoogleTest suite (with TEST_GROUP_TESTS, the short ones in groups).\n")
  # The open group of short suites: their filters, tests, first and last suite, and the
  # number of groups written so far.
  set(_group "")
  set(_group_n 0)
  set(_group_index 0)
  macro(_quvix_write_group)
    math(EXPR _group_index "${_group_index} + 1")
    string(LENGTH "${_group_index}" _len)
    set(_index "${_group_index}")
    if(_len LESS 2)
      set(_index "0${_index}")
    endif()
    set(_name "Short/${_index}:${_group_first}..${_group_last}")
    list(JOIN _group ":" _filter)
    # A group of 120 tests ran about 16 s on two busy cores: four per test is its 30 per
    # second, so that groups start among the entries of their length, not after the shortest.
    math(EXPR _group_cost "${_group_n} * 4")
    string(APPEND _out "add_test([=[${_name}]=] [=[${TEST_EXECUTABLE}]=] [=[--gtest_filter=${_filter}]=])\n"
                       "set_tests_properties([=[${_name}]=] PROPERTIES COST ${_group_cost} ${TEST_PROPERTIES})\n")
    set(_group "")
    set(_group_n 0)
  endmacro()
  foreach(_suite IN LISTS _suites)
    if(_count_${_suite} EQUAL 0)
      continue()
    endif()
    set(_cost ${_count_${_suite}})
    if(DEFINED _cost_${_suite} AND _cost_${_suite} GREATER _cost)
      set(_cost ${_cost_${_suite}})
    endif()
    # A long value-parameterised suite (listed in the seconds file) runs as one entry per
    # parameter: each stays well inside the time-out on busy cores, and they spread over them.
    if(DEFINED _cost_${_suite} AND _params_${_suite})
      list(LENGTH _params_${_suite} _n)
      math(EXPR _cost "${_cost} / ${_n} + 1")
      foreach(_param IN LISTS _params_${_suite})
        string(APPEND _out "add_test([=[${_suite}/${_param}]=] [=[${TEST_EXECUTABLE}]=] [=[--gtest_filter=${_suite}.*/${_param}]=])\n"
                           "set_tests_properties([=[${_suite}/${_param}]=] PROPERTIES COST ${_cost} ${TEST_PROPERTIES})\n")
      endforeach()
      continue()
    endif()
    # A short suite (not in the seconds file) joins the open group of short suites, which is
    # written once it holds TEST_GROUP_TESTS tests.
    if(TEST_GROUP_TESTS GREATER 0 AND NOT DEFINED _cost_${_suite} AND NOT _suite MATCHES "Port[0-9]+$")
      if(_group_n EQUAL 0)
        set(_group_first "${_suite}")
      endif()
      list(APPEND _group "${_suite}.*")
      math(EXPR _group_n "${_group_n} + ${_count_${_suite}}")
      set(_group_last "${_suite}")
      if(NOT _group_n LESS TEST_GROUP_TESTS)
        _quvix_write_group()
      endif()
      continue()
    endif()
    string(APPEND _out "add_test([=[${_suite}]=] [=[${TEST_EXECUTABLE}]=] [=[--gtest_filter=${_suite}.*]=])\n"
                       "set_tests_properties([=[${_suite}]=] PROPERTIES COST ${_cost} ${TEST_PROPERTIES})\n")
    # Suites that bind a fixed loopback port (named "...Port<number>") run one at a time.
    if(_suite MATCHES "Port([0-9]+)$")
      string(APPEND _out "set_tests_properties([=[${_suite}]=] PROPERTIES RESOURCE_LOCK loopback_port_${CMAKE_MATCH_1})\n")
    endif()
  endforeach()
  if(_group_n GREATER 0)
    _quvix_write_group()
  endif()
  file(WRITE "${TEST_FILE}" "${_out}")
  return()
endif()

function(quvix_add_gtest_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 _arg "" "TIMEOUT;SECONDS_FILE;GROUP_TESTS" "PROPERTIES")
  if(NOT DEFINED _arg_GROUP_TESTS)
    set(_arg_GROUP_TESTS 0)
  endif()
  if(NOT _arg_TIMEOUT)
    set(_arg_TIMEOUT 60)
  endif()
  # Properties go into the generated file as bracket arguments, each value whole.
  set(_props "")
  foreach(_p IN LISTS _arg_PROPERTIES)
    string(APPEND _props " [==[${_p}]==]")
  endforeach()
  set(_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>" -D "TEST_FILE=${_file}"
            -D "TEST_PROPERTIES=${_props}" -D "TEST_TIMEOUT=${_arg_TIMEOUT}"
            -D "TEST_SECONDS_FILE=${_arg_SECONDS_FILE}" -D "TEST_GROUP_TESTS=${_arg_GROUP_TESTS}"
            -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    BYPRODUCTS "${_file}"
    VERBATIM)
  # Until the program is built there is nothing to list: CTest then shows one failing entry.
  set(_include "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(WRITE "${_include}"
    "if(EXISTS [==[${_file}]==])\n  include([==[${_file}]==])\nelse()\n"
    "  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_include}")
endfunction()
