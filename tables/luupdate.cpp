// The daily update of the vegetation parameter grids: the day's mean
// temperature, the 7-day mean, the phenology, the parameters of the date and
// the vegetation-period grids. Called in every time step.
#include <omp.h>

#include <algorithm>
#include <iomanip>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parloop.h"
#include "app/statesection.h"
#include "app/timestep.h"
#include "config/defltuzr.h"
#include "tables/vegcells.h"

namespace {

using vegcells::CellLanduse;

// The values of one land use on one day; for a land use whose values do not
// depend on the cell (no altitude shift, no per-cell fix points) they are
// looked up once per day instead of once per cell.
struct DayValues {
  double albedo = 0, evaporation = 0, rootDepth = 0, lai = 0, coverage = 0, canopy = 0, interception = 0,
         roughness = 0;
  int vegStart = 0, vegEnd = 0;
};

struct DayDate {
  int day, month, year, doy;
  int previousDoy;  // of the last daily update (PreviousDayOfYear)
  bool Reaches(int target) const { return DayOfYearReached(target, doy, previousDoy); }
};

DayValues LookUp(const landuseentry& e, diagstream* diag, const DayDate& t, int layer, int row, int col,
                 double z, bool all) {
  DayValues v;
  const auto uses = [&](int bit) { return all || e.UsesInternalParameter(bit); };
  // The fix points around the day are found once for all parameters of the cell.
  const landuseentry::DayPoint p = e.FixPointsOfDay(diag, t.doy, layer, row, col, z);
  const bool monthly = e.method == landuseentry::kMonthly;
  if (layer == 1 && uses(landuseentry::kBitAlbedo)) v.albedo = e.ValueAtDay(diag, e.Albedo, p);
  if (layer == 1 && uses(landuseentry::kBitRsEvaporation)) v.evaporation = monthly ? e.GetRsEvaporation(diag, t.day, t.month, t.year, layer, z, row, col)
                            : e.ValueAtDay(diag, e.rs_evaporation, p);
  if (uses(landuseentry::kBitRootDepth)) v.rootDepth = e.ValueAtDay(diag, e.RootDepth, p);
  if (uses(landuseentry::kBitLAI)) v.lai = e.ValueAtDay(diag, e.LAI, p);
  if (uses(landuseentry::kBitVCF)) v.coverage = e.ValueAtDay(diag, e.VCF, p);
  if (uses(landuseentry::kBitRsc)) v.canopy = monthly ? e.GetRsc(diag, t.day, t.month, t.year, layer, z, row, col) : e.ValueAtDay(diag, e.rsc, p);
  if (uses(landuseentry::kBitRsInterception)) v.interception = monthly ? e.GetRsInterception(diag, t.day, t.month, t.year, layer, z, row, col)
                              : e.ValueAtDay(diag, e.rs_interception, p);
  if (uses(landuseentry::kBitZ0)) v.roughness = e.ValueAtDay(diag, e.Z0, p);
  v.vegStart = e.CheckVegetationPeriodByDay(diag, t.doy, layer, row, col, z);
  v.vegEnd = e.CheckVegetationPeriodEndByDay(diag, t.doy, layer, row, col, z);
  return v;
}

bool CellIndependent(const landuseentry& e) {
  if (e.method != landuseentry::kMonthly && e.method != landuseentry::kVariableDayCount) return false;
  for (int i = 1; i <= e.JulDaysCount; ++i)
    if (static_cast<std::size_t>(i) >= e.AltDep.size() || e.AltDep[static_cast<std::size_t>(i)] != 0) return false;
  return true;
}

// Per land use and layer 1 or above: the day's values when they hold for every cell.
struct DayTable {
  std::vector<char> cached;  // per entry
  std::vector<DayValues> values;
  void Build(const std::vector<landuseentry>& table, diagstream* diag, const DayDate& t, bool all) {
    const std::size_t n = table.size();
    cached.assign(n, 0);
    values.assign(n, {});
    for (std::size_t i = 1; i < n; ++i) {
      if (!CellIndependent(table[i])) continue;
      try {
        values[i] = LookUp(table[i], diag, t, 1, 1, 1, 400, all);
        cached[i] = 1;
      } catch (int) {
        // Left to the cells, which raise the error where the land use occurs.
      }
    }
  }
};

struct Soil4 {
  double** a;
  double** b;
  double** d;
  double** e;
  bool Complete() const { return a && b && d && e; }
};

// Root-zone adjustment of the TOPMODEL soil grids to a new root depth.
void AdjustRootZone(double rOld, double rNew, double& o, double& y, double& a, double& b, double& d, double& e) {
  if (!(rOld > 0) || !(rNew > 0) || !(o > 0)) return;  // nothing to scale
  const double oldO = o;
  const double p = oldO * rOld / rNew;
  o = p;
  if (p > oldO) {
    if (p <= d + oldO) {
      y = (e * (p - oldO) + y * oldO) / p;
      d -= p - oldO;
    } else {
      y = (d * (e - 1) + (y - 1) * oldO + p) / p;
      d = 0;
      e = 1;
    }
  } else if (p < oldO) {
    e = (e * d + (oldO - p) * y) / (d + oldO - p);
    d += oldO - p;
  }
  b = (b - 1) * oldO / p + 1;
  a = y;
}

}  // namespace

