// The set-up of the glacier model and of the permafrost thaw depth inside the
// snow model's constructor.
//
// Sections: [ice_firn] (when the table holds "ice_firn" or
// "GlacierizedCells"), [permafrost] (when it holds "ThawCoeffPermaFrost" and
// "PermafrostThawDepth").
// Registers (after the snow grids, in the next free entries): "melt_from_firn",
//   "melt_from_ice"; dynamic methods: "firn_WE_stack" (stack and grid),
//   "GlacierMassBalance", "OldGlacierMassBalance", "SolidSnowStorage_onGlacier",
//   "LiquidSnowStorage_onGlacier", "TotalSnowStorage_onGlacier", with the
//   energy-balance snow methods "surftemp_onGlacier", "snowtemp_onGlacier",
//   "EnergyBalance_onGlacier", then "GlacierizedCellsOld", "GlacierCodesOld",
//   "SnowMelt_onGlacier", "SnowEvaporation_onGlacier"; permafrost:
//   "SnowFreeDaysGrid", "SnowCoverDaysGrid" (unless found).
// The grids it takes from the others are among the snow model's (ExchangeTable,
// snowmod_grids.cpp).
// The checks, the zone summary and the glacier list are process 0's work over
// the whole raster that it holds of every grid read at set-up; the others
// receive the summary and end with process 0's code.
#include <algorithm>
#include <cstdio>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parallel.h"
#include "snow/snowmod.h"

namespace {

constexpr double kTemperatureDefault = 273.16;  // K, for cells the file leaves without a value

// One record per GlacierStatistic enumerator, used when MakeStatistic builds the table: the title
// goes into the header, and subbasins selects the set of zones the records are copied from.
struct GlacierStatisticInfo {
  const char* title;
  int precision;
  bool subbasins;  // zones of "zonegrid_soilmodel" (else the model zones)
};
// The rows are picked by enumerator value, as in kGlacierStatistics[s], so their order has to
// follow the GlacierStatistic enum. A new enumerator needs its row at the same position, otherwise
// titles and precisions shift to the wrong statistic without a compile error.
constexpr std::array<GlacierStatisticInfo, schneemodellklasse::kGlacierStatCount> kGlacierStatistics = {{
    {"glacier_melt_from_firn_areas__", 5, true},
    {"glacier_melt_from_ice_areas__", 5, true},
    {"snow_melt_from_ice_areas__", 5, true},
    {"glacier_melt_total(firn+ice)__", 5, true},
    {"snow_storage_in_mm_WITHOUT_GLACIERS_", 3, false},
    {"WE_in_firn_[mm_per_subbasin]", 4, true},
    {"glacier_mass_balance_[mm_per_subbasin]", 5, true},
    {"glacier_mass_balance_[mm_GlacierPartOfSubbasin]", 5, true},
    {"thaw_depth_in_m_", 4, false},
}};

// Tells MakeGlacierGrid how a grid gets its first values. The outcome depends on the read code as
// well: with code 1 a kState or kTemperature grid comes from its file, while the kBasin and kCopy
// grids are made the same way in both cases.
enum class GlacierStart {
  kState,        // read code 1: read (holes from neighbours); else 0 / nodata
  kTemperature,  // read code 1: read (default 273.16, own rows); else found first or 0 / nodata
  kBasin,        // 0 / nodata
  kCopy,         // a copy of the glacier grid or of the codes
  kStack,        // the firn stack's level 0
};
// The rows a grid is allocated for. kOwn is the process's own block, kRange is rangeFirst to
// rangeLast, which SetUpGlacierModel widens to the whole raster on process 0 of a dynamic model,
// and kReadOwnElseRange falls back to the own block when the grid is read from its file.
enum class GlacierRows { kOwn, kRange, kReadOwnElseRange };
// How one glacier grid is made: its name in the exchange table, its rows, its start values, and
// whether a grid already registered under that name is used instead of a new one.
struct GlacierGridInfo {
  const char* name;
  GlacierRows rows;
  GlacierStart start;
  bool findFirst;
};
// Indexed by GlacierGrid, so the order has to match that enum. MakeGlacierGrids also walks the
// rows in this order and registers as it goes, so moving a row changes the table entries the grids
// receive. The firn stack's row supplies its name; its rows and start are handled in
// MakeFirnStack.
constexpr std::array<GlacierGridInfo, schneemodellklasse::kGlacierGridCount> kGlacierGrids = {{
    {"melt_from_firn", GlacierRows::kOwn, GlacierStart::kBasin, false},
    {"melt_from_ice", GlacierRows::kOwn, GlacierStart::kBasin, false},
    {"firn_WE_stack", GlacierRows::kRange, GlacierStart::kStack, false},
    {"GlacierMassBalance", GlacierRows::kRange, GlacierStart::kState, false},
    {"OldGlacierMassBalance", GlacierRows::kRange, GlacierStart::kState, false},
    {"SolidSnowStorage_onGlacier", GlacierRows::kRange, GlacierStart::kState, false},
    {"LiquidSnowStorage_onGlacier", GlacierRows::kRange, GlacierStart::kState, false},
    {"TotalSnowStorage_onGlacier", GlacierRows::kRange, GlacierStart::kState, false},
    {"surftemp_onGlacier", GlacierRows::kReadOwnElseRange, GlacierStart::kTemperature, true},
    {"snowtemp_onGlacier", GlacierRows::kReadOwnElseRange, GlacierStart::kTemperature, true},
    {"EnergyBalance_onGlacier", GlacierRows::kRange, GlacierStart::kBasin, true},
    {"GlacierizedCellsOld", GlacierRows::kRange, GlacierStart::kCopy, false},
    {"GlacierCodesOld", GlacierRows::kRange, GlacierStart::kCopy, false},
    {"SnowMelt_onGlacier", GlacierRows::kOwn, GlacierStart::kBasin, false},
    {"SnowEvaporation_onGlacier", GlacierRows::kOwn, GlacierStart::kBasin, false},
}};

// The numbers accepted in the control file. SetUpGlacierModel tests this right after reading the
// method, because the choice between the static and the dynamic lines further down the section
// relies on it.
bool IsGlacierMethod(int m) { return m == 1 || m == 2 || m == 11 || m == 12 || m == 13; }

}  // namespace

