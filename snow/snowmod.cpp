// The snow model's construction in its fixed order, its links to the other
// sub-models (precipitation input, radiation correction, runoff array, lakes,
// heat transfer, layered snow, dump options) and the seasonal factors.
#include "snow/snowmod.h"

#include <algorithm>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "tables/mllanduse.h"
#include "tables/soiltab.h"

namespace {


}  // namespace

// Builds the snow model and takes over what other sub-models hand to it. The base class sets up
// first, then Construct reads the section from the control file, and statistics, inputs, grids,
// glacier and permafrost parts follow from the values read. Links such as the runoff array, the
// lakes and the layered snow arrive afterwards through separate calls. With moduleSwitch at 0
// nothing is constructed, and most of these calls return at once. SetInitialized marks two stages:
// 0 at the end of Construct, 1 once the runoff array is set.
schneemodellklasse::schneemodellklasse(int& error, diagstream* diag_, stattableentry* statTable, int statTableCount,
                                       const std::string& sectionName, const SubModelSetup& setup)
    : teilmodellklasse(error, diag_, sectionName, setup, 1, true) {
  // The base's failures (a missing [snow_model] among them) reach the application directly.
  if (error != 0) throw error;
  if (moduleSwitch == 0) return;
  // Codes thrown inside Construct end up in error here, unlike a failure of the base, which is
  // thrown on.
  error = ConstructionErrorCode([&] { Construct(statTable, statTableCount); }, kOtherException);
}

schneemodellklasse::~schneemodellklasse() = default;

void schneemodellklasse::Construct(stattableentry* statTable, int statTableCount) {
  *diag << "file " << "snowmod" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  input.elevation = ElevationGrid();
  RankZones(soilZones);
  // Entry 1 of the land use table sets the count for the whole model, so the table needs at least
  // two entries; otherwise one layer is used.
  layerCount = multilayerLanduseTable && multilayerLanduseTable->size() > 1 ? (*multilayerLanduseTable)[1].LayerCount
                                                                             : 1;
  layerCount = std::max(layerCount, 1);
  // Layers are numbered from 1, so 3 layers need 4 slots and slot 0 stays null.
  input.landuse.assign(static_cast<std::size_t>(layerCount) + 1, nullptr);

  ReadSection();
  if (!controlFile.close()) {
    *diag << "FATAL: cannot close " << controlFilePath << "[end-entry]";
    throw kControlFileCloseError;
  }
  MakeStatistics(statTable, statTableCount);
  // Needs the limits from ReadSection: RMFMIN 1 and RMFMAX 3 give amplitude 1 and mean 2.
  rmfSine = snow::SeasonalSine::Between(settings.RMFMIN, settings.RMFMAX);
  LookUpInputs();
  SetUpGlacierModel(statTable, statTableCount);
  // next is the table entry after the last grid registered; the glacier and permafrost set-up take
  // it by reference and continue from there.
  int next = MakeGrids();
  if (glacierGrid) {
    MakeGlacierGrids(next);
    SetUpGlacierList();
  }
  CheckStateGridBounds();
  SetUpPermafrost(statTable, statTableCount, next);
  CheckThresholds();
  LookUpResponseUnits();
  SetInitialized(0);
}

void schneemodellklasse::CheckThresholds() {
  // Equal thresholds pass. With T0R = 0 and T0 = 0.5, T0R becomes 0.5 and the run goes on, as
  // nothing is thrown.
  if (settings.T0 <= settings.T0R) return;
  *diag << "ERROR: \n-----------------------------------------------------------------------\n"
        << "   T0R (threshold temperature rain/snow) < T0 (threshold temperature snow melt)  \n"
        << "   because these thresholds are contradicting each other, T0R was set to T0!                    \n"
        << "-----------------------------------------------------------------------" << "[end-entry]";
  settings.T0R = settings.T0;
}

// ---------------------------------------------------------------- seasonal factors

double schneemodellklasse::SeasonalMeltFactor(int day, int month) { return rmfSine(snow::SeasonalDay(day, month, currentYear)); }
double schneemodellklasse::SeasonalIceRadiationFactor(int day, int month) {
  return iceSine(snow::SeasonalDay(day, month, currentYear));
}
double schneemodellklasse::SeasonalSnowRadiationFactor(int day, int month) {
  return snowSine(snow::SeasonalDay(day, month, currentYear));
}

// ---------------------------------------------------------------- links

