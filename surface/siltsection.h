// The parts of the section [SiltingUpModel] that are more than one value per
// line: the optional method line, the minimum rain pauses of groups of
// subbasins and the block "SiltingUpExpressions" of method 3.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/domain.h"

class diagstream;

namespace siltingup {

// The whole first word of line as an integer; false when it is none.
bool LeadingInteger(const std::string& line, int& value);
// A file name and an integer at the start of line; false otherwise.
bool NameAndCode(const std::string& line, std::string& name, int& code);
// The next line that holds more than white space, without its line end; false at the end of the file.
bool NextNonBlankLine(std::FILE* file, std::string& line);

// Reads the listed subbasin codes and their minimum rain pauses (days);
// element i of the result belongs to zone index i (element 0 holds 0).
// Subbasins between two listed codes take the value of the lower one, those
// below the first listed code its value. A failure logs its entry and throws 10.
std::vector<double> ReadMinimumRainPauses(std::FILE* file, const ZoneTable& subbasins, diagstream& diag,
                                          const std::string& moduleName, const std::string& controlFilePath);

// Reads on from the current line to the first block "SiltingUpExpressions"
// whose body holds a ";" and returns its statements without white space, in
// order. A failure logs its entry and throws 400 (no opening brace), 401 (no
// closing brace) or 402 (no block before an empty line or the end of the file).
std::vector<std::string> ReadExpressionBlock(std::FILE* file, diagstream& diag, const std::string& controlFilePath);

}  // namespace siltingup
