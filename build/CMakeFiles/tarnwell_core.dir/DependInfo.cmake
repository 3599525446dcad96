
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/app/diagstrm.cpp" "CMakeFiles/tarnwell_core.dir/app/diagstrm.cpp.o" "gcc" "CMakeFiles/tarnwell_core.dir/app/diagstrm.cpp.o.d"
  "/work/main/app/gridtab.cpp" "CMakeFiles/tarnwell_core.dir/app/gridtab.cpp.o" "gcc" "CMakeFiles/tarnwell_core.dir/app/gridtab.cpp.o.d"
  "/work/main/app/memhandl.cpp" "CMakeFiles/tarnwell_core.dir/app/memhandl.cpp.o" "gcc" "CMakeFiles/tarnwell_core.dir/app/memhandl.cpp.o.d"
  "/work/main/app/modelobj.cpp" "CMakeFiles/tarnwell_core.dir/app/modelobj.cpp.o" "gcc" "CMakeFiles/tarnwell_core.dir/app/modelobj.cpp.o.d"
  "/work/main/app/signals.cpp" "CMakeFiles/tarnwell_core.dir/app/signals.cpp.o" "gcc" "CMakeFiles/tarnwell_core.dir/app/signals.cpp.o.d"
  "/work/main/config/defltuzr.cpp" "CMakeFiles/tarnwell_core.dir/config/defltuzr.cpp.o" "gcc" "CMakeFiles/tarnwell_core.dir/config/defltuzr.cpp.o.d"
  "/work/main/grids/gridio.cpp" "CMakeFiles/tarnwell_core.dir/grids/gridio.cpp.o" "gcc" "CMakeFiles/tarnwell_core.dir/grids/gridio.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
