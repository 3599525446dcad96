// Zonal statistics of the elevation model and the standard grids, and the
// number of sub-steps of the soil, surface-routing and groundwater models.
#include <algorithm>
#include <cstdio>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "config/defltuzr.h"

namespace {

constexpr int kStatPrecision = 5;
const char* const kStatLabel = "(default)";

}  // namespace

// Fills gridStatistics, which the other statistics methods loop over, so it has to run before
// them; they use s.statistic without a null test.
void defaultini::MakeGridStatistics() {
  if (!gridTable) return;
  // Both ends count: a gridCount of 3 visits entries 2 to 5, unless kGridTableLimit stops the loop
  // earlier.
  for (int index = 2; index <= gridCount + 2 && index < kGridTableLimit; ++index) {
    gridtableentry& e = gridTable[index];
    if (e.statFile.empty()) continue;
    e.statZoneGrid = WritableStandardGrid(standardgrid::kZoneEntry);
    e.statZoneIndex = domain.zoneIndex.data();
    // The copy loop below reads zones[0] even when zoneCount is 0, so an empty table must not get
    // past here.
    if (domain.zones.empty()) MemoryError(1);

    GridStatistic& s = gridStatistics[index];
    // Records run from 0 to zoneCount inclusive, hence one more than the count: 3 zones take 4
    // records.
    s.zones.assign(static_cast<std::size_t>(domain.zoneCount) + 1, zonerecord{});
    for (int z = 0; z <= domain.zoneCount; ++z) {
      zonerecord& r = s.zones[static_cast<std::size_t>(z)];
      r.code = domain.zones[z].code;
      r.share = domain.zones[z].share;
      r.cellWeightSum = domain.zones[z].cellWeightSum;
    }
    // Taken only after assign, which may move the records; resizing s.zones later would leave this
    // pointer dangling.
    s.zoneArray = s.zones.data();
    e.statZones = &s.zones;

    int error = 0;
    s.statistic = std::make_unique<zonalstatistic>(
        &error, diag, statTable, statCount, cellAreaWeights, domain.nrows, domain.ncols, &s.zoneArray, domain.zoneCount,
        e.statCode, kStatPrecision, e.statFile, defaultOutputDirectory, outputListCount, outputList);
    s.statistic->SetExchange(this);
    // The table entry only borrows the object; the unique_ptr in gridStatistics owns it.
    e.statistic = s.statistic.get();
    if (error != 0) throw error;
    s.statistic->WriteHeader(e.internalName, kStatLabel, statTable, statCount);
  }
}

void defaultini::ResetStandardGridStatistics() {
  for (auto& [index, s] : gridStatistics) s.statistic->ResetZones();
}

void defaultini::AddStandardGridStatistics() {
  for (auto& [index, s] : gridStatistics) {
    const gridtableentry& e = gridTable[index];
    double** grid = e.grid;
    double** zoneCells = e.statZoneGrid;
    if (!grid || !zoneCells || !e.statZoneIndex || domain.validColumns.empty()) continue;
    // Only the own cells: the other processes add theirs (also in the rows
    // shared with them), and FinishStep sums them.
    for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
      const ColumnRange columns = domain.ValidColumnRange(r);
      // Without a region grid owner stays null, and each valid cell with a zone counts as own.
      const double* owner = domain.mpiRegionsGrid ? domain.mpiRegionsGrid[r] : nullptr;
      for (int c = columns.first; c <= columns.last; ++c) {
        // The nodata test has to precede the lookup below, where the zone value becomes an array
        // index.
        if (zoneCells[r][c] == domain.nodata || (owner && owner[c] != domain.mpiRank)) continue;
        const int zone = e.statZoneIndex[static_cast<int>(zoneCells[r][c])];
        s.statistic->AddValue(r, c, zone, grid[r][c], 1.0);
      }
    }
  }
}

void defaultini::WriteStandardGridStatistics(const Date& date) {
  // No entry is skipped here, even if this process added no cell to it, because FinishStep sums
  // over the processes.
  for (auto& [index, s] : gridStatistics) s.statistic->FinishStep(date, 1);
}

void defaultini::FlushStandardGridStatistics() {
  for (auto& [index, s] : gridStatistics) s.statistic->WriteBuffer();
}

void defaultini::ReleaseStandardGridStatistics() {
  for (auto& [index, s] : gridStatistics) s.statistic->Release();
}

int defaultini::ReadSubStepCount() {
  const std::string path = controlFilePath;
  if (!controlFile.open(path.c_str(), "rt")) {
    *diag << "FATAL: Error opening " << path << "[end-entry]";
    throw kControlFileOpenError;
  }
  // Stays 1 when the section is not found.
  int count = 1;
  if (FindSection("[soil_surface_groundwater_substeps]", false)) {
    // "%d" stops at the first character that is no digit, so "2.5" gives 2; 0 and negative numbers
    // convert too and are refused below.
    if (std::fscanf(controlFile, "%d", &count) != 1)
      ControlFileError("sub step counter from [soil_surface_groundwater_substeps] not found", "");
    // Without a sub-step the soil, surface and groundwater models would never run.
    if (count < 1) {
      *diag << "FATAL: error in control file, [soil_surface_groundwater_substeps], line 1: the number of sub-steps "
               "of a time step must be at least 1 (given: "
            << count << ")" << "[end-entry]";
      throw kControlFileError;
    }
  }
  if (!controlFile.close()) {
    *diag << "FATAL: error closing " << path << "[end-entry]";
    throw kControlFileCloseError;
  }
  // Stored only after the checks and the close, so a throw above leaves the former subStepCount in
  // place.
  subStepCount = count;
  return count;
}
