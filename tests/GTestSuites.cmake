# Run by ctest before the tests (from a test include file): lists the tests
# of a GoogleTest executable and writes one ctest entry per test suite into
# CTEST_FILE, each running its suite with --gtest_filter=<suite>.*
#
# Set by the caller: TEST_EXECUTABLE, CTEST_FILE, TEST_LABELS, TEST_TIMEOUT,
# TEST_RUN_SERIAL, TEST_SERIAL_SUITES (suites that run alone whatever
# TEST_RUN_SERIAL says), and TEST_CLASSIC_SCROLLBAR_SUITES (suites that also
# run as <suite>/ClassicScrollbars, under a desktop whose scroll bars take
# room beside the content).
# A failing entry's output names each failing test, as gtest prints it.

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE listing_result
  TIMEOUT 60)
if(NOT listing_result EQUAL 0)
  message(FATAL_ERROR
    "Listing the tests of ${TEST_EXECUTABLE} failed (${listing_result}):\n${listing}\n${listing_errors}")
endif()

# Parameter values printed after a test's name may hold brackets and
# semicolons, which would join or split CMake list items: only the suite
# lines matter, so those characters go before the listing becomes a list.
string(REGEX REPLACE "[][;\\\\]" "_" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(suites)
set(tests_listed 0)
set(current "")
foreach(line IN LISTS lines)
  if(line MATCHES "^  [^ ]")
    math(EXPR tests_listed "${tests_listed} + 1")
    if(current STREQUAL "")
      message(FATAL_ERROR "A test of ${TEST_EXECUTABLE} is listed before any suite: ${line}")
    endif()
  elseif(line MATCHES "^([^ #]+)\\.( |$)")
    set(current "${CMAKE_MATCH_1}")
    list(APPEND suites "${current}")
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "Unexpected line in the test listing of ${TEST_EXECUTABLE}: ${line}")
  endif()
endforeach()
if(tests_listed EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no tests")
endif()
list(REMOVE_DUPLICATES suites)

set(content "# Written by GTestSuites.cmake from the listing of ${TEST_EXECUTABLE}\n")
foreach(suite IN LISTS suites)
  set(serial ${TEST_RUN_SERIAL})
  # ctest reads this file without the project's policies: no IN_LIST.
  list(FIND TEST_SERIAL_SUITES "${suite}" listed)
  if(NOT listed EQUAL -1)
    set(serial TRUE)
  endif()
  string(APPEND content
    "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES LABELS [==[${TEST_LABELS}]==] TIMEOUT ${TEST_TIMEOUT} RUN_SERIAL ${serial})\n")
  list(FIND TEST_CLASSIC_SCROLLBAR_SUITES "${suite}" classic)
  if(NOT classic EQUAL -1)
    set(name "${suite}/ClassicScrollbars")
    string(APPEND content
      "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${TEST_LABELS}]==] TIMEOUT ${TEST_TIMEOUT} RUN_SERIAL ${serial}"
      " ENVIRONMENT QUILLET_TEST_SCROLLBARS=classic)\n")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${content}")
