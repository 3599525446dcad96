// Fuzz target of the GIF decoder on a byte buffer, followed by the
// resampling of the decoded classes onto a small grid and their conversion.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "app/memhandl.h"
#include "grids/gifreader.h"

namespace {
// Larger screens only cost memory; the decoder's bounds are the same.
constexpr int kMaxSide = 512;
constexpr int kTargetColumns = 5, kTargetRows = 4;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 13) return 0;
  const int width = data[6] | (data[7] << 8);
  const int height = data[8] | (data[9] << 8);
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return 0;
  memory_handling memory;
  Matrix image = memory.matrix(1, height, 1, width, height);
  gifreader reader("fuzz.gif");
  try {
    reader.DecodeBytes(std::span<const std::uint8_t>(data, size), image);
  } catch (const std::string&) {
    return 0;
  }
  Matrix target = memory.matrix(1, kTargetRows, 1, kTargetColumns, kTargetRows);
  const double cell = 1.0 + data[10] % 8;
  gifreader::Resample(image.data(), 1, width, 1, height, 0, 0, cell, -3, -2, 2.5, target.data(), 1, kTargetColumns,
                      1, kTargetRows, nullptr);
  gifreader::PixelToValue(target.data(), 1, kTargetColumns, 1, kTargetRows, 0.5, 0.02, 2, 0.01, 100);
  return 0;
}
