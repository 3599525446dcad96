// The error code that a step of a test throws.
#pragma once

namespace testcodes {

// Runs f and returns the int it throws (0 when it throws nothing).
template <class F>
int CodeOf(F&& f) {
  try {
    f();
  } catch (int code) {
    return code;
  }
  return 0;
}

}  // namespace testcodes
