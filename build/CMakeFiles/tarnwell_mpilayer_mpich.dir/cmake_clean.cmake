file(REMOVE_RECURSE
  "CMakeFiles/tarnwell_mpilayer_mpich.dir/grids/parallel_mpi.cpp.o"
  "CMakeFiles/tarnwell_mpilayer_mpich.dir/grids/parallel_mpi.cpp.o.d"
  "libtarnwell_mpilayer_mpich.a"
  "libtarnwell_mpilayer_mpich.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/tarnwell_mpilayer_mpich.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
