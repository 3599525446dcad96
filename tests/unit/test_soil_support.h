// Runs a table reader of the set-up object on a small control file and keeps
// the thrown code and the diagnostics file for the tests.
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
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("tarnwell_tables_" + tag);
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path control = dir / "control.ini";
  std::ofstream(control, std::ios::binary) << text;
  const std::string diagName = (dir / "diag.xml").string();
  ReaderRun run;
  {
    auto diag = std::make_unique<diagstream>(diagName, 4);
    defaultini setup(diag.get(), control.string());
    EXPECT_TRUE(setup.controlFile.open(control.string().c_str(), "r"));
    try {
      read(setup);
    } catch (int code) {
      run.code = code;
    }
    if (inspect) inspect(setup);
  }
  std::ifstream in(diagName, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  run.log = s.str();
  return run;
}

// The text as the diagnostics file holds it.
inline std::string Logged(const std::string& text) { return diagstream::Escape(text); }

}  // namespace tabletest
