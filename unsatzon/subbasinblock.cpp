/*
 * Checks the codes of the subbasin parameter block and works out which listed column supplies each
 * zone's values. Both functions rely on ascending codes: the check refuses a list out of order,
 * and the column search can then pass over zones and list once, together.
 */
#include "unsatzon/subbasinblock.h"

#include "grids/records.h"

namespace unsatzon {

const char* const kSubbasinBlockHelp =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first AND the last "
    "subbasin code have\nto be specified with all their parameters like this:\n(if the smallest code is 1 and the "
    "largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all "
    "subcatchments with zone-codes ranging from 1 to 7 the \nparameters of subbasin 1 will be assigned!";

ListedCode CheckListedCode(int code, int previous, const std::vector<int>& zoneIndex, int maxZoneCode) {
  // The range tests come first because the last one uses code as an index.
  if (code <= 0 || code > maxZoneCode || static_cast<std::size_t>(code) >= zoneIndex.size() ||
      zoneIndex[static_cast<std::size_t>(code)] == 0)
    return ListedCode::NoZone;
  // An equal code is refused too, so duplicates cannot occur.
  if (previous > 0 && code <= previous) return ListedCode::NotAscending;
  return ListedCode::Ok;
}

std::vector<int> ValueColumns(const zonerecord* zones, int zoneCount, const std::vector<int>& listed) {
  std::vector<int> columns(static_cast<std::size_t>(zoneCount) + 1, 0);
  std::size_t j = 0;
  // With 1 and 8 listed, zones 1, 7, 8 and 14 get positions 0, 0, 1 and 1.
  for (int k = 1; k <= zoneCount; ++k) {
    const double code = zones[k].code;
    while (j + 1 < listed.size() && listed[j + 1] <= code) ++j;
    columns[static_cast<std::size_t>(k)] = static_cast<int>(j);
  }
  return columns;
}

}  // namespace unsatzon