namespace {

// The work of UpdateLandUseParameters and its TOPMODEL twin.
class LandUseDay {
 public:
  LandUseDay(defaultini& s, bool topmodel, Soil4 soil) : s_(s), v_(s.veg), topmodel_(topmodel), soil_(soil) {}

  void Step(const Date& date, double timeStep) {
    const Date previous = s_.CurrentDate();
    WarnOfDayWithoutUpdate(date);
    if (v_.dynamicPhenology) FindTemperature();
    if (v_.dynamicPhenology && v_.temperature) AccumulateTemperature(timeStep);
    const int offset = static_cast<int>(s_.GetMinToIntEndHours());
    if (date.hour + offset == 24) {
      v_.lastDayUpdated = true;
      LogLine(date, previous, offset);
      if (v_.dynamicPhenology) MovingAverage();
      const DayDate today{date.day, date.month, date.year,
                          landuseentry::GetDayOfYear(date.day, date.month, date.year),
                          PreviousDayOfYear(v_.lastUpdateDay, Date{0, date.day, date.month, date.year})};
      v_.lastUpdateDay = Date{0, date.day, date.month, date.year};
      const bool layers = v_.layerCount > 0 && (!topmodel_ || soil_.Complete());
      if (layers) {
        if (!topmodel_) s_.SetCurrentDate(date);
        if (v_.dynamicPhenology) {
          const Date day = topmodel_ ? previous : Date{0, today.day, today.month, today.year};
          s_.UpdateDynamicPhenology(DayOfYear(day), v_.layerCount, PreviousDayOfYear(v_.lastPhenologyDay, day));
          v_.lastPhenologyDay = day;
        }
        if (topmodel_) s_.SetCurrentDate(date);
        UpdateParameters(today);
        v_.dateDay = date.day;
        v_.dateMonth = date.month;
        v_.dateYear = date.year;
      }
      if (v_.dynamicPhenology) ResetTemperature();
      if (!topmodel_) RaiseFlags(today);
    }
    if (v_.layerCount > 0) CountVegetationSteps();
  }

 private:
  // A step of a new day after a day none of whose steps ended at midnight:
  // that day kept the vegetation of the day before (or of the start).
  void WarnOfDayWithoutUpdate(const Date& date) {
    const bool newDay = date.day != v_.lastDay || date.month != v_.lastMonth || date.year != v_.lastYear;
    if (!newDay) return;
    if (v_.lastYear != 0 && !v_.lastDayUpdated && v_.layerCount > 0 && !(topmodel_ && omp_in_parallel()))
      *s_.diag << "WARNING: the simulated day " << v_.lastDay << "." << v_.lastMonth << "." << v_.lastYear
               << " ended without the daily land-use update: none of its steps ended at midnight (hour + "
                  "min_to_int_end = 24 h), so the vegetation parameters were not brought to its date"
               << "[end-entry]";
    v_.lastDay = date.day;
    v_.lastMonth = date.month;
    v_.lastYear = date.year;
    v_.lastDayUpdated = false;
  }

