file(REMOVE_RECURSE
  "CMakeFiles/tarnwell_core.dir/app/diagstrm.cpp.o"
  "CMakeFiles/tarnwell_core.dir/app/diagstrm.cpp.o.d"
  "CMakeFiles/tarnwell_core.dir/app/gridtab.cpp.o"
  "CMakeFiles/tarnwell_core.dir/app/gridtab.cpp.o.d"
  "CMakeFiles/tarnwell_core.dir/app/memhandl.cpp.o"
  "CMakeFiles/tarnwell_core.dir/app/memhandl.cpp.o.d"
  "CMakeFiles/tarnwell_core.dir/app/modelobj.cpp.o"
  "CMakeFiles/tarnwell_core.dir/app/modelobj.cpp.o.d"
  "CMakeFiles/tarnwell_core.dir/app/signals.cpp.o"
  "CMakeFiles/tarnwell_core.dir/app/signals.cpp.o.d"
  "CMakeFiles/tarnwell_core.dir/config/defltuzr.cpp.o"
  "CMakeFiles/tarnwell_core.dir/config/defltuzr.cpp.o.d"
  "CMakeFiles/tarnwell_core.dir/grids/gridio.cpp.o"
  "CMakeFiles/tarnwell_core.dir/grids/gridio.cpp.o.d"
  "libtarnwell_core.a"
  "libtarnwell_core.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/tarnwell_core.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
