// Runs a table reader of the set-up object on a small control file and keeps
// the thrown code and the diagnostics file for the table tests.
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
#include "test_scratch.h"

namespace tabletest {

struct ReaderRun {
  int code = 0;     // 0: nothing thrown
  std::string log;  // the diagnostics file
};

// Writes text as control file, opens it for a fresh set-up object, calls
// read(setup), then inspect(setup) also when read threw.
inline ReaderRun RunReader(const std::string& text, const std::string& tag,
                           const std::function<void(defaultini&)>& read,
                           const std::function<void(defaultini&)>& inspect = {}) {
  scratch::TempLog log("tables_" + tag);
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
  log.diag.reset();  // the whole file
  run.log = log.Text();
  return run;
}

// The text as the diagnostics file holds it.
inline std::string Logged(const std::string& text) { return diagstream::Escape(text); }

}  // namespace tabletest