  bool Own(int r, int c) const {
    return s_.zoneGrid[r][c] != s_.domain.nodata &&
           (topmodel_ || s_.domain.IsOwnCell(r, c));
  }

  void FindTemperature() {
    if (v_.temperature) return;
    const std::string label = "temperature";
    const int i = s_.FindGrid(label, true);
    if (i == 0 || !GridTableDoor::Of(s_)[i].grid) {
      *s_.diag << "FATAL: could not find grid with label \"" << label
               << "\". \nThis grid must be present (either by interpolating "
               << "or by reading or as standard grid) for using dynamic phenology" << "[end-entry]";
      throw kGridNotFound;
    }
    v_.temperature = GridTableDoor::Of(s_)[i].grid;
    if (!topmodel_)
      if (const int m = s_.FindGrid("MeanThetaInRootZone", true)) v_.rootZoneMoisture = GridTableDoor::Of(s_)[m].grid;
  }

  template <class F>
  void OwnCells(F&& f) const {
    const int first = s_.domain.firstRow, last = s_.domain.lastRow, columns = s_.domain.ncols;
    ParallelRows(first, last, [&](int r) {
      for (int c = 1; c <= columns; ++c)
        if (Own(r, c)) f(r, c);
    });
  }

  void AccumulateTemperature(double timeStep) {
    const double w = timeStep / timestep::kMinutesPerDay;
    OwnCells([&](int r, int c) { v_.temperatureAvg[r][c] += w * v_.temperature[r][c]; });
  }

  void ResetTemperature() {
    OwnCells([&](int r, int c) { v_.temperatureAvg[r][c] = 0; });
  }

  void MovingAverage() {
    v_.dayCounter = std::min(v_.dayCounter + 1, 7);
    const double n = v_.dayCounter;
    OwnCells([&](int r, int c) {
      double* level = v_.movAvgStack[r][c];
      std::copy_backward(level + 1, level + 7, level + 8);
      level[1] = v_.temperatureAvg[r][c];
      double sum = 0;
      for (int k = 1; k <= 7; ++k) sum += level[k];
      v_.temperatureMovAvg7[r][c] = sum / n;
    });
    s_.OutputGrid(v_.movAvgIndex, 1, 0);
  }

  void LogLine(const Date& date, const Date& previous, int offset) {
    if (topmodel_ && omp_in_parallel()) return;
    const int n = s_.GetLogInterval();
    diagstream& log = *s_.diag;
    if (n == 1) {
      log << "INFO: " << std::setw(20) << "actual parameters"
          << " " << date.day << "." << date.month << "." << date.year << " " << date.hour << ". h"
          << "[end-entry]";
    } else if (n > 1 && (previous.hour + offset) % n == 0) {
      const Date& shown = topmodel_ ? previous : date;
      log << "INFO: " << std::setw(20) << "actual parameters"
          << " " << shown.day << "." << shown.month << "." << shown.year << " " << shown.hour << ". h "
          << "(time of meteo data)"
          << "[end-entry]";
    }
  }

 public:
  void UpdateParameters(const DayDate& t) {
    DayTable cache;
    cache.Build(s_.landuse, s_.diag, t, topmodel_);
    double** asm_ = s_.availableSoilMoistureGrid;
    double** storage = s_.soilStorageGrid;
    // Without the soil grids (a continued run taking the vegetation its state was written with) the
    // root zone is left as it stands.
    const bool adjust = topmodel_ && soil_.Complete() && asm_ && storage;
    const int first = s_.domain.firstRow, last = s_.domain.lastRow, columns = s_.domain.ncols;
    ParallelRows(first, last, [&](int r) {
      for (int c = 1; c <= columns; ++c)
        if (Own(r, c)) UpdateCell(r, c, t, cache, adjust);
    });
  }

