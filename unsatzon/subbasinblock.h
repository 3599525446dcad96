// The per-subbasin parameters of [unsatzon_model]: a line of subbasin codes,
// then six lines of values with one number per listed code. A subbasin that
// is not listed takes the values of the nearest listed code below its own;
// subbasins below the first listed code take the first listed values.
#pragma once

#include <string>
#include <vector>

struct zonerecord;

namespace unsatzon {

// The six parameters in the order of their lines, with the names the error
// messages give them.
enum SubbasinParameter { kKelsqd, kKelsqi, kChannelDensity, kKelsqlat, kBaseflowFactor, kSnowRunoffShare,
                         kSubbasinParameterCount };
inline constexpr const char* kSubbasinParameterNames[kSubbasinParameterCount] = {
    "kelsqd[", "kelsqi[", "channel network density[", "kelsqlat[", "QB-Red.Faktor[", "SnowRunoff_fraction["};

// A storage constant given in hours, kept in minutes: below 0.001 h it is 0.06 min.
inline double StorageConstantMinutes(double hours) { return hours >= 0.001 ? hours * 60.0 : 0.06; }

// The baseflow recession constant is kept as its reciprocal; a negative
// value (a baseflow that does not depend on the water table) as 0. The
// reader refuses 0 before it gets here.
inline double RecessionReciprocal(double kelsqlat) { return kelsqlat < 0 ? 0.0 : 1.0 / kelsqlat; }

enum class ListedCode { Ok, NoZone, NotAscending };

// A code read from the code line: it must be the code of a zone (above 0, at
// most maxZoneCode, present in zoneIndex) and above the code listed before
// it (previous 0: none yet). zoneIndex maps codes 0..maxZoneCode to zone
// indices (0: no zone).
ListedCode CheckListedCode(int code, int previous, const std::vector<int>& zoneIndex, int maxZoneCode);

// For zones 1..zoneCount (ascending codes in zones[k].code): the position in
// listed (ascending) of the code whose values the zone takes. Element 0 is
// unused.
std::vector<int> ValueColumns(const zonerecord* zones, int zoneCount, const std::vector<int>& listed);

// The help text that every error of the block ends with.
extern const char* const kSubbasinBlockHelp;

}  // namespace unsatzon
