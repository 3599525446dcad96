file(REMOVE_RECURSE
  "CMakeFiles/tarnwellmpi64.dir/app/main.cpp.o"
  "CMakeFiles/tarnwellmpi64.dir/app/main.cpp.o.d"
  "tarnwellmpi64"
  "tarnwellmpi64.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/tarnwellmpi64.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
