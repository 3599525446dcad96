// The parameter table of the TOPMODEL soil model's section: a line of
// subbasin codes, then 14 lines of one value per listed code, each line
// followed by free text. A subbasin left out of the code line takes the
// values of the subbasin before it, so that "1 8" for the codes 1..8 gives
// subbasins 1..7 the first column and subbasin 8 the second.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "topmodel/topcell.h"

class diagstream;

namespace topmodel {

// The subbasins of the soil model's zone table: codes of the subbasins 1..n
// (ascending) and the index of every code 0..maxCode (0: none).
struct SubbasinCodes {
  const std::vector<int>& codeOf;   // 1..n
  const std::vector<int>& indexOf;  // 0..maxCode
  int count = 0;
  int maxCode = 0;
};

// Where the messages of the table go and what they name.
struct TableContext {
  diagstream& diag;
  const std::string& moduleName;
  const std::string& controlFile;
};

// Reads the code line and the 14 parameter lines from the current position
// of file and converts the values for a step of dt minutes. Returns the
// parameters of the subbasins 1..n (entry 0 zero). Throws 10 with a FATAL
// entry for an unreadable or unknown code or value, 1 for a listed m not
// above 0, and 1 when a subbasin ends up with m not above 0 (one left out
// before the first listed code).
std::vector<SubbasinParameters> ReadParameterTable(std::FILE* file, const SubbasinCodes& codes, double dt,
                                                   const TableContext& context);

// The hint of the errors of the table: how a table for groups of subbasins is written.
extern const char* const kParameterTableHelp;

}  // namespace topmodel
