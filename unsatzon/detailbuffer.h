// The buffered records of a control-point detail file: per sub-step the date
// and a row of values, kept in memory and appended to the text file in blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace unsatzon {

// The record buffer's size in bytes, as the statistics' row buffer.
inline constexpr std::size_t kDetailBufferBytes = 2097152;

struct DetailBuffer {
  std::string file;
  int slots = 0;                 // values per record, indexed from 0
  int first = 1, last = 0;       // the values a line holds
  std::size_t capacity = 0;      // records
  std::vector<double> values;    // capacity x slots
  std::vector<std::array<long, 4>> dates;
  std::size_t used = 0;

  DetailBuffer() = default;
  // floor(kDetailBufferBytes / (8 slots + 32)) records, at least one.
  DetailBuffer(std::string fileName, int valueSlots, int firstValue, int lastValue);
  // The value slots of a new record of that date (zeroed). The buffer must
  // not be full.
  double* Append(long year, long month, long day, long hour);
  bool Full() const { return used >= capacity; }
  // Every buffered record as "YY\tMM\tDD\tHH" and "\t%g" per value, one line each.
  bool WriteRecords(std::FILE* out) const;
};

}  // namespace unsatzon
