file(REMOVE_RECURSE
  "CMakeFiles/tarnwellrzo64.dir/app/main.cpp.o"
  "CMakeFiles/tarnwellrzo64.dir/app/main.cpp.o.d"
  "tarnwellrzo64"
  "tarnwellrzo64.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/tarnwellrzo64.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
