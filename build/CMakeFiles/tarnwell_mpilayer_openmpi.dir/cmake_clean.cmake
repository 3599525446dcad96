file(REMOVE_RECURSE
  "CMakeFiles/tarnwell_mpilayer_openmpi.dir/grids/parallel_mpi.cpp.o"
  "CMakeFiles/tarnwell_mpilayer_openmpi.dir/grids/parallel_mpi.cpp.o.d"
  "libtarnwell_mpilayer_openmpi.a"
  "libtarnwell_mpilayer_openmpi.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/tarnwell_mpilayer_openmpi.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