// ---------------------------------------------------------------- helpers

void schneemodellklasse::ReopenControlFile() {
  // Opens the control file afresh for one section. SetUpGlacierModel and SetUpPermafrost both pair
  // this with CloseControlFile, and FindSection then places the reading position at the section
  // they need.
  if (!controlFile.open(controlFilePath.c_str(), "rt")) {
    *diag << "FATAL: error opening " << controlFilePath << "[end-entry]";
    throw kControlFileOpenError;
  }
}

void schneemodellklasse::CloseControlFile() {
  // A failed close ends the set-up with its own error code, just as a failed open does.
  if (!controlFile.close()) {
    *diag << "FATAL: cannot close " << controlFilePath << "[end-entry]";
    throw kControlFileCloseError;
  }
}

// Runs a check on process 0 and makes all processes end the same way. The check reports failure by
// throwing a non-zero int; that code is caught, broadcast and thrown again everywhere, so no
// process waits for one that has already stopped. Since the broadcast is collective, all processes
// have to reach this call, including those that do not run the check.
template <class F>
void schneemodellklasse::OnRootAll(F&& check) {
  int status = 0;
  if (domain.mpiRank == 0) {
    try {
      // An int thrown here must not leave the block directly on process 0, because the others are
      // waiting in the broadcast below. Zero stands for success and therefore cannot serve as an
      // error code.
      check();
    } catch (int code) {
      status = code;
    }
  }
  if (domain.mpiSize > 1) status = parallel::BroadcastInt(status);
  if (status != 0) throw status;
}

// Reads a line that holds a file name followed by an integer. The name is taken by ReadValue, and
// the code is then parsed from the remainder it returns in rest. A line such as "firn.stat 3"
// gives the file firn.stat and code 3; a line without a number after the name is reported as a
// control file error.
void schneemodellklasse::ReadNameAndCode(StatisticSlot& slot, const std::string& label) {
  std::string rest;
  ReadValue(controlFile, "%s", &slot.file, label, rest);
  int code = 0;
  if (std::sscanf(rest.c_str(), "%d", &code) != 1) ControlFileError(label, name);
  slot.code = code;
}

// A grid takes two lines, first the file name and then the write code. Calling this therefore
// moves the reading position on by both, and the order of calls has to follow the order of the
// lines in the section.
void schneemodellklasse::ReadGlacierGridLine(GlacierGrid g, const char* nameLabel, const char* codeLabel) {
  std::string rest;
  ReadValue(controlFile, "%s", &glacierGrids[g].file, nameLabel, rest);
  ReadValue(controlFile, "%d", &glacierGrids[g].writeCode, codeLabel, rest);
}

// Values read wherever they stand after the previous line; the rest of their line is skipped.
void schneemodellklasse::ReadNumbersLine(const char* format, int expected, const std::vector<void*>& v,
                                         const char* text) {
  int count = 0;
  // A variadic call cannot be fed from a vector, so the number of pointers selects the call; the
  // default branch takes four. The pointers travel as void*, so the compiler cannot compare them
  // with the format: the caller must pass an int for %d, a double for %lf, and at least as many
  // pointers as expected.
  switch (expected) {
    case 2: count = std::fscanf(controlFile, format, v[0], v[1]); break;
    case 3: count = std::fscanf(controlFile, format, v[0], v[1], v[2]); break;
    default: count = std::fscanf(controlFile, format, v[0], v[1], v[2], v[3]); break;
  }
  std::string rest;
  // The rest of the line is consumed before the count is tested, so a trailing remark does not end
  // up in the next value. A short line or the end of the file gives a count that differs from
  // expected and leads to the error below.
  ReadLineWithFeed(controlFile, rest);
  if (count == expected) return;
  *diag << "FATAL: \n------------- Fatal Error: -------------\n" << text << "[end-entry]";
  throw kGlacierSetting;
}

