// The buffered output table of a reservoir or an abstraction: a header
// written when the object is set up, then one row per step (the date and the
// values), held in a buffer of about 2 MB and appended to the file when the
// buffer is full or a flush is asked for. Ctrl-C is ignored while a buffer is
// written and re-armed afterwards.
#pragma once

#include <string>
#include <vector>

class diagstream;

namespace routing {

inline constexpr long kTableBufferBytes = 2097152;

class tablewriter {
 public:
  // bufferRows rows of the four date values and valuesPerRow values.
  void SetUp(diagstream* diag, std::string fileName, int bufferRows, int valuesPerRow);
  // Creates (truncates) the file with the header; false when it cannot.
  bool WriteHeader(const std::string& header) const;
  // A full buffer is written first.
  void AppendRow(int year, int month, int day, int hour, const double* values);
  // Writes the waiting rows ("a+"): the dates "%2.0lf", the values "%lg",
  // tab-separated; nothing without waiting rows. 65 when the file cannot be
  // opened.
  void Flush();

  const std::string& FileName() const { return fileName_; }
  int BufferRows() const { return bufferRows_; }
  int RowsUsed() const { return rowsUsed_; }

 private:
  diagstream* diag_ = nullptr;
  std::string fileName_;
  int bufferRows_ = 0;
  int valuesPerRow_ = 0;
  int rowsUsed_ = 0;
  std::vector<double> rows_;  // bufferRows * (4 + valuesPerRow)
};

// Rows of a buffer of kTableBufferBytes for rows of rowBytes, at least 1.
int BufferRowsFor(long rowBytes);

}  // namespace routing
