file(REMOVE_RECURSE
  "CMakeFiles/tarnwellmpi64-mpich.dir/app/main.cpp.o"
  "CMakeFiles/tarnwellmpi64-mpich.dir/app/main.cpp.o.d"
  "tarnwellmpi64-mpich"
  "tarnwellmpi64-mpich.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/tarnwellmpi64-mpich.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