 private:
  void UpdateCell(int r, int c, const DayDate& t, const DayTable& cache, bool adjust) {
    const double nd = s_.domain.nodata;
    const double z = s_.elevationGrid ? s_.elevationGrid[r][c] : 0;
    const auto grid = [&](std::size_t k, std::size_t l) -> double& { return v_.layer[k][l][r][c]; };
    // The deepest root zone before the update (layer 1 to begin with).
    double rOld = grid(kVegRootDepth, 1);
    std::size_t deepest = 1;
    for (int l = 1; l <= v_.layerCount; ++l) {
      const auto ls = static_cast<std::size_t>(l);
      const landuseentry* e = CellLanduse(s_.landuse, s_.landuseLayers[ls][r][c], nd);
      if (!e) {
        for (std::size_t k = 0; k < kVegDuration; ++k) grid(k, ls) = nd;
        if (l == 1) v_.albedo[r][c] = v_.evaporationResistance[r][c] = nd;
        continue;
      }
      if (l > 1 && grid(kVegRootDepth, ls) > rOld) rOld = grid(kVegRootDepth, ls), deepest = ls;
      const auto idx = static_cast<std::size_t>(e - s_.landuse.data());
      const DayValues v = cache.cached[idx] ? cache.values[idx]
                                            : LookUp(*e, s_.diag, t, l, r, c, z, topmodel_);
      const auto uses = [&](int bit) { return topmodel_ || e->UsesInternalParameter(bit); };
      using namespace vegcells;
      if (l == 1 && uses(landuseentry::kBitAlbedo)) v_.albedo[r][c] = v.albedo;
      if (l == 1 && uses(landuseentry::kBitRsEvaporation)) v_.evaporationResistance[r][c] = v.evaporation;
      if (uses(landuseentry::kBitRootDepth)) grid(kVegRootDepth, ls) = LimitRootDepth(v.rootDepth);
      if (uses(landuseentry::kBitLAI)) grid(kVegLAI, ls) = LimitNonNegative(v.lai);
      if (uses(landuseentry::kBitVCF)) grid(kVegCoverage, ls) = LimitCoverage(v.coverage);
      if (uses(landuseentry::kBitRsc))
        grid(kVegCanopyResistance, ls) = topmodel_ ? LimitNonNegative(v.canopy) : v.canopy;
      if (uses(landuseentry::kBitRsInterception)) grid(kVegIntercepResistance, ls) = LimitNonNegative(v.interception);
      if (uses(landuseentry::kBitZ0))
        grid(kVegRoughness, ls) = topmodel_ ? LimitRoughnessAtSetup(v.roughness) : LimitRoughnessDaily(v.roughness);
      double& start = grid(kVegStart, ls);
      double& stop = grid(kVegStop, ls);
      if (t.Reaches(e->JDVegetationResetForBalance)) {
        start = stop = -1;
        grid(kVegDuration, ls) = 0;
      }
      if (start <= 0) start = v.vegStart;
      if (stop < 0) stop = v.vegEnd;
    }
    if (adjust)
      AdjustRootZone(rOld, grid(kVegRootDepth, deepest), s_.availableSoilMoistureGrid[r][c],
                     s_.soilStorageGrid[r][c], soil_.a[r][c], soil_.b[r][c], soil_.d[r][c], soil_.e[r][c]);
  }

  void RaiseFlags(const DayDate& today) {
    if (s_.landuse.empty()) return;
    const landuseentry& table = s_.landuse[0];
    const bool reset = today.Reaches(table.JDVegetationResetForBalance);
    const int storedDoy = DayOfYear(static_cast<int>(s_.currentDay), static_cast<int>(s_.currentMonth),
                                    static_cast<int>(s_.currentYear));
    const bool write = storedDoy == today.doy ? today.Reaches(table.JDVegetationWriteForBalance)
                                              : storedDoy == table.JDVegetationWriteForBalance;
    for (int i = 1; i < kGridTableLimit && !GridTableDoor::Of(s_)[i].internalName.empty(); ++i) {
      if (reset) GridTableDoor::Of(s_)[i].vegPeriodResetFlag = 1;
      if (write) GridTableDoor::Of(s_)[i].vegPeriodWriteFlag = 1;
    }
  }

