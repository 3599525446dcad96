// The size a file of the classic netCDF formats (CDF-1, the 64-bit offset
// CDF-2 and the 64-bit data CDF-5) declares in its header. The library reads
// the values of a classic file that ends early as fill values without a
// word, so the grid reader compares the size with the file's own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

namespace ncclassic {

// The bytes up to the end of the last value of every variable that the
// header places (for record variables: of the last record the header
// counts), read from the start of the file. nullopt for a file of no classic
// format, a header that cannot be read (the library tells what is wrong with
// it) or one of a streaming file, which counts no records.
std::optional<std::uint64_t> DeclaredSize(std::FILE* file);

}  // namespace ncclassic
