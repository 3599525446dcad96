// The section "[evapotranspiration]" of the storage content file: what the
// next steps take from the steps before, the relative sunshine duration of
// the day so far (summed over its lit steps, or the day's mean that the night
// steps take) with the count of its steps and whether the day is open; the
// sunshine of every cell of the basin, written and read by process 0.
#include <vector>

#include "surface/etpetr.h"

namespace {
constexpr long kMaxStepsOfDay = 24 * 60;  // steps of a minute
}  // namespace

void verdunstungsmodellklasse::ReadStorageContent(const std::string* storageFile, int readCode) {
  if (moduleSwitch == 0 || !stateSection.Keep(storageFile, readCode)) return;
  double day[2] = {0, 0};  // whether the day is open, its steps so far
  std::vector<double> values;
  const bool found = stateSection.Read([&](std::FILE* file) {
    day[0] = static_cast<double>(stateSection.ReadBoundedCount(file, 0, 1, "the sunshine day"));
    day[1] = static_cast<double>(stateSection.ReadBoundedCount(file, 0, kMaxStepsOfDay, "the steps of the sunshine day"));
    stateSection.ReadCellCount(file, zoneGrid);
    values = stateSection.ReadNumbers(file, static_cast<std::size_t>(statesection::BasinCellCount(domain, zoneGrid)),
                                      "SSDTemp");
  });
  if (!found) return;
  stateSection.Share(day);
  ssdDayOpen = day[0] != 0;
  ssdCount = static_cast<int>(day[1]);
  stateSection.Scatter(zoneGrid, Grid(kSsdTemp), values);
}

// The sunshine of every cell goes to process 0, which writes the section.
void verdunstungsmodellklasse::WriteStorageContent() {
  if (moduleSwitch == 0 || !initialized || !stateSection.Kept()) return;
  const std::vector<double> values = stateSection.Gather(zoneGrid, Grid(kSsdTemp));
  if (!stateSection.OnProcess0()) return;
  WriteEndState([&] {
    std::FILE* file = stateSection.OpenForWriting();
    std::fprintf(file, "%d (sunshine day open)\n%d (its steps so far)\n", ssdDayOpen ? 1 : 0, ssdCount);
    stateSection.WriteCellCount(file, values.size());
    statesection::WriteValues(file, values, "SSDTemp");
    stateSection.FinishWriting();
  });
}
