// Whole-text match against a POSIX extended regular expression (the C
// library's matcher; std::regex draws false compiler warnings in the
// sanitizer build).
#pragma once

#include <regex.h>

#include <string>

namespace test_match {

inline bool FullMatch(const std::string& text, const std::string& pattern) {
  regex_t re;
  if (regcomp(&re, ("^(" + pattern + ")$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
  const bool matched = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return matched;
}

}  // namespace test_match
