// The tables a set-up starts under temporary names, and why one cannot be opened.
#include "app/tablefiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>

#include "app/statecommit.h"
#include "test_scratch.h"

TEST(TableFiles, ANameWithoutRoomForTheSuffixIsToldWithTheLimit) {
  scratch::TempDir dir("tablefiles");
  const std::size_t limit = StateCommit::NameLimitOf((dir.path() / "x").string());
  const auto table = [&](std::size_t length) { return (dir.path() / std::string(length, 's')).string(); };
  const std::string longest = "give it a name of at most " + std::to_string(limit - 4) + " characters";
  // the lengths that fit the file system but not with ".tmp": the limit and the longest name
  for (std::size_t length : {limit - 3, limit}) {
    SCOPED_TRACE(length);
    const std::string reason = tablefiles::OpenFailure(table(length), ENAMETOOLONG);
    EXPECT_NE(reason.find("its name of " + std::to_string(length) + " characters is then " +
                          std::to_string(length + 4) + " long, beyond the file system's limit of " +
                          std::to_string(limit)),
              std::string::npos)
        << reason;
    EXPECT_NE(reason.find(longest), std::string::npos) << reason;
  }
  // a name that takes the suffix, one too long by itself, and other errors: the system's reason
  EXPECT_EQ(tablefiles::OpenFailure(table(limit - 4), ENAMETOOLONG), std::strerror(ENAMETOOLONG));
  EXPECT_EQ(tablefiles::OpenFailure(table(limit + 1), ENAMETOOLONG), std::strerror(ENAMETOOLONG));
  EXPECT_EQ(tablefiles::OpenFailure(table(limit), EACCES), std::strerror(EACCES));
  // the entry of its own for a table whose FATAL entry names no reason: only for such a name
  std::ostringstream log;
  tablefiles::LogHeadNameTooLong(log, table(limit - 4), ENAMETOOLONG);
  tablefiles::LogHeadNameTooLong(log, table(limit), EACCES);
  EXPECT_EQ(log.str(), "");
  tablefiles::LogHeadNameTooLong(log, table(limit), ENAMETOOLONG);
  EXPECT_EQ(log.str(), "FATAL: " + table(limit) + ": " + tablefiles::OpenFailure(table(limit), ENAMETOOLONG) +
                           "[end-entry]");
}
