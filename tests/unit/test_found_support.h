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

namespace found {

// Creates a fresh directory, makes it the working directory and goes back
// (removing it) at the end of the test.
class ScratchDir {
 public:
  ScratchDir() : previous_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwell_found_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    std::filesystem::current_path(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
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
    gridTable = table.data();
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