  // The step counts in each layer's vegetation period where it began and has
  // not ended; cells outside the basin hold nodata. Row by row and layer by
  // layer, with the rows of the three grids looked up once (the TOPMODEL
  // program counts every cell of the basin: Own).
  void CountVegetationSteps() {
    const int first = s_.domain.firstRow, last = s_.domain.lastRow, columns = s_.domain.ncols, layers = v_.layerCount;
    const double nd = s_.domain.nodata;
    const bool everyCell = topmodel_;
    ParallelRows(first, last, [&](int r) {
      const double* zones = s_.zoneGrid[r];
      for (int l = 1; l <= layers; ++l) {
        const auto ls = static_cast<std::size_t>(l);
        double* duration = v_.layer[kVegDuration][ls][r];
        const double* start = v_.layer[kVegStart][ls][r];
        const double* stop = v_.layer[kVegStop][ls][r];
        for (int c = 1; c <= columns; ++c) {
          if (zones[c] == nd)
            duration[c] = nd;
          else if ((everyCell || s_.domain.IsOwnCell(r, c)) && start[c] >= 0 && stop[c] <= 0)
            duration[c] += 1;
        }
      }
    });
  }

  defaultini& s_;
  vegetationgrids& v_;
  bool topmodel_;
  Soil4 soil_;
};

}  // namespace

void defaultini::UpdateLandUseParameters(const Date& date, double timeStep) {
  LandUseDay(*this, false, Soil4{}).Step(date, timeStep);
}

void defaultini::UpdateLandUseParametersTopmodel(const Date& date, double timeStep, double** a, double** b,
                                                 double** d, double** e) {
  LandUseDay(*this, true, Soil4{a, b, d, e}).Step(date, timeStep);
}

// ---------------------------------------------------------------- state

namespace {

// The per-cell state of the vegetation that the daily update carries from
// day to day, in the order of the section: the vegetation-period grids of
// every layer, then with dynamic phenology the day count of the 7-day mean,
// the land uses' rule flags, the day's temperature sum, the leaf-fall day,
// the 7-day mean with its levels and the phenology grids of every layer.
// Values are those of every cell of the basin, row-major: gathered to and
// written by process 0, read by it and handed to the owners of the cells.
// Every process runs Gather and the restores, in the same order.
class VegetationState {
 public:
  VegetationState(defaultini& s, statesection::AddedSection& section) : s_(s), v_(s.veg), section_(section) {}

  // The section's blocks from every process, on process 0.
  void Gather() {
    for (int l = 1; l <= v_.layerCount; ++l)
      for (const std::size_t k : {kVegStart, kVegStop, kVegDuration})
        Add(LayerName(k, l), section_.Gather(s_.zoneGrid, LayerGrid(k, l)));
    if (!v_.dynamicPhenology) return;
    std::vector<double> rules;
    for (std::size_t i = 1; i < s_.landuse.size(); ++i) rules.push_back(s_.landuse[i].GetUseDP1Rule() ? 1 : 0);
    Add("UseDP1Rule of the land uses", std::move(rules));
    Add("TemperatureAVG", section_.Gather(s_.zoneGrid, v_.temperatureAvg));
    Add("StartDayOfLeaveFall", section_.Gather(s_.zoneGrid, v_.leafFallStart));
    Add("TemperatureMOVAVG7", section_.Gather(s_.zoneGrid, v_.temperatureMovAvg7));
    Add("TemperatureMOVAVG7 levels 0..7", section_.GatherLevels(s_.zoneGrid, v_.movAvgStack, kMovAvgLevels));
    for (int l = 1; l <= v_.layerCount; ++l) {
      for (std::size_t k = kVegForcingSum; k < kVegLayerGridCount; ++k)
        Add(LayerName(k, l), section_.Gather(s_.zoneGrid, LayerGrid(k, l)));
      if (v_.multipleStartTimes)
        Add("MultipleStartTimes" + std::to_string(l) + " levels",
            section_.GatherLevels(s_.zoneGrid, v_.startTimes[static_cast<std::size_t>(l)], StartTimeLevels()));
    }
  }

  // Process 0: the gathered blocks, the day count after the vegetation period.
  void Write(std::FILE* file) const {
    section_.WriteCellCount(file, static_cast<std::size_t>(statesection::BasinCellCount(s_.domain, s_.zoneGrid)));
    const std::size_t periodBlocks = static_cast<std::size_t>(3 * v_.layerCount);
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      if (b == periodBlocks) std::fprintf(file, "%d (days in the 7-day mean temperature)\n", v_.dayCounter);
      statesection::WriteValues(file, blocks_[b], labels_[b]);
    }
  }

