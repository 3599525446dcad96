// Reading helpers of the groundwater model's control-file sections, as plain
// functions over an open file or a text: the file names derived from a heads
// name, the optional pond line of [groundwater_flow] and the key lines of
// [groundwater_tuning].
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace gwsection {

// The names of the old, oldold and olditer heads: before the last "." of the
// heads name (its extension kept behind the suffix), or appended when it has
// none ("h.asc" -> "h_old.asc", "heads" -> "heads_old").
struct HeadNames {
  std::string old, oldold, olditer;
};
HeadNames DeriveHeadNames(const std::string& headsName);

// The optional pond line: a line whose first character is "0" or "1" (the
// rest of the line skipped); any other first character leaves the file where
// it was and the line is read as the next value.
enum class PondLine { kAbsent, kOff, kOn };
PondLine ReadPondLine(std::FILE* file);

// The keys of [groundwater_tuning], read from the line after the section's
// head up to the end of the file, an empty line or the next section, with
// line feeds or carriage return and line feed alike. Leading blanks and tabs
// are skipped; a key is the text before the first "=", matched whole.
struct TuningValues {
  std::optional<double> frozenDepthScaling;
  std::string badLine;  // a key line whose value is not a number (empty: none)
};
TuningValues ReadTuningLines(std::FILE* file);

// A number in the C locale that fills the first word of text (after leading
// blanks); empty when there is none.
std::optional<double> LeadingNumber(const std::string& text);

}  // namespace gwsection
