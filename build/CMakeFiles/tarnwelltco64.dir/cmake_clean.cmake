file(REMOVE_RECURSE
  "CMakeFiles/tarnwelltco64.dir/app/main.cpp.o"
  "CMakeFiles/tarnwelltco64.dir/app/main.cpp.o.d"
  "tarnwelltco64"
  "tarnwelltco64.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/tarnwelltco64.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
