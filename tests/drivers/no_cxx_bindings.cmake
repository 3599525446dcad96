# cmake -DPROGRAMS="<program>;..." -P no_cxx_bindings.cmake
# Fails when a program is linked with an MPI C++ binding library (Open MPI's
# libmpi_cxx, MPICH's libmpichcxx): the programs use MPI's C API only, and
# newer MPI releases no longer ship the bindings.
foreach(program ${PROGRAMS})
  execute_process(COMMAND ldd ${program} OUTPUT_VARIABLE libs RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ldd ${program} failed (${rc})")
  endif()
  if(NOT libs MATCHES "libmpi\\.so|libmpich\\.so")
    message(FATAL_ERROR "${program} is linked with no MPI library:\n${libs}")
  endif()
  if(libs MATCHES "libmpi_cxx|libmpichcxx")
    message(FATAL_ERROR "${program} is linked with an MPI C++ binding library:\n${libs}")
  endif()
endforeach()
message(STATUS "no MPI C++ binding library in ${PROGRAMS}")
