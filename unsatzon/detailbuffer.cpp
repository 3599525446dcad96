/*
 * Gathers dated rows of values in one flat array, row i starting at i * slots, and later prints
 * them as tab-separated lines.
 */
#include "unsatzon/detailbuffer.h"

#include <algorithm>

namespace unsatzon {

// A record counts 8 bytes per slot plus 32 for its date, so 10 slots take 112; at least one record
// fits whatever its size.
DetailBuffer::DetailBuffer(std::string fileName, int valueSlots, int firstValue, int lastValue)
    : file(std::move(fileName)),
      slots(valueSlots),
      first(firstValue),
      last(lastValue),
      capacity(std::max<std::size_t>(1, kDetailBufferBytes / (static_cast<std::size_t>(valueSlots) * 8 + 32))),
      values(capacity * static_cast<std::size_t>(valueSlots), 0.0),
      dates(capacity, {0, 0, 0, 0}) {}

// Needs used below capacity on entry; slots the caller leaves unfilled print as 0.
double* DetailBuffer::Append(long year, long month, long day, long hour) {
  dates[used] = {year, month, day, hour};
  double* v = values.data() + used * static_cast<std::size_t>(slots);
  std::fill(v, v + slots, 0.0);
  ++used;
  return v;
}

// Leaves used unchanged, so a second call writes the same records again; false can follow a partly
// written line.
bool DetailBuffer::WriteRecords(std::FILE* out) const {
  for (std::size_t i = 0; i < used; ++i) {
    const auto& d = dates[i];
    if (std::fprintf(out, "%ld\t%ld\t%ld\t%ld", d[0], d[1], d[2], d[3]) < 0) return false;
    const double* v = values.data() + i * static_cast<std::size_t>(slots);
    // Both ends are included: first 1 and last 3 print three columns.
    for (int k = first; k <= last; ++k)
      if (std::fprintf(out, "\t%g", v[k]) < 0) return false;
    if (std::fputc('\n', out) == EOF) return false;
  }
  return true;
}

}  // namespace unsatzon
