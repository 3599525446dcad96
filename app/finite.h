// Results that are not finite numbers (NaN or infinite). A value of that kind
// must not reach a file while the run goes on to end with 0: the writers and
// the model steps look for one in the values they walk anyway and end the run
// with kNonFiniteResult, naming what held it, where and at which step.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>

#include "app/date.h"

class diagstream;

namespace finitecheck {

// The index of the first value of values[0 .. count) that is not finite;
// count when every one is.
template <class T>
std::size_t FirstNonFinite(const T* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return i;
  return count;
}

// The first index in first..last whose value is not finite; last + 1 when
// every value is.
template <class T>
int FirstNonFinite(const T* values, int first, int last) {
  if (last < first) return last + 1;
  return first + static_cast<int>(FirstNonFinite(values + first, static_cast<std::size_t>(last - first + 1)));
}

// "row r, column c" (the model's 1-based raster indices).
std::string Cell(int row, int column);

// Logs "FATAL: <what>: the value <where> is not finite (nan) at the step
// d.m.yyyy h h" and throws kNonFiniteResult.
[[noreturn]] void Fail(diagstream& diag, const std::string& what, const std::string& where, double value,
                       const Date& step);

}  // namespace finitecheck
