// Control files and a log for the land-use tests: the set-up object's readers
// run on a small control-file text as for the other tables, keeping the
// thrown code and the log.
#pragma once

#include "test_scratch.h"
#include "test_soil_support.h"

namespace landusetest {

using scratch::TempLog;
using tabletest::Logged;
using tabletest::ReaderRun;
using tabletest::RunReader;

}  // namespace landusetest
