file(REMOVE_RECURSE
  "CMakeFiles/tarnwell_serial.dir/grids/parallel_serial.cpp.o"
  "CMakeFiles/tarnwell_serial.dir/grids/parallel_serial.cpp.o.d"
  "libtarnwell_serial.a"
  "libtarnwell_serial.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/tarnwell_serial.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
