file(REMOVE_RECURSE
  "CMakeFiles/tarnwell_richards.dir/app/modapuzr.cpp.o"
  "CMakeFiles/tarnwell_richards.dir/app/modapuzr.cpp.o.d"
  "libtarnwell_richards.a"
  "libtarnwell_richards.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/tarnwell_richards.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
