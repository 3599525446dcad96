// Control files and a log for the land-use tests: runs a reader of the set-up
// object on a small control-file text and keeps the thrown code and the log.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "app/diagstrm.h"
#include "config/defltuzr.h"
#include "test_files.h"
#include "test_scratch.h"

namespace landusetest {

using scratch::TempLog;

struct ReaderRun {
  int code = 0;     // 0: nothing thrown
  std::string log;  // the diagnostics file
};

// Writes text as control file, calls read(setup) on a fresh set-up object with
// the file open, then inspect(setup), also when read threw.
inline ReaderRun RunReader(const std::string& text, const std::string& tag,
                           const std::function<void(defaultini&)>& read,
                           const std::function<void(defaultini&)>& inspect = {}) {
  TempLog log(tag);
  const auto control = log.dir / "control.ini";
  std::ofstream(control, std::ios::binary) << text;
  ReaderRun run;
  {
    defaultini setup(log.diag.get(), control.string());
    EXPECT_TRUE(setup.controlFile.open(control.string().c_str(), "r"));
    try {
      read(setup);
    } catch (int code) {
      run.code = code;
    }
    if (inspect) inspect(setup);
  }
  run.log = log.Text();
  return run;
}

// A text as the diagnostics file writes it.
inline std::string Logged(const std::string& text) { return diagstream::Escape(text); }

}  // namespace landusetest