  // Process 0: reads the blocks; false when the section ends after its date
  // (a file of an older run). A count that is no whole number or does not
  // fit the run, or values missing, end the run (kStorageContentMismatch).
  bool Read(std::FILE* file) {
    long cells = 0;
    if (!section_.ReadOptionalCount(file, cells, "the number of cells of the basin")) return false;
    const long basin = statesection::BasinCellCount(s_.domain, s_.zoneGrid);
    if (cells != basin) section_.Mismatch("number of cells", static_cast<double>(basin), static_cast<double>(cells));
    const auto cellCount = static_cast<std::size_t>(basin);
    const auto take = [&](std::size_t n, const std::string& what) { Add(what, section_.ReadNumbers(file, n, what)); };
    for (int l = 1; l <= v_.layerCount; ++l)
      for (const std::size_t k : {kVegStart, kVegStop, kVegDuration}) take(cellCount, LayerName(k, l));
    if (!v_.dynamicPhenology) return true;
    dayCounter_ = static_cast<int>(section_.ReadBoundedCount(file, 0, 7, "the days in the 7-day mean temperature"));
    take(s_.landuse.size() - 1, "UseDP1Rule of the land uses");
    for (const char* what : {"TemperatureAVG", "StartDayOfLeaveFall", "TemperatureMOVAVG7"}) take(cellCount, what);
    take(cellCount * kMovAvgLevels, "the levels of TemperatureMOVAVG7");
    for (int l = 1; l <= v_.layerCount; ++l) {
      for (std::size_t k = kVegForcingSum; k < kVegLayerGridCount; ++k) take(cellCount, LayerName(k, l));
      if (v_.multipleStartTimes) take(cellCount * StartTimeLevels(), "the levels of MultipleStartTimes" + std::to_string(l));
    }
    return true;
  }

  // The phenology as read: before the parameters of its date are looked up,
  // since the fix points of the cells depend on it.
  void RestorePhenology() {
    if (!v_.dynamicPhenology) return;
    std::size_t at = static_cast<std::size_t>(3 * v_.layerCount);
    double days = dayCounter_;
    section_.Share({&days, 1});
    v_.dayCounter = static_cast<int>(days);
    std::vector<double> rules = Block(at++);
    rules.resize(s_.landuse.size() - 1);
    section_.Share(rules);
    for (std::size_t i = 1; i < s_.landuse.size(); ++i) s_.landuse[i].SetUseDP1Rule(rules[i - 1] != 0);
    section_.Scatter(s_.zoneGrid, v_.temperatureAvg, Block(at++));
    section_.Scatter(s_.zoneGrid, v_.leafFallStart, Block(at++));
    section_.Scatter(s_.zoneGrid, v_.temperatureMovAvg7, Block(at++));
    section_.ScatterLevels(s_.zoneGrid, v_.movAvgStack, kMovAvgLevels, Block(at++));
    for (int l = 1; l <= v_.layerCount; ++l) {
      for (std::size_t k = kVegForcingSum; k < kVegLayerGridCount; ++k)
        section_.Scatter(s_.zoneGrid, LayerGrid(k, l), Block(at++));
      if (v_.multipleStartTimes)
        section_.ScatterLevels(s_.zoneGrid, v_.startTimes[static_cast<std::size_t>(l)], StartTimeLevels(),
                               Block(at++));
    }
  }

  // The vegetation period as read: after the look-up, which restarts it on
  // its reset day.
  void RestoreVegetationPeriod() {
    std::size_t at = 0;
    for (int l = 1; l <= v_.layerCount; ++l)
      for (const std::size_t k : {kVegStart, kVegStop, kVegDuration})
        section_.Scatter(s_.zoneGrid, LayerGrid(k, l), Block(at++));
  }

 private:
  static constexpr std::size_t kMovAvgLevels = 8;  // levels 0..7
  std::size_t StartTimeLevels() const { return static_cast<std::size_t>(v_.startTimesLevelCount) + 1; }

