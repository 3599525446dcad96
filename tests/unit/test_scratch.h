// Scratch directories and logs of the unit tests: a fresh directory of its own
// under the temporary directory (so that test cases run side by side never
// share one), optionally holding a copy of a fixture basin and made the
// working directory, and a log stream writing the diagnostics file diag.xml
// in it. Everything is undone at the end.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/diagstrm.h"
#include "test_files.h"

namespace scratch {

// A fresh directory <temp>/tarnwell_<tag>_XXXXXX, removed with the object.
class TempDir {
 public:
  explicit TempDir(const std::string& tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("tarnwell_" + tag + "_XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create the directory " + pattern);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Copies the files of the fixture tests/fixtures/<name> into the directory.
  void CopyFixture(const std::string& name) const {
    std::filesystem::copy(std::filesystem::path(TARNWELL_FIXTURES) / name, path_,
                          std::filesystem::copy_options::recursive);
  }
  // Makes the directory the working directory until the object ends.
  void Enter() {
    if (previous_.empty()) previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }

 private:
  std::filesystem::path path_, previous_;
};

// A log stream of every level writing dir/diag.xml.
inline std::unique_ptr<diagstream> OpenLog(const std::filesystem::path& dir) {
  return std::make_unique<diagstream>((dir / "diag.xml").string(), 4);
}

// A fresh directory with its log, for a test or a helper object.
struct TempLog {
  explicit TempLog(const std::string& tag) : temp(tag), dir(temp.path()), diag(OpenLog(dir)) {}
  // The diagnostics file so far.
  std::string Text() const { return testfiles::ReadFile(dir / "diag.xml"); }

  TempDir temp;
  std::filesystem::path dir;
  std::unique_ptr<diagstream> diag;  // ends before the directory is removed
};

// Test fixture: a fresh directory `dir`, named after the test suite, and its
// log `diag` for every test. A fixture that needs a copy of a basin or the
// directory as working directory calls OpenScratch itself in its SetUp.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override { OpenScratch(); }
  void TearDown() override { CloseScratch(); }

  // fixture: a basin of tests/fixtures copied in; enter: made the working directory.
  void OpenScratch(const std::string& fixture = "", bool enter = false) {
    tempDir_ = std::make_unique<TempDir>(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name());
    if (!fixture.empty()) tempDir_->CopyFixture(fixture);
    if (enter) tempDir_->Enter();
    dir = tempDir_->path();
    diag = OpenLog(dir);
  }
  // Ends the log, returns to the previous working directory and removes the directory.
  void CloseScratch() {
    diag.reset();
    tempDir_.reset();
  }
  // The diagnostics file so far.
  std::string Log() const { return testfiles::ReadFile(dir / "diag.xml"); }

  std::filesystem::path dir;
  std::unique_ptr<diagstream> diag;

 private:
  std::unique_ptr<TempDir> tempDir_;
};

// Whether the tests run under AddressSanitizer (GCC defines the first macro,
// clang answers the feature test), whose allocator aborts the process on an
// allocation that fails instead of returning null.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// Caps the address space of the test process while it lives, so that a reader
// that trusted an announced count fails at once (bad_alloc) instead of filling
// the machine's memory. Without effect under GCC's AddressSanitizer, which
// reserves far more address space than it uses. Clang's (the sanitizer tree)
// does not define that macro, so the cap holds there; a test whose allocation
// is meant to fail asks kAddressSanitizer first, since that sanitizer aborts.
class AddressSpaceCap {
 public:
  explicit AddressSpaceCap(std::size_t extraBytes) {
#if !defined(__SANITIZE_ADDRESS__)
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    if (pages <= 0 || getrlimit(RLIMIT_AS, &previous) != 0) return;
    rlimit cap = previous;
    cap.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + extraBytes;
    if (previous.rlim_cur != RLIM_INFINITY && cap.rlim_cur > previous.rlim_cur) return;
    active = setrlimit(RLIMIT_AS, &cap) == 0;
#else
    (void)extraBytes;
#endif
  }
  ~AddressSpaceCap() {
    if (active) setrlimit(RLIMIT_AS, &previous);
  }
  AddressSpaceCap(const AddressSpaceCap&) = delete;
  AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;

 private:
  rlimit previous{};
  bool active = false;
};

}  // namespace scratch
