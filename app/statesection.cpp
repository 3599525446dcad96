#include "app/statesection.h"

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/modelobj.h"

namespace statesection {

namespace {

constexpr std::size_t kValuesPerLine = 10;

bool SkipLine(std::FILE* file) {
  std::string rest;
  return ReadLineWithFeed(file, rest);
}

}  // namespace

bool AddedSection::Keep(const std::string* fileName, int readCode) {
  fileName_ = fileName ? *fileName : std::string();
  return Kept() && readCode != 0 && readCode != 2 && readCode != 4;
}

std::FILE* AddedSection::OpenForReading() {
  path_ = fileName_;
  owner_.PrependDirectory(owner_.initialStateDirectory, path_);
  if (!file_.open(path_.c_str(), "r")) {
    *owner_.diag << "WARNING: " << owner_.name << ": storage content file " << path_
                 << " cannot be opened: it starts from its start values" << "[end-entry]";
    return nullptr;
  }
  if (!Seek(file_, head_)) {
    *owner_.diag << "WARNING: " << owner_.name << ": no section " << head_ << " in the storage content file "
                 << path_ << " (written by an older run): it starts from its start values" << "[end-entry]";
    file_.close();
    return nullptr;
  }
  return file_;
}

std::FILE* AddedSection::OpenForWriting(bool append) {
  path_ = owner_.EndStateName(fileName_, StateCommit::Writer::kThisProcess);
  owner_.PrependDirectory(owner_.defaultOutputDirectory, path_);
  if (!file_.open(path_.c_str(), append ? "a" : "w")) {
    *owner_.diag << "FATAL: " << owner_.name << ": the storage content file " << path_
                 << " cannot be opened for writing; the section " << head_ << " is not saved" << "[end-entry]";
    throw kWriteError;
  }
  std::fprintf(file_, "%s\n", head_.c_str());
  return file_;
}

void AddedSection::FinishWriting() {
  std::fputc('\n', file_);
  if (std::ferror(file_) || !file_.close()) {
    *owner_.diag << "FATAL: " << owner_.name << ": error writing the section " << head_
                 << " of the storage content file " << path_ << "[end-entry]";
    throw kWriteError;
  }
}

void AddedSection::Mismatch(const std::string& what, double expected, double found) {
  file_.close();
  *owner_.diag << "FATAL: error in storage file content reading " << what << " in section " << head_ << " of "
               << path_ << ":\nvalue in actual control is:   " << expected << "\nbut value in storage file is: "
               << found << "\nTarnwell throws..." << "[end-entry]";
  throw kStorageContentMismatch;
}

bool Seek(std::FILE* file, std::string_view head) {
  std::string line;
  while (ReadLineWithFeed(file, line)) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line == head) return true;
  }
  return false;
}

void WriteValues(std::FILE* file, std::span<const double> values, std::string_view label) {
  for (std::size_t k = 0; k < values.size(); ++k)
    std::fprintf(file, (k + 1) % kValuesPerLine == 0 || k + 1 == values.size() ? "%.17g\n" : "%.17g ", values[k]);
  std::fprintf(file, "(%.*s)\n", static_cast<int>(label.size()), label.data());
}

bool ReadValues(std::FILE* file, std::span<double> values) {
  for (double& v : values)
    if (std::fscanf(file, "%lf", &v) != 1) return false;
  if (!values.empty()) SkipLine(file);  // the rest of the last line of numbers
  SkipLine(file);                        // the label
  return true;
}

bool ReadCount(std::FILE* file, long& count) {
  if (std::fscanf(file, "%ld", &count) != 1) return false;
  SkipLine(file);
  return true;
}

std::vector<double> OwnCellValues(const Domain& domain, double** zoneGrid, double** grid) {
  std::vector<double> values;
  ForEachOwnCell(domain, zoneGrid, [&](int r, int c) { values.push_back(grid[r][c]); });
  return values;
}

void SetOwnCellValues(const Domain& domain, double** zoneGrid, double** grid, std::span<const double> values) {
  std::size_t k = 0;
  ForEachOwnCell(domain, zoneGrid, [&](int r, int c) { grid[r][c] = values[k++]; });
}

long OwnCellCount(const Domain& domain, double** zoneGrid) {
  long n = 0;
  ForEachOwnCell(domain, zoneGrid, [&](int, int) { ++n; });
  return n;
}

}  // namespace statesection