  void Add(std::string label, std::vector<double> values) {
    labels_.push_back(std::move(label));
    blocks_.push_back(std::move(values));
  }
  // A block as read (process 0); nothing on the other processes.
  std::vector<double> Block(std::size_t at) const { return at < blocks_.size() ? blocks_[at] : std::vector<double>(); }
  double** LayerGrid(std::size_t kind, int layer) const { return v_.layer[kind][static_cast<std::size_t>(layer)]; }
  static std::string LayerName(std::size_t kind, int layer) {
    return vegetationgrids::kLayerStems[kind] + std::to_string(layer);
  }

  defaultini& s_;
  vegetationgrids& v_;
  statesection::AddedSection& section_;
  int dayCounter_ = 0;
  std::vector<std::string> labels_;
  std::vector<std::vector<double>> blocks_;
};

}  // namespace

bool defaultini::ReadStorageContent(const std::string* storageFile, int readCode) {
  if (!landuseState.Keep(storageFile, readCode) || veg.layerCount == 0) return false;
  VegetationState state(*this, landuseState);
  // The date and whether the cells' state stands there, from process 0.
  double read[4] = {0, 0, 0, 0};  // day, month, year, cells read
  if (!landuseState.Read([&](std::FILE* file) {
        int day = 0, month = 0, year = 0;
        const bool dated = std::fscanf(file, "%d %d %d", &day, &month, &year) == 3;
        std::string rest;
        ReadLineWithFeed(file, rest);
        if (!dated || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
          landuseState.Mismatch("the date of the vegetation parameters", veg.dateDay, day);
        read[0] = day;
        read[1] = month;
        read[2] = year;
        read[3] = state.Read(file) ? 1 : 0;
      }))
    return false;
  landuseState.Share(read);
  const int day = static_cast<int>(read[0]), month = static_cast<int>(read[1]), year = static_cast<int>(read[2]);
  const bool cellsRead = read[3] != 0;
  if (!cellsRead && domain.mpiRank == 0)
    *diag << "WARNING: " << name << ": the section [landuse_update] of the storage content file holds no "
          << "vegetation period" << (veg.dynamicPhenology ? " and phenology" : "")
          << " of the cells (written by an older run): they start from their start values"
          << "[end-entry]";
  const bool sameDate = day == veg.dateDay && month == veg.dateMonth && year == veg.dateYear;
  if (cellsRead) state.RestorePhenology();
  const bool update = !sameDate || (cellsRead && veg.dynamicPhenology);
  if (update) {
    if (!sameDate)
      *diag << "INFO: the vegetation parameters of the continued run are those of " << day << "." << month << "."
            << year << ", the day of the last daily update before it" << "[end-entry]";
    // The soil state read with it was written with these parameters: the TOPMODEL root zone keeps it.
    const bool topmodel = modelMode == 1;
    const int doy = landuseentry::GetDayOfYear(day, month, year);
    LandUseDay(*this, topmodel, Soil4{}).UpdateParameters(DayDate{day, month, year, doy, doy - 1});
    veg.dateDay = day;
    veg.dateMonth = month;
    veg.dateYear = year;
  }
  if (cellsRead) state.RestoreVegetationPeriod();
  // The next daily update reaches a day of year the records skip after
  // this date (29 February of data of 365-day years), as the one run does.
  veg.lastUpdateDay = Date{0, day, month, year};
  if (modelMode != 1) veg.lastPhenologyDay = veg.lastUpdateDay;
  return update;
}

// The cells' state goes to process 0, which writes the section.
void defaultini::WriteStorageContent() {
  if (!initialized || !landuseState.Kept() || veg.layerCount == 0) return;
  VegetationState state(*this, landuseState);
  state.Gather();
  if (!landuseState.OnProcess0()) return;
  WriteEndState([&] {
    std::FILE* file = landuseState.OpenForWriting();
    std::fprintf(file, "%d %d %d (day, month and year of the vegetation parameters)\n", veg.dateDay, veg.dateMonth,
                 veg.dateYear);
    state.Write(file);
    landuseState.FinishWriting();
  });
}
