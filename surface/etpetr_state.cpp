// The section "[evapotranspiration]" of the storage content file: what the
// next steps take from the steps before, the relative sunshine duration of
// the day so far (summed over its lit steps, or the day's mean that the night
// steps take) with the count of its steps and whether the day is open.
#include <vector>

#include "surface/etpetr.h"

void verdunstungsmodellklasse::ReadStorageContent(const std::string* storageFile, int readCode) {
  if (moduleSwitch == 0 || !stateSection.Keep(storageFile, readCode)) return;
  std::FILE* file = stateSection.OpenForReading();
  if (!file) return;
  long open = 0, count = 0, cells = 0;
  if (!statesection::ReadCount(file, open) || !statesection::ReadCount(file, count))
    stateSection.Mismatch("the sunshine day", 1, -1);
  const long own = statesection::OwnCellCount(domain, zoneGrid);
  if (!statesection::ReadCount(file, cells) || cells != own) stateSection.Mismatch("number of cells", own, cells);
  std::vector<double> values(static_cast<std::size_t>(own));
  if (!statesection::ReadValues(file, values)) stateSection.Mismatch("SSDTemp", own, -1);
  stateSection.FinishReading();
  ssdDayOpen = open != 0;
  ssdCount = static_cast<int>(count);
  statesection::SetOwnCellValues(domain, zoneGrid, Grid(kSsdTemp), values);
}

void verdunstungsmodellklasse::WriteStorageContent() {
  if (moduleSwitch == 0 || !initialized || !stateSection.Kept()) return;
  std::FILE* file = stateSection.OpenForWriting();
  const std::vector<double> values = statesection::OwnCellValues(domain, zoneGrid, Grid(kSsdTemp));
  std::fprintf(file, "%d (sunshine day open)\n%d (its steps so far)\n%zu (cells of this process)\n",
               ssdDayOpen ? 1 : 0, ssdCount, values.size());
  statesection::WriteValues(file, values, "SSDTemp");
  stateSection.FinishWriting();
}
