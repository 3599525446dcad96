// Tracer grids of the sub-models: per tracer a storage and a flux grid of
// concentrations in the table of named grids and a zonal statistic of the
// concentration in storage.
#include <string>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/teilmod.h"
#include "config/tracer.h"

namespace {

// Gives a sub-model its per-tracer grids and concentration statistic, and takes them back.
// InitTracers adopts the definitions and runs InitTracer for tracers 1 to tracerCount; each run
// copies the zone table, builds the statistic on that copy, then registers a storage and a flux
// grid in neighbouring table entries. ClearTracers undoes this from the indices kept in
// tracerGrids.
constexpr int kStatPrecision = 99;  // rows written with "\t%.6g"

// Kind "concflux", tracer 2 and module "abc" give "concflux_tracer_2_abc". InitInflowTracers
// builds the same stem for its look-ups, so both must change together.
std::string TracerGridName(const char* kind, int i, const std::string& moduleName) {
  return std::string(kind) + "_tracer_" + std::to_string(i) + "_" + moduleName;
}

}  // namespace

// The lowest free entry of 1..999 whose successor, the flux grid's entry, is
// free as well. An entry followed by 999 taken is skipped so that no other
// grid loses its entry; 999 itself qualifies and its successor is refused at
// registration.
int teilmodellklasse::FreeTracerGridPair() const {
  for (int m = 1; m < kGridTableLimit; ++m) {
    if (!gridTable[m].IsFree()) continue;
    // With 5 free, 6 taken and 7 and 8 free, the result is 7. The limit test comes first so that
    // the table is not read at kGridTableLimit.
    if (m + 1 == kGridTableLimit || gridTable[m + 1].IsFree()) return m;
  }
  *diag << "FATAL: no free grid left. Please contact the author to set the number of available grids to a larger "
           "value "
        << kGridTableLimit << "[end-entry]";
  throw kGridTableFull;
}

void teilmodellklasse::InitTracers(int& error, int count, tracerentry* definitions, stattableentry* statTable,
                                   int statTableCount) {
  error = ConstructionErrorCode(
      [&] {
        AdoptTracers(count, definitions);
        if (tracerCount == 0) return;
        // Three tracers need four records, as index 0 stays unused.
        tracerGrids = std::vector<tracergridentry>(static_cast<std::size_t>(tracerCount) + 1);
        for (int i = 1; i <= tracerCount; ++i) InitTracer(i, statTable, statTableCount);
      },
      kOtherException);
}

void teilmodellklasse::InitTracer(int i, stattableentry* statTable, int statTableCount) {
  const tracerentry& d = tracers[i];
  tracergridentry& r = tracerGrids[static_cast<std::size_t>(i)];

  // Each tracer gets its own zone records, with only code and share taken from the module's table.
  r.zones.assign(static_cast<std::size_t>(zoneTable.zoneCount) + 1, zonerecord{});
  for (int k = 0; k <= zoneTable.zoneCount; ++k) {
    r.zones[static_cast<std::size_t>(k)].code = zoneTable.zones[k].code;
    r.zones[static_cast<std::size_t>(k)].share = zoneTable.zones[k].share;
  }
  // Must follow the assign, which may move the storage, and precede the statistic, which is given
  // this pointer's address.
  r.zoneArray = r.zones.data();

  r.statFile = TracerFileName(d.path, d.name, name, d.statext);
  int statError = 0;
  r.statistic = std::make_unique<zonalstatistic>(
      &statError, diag, statTable, statTableCount, cellAreaWeights, domain.nrows, domain.ncols, &r.zoneArray,
      zoneTable.zoneCount, d.statcode, kStatPrecision, r.statFile, defaultOutputDirectory, outputListCount, outputList);
  // Thrown so that InitTracers returns it as its error and the remaining tracers are not set up.
  if (statError != 0) throw statError;
  r.statistic->SetExchange(this);
  const std::string label = "tracer concentration for tracer " + std::to_string(i) + " (" + d.name + ") ";
  r.statistic->WriteHeader(label, name, statTable, statTableCount);

  // The search reserves nothing; the pair is taken only by the two registrations below.
  const int m = FreeTracerGridPair();
  r.gridFile = TracerFileName(d.path, d.name, name, d.gridext);
  if (storageReadCode == 1) {
    ReadGrid(r.gridFile, r.storageGrid,
             GridReadOptions{.fillMode = 1,
                             .allocate = true,
                             .verbose = true,
                             .fillFromNeighbours = true,
                             .keepWholeOnRoot = true,
                             .withHalo = true});
  } else {
    // Without a file to read, storage starts at concentration 0 inside the zones and nodata
    // outside, filled for this process's rows only.
    r.storageGrid = matrix(1, domain.nrows, 1, domain.ncols, domain.nrows);
    for (int row = domain.firstRow; row <= domain.lastRow; ++row)
      for (int col = 1; col <= domain.ncols; ++col)
        r.storageGrid[row][col] = zoneGrid[row][col] == domain.nodata ? domain.nodata : 0.0;
  }
  RegisterGrid(m, r.gridFile, r.storageGrid.data(), nullptr, 1, TracerGridName("concstor", i, name), d.gridcode, 1,
               domain.nrows);
  // Set before the flux grid is registered, so that ClearTracers can still release this entry if
  // that registration fails.
  r.storageGridIndex = m;

  r.fluxGrid = matrix(1, domain.nrows, 1, domain.ncols, domain.nrows);
  RegisterGrid(m + 1, r.gridFile, r.fluxGrid.data(), nullptr, 1, TracerGridName("concflux", i, name), 0, 1,
               domain.nrows);
  r.fluxGridIndex = m + 1;
}

// The table entry goes before the memory it points to. Zeroing the index keeps a second call from
// releasing an entry that another grid may hold by then.
void teilmodellklasse::ReleaseTracerGrid(int& index, Matrix& grid) {
  if (index > 0) ReleaseGrid(index);
  index = 0;
  free_matrix(grid);
}

void teilmodellklasse::ClearTracers() {
  if (tracerGrids.empty()) return;
  for (int i = 1; i <= tracerCount; ++i) {
    tracergridentry& r = tracerGrids[static_cast<std::size_t>(i)];
    ReleaseTracerGrid(r.storageGridIndex, r.storageGrid);
    ReleaseTracerGrid(r.fluxGridIndex, r.fluxGrid);
    r.gridFile.clear();
    // Null for a tracer that a failed InitTracers did not reach.
    if (r.statistic) {
      r.statistic->Release();
      r.statistic.reset();
    }
    r.statFile.clear();
    // Swapping with an empty vector frees the memory, which clear() would keep. It comes after the
    // statistic that refers to these records is gone.
    std::vector<zonerecord>().swap(r.zones);
    r.zoneArray = nullptr;
  }
}