// Builds one zonal statistic: it copies the static part of the zone records, constructs the table
// over them and writes the header. The control file values in slot, its file name and code, must
// have been filled before, because the constructor takes both.
void schneemodellklasse::MakeStatistic(StatisticSlot& slot, const char* title, int precision, bool subbasins,
                                       stattableentry* statTable, int statTableCount) {
  const int count = subbasins ? soilZones.count : zoneTable.zoneCount;
  // The records run from 0 to count inclusive, hence one more than the number of zones. Their sums
  // start at zero; code, share and cell weight are copied in below.
  slot.zones.assign(static_cast<std::size_t>(count) + 1, zonerecord{});
  for (int i = 0; i <= count; ++i) {
    zonerecord& z = slot.zones[static_cast<std::size_t>(i)];
    // The subbasin records are always present here, whereas the model zone table may have no
    // array. In that case the records keep their initial values instead of being read through a
    // null pointer.
    const zonerecord* from = subbasins ? &soilZones.records[static_cast<std::size_t>(i)]
                                       : (zoneTable.zones ? &zoneTable.zones[i] : nullptr);
    if (!from) continue;
    z.code = from->code;
    z.share = from->share;
    z.cellWeightSum = from->cellWeightSum;
  }
  // The statistic works on the slot's own vector through this pointer, and GlacierRunoff writes
  // its step totals into the same vector. Resizing the vector after this point would leave
  // zoneArray pointing at released memory.
  slot.zoneArray = slot.zones.data();
  int error = 0;
  // The constructor reports trouble through error, which is tested before the table is used for
  // SetExchange or the header.
  slot.table = std::make_unique<zonalstatistic>(&error, diag, statTable, statTableCount, cellAreaWeights, domain.nrows,
                                                domain.ncols, &slot.zoneArray, count, slot.code, precision, slot.file,
                                                defaultOutputDirectory, outputListCount, outputList);
  if (error != 0) throw error;
  slot.table->SetExchange(this);
  slot.table->WriteHeader(title, name, statTable, statTableCount);
}

// ---------------------------------------------------------------- first half

void schneemodellklasse::SetUpGlacierModel(stattableentry* statTable, int statTableCount) {
  // A model without either glacier grid has no glacier set-up at all: the section is not looked
  // for, and glaciersOn keeps its value.
  if (!FindGrid("ice_firn", false) && !FindGrid("GlacierizedCells", false)) return;
  ReopenControlFile();
  FindSection("[ice_firn]", true);
  std::string rest;
  glacier::Settings& g = glacierSettings;
  ReadValue(controlFile, "%d", &g.method, "Glacier-Method for ", rest);
  if (!IsGlacierMethod(g.method)) {
    *diag << "FATAL: \n-----------Fatal Error:----------\nMethod for glacier melt must be 1(resp 11 for dynamic "
             "model; t-index)\n or 2 (resp. 12 for dynamic model; t-index with correction by radiation) or 13 "
             "(dynamic glaciers with T-Index for ice and firn and the melt method used for snow as in the snow "
             "model)"
          << "[end-entry]";
    throw kGlacierSetting;
  }
  if (const int i = FindGrid("debris_on_glaciers", false)) debris = takengrids::TakenView(*this, i);
  // The static methods take "ice_firn", the dynamic ones "GlacierizedCells" and "GlacierCodes".
  glaciersOn = true;
  // The grids of the glacier stage are looked up before the checks below, which read glacierGrid
  // and glacierCodes.
  takengrids::LookUp(*this, ExchangeTable(), kGlacierStage);
  if (g.Dynamic()) {
    // The glacier geometry needs neighbouring cells across the borders between processes, so
    // process 0 of a dynamic model holds its grids for the whole raster, rows 1 to nrows. This has
    // to be set before MakeGlacierGrids, which allocates by rangeFirst and rangeLast. The other
    // processes keep the range they have.
    fullRaster = domain.mpiRank == 0;
    if (fullRaster) {
      rangeFirst = 1;
      rangeLast = domain.nrows;
    }
    // Kept for the message in CheckGlacierGrids that names the file of the codes.
    glacierCodesFile = EntryFileName(FindGrid("GlacierCodes", false));
    CheckGlacierGrids();
  }
  // Slots 0 to count. Slot 0 is no subbasin: it is zeroed below, and the runoff loops start at 1.
  const std::size_t n = static_cast<std::size_t>(soilZones.count) + 1;
  // This must run before the storages are filled, because the initial outflows of ice, firn and
  // snow are among the values it reads.
  ReadIceFirn();
  qiceSlr.assign(n, g.initialQice);
  qfirnSlr.assign(n, g.initialQfirn);
  qsnowSlr.assign(n, g.initialQsnow);
  qiceSlr[0] = qfirnSlr[0] = qsnowSlr[0] = 0;
  for (std::vector<zonerecord>* sums : {&iceMeltSums, &firnMeltSums, &snowMeltSums}) sums->assign(n, zonerecord{});
  glacierRunoff.assign(n, 0.0);
  if (g.Dynamic()) {
    // These lines continue the same section directly after those of ReadIceFirn, so the file stays
    // open and nothing may be read in between.
    ReadDynamicGlacierLines();
  } else {
    // stem.ext of line 22 gives stem_qsgl_.ext
    const std::string& total = glacierStatistics[kStatGlacierMelt].file;
    // The last dot counts, so a stem may contain dots itself. Without any dot there is no place to
    // insert the suffix, and the set-up stops.
    const std::size_t dot = total.rfind('.');
    if (dot == std::string::npos) {
      *diag << "FATAL: the name of the qglac-statistic-file " << total << " of " << name
            << " holds no \".\", from which the name of the snow melt statistics on glaciers is derived"
            << "[end-entry]";
      throw kOtherException;
    }
    // Inserts the suffix before the extension: with "glac.sub.stat" the dot is found at position
    // 8, and the result is "glac.sub_qsgl_.stat". The derived file gets the same code as the file
    // it comes from, so both are written in the same way.
    glacierStatistics[kStatSnowMeltOnGlacier].file = total.substr(0, dot) + "_qsgl_" + total.substr(dot);
    glacierStatistics[kStatSnowMeltOnGlacier].code = glacierStatistics[kStatGlacierMelt].code;
    glacierStatistics[kStatStorageWithoutGlaciers].file.clear();
    glacierStatistics[kStatStorageWithoutGlaciers].code = 0;
  }
  CloseControlFile();
  // Five statistics exist in both models. They are built after the file is closed, when names and
  // codes are final, including the snow melt name derived above for the static model.
  for (const GlacierStatistic s :
       {kStatFirnMelt, kStatIceMelt, kStatSnowMeltOnGlacier, kStatGlacierMelt, kStatStorageWithoutGlaciers}) {
    const GlacierStatisticInfo& info = kGlacierStatistics[s];
    MakeStatistic(glacierStatistics[s], info.title, info.precision, info.subbasins, statTable, statTableCount);
  }
  // The yearly courses of the snow and ice melt factors, each spanning the minimum and maximum
  // read from the section.
  snowSine = snow::SeasonalSine::Between(g.Asnow_min, g.Asnow_max);
  iceSine = snow::SeasonalSine::Between(g.Aice_min, g.Aice_max);
  LookUpGlacierRadiation();
  // Needs glacierGrid and the subbasin zones. It is collective, so every process has to arrive
  // here.
  BuildGlacierZones();
  // Firn and mass balance exist in the dynamic model alone. In a static model these tables stay
  // null, which the table lookup in GlacierStatisticsAndBalance allows for.
  if (g.Dynamic())
    for (const GlacierStatistic s : {kStatFirnWE, kStatMassBalance, kStatMassBalanceGlacierPart}) {
      const GlacierStatisticInfo& info = kGlacierStatistics[s];
      MakeStatistic(glacierStatistics[s], info.title, info.precision, info.subbasins, statTable, statTableCount);
    }
}

