file(REMOVE_RECURSE
  "CMakeFiles/tarnwell_unit.dir/unit/test_memhandl.cpp.o"
  "CMakeFiles/tarnwell_unit.dir/unit/test_memhandl.cpp.o.d"
  "tarnwell_unit"
  "tarnwell_unit.pdb"
  "tarnwell_unit[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/tarnwell_unit.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
