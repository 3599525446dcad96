// Helpers of the tests of the log stream, the model object base and the
// table of named grids: a scratch working directory, console capture and a
// minimal model object.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "app/gridtab.h"
#include "app/modelobj.h"
#include "test_files.h"
#include "test_scratch.h"

namespace found {

// A fresh directory as the working directory while it lives (the previous
// one is restored and the directory removed at the end).
class ScratchDir : public scratch::TempDir {
 public:
  ScratchDir() : TempDir("found") { Enter(); }
};

// Everything written to std::cout while it lives.
class CaptureCout {
 public:
  CaptureCout() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
  ~CaptureCout() { std::cout.rdbuf(old_); }
  CaptureCout(const CaptureCout&) = delete;
  CaptureCout& operator=(const CaptureCout&) = delete;
  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* old_;
};

inline std::string ReadWholeFile(const std::filesystem::path& p) { return testfiles::ReadFile(p); }

inline void WriteWholeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The domain of a test object, in a base of its own so that it exists before
// the model-object base that refers to it.
struct DomainHolder {
  Domain ownDomain;
};

// The smallest model object: a name, a 3 x 4 raster and a table of 1001 free entries.
class TestObject : public DomainHolder, public modelobject {
 public:
  explicit TestObject(diagstream* d)
      : modelobject(d, "", 0, 0, 0, 0, nullptr, nullptr, ownDomain, 0, nullptr), table(kGridTableSize) {
    name = "testobject";
    ownDomain.ncols = 4;
    ownDomain.nrows = 3;
    ownDomain.firstRow = 1;
    ownDomain.lastRow = 3;
    GridTableDoor::Of(*this) = table.data();
  }
  std::vector<gridtableentry> table;
};

// The integer code thrown by f, or -1 when it returns normally.
template <class F>
int ThrownCode(F&& f) {
  try {
    f();
  } catch (int code) {
    return code;
  }
  return -1;
}

}  // namespace found