// Reads the lines shared by the static and dynamic methods. The reading is sequential, so the
// order of these calls is the order of the lines in the section; inserting or moving one shifts
// everything after it.
void schneemodellklasse::ReadIceFirn() {
  std::string rest;
  glacier::Settings& g = glacierSettings;
  // Shortens the many reads of one double per line; the remainder of each line goes to the shared
  // string and is not looked at.
  const auto real = [&](double& v, const char* label) { ReadValue(controlFile, "%lf", &v, label, rest); };
  real(g.DDFice, "DDFice  for ");
  real(g.DDFfirn, "DDFfirn for ");
  real(g.DDFsnow, "DDFsnow for ");
  real(g.MF, "MF  for ");
  real(g.Aice_min, "Aice_min for ");
  real(g.Aice_max, "Aice_max for ");
  real(g.Asnow_min, "Asnow_min for ");
  real(g.Asnow_max, "Asnow_max for ");
  real(g.kice_els, "kice_els for ");
  real(g.kfirn_els, "kfirn_els ");
  real(g.ksnow_els, "ksnow_els for ");
  real(g.initialQice, "initial Qice_els for ");
  real(g.initialQfirn, "initial Qfirn_els ");
  real(g.initialQsnow, "initial Qsnow_els for ");
  ReadGlacierGridLine(kMeltFromFirn, "name of the firn grid for ", "write code for firn grid for ");
  ReadNameAndCode(glacierStatistics[kStatFirnMelt], "name of the qfirn-statistic-file for ");
  ReadGlacierGridLine(kMeltFromIce, "name of the ice grid for ", "write code for ice grid for ");
  ReadNameAndCode(glacierStatistics[kStatIceMelt], "name of the qice-statistic-file for ");
  ReadNameAndCode(glacierStatistics[kStatGlacierMelt], "name of the qglac-statistic-file for ");
}

