# Read by ctest before it runs the tests (a TEST_INCLUDE_FILES script written
# by tarnwell_unit_binary in tests/CMakeLists.txt): one test per GoogleTest
# suite of a unit-test binary, <target>.<suite>, which runs the suite's tests
# in one process. The binary lists its suites (--gtest_list_tests) when it is
# newer than the list kept from the last time, so no build waits for the
# listing and a rebuilt binary is listed again at the next ctest.
# Set by the including script: UNIT_TARGET, UNIT_BINARY, UNIT_WORKDIR,
# UNIT_LABELS, UNIT_LIST (the kept list of suites), UNIT_CMAKE (cmake).

# A test that fails with the message, in place of suites that cannot be
# listed, so that no run passes without them unnoticed.
function(unit_suites_failure name message)
  add_test(${UNIT_TARGET}.${name} "${UNIT_CMAKE}" -E echo "${message}")
  set_tests_properties(${UNIT_TARGET}.${name} PROPERTIES LABELS "${UNIT_LABELS}" WILL_FAIL TRUE)
endfunction()

if(NOT EXISTS "${UNIT_BINARY}")
  unit_suites_failure(NOT_BUILT "${UNIT_TARGET} is not built: cmake --build <build-dir> --target ${UNIT_TARGET}")
  return()
endif()

if(NOT EXISTS "${UNIT_LIST}" OR "${UNIT_BINARY}" IS_NEWER_THAN "${UNIT_LIST}")
  file(REMOVE "${UNIT_LIST}")
  execute_process(COMMAND "${UNIT_BINARY}" --gtest_list_tests
                  WORKING_DIRECTORY "${UNIT_WORKDIR}" TIMEOUT 60
                  OUTPUT_VARIABLE listing ERROR_VARIABLE listing_error RESULT_VARIABLE listing_result)
  if(NOT listing_result EQUAL 0)
    unit_suites_failure(list_tests "${UNIT_BINARY} --gtest_list_tests failed (${listing_result}):\n${listing}${listing_error}")
    return()
  endif()
  # A suite's line starts in the first column and ends with a dot, where a
  # typed or parameterised suite adds a comment; its tests' lines are indented.
  string(REPLACE ";" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      list(APPEND suites "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT suites)
    unit_suites_failure(list_tests "${UNIT_BINARY} --gtest_list_tests named no suite:\n${listing}")
    return()
  endif()
  file(WRITE "${UNIT_LIST}" "${suites}")
endif()

file(READ "${UNIT_LIST}" suites)
foreach(suite IN LISTS suites)
  add_test(${UNIT_TARGET}.${suite} "${UNIT_BINARY}" "--gtest_filter=${suite}.*")
  set_tests_properties(${UNIT_TARGET}.${suite} PROPERTIES LABELS "${UNIT_LABELS}"
                       WORKING_DIRECTORY "${UNIT_WORKDIR}")
endforeach()
