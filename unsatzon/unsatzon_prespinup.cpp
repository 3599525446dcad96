// The soil-temperature pre-spin-up: a pass over the air temperature
// ("temperature") of the whole period accumulates per cell the freezing and
// thawing degree days and the mean air temperature; its end sets every
// column's start temperatures ("Soil_Temperature_Stack") from them by the
// TTOP relation and writes the sums and the profile.
//
// Registers (first step, write code 0; released at the end):
// "FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature",
// "AnnualTemperature". Looks up "temperature".
#include <cmath>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parloop.h"
#include "app/units.h"
#include "tables/landuse.h"
#include "unsatzon/prespinup.h"
#include "unsatzon/unsatzon.h"

using namespace unsatzon;

namespace {

constexpr double kMinutesPerYear = 525600.0;
constexpr double kDefaultHeatFlux = 0.06;  // W/m2 without a lower-boundary heat-flux grid
using units::kHoursPerDay;

const char* const kPreSpinUpGridNames[] = {"FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature",
                                           "AnnualTemperature"};

}  // namespace

void unsatzonmodellklasse::PreSpinUpStep(const Date& date) {
  const int t = IsHeatTransferActive() ? FindGrid("temperature", false) : 0;
  if (t == 0) {
    *diag << "FATAL: heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!"
          << "[end-entry]";
    throw kPreSpinUpNoHeat;
  }
  if (preSpinUp.entries.empty()) MakePreSpinUpGrids();
  ++preSpinUp.stepsOfDay;
  ++preSpinUp.steps;
  const bool dayEnds = static_cast<double>(date.hour) + std::trunc(minToIntEnd / 60.0) == kHoursPerDay;
  const takengrids::GridView air = TableGrid(t);
  double** F = preSpinUp.grids[0].data();
  double** Th = preSpinUp.grids[1].data();
  double** D = preSpinUp.grids[2].data();
  double** A = preSpinUp.grids[3].data();
  const int stepsOfDay = preSpinUp.stepsOfDay;
  ParallelRows(domain.firstRow, domain.lastRow, [&](int r) {
    for (int c = 1; c <= domain.ncols; ++c) {
      if (!IsValidCell(r, c)) continue;
      DegreeDaySums s{F[r][c], Th[r][c], D[r][c], A[r][c]};
      AddAirTemperature(s, air[r][c], dayEnds, stepsOfDay);
      F[r][c] = s.freezing;
      Th[r][c] = s.thawing;
      D[r][c] = s.daily;
      A[r][c] = s.annual;
    }
  });
  if (dayEnds) preSpinUp.stepsOfDay = 0;
}

// Four free entries of the table of named grids, each tested; a grid of the
// first name that already exists would be taken for the sums of another run.
void unsatzonmodellklasse::MakePreSpinUpGrids() {
  if (FindGrid(kPreSpinUpGridNames[0], false)) {
    *diag << "FATAL: the grid " << kPreSpinUpGridNames[0] << " exists already: the soil-temperature pre-SpinUp of "
          << name << " needs it for its own sums" << "[end-entry]";
    throw kGridTableFull;
  }
  std::vector<int> free;
  for (int i = 1; i < kGridTableLimit && free.size() < 4; ++i)
    if (TableEntryFree(i)) free.push_back(i);
  if (free.size() < 4) {
    *diag << "FATAL: no more free grids in memory, (max. " << kGridTableLimit << ")!" << "[end-entry]";
    throw kGridTableFull;
  }
  for (std::size_t g = 0; g < 4; ++g) {
    Matrix& m = preSpinUp.grids[g];
    m = matrix(domain.firstRow, domain.lastRow, 0, domain.ncols, domain.nrows);
    for (int r = domain.firstRow; r <= domain.lastRow; ++r)
      for (int c = 1; c <= domain.ncols; ++c) m[r][c] = IsValidCell(r, c) ? 0.0 : domain.nodata;
    RegisterGrid(free[g], kPreSpinUpGridNames[g], m.data(), nullptr, 1, kPreSpinUpGridNames[g], 0, domain.firstRow, domain.lastRow);
  }
  preSpinUp.entries = free;
}

void unsatzonmodellklasse::PreSpinUpFinish() {
  if (preSpinUp.entries.empty()) return;
  PreSpinUpSettings set;
  set.lambdaWater = heat.dTModLamWat;
  set.lambdaIce = heat.dTModLamIce;
  set.years = preSpinUp.steps * timeStep / kMinutesPerYear;
  const double steps = preSpinUp.steps;
  double** F = preSpinUp.grids[0].data();
  double** Th = preSpinUp.grids[1].data();
  double** A = preSpinUp.grids[3].data();
  double*** theta = StackOf(kTheta);
  double*** hgeo = StackOf(kGeodeticHeads);
  double*** T = StackOf(kSoilTemperature);
  ParallelRows(domain.firstRow, domain.lastRow, [&](int r) {
    for (int c = 1; c <= domain.ncols; ++c) {
      if (!IsValidCell(r, c)) continue;
      A[r][c] /= steps;
      double nF = heat.dTModNFactorFreezing, nT = heat.dTModNFactorThawing;
      const double code = inputs.landuse.size() > 1 ? inputs.landuse[1][r][c] : domain.nodata;
      if (landuseTable && code >= 1 && code < static_cast<double>(landuseTable->size())) {
        const landuseentry& lu = (*landuseTable)[static_cast<std::size_t>(code)];
        if (lu.GetNfFreezing() >= -9999) nF = lu.GetNfFreezing();
        if (lu.GetNfThawing() >= -9999) nT = lu.GetNfThawing();
      }
      const double q = lowerBoundaryHeatFlux ? lowerBoundaryHeatFlux[r][c] : kDefaultHeatFlux;
      const soilentry& soil = SoilOf(r, c);
      DegreeDaySums s;
      s.freezing = F[r][c];
      s.thawing = Th[r][c];
      PreSpinUpProfile(soil, std::min(soil.count, soilLayers), theta[r][c], hgeo[r][c], s, A[r][c], nT, nF, q, set,
                       T[r][c]);
    }
  });
  for (int g : {0, 1, 3}) WriteWholeGrid(preSpinUp.entries[static_cast<std::size_t>(g)], kPreSpinUpGridNames[g]);
  if (const int i = FindGrid("Soil_Temperature_Stack", true)) {
    const GridFormats formats = OutputFormats();
    Stack gathered;
    double*** stack = T;
    // Gathered with one process as well, so that cells outside the basin hold domain.nodata at every level.
    if (formats.ascii || formats.netcdf) {
      gathered = MPIGatherStackCopy(i, stack);
      if (domain.mpiRank == 0 && gathered) stack = gathered.data();
    }
    WriteStack("Soil_Temperature_Stack", stack, soilLayers, formats);
  }
  for (int e : preSpinUp.entries) ReleaseGrid(e);
  preSpinUp = PreSpinUpState{};
  initialSoilTemperaturesDue = false;
}

void unsatzonmodellklasse::WriteWholeGrid(int index, const std::string& fileName) {
  double** grid = OwnTableGrid(index);
  Matrix gathered;
  if (domain.mpiSize > 1) {
    gathered = MPIGatherGridCopy(index, grid);
    if (gathered) grid = gathered.data();
  }
  if (domain.mpiRank == 0) WriteGrid(fileName, grid, OutputFormats());
}