// Reads the additional lines of the dynamic methods, starting where ReadIceFirn stopped. As there,
// the order of the calls is the file format. Three grids have no lines here: the energy balance
// and the two copies of the old state get name and write code in MakeGlacierGrid.
void schneemodellklasse::ReadDynamicGlacierLines() {
  std::string rest;
  glacier::Settings& g = glacierSettings;
  ReadNameAndCode(glacierStatistics[kStatSnowMeltOnGlacier], "name of the qSnowOnGlac-statistic-file for ");
  // With 1 the state grids and the firn stack are read from their files; any other value starts
  // them from zero, from the elevation or from a grid already present.
  ReadValue(controlFile, "%d", &g.readCode, "read grid parameter for glacier model ", rest);
  // The level count is an int among doubles, so format and pointers have to stay in step. The
  // count read here applies to a cold start; reading a stack from its file replaces it.
  ReadNumbersLine("%d %lf %lf", 3, {&g.firn_levels, &g.firn_base, &g.deltafirnper100m},
                  "Could not read the three parameters firn_levels (int),\nfirn_base (double), and "
                  "deltafirnper100m (double)  \nfor dynamic glacier modelling ");
  ReadNumbersLine("%d %d", 2, {&g.GMBEvalDay, &g.GMBEvalMonth},
                  "Could not read the two parameters GMBEvalDay (int 1...31)\nand GMBEvalMonth (int 1..12) for "
                  "dynamic glacier modelling ");
  const char* vaText =
      "Could not read the four parameters VAscaling, VAexponent, numElevBands and extraWeightFactorBand0\nfor "
      "Volume-Area-Relation in dynamic glacier modelling ";
  ReadNumbersLine("%lf %lf %d %d", 4, {&g.VAscaling, &g.VAexponent, &g.numElevBands, &g.extraWeightFactorBand0},
                  vaText);
  // No band would make the band width a division by zero.
  if (g.numElevBands <= 0) {
    *diag << "FATAL: \n------------- Fatal Error: -------------\n" << vaText << "(numElevBands must be at least 1)"
          << "[end-entry]";
    throw kGlacierSetting;
  }
  ReadGlacierGridLine(kFirnStack, "name of the firn stack for ", "write code for the firn stack in ");
  ReadNameAndCode(glacierStatistics[kStatFirnWE], "name of the firn-statistic-file for ");
  ReadGlacierGridLine(kMassBalance, "name of the glacier mass balance grid for ",
                      "write code for glacier mass balance grid in ");
  ReadGlacierGridLine(kOldMassBalance, "name of the glacier mass balance grid (old reference) for ",
                      "write code for glacier mass balance grid (old reference) in ");
  ReadNameAndCode(glacierStatistics[kStatMassBalance], "name of the glacier mass balance statistics file (1) for ");
  ReadNameAndCode(glacierStatistics[kStatMassBalanceGlacierPart],
                  "name of the glacier mass balance statistics file (2) for ");
  ReadValue(controlFile, "%lf", &g.debrisScaling,
            "global debris scaling factor (requirede when using a debris_on_glaciers grid) ", rest);
  ReadNameAndCode(glacierStatistics[kStatStorageWithoutGlaciers], "name of the sow statistics for snow on glacier for ");
  ReadGlacierGridLine(kSolidOnGlacier,
                      "name of the snow storage grid (solid fraction of WE, glacierized fraction of cell) for ",
                      "write code for snow storage grid (solid fraction of WE, glacierized fraction of cell) in ");
  ReadGlacierGridLine(kLiquidOnGlacier,
                      "name of the snow storage grid (liquid fraction of WE, glacierized fraction of cell) for ",
                      "write code for snow storage grid (liquid fraction of WE, glacierized fraction of cell) in ");
  ReadGlacierGridLine(kTotalOnGlacier, "name of the snow storage grid (total on glacierized fraction of cell) for ",
                      "write code for snow storage grid (total on glacierized fraction of cell) in ");
  ReadGlacierGridLine(kSnowMeltOnGlacier,
                      "name of the snow snow melt grid (incl. rain, total on glacierized fraction of cell) for ",
                      "write code for snow melt grid (incl. rain, total on glacierized fraction of cell) in ");
  ReadGlacierGridLine(
      kSurfTempOnGlacier,
      "name of the snow surface temperature grid (incl. rain, total on glacierized fraction of cell) for ",
      "write code for snow surface temperature  (incl. rain, total on glacierized fraction of cell) in ");
  ReadGlacierGridLine(kSnowTempOnGlacier,
                      "name of the snow temperature grid (incl. rain, total on glacierized fraction of cell) for ",
                      "write code for snow temperature grid (incl. rain, total on glacierized fraction of cell) in ");
  ReadGlacierGridLine(kSnowEvaporationOnGlacier,
                      "name of the snow evaporation grid (incl. rain, total on glacierized fraction of cell) for ",
                      "write code for snow evaporation grid (incl. rain, total on glacierized fraction of cell) in ");
  // Read into locals first, so that a line with just one number changes neither setting: both
  // values are taken together or not at all.
  double maxSnowPack = 0, relSize = 0;
  const int count = std::fscanf(controlFile, "%lf %lf", &maxSnowPack, &relSize);
  // This happens even when no number was found, so the line is used up either way.
  ReadLineWithFeed(controlFile, rest);
  if (count == 2) {
    g.maxSnowPackToCreateGlacier = maxSnowPack;
    g.relSizeNewGlacier = relSize;
  } else {
    *diag << "WARNING: \n------------- warning: -------------\n"
          << "Could not read the two optional parameters maxSnowPackToCreateGlacier (double),\n"
          << "and relSizeNewGlacier (double) for dynamic glacier modelling that will be used for creating new "
             "glaciers\n"
          << "Setting default values of 1000 and 0.25, i.e. 1000 mm SWE will rmain on a cell that is partly "
             "glacierized already, the rest is put into the glacier.\n"
          << "For cells with no existing glacier, the amount > 1000 will be used to create a glacier that "
             "encompasses 25% of the cell"
          << "[end-entry]";
  }
}

// Two conditions for a dynamic run, tested over the whole raster: each cell with a glacier
// fraction has a code, and there is at least one glacier cell and one positive code inside the
// subbasins. A failure thrown in the lambda reaches the other processes through OnRootAll.
void schneemodellklasse::CheckGlacierGrids() {
  OnRootAll([&] {
    const double nd = domain.nodata;
    bool anyFraction = false;
    for (int r = 1; r <= domain.nrows; ++r)
      for (int c = 1; c <= domain.ncols; ++c) {
        const double f = glacierGrid[r][c];
        // The nodata test stands beside the comparison because a positive nodata value would
        // otherwise pass as a fraction. Writing the comparison as a negation also drops a value
        // that is not a number.
        if (f == nd || !(f > 0)) continue;
        anyFraction = true;
        if (glacierCodes[r][c] != nd) continue;
        *diag << "FATAL: \n-----------Fatal Error:----------\nThere is a cell in the GlacierizedCells-grid having no "
                 "valid value in \n"
              << "GlacierCodes" << " (must be an integer ID for each separate glacier) at row " << r << " and col "
              << c << "[end-entry]";
        throw kGlacierSetting;
      }
    if (!anyFraction) {
      *diag << "FATAL: \n-----------Fatal Error:----------\nThere are no glacierized cells in GlacierizedCells-grid "
               "(all nodata or equal to 0)!"
            << "[end-entry]";
      throw kGlacierSetting;
    }
    bool anyCode = false;
    // Both loops carry the flag in their condition, so the search ends at the first positive code
    // found inside a subbasin.
    for (int r = 1; r <= domain.nrows && !anyCode; ++r)
      for (int c = 1; c <= domain.ncols && !anyCode; ++c)
        anyCode = soilZones.grid[r][c] != nd && glacierCodes[r][c] > 0;
    if (!anyCode) {
      *diag << "FATAL: \n----------- Fatal Error: ----------\nThe " << "GlacierCodes" << " grid (" << glacierCodesFile
            << ")contains nodata values only. \n" << "Dynamic glacier modelling will not be possible without \n"
            << "distinct glacier codes for each glacier" << "[end-entry]";
      throw kGlacierSetting;
    }
  });
}

