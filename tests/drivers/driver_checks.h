// The checks of the MPI drivers: each prints one line, "rank R PASS name" or
// "rank R FAIL name: detail", whole in one write so that the lines of the
// processes do not interleave, and a failure is counted.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace drivercheck {

inline int rank = 0, size = 1;  // this process and the process count
inline int failures = 0;

inline void Report(bool ok, const std::string& name, const std::string& detail = "") {
  std::ostringstream line;
  line << "rank " << rank << (ok ? " PASS " : " FAIL ") << name;
  if (!ok) {
    line << ": " << detail;
    ++failures;
  }
  line << "\n";
  std::cout << line.str() << std::flush;
}

}  // namespace drivercheck
