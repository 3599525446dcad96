# Read by ctest after the discovered TOPMODEL unit tests: they are in the quick subset too.
if(TARNWELL_TOPMODEL_UNIT_TESTS)
  set_tests_properties(${TARNWELL_TOPMODEL_UNIT_TESTS} PROPERTIES LABELS "unit;smoke")
endif()