// Sums the glacierized and the glacier-free share of the cells of each subbasin on process 0 and
// hands the records to the others. RunGlacierStorages derives the glacier share of a subbasin from
// these two sums.
void schneemodellklasse::BuildGlacierZones() {
  // Done on all processes, not just process 0: the broadcast at the end writes straight into the
  // vector, which must already have its final size there.
  glacierZones.assign(static_cast<std::size_t>(soilZones.count) + 1, glacierzonerecord{});
  if (domain.mpiRank == 0) {
    const double nd = domain.nodata;
    for (int r = 1; r <= domain.nrows; ++r)
      for (int c = 1; c <= domain.ncols; ++c) {
        const double z = soilZones.grid[r][c];
        if (!(z > nd)) continue;
        const int code = static_cast<int>(z);
        // The code serves as an index into soilZones.index on the next line, so one outside 0 to
        // maxCode has to be passed over first.
        if (code < 0 || code > soilZones.maxCode) continue;
        glacierzonerecord& rec = glacierZones[static_cast<std::size_t>(soilZones.index[static_cast<std::size_t>(code)])];
        const double f = glacierGrid[r][c];
        // nodata counts as a cell without glacier
        const double clipped = f == nd ? 0.0 : std::clamp(f, 0.0, 1.0);
        if (f != nd && f > 0) rec.hasGlacier = true;
        rec.glacierSum += clipped;
        rec.glacierFreeSum += 1 - clipped;
      }
  }
  if (domain.mpiSize <= 1) return;
  parallel::Barrier();
  // The records are sent as raw bytes, so glacierzonerecord must stay a plain type without
  // pointers or containers.
  parallel::BroadcastBytes(glacierZones.data(), static_cast<int>(glacierZones.size() * sizeof(glacierzonerecord)));
}

// ---------------------------------------------------------------- second half

void schneemodellklasse::MakeGlacierGrids(int& next) {
  // Decides, together with the energy balance, which grids are made. A grid passed over keeps a
  // null pointer, and the step code tests for that before it writes.
  const bool dynamic = glacierSettings.Dynamic();
  const bool energy = snow::UsesEnergyBalance(settings.method);
  for (std::size_t k = 0; k < kGlacierGridCount; ++k) {
    const auto g = static_cast<GlacierGrid>(k);
    // The static methods need just the two melt grids.
    if (g != kMeltFromFirn && g != kMeltFromIce && !dynamic) continue;
    // The temperatures and the energy balance of the glacierized part have a use only when the
    // snow method solves the energy balance.
    if ((g == kSurfTempOnGlacier || g == kSnowTempOnGlacier || g == kEnergyOnGlacier) && !energy) continue;
    if (g == kFirnStack)
      MakeFirnStack(next);
    else
      MakeGlacierGrid(g, next);
  }
  if (!dynamic || glacierSettings.readCode != 1) return;
  // A cell that only one of the two mass balances gives takes that value for both.
  double** now = glacierGrids[kMassBalance].grid;
  double** old = glacierGrids[kOldMassBalance].grid;
  const Matrix& m = glacierGrids[kMassBalance].own;
  for (int r = m.firstRow(); r <= m.lastRow(); ++r)
    for (int c = 1; c <= domain.ncols; ++c) {
      // With now at nodata and old at -120, both become -120, and the other way round. Where both
      // are nodata, both remain so; where both hold values, neither is touched.
      if (now[r][c] == domain.nodata && old[r][c] != domain.nodata) now[r][c] = old[r][c];
      else if (old[r][c] == domain.nodata && now[r][c] != domain.nodata) old[r][c] = now[r][c];
    }
}

