// Fuzz target of the binary grid reader (single and double files) through
// the grid reader of a 4 x 3 model. Inputs that begin like a GIF image are
// left to the GIF target: their screen size is the file's to choose.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "fuzz/fuzz_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzzmodel::Model model;
  if (size >= 4 && std::memcmp(data, "GIF8", 4) == 0) return 0;
  model.Read(std::span<const std::uint8_t>(data, size));
  return 0;
}