double** schneemodellklasse::GetSnowStorageSolid() { return moduleSwitch != 0 ? grids[kSolid].grid : nullptr; }

void schneemodellklasse::SetRadiationCorrectionGrid(takengrids::GridView grid) {
  if (moduleSwitch != 0) radiationFactor = grid;
}

void schneemodellklasse::SetQg(double** runoff) {
  if (moduleSwitch == 0) return;
  qg = runoff;
  SetInitialized(1);
}

void schneemodellklasse::SetPrecipitationInput(bool beforeSnow) {
  if (moduleSwitch == 0) return;
  interceptionBeforeSnow = beforeSnow;
  // A later call still replaces interceptionBeforeSnow, but the grid chosen first stays.
  if (input.precipitation) return;
  LookUpPrecipitationInput();
}

void schneemodellklasse::SetDumpOptions(bool dump, bool closeAfter, bool repairAfter, long maxFiles) {
  dumpMode = dump;
  closeAfterDump = closeAfter;
  repairAfterDump = repairAfter;
  maxDumpFiles = maxFiles;
}

void schneemodellklasse::LinkLayeredSnow(bool on, soilentry* snowTypes, double freshSnowTemperatureOffset) {
  layeredSnowActive = on;
  // Switching off leaves the grids and profile of an earlier link in place; UpdateLayeredSnow
  // therefore tests the flag.
  if (!on) return;
  takengrids::LookUp(*this, ExchangeTable(), kLayeredSnowStage);
  snow::LayeredSnowProfile& p = layers.profile;
  const soilentry* type = snowTypes ? &snowTypes[1] : nullptr;
  // A positive count in entry 0 wins over that of type 1: counts 0 and 4 give 4 layers, 3 and 4
  // give 3. Without types the profile has none.
  p.layers = snowTypes ? (snowTypes[0].count > 0 ? snowTypes[0].count : type->count) : 0;
  // The profile keeps pointers into the snow type's own arrays, which must outlive it and not be
  // resized.
  p.maxThickness = type ? type->thickness.data() : nullptr;
  p.newDensity = type ? type->DryDensity.data() : nullptr;
  p.freshSnowOffset = freshSnowTemperatureOffset;
  // Copied at link time, so the heat transfer flag has to be set before this call.
  p.heatTransfer = heatTransferActive;
}

void schneemodellklasse::UpdateLayeredSnow(int row, int col, int glacierPart, int, double f, double a, double,
                                           double T) {
  if (glacierPart || !layeredSnowActive || !layers.solid) return;
  snow::LayeredSnowCell cell = LayersAt(row, col);
  snow::UpdateLayeredSnow(layers.profile, cell, f, a, T);
}

void schneemodellklasse::InitLakeModel(const std::string& section) {
  if (moduleSwitch == 0) return;
  const int lakeIndex = FindGrid("lake_codes", false);
  if (lakeIndex == 0) {
    *diag << "INFO: no LAKE-grid was found in " << name << "\n" << "Lake modelling is switched off for " << name
          << "." << "[end-entry]";
    return;
  }
  // Construct has closed the control file, so it is opened again for the lake section.
  if (!controlFile.open(controlFilePath.c_str(), "rt")) {
    *diag << "FATAL: error opening " << controlFilePath << "[end-entry]";
    throw kControlFileOpenError;
  }
  FindSection(section, true);
  std::string rest;
  ReadValue(controlFile, "%d", &lakeSwitch, "flow control parameter for " + section, rest);
  // Response units override the switch just read, and the ponding grid is then not required.
  if (hruMode != 0) {
    lakeSwitch = 0;
  } else if (lakeSwitch != 0) {
    lakeCodes = TableGrid(lakeIndex);
    int pond = FindGrid("ponding_storage", false);
    if (pond == 0) pond = FindGrid("ponding_storage_top", false);
    if (pond == 0) {
      *diag << "FATAL: \n\n=======================================\n" << "!!!! ERROR !!!! \n\n"
            << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
            << "\nboth grids as well as the MAXPOND grid must be present."
            << "\n\n=======================================\n" << "[end-entry]";
      throw kPondingGridMissing;
    }
    ponding = TableGrid(pond);
  }
  if (!controlFile.close()) {
    *diag << "FATAL: error closing " << controlFilePath << "after reading initialization method for " << section
          << "[end-entry]";
    throw kControlFileCloseError;
  }
}
