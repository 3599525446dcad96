file(REMOVE_RECURSE
  "CMakeFiles/tarnwell_topmodel.dir/topmodel/modappli.cpp.o"
  "CMakeFiles/tarnwell_topmodel.dir/topmodel/modappli.cpp.o.d"
  "libtarnwell_topmodel.a"
  "libtarnwell_topmodel.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/tarnwell_topmodel.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
