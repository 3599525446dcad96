// Fuzz target of the ASCII grid reader: every input is read as the body of a
// file that begins with "ncol", through the grid reader of a 4 x 3 model.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzzmodel::Model model;
  std::vector<std::uint8_t> file = {'n', 'c', 'o', 'l'};
  file.insert(file.end(), data, data + size);
  model.Read(file);
  return 0;
}