// Makes one grid in four steps: use one that is already registered, choose the rows, fill it by
// its start rule, and register it. The firn stack has its own routine, because it also needs its
// levels.
void schneemodellklasse::MakeGlacierGrid(GlacierGrid g, int& next) {
  const GlacierGridInfo& info = kGlacierGrids[g];
  GridSlot& slot = glacierGrids[g];
  const bool read = glacierSettings.readCode == 1;
  // A temperature grid with read code 1 skips this search, since its values are to come from the
  // file.
  if (info.findFirst && !(read && info.start == GlacierStart::kTemperature))
    if (const int i = LookUpWhereMade(info.name)) {
      slot.index = i;
      // The flag keeps OutputGlacierGrids from writing a grid that belongs to another place. No
      // new entry is taken, so next stays as it is.
      slot.found = true;
      return;
    }
  // A melt grid is thus limited to the own rows even on process 0, while the mass balance there
  // covers the raster in a dynamic model.
  int first = rangeFirst, last = rangeLast;
  if (info.rows == GlacierRows::kOwn || (info.rows == GlacierRows::kReadOwnElseRange && read)) {
    first = domain.firstRow;
    last = domain.lastRow;
  }
  if (read && info.start == GlacierStart::kState) {
    // fullRaster makes process 0 keep the whole grid rather than its own rows, as the yearly
    // geometry needs it there. Holes are filled from neighbouring cells.
    ReadGrid(slot.file, slot.own,
             GridReadOptions{.fillMode = 1, .allocate = true, .verbose = true, .fillValue = 0.0,
                             .fillFromNeighbours = true, .keepWholeOnRoot = fullRaster});
  } else if (read && info.start == GlacierStart::kTemperature) {
    ReadGrid(slot.file, slot.own,
             GridReadOptions{.fillMode = 1, .allocate = true, .verbose = true, .fillValue = kTemperatureDefault});
  } else if (info.start == GlacierStart::kCopy) {
    // The old fraction copies the glacier grid; the one other kCopy grid, the old codes, copies
    // the codes.
    const takengrids::GridView source = g == kFractionOld ? glacierGrid : glacierCodes;
    slot.own = matrix(first, last, 1, domain.ncols, domain.nrows);
    // Columns count from 1, so the copy runs from element 1 up to and including element ncols.
    for (int r = first; r <= last; ++r) std::copy(source[r] + 1, source[r] + domain.ncols + 1, slot.own[r] + 1);
    slot.file = info.name;
    slot.writeCode = 0;
  } else {
    slot.own = BasinGrid(first, last, 0.0, domain.nodata);
  }
  if (g == kEnergyOnGlacier) {
    slot.file = info.name;
    slot.writeCode = 0;
  }
  // Taken after own has received its final matrix; any later assignment to own would require this
  // pointer to be set again.
  slot.grid = slot.own.data();
  slot.index = NextFreeEntry(next);
  // The rows are asked from the matrix and not from first and last, because a read grid determines
  // its own rows.
  RegisterGrid(slot.index, slot.file, slot.grid, nullptr, 1, info.name, slot.writeCode, slot.own.firstRow(),
               slot.own.lastRow());
  // The caller's counter moves past the entry, so the next grid starts its search behind this one.
  next = slot.index + 1;
}

// Makes the firn stack, either from its file or as a cold start, and a separate grid that mirrors
// level 0. Level 0 is the sum of the levels 1 to firn_levels, with level 1 the youngest, as
// AgeFirn fills it.
void schneemodellklasse::MakeFirnStack(int& next) {
  GridSlot& slot = glacierGrids[kFirnStack];
  glacier::Settings& g = glacierSettings;
  const int first = rangeFirst, last = rangeLast;
  const double nd = domain.nodata;
  // Fills firn_levels + 1 values, because level 0 with the sum stands in front of the numbered
  // levels. It holds the settings by reference and so uses the level count valid at the time of
  // the call.
  const auto noFirn = [&](double* levels) { std::fill(levels, levels + g.firn_levels + 1, nd); };
  if (g.readCode == 1) {
    // A collective read, with the same flag on every process: the dynamic model keeps the whole raster on
    // process 0, and the other processes take their cells from it.
    constexpr bool kWholeOnProcess0 = true;
    // The number of levels in the file takes the place of the one from the control file; noFirn
    // and the registration below rely on this.
    g.firn_levels = ReadStack(slot.file, firnStack, kWholeOnProcess0);
    // Cells outside the basin hold no firn, as in a cold start: the file's cells reach a process other than 0
    // only inside the basin.
    for (int r = firnStack.firstRow(); r <= firnStack.lastRow(); ++r)
      for (int c = 1; c <= domain.ncols; ++c)
        if (soilZones.grid[r][c] == nd) noFirn(firnStack[r][c]);
  } else {
    firnStack = matrix3d(first, last, 1, domain.ncols, g.firn_levels, domain.nrows);
    // The cold firn stack: every level the firn of the cell's height above firn_base.
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= domain.ncols; ++c) {
        double* levels = firnStack[r][c];
        // Cells outside the subbasins and cells without glacier get nodata in all levels, not
        // zero.
        if (soilZones.grid[r][c] == nd || !(glacierGrid[r][c] > 0) || glacierGrid[r][c] == nd) {
          noFirn(levels);
          continue;
        }
        // A cell below firn_base would give a negative amount and starts with empty levels
        // instead.
        const double perLevel = std::max(0.0, (input.elevation[r][c] - g.firn_base) * g.deltafirnper100m);
        levels[0] = 0;
        for (int k = 1; k <= g.firn_levels; ++k) {
          levels[k] = perLevel;
          // Level 0 collects the sum while the levels are filled: seven levels of 50 each give
          // 350.
          levels[0] += perLevel;
        }
      }
  }
  firnStackLevels = firnStack.data();
  const int stackFirst = firnStack.firstRow(), stackLast = firnStack.lastRow();
  // The two-dimensional grid is a copy of level 0, not a view into the stack. Whoever changes
  // levels[0] has to write the same value here too, as GlacierCell, AgeFirn and
  // YearlyGlacierUpdate do.
  slot.own = matrix(stackFirst, stackLast, 1, domain.ncols, domain.nrows);
  for (int r = stackFirst; r <= stackLast; ++r)
    for (int c = 1; c <= domain.ncols; ++c) slot.own[r][c] = firnStack[r][c][0];
  slot.grid = slot.own.data();
  slot.index = NextFreeEntry(next);
  // Grid and stack share one table entry, so gathering and scattering use the same index for both.
  RegisterGrid(slot.index, slot.file, slot.grid, firnStackLevels, g.firn_levels, kGlacierGrids[kFirnStack].name,
               slot.writeCode, stackFirst, stackLast);
  next = slot.index + 1;
}

