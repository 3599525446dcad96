/*
 * Gathers output rows in one flat array and appends them to a text file in blocks, which saves
 * opening the file at every step. SetUp comes first, since it sizes the array; the header must be
 * written before any rows are flushed, because it truncates the file. A full buffer empties itself
 * when the next row arrives, so the last rows reach the disk only through a final Flush.
 */
#include "routing/tablewriter.h"

#include <algorithm>
#include <cstdio>

#include "app/cfile.h"
#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/safeopen.h"
#include "app/tablefiles.h"
#include "grids/gridfile.h"

namespace routing {

namespace {
constexpr int kDateValues = 4;
}  // namespace

// Rows of 8000 bytes give 262; a row larger than the buffer still gives 1, and a size of 0 cannot
// divide by zero.
int BufferRowsFor(long rowBytes) { return static_cast<int>(std::max(1L, kTableBufferBytes / std::max(rowBytes, 1L))); }

void tablewriter::SetUp(diagstream* diag, std::string fileName, int bufferRows, int valuesPerRow) {
  diag_ = diag;
  fileName_ = std::move(fileName);
  bufferRows_ = std::max(bufferRows, 1);
  valuesPerRow_ = valuesPerRow;
  rowsUsed_ = 0;
  rows_.assign(static_cast<std::size_t>(bufferRows_) * static_cast<std::size_t>(kDateValues + valuesPerRow_), 0.0);
}

bool tablewriter::WriteHeader(const std::string& header) const {
  CFile file = safeopen::OpenStream(tablefiles::OpenName(fileName_, true), "w");
  if (!file) return false;
  const bool written = std::fputs(header.c_str(), file) >= 0;
  // close() stands first so that the file is closed even when writing the header failed.
  return file.close() && written;
}

void tablewriter::AppendRow(int year, int month, int day, int hour, const double* values) {
  // Before SetUp there is no buffer, and the row is dropped.
  if (rows_.empty()) return;
  if (rowsUsed_ >= bufferRows_) Flush();
  double* row = rows_.data() + static_cast<std::size_t>(rowsUsed_) * static_cast<std::size_t>(kDateValues + valuesPerRow_);
  row[0] = year;
  row[1] = month;
  row[2] = day;
  row[3] = hour;
  std::copy(values, values + valuesPerRow_, row + kDateValues);
  ++rowsUsed_;
}

void tablewriter::Flush() {
  if (rowsUsed_ <= 0) return;
  const gridfile::SigintPause pause(gridfile::SigintPause::After::Rearm);
  *diag_ << "flushing to disk: " << fileName_ << " (" << kTableBufferBytes << " buffersize)" << "[end-entry]";
  CFile file = safeopen::OpenStream(tablefiles::OpenName(fileName_, false), "a+");
  if (!file) {
    *diag_ << "FATAL: error opening reservoir file " << fileName_ << "[end-entry]";
    throw kAppendOpenError;
  }
  const std::size_t width = static_cast<std::size_t>(kDateValues + valuesPerRow_);
  for (int r = 0; r < rowsUsed_; ++r) {
    const double* row = rows_.data() + static_cast<std::size_t>(r) * width;
    std::fprintf(file, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", row[0], row[1], row[2], row[3]);
    for (int v = 0; v < valuesPerRow_; ++v) std::fprintf(file, "\t%lg", row[kDateValues + v]);
    std::fputc('\n', file);
  }
  if (!file.close()) {
    *diag_ << "FATAL: error writing " << fileName_ << "[end-entry]";
    throw kWriteError;
  }
  // Reached only after a successful close; when an error is thrown the rows stay in the buffer.
  rowsUsed_ = 0;
}

}  // namespace routing
