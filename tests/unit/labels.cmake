# Read by ctest after the discovered unit tests (TARNWELL_UNIT_TESTS lists them).
if(TARNWELL_UNIT_TESTS)
  set_tests_properties(${TARNWELL_UNIT_TESTS} PROPERTIES LABELS "unit;smoke")
endif()