// Bundles the grid pointers for the functions in the glacier namespace. Nothing is copied: what
// they write through it changes the model's own grids. It has to be built after MakeGlacierGrids,
// as the old state, the firn and the balances are null before.
glacier::Raster schneemodellklasse::GlacierRaster() const {
  glacier::Raster r;
  r.nrows = domain.nrows;
  r.ncols = domain.ncols;
  r.nodata = domain.nodata;
  r.cellSize = domain.cellsize;
  r.zone = soilZones.grid;
  r.elevation = input.elevation;
  r.fraction = glacierFraction;
  r.codes = glacierCodes;
  r.fractionOld = glacierGrids[kFractionOld].grid;
  r.codesOld = glacierGrids[kCodesOld].grid;
  r.firn = glacierGrids[kFirnStack].grid;
  r.firnStack = firnStackLevels;
  r.firnLevels = glacierSettings.firn_levels;
  r.massBalance = glacierGrids[kMassBalance].grid;
  r.oldMassBalance = glacierGrids[kOldMassBalance].grid;
  return r;
}

// Fills the glacier list on process 0, which holds the whole raster. The set-up function returns
// false when one glacier id lies in two subbasins and describes the cell in conflict, from which
// the message is composed.
void schneemodellklasse::SetUpGlacierList() {
  if (!glacierSettings.Dynamic()) return;
  OnRootAll([&] {
    glacier::SubbasinConflict conflict;
    if (glacier::SetUpGlacierList(GlacierRaster(), GlacierListSettings(), glaciers, conflict)) return;
    *diag << "FATAL: \n\n=======================================\n" << "!!!! ERROR !!!! \n\n" << "glacier "
          << conflict.id << " is located in more than one subbasin:\n" << "First cell was found in subbasin "
          << conflict.firstSubbasin << ",\n" << "whereas the cell in row " << conflict.row << " and col "
          << conflict.col << " belongs to subbasin " << conflict.cellSubbasin
          << ".\nPlease make sure that each single glacier belongs to one specific subbasin only." << "[end-entry]";
    throw kGlacierSubbasins;
  });
}

// ---------------------------------------------------------------- permafrost

void schneemodellklasse::SetUpPermafrost(stattableentry* statTable, int statTableCount, int& next) {
  // Both grids are needed; with one missing, permafrost stays off and next is unchanged.
  if (!FindGrid("ThawCoeffPermaFrost", false) || !FindGrid("PermafrostThawDepth", false)) return;
  // The rows of the permafrost count from here on.
  permafrost.coefficient = TableGrid(GetGrid("ThawCoeffPermaFrost"));
  // This may already set the two day-count grids in permafrost, which the loop below recognises by
  // their pointers.
  takengrids::LookUp(*this, ExchangeTable(), kPermafrostStage);
  for (auto [slot, gridName] : {std::pair{&permafrost.snowFree, "SnowFreeDaysGrid"},
                                std::pair{&permafrost.snowCover, "SnowCoverDaysGrid"}}) {
    // A grid found elsewhere is used in place, and its entry is looked up by name. The flag
    // records that it was not made here.
    if (slot->grid) {
      slot->index = FindGrid(gridName, false);
      slot->found = true;
      continue;
    }
    // Missing day counts start at zero inside the basin, on the process's own rows.
    slot->own = BasinGrid(domain.firstRow, domain.lastRow, 0.0, domain.nodata);
    slot->grid = slot->own.data();
    slot->index = NextFreeEntry(next);
    RegisterGrid(slot->index, "", slot->grid, nullptr, 1, gridName, 0, domain.firstRow, domain.lastRow);
    next = slot->index + 1;
  }
  ReopenControlFile();
  FindSection("[permafrost]", true);
  std::string rest;
  ReadValue(controlFile, "%d", &permafrost.method, "Permafrost-Method for ", rest);
  // The section has a method number although just one method is accepted, so any other value stops
  // the set-up before the remaining lines are read.
  if (permafrost.method != 1) {
    *diag << "FATAL: method for permafrost melt must be 1 (alpha*sqrt(time))" << "[end-entry]";
    throw kGlacierSetting;
  }
  ReadValue(controlFile, "%lf", &permafrost.minSnowAgeRefreeze, "Min_Snow_Age_Refreeze for ", rest);
  ReadValue(controlFile, "%lf", &permafrost.maxSWESnowFree, "Max_SWE_SnowFree for ", rest);
  ReadNameAndCode(glacierStatistics[kStatThawDepth], "name of thaw depth statistics file ");
  ReadValue(controlFile, "%lf", &permafrost.reducedKsat, "reduced k_sat (in m/s)", rest);
  // The thaw depth is summed over the model zones, not over the subbasins as most of the glacier
  // statistics are. The zone table must therefore be ready at this point.
  const GlacierStatisticInfo& info = kGlacierStatistics[kStatThawDepth];
  MakeStatistic(glacierStatistics[kStatThawDepth], info.title, info.precision, info.subbasins, statTable,
                statTableCount);
  CloseControlFile();
}
