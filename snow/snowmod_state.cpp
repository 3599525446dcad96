// The "[snow_model]" section of the storage content file (the glacier runoff
// storages of every subbasin), the snow model's tracer grids and its teardown.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/safeopen.h"
#include "app/statebounds.h"
#include "app/statesection.h"
#include "config/tracer.h"
#include "snow/snowmod.h"

namespace {

// Measured against the value in the file, not the expected one: with 1000 in the file, an expected
// 1000.005 deviates by 5e-6 and passes, while 1000.02 deviates by 2e-5 and is a mismatch.
constexpr double kRelativeTolerance = 1e-5;

// A storage as written: with six decimals where they give the value back
// exactly (0.000000 without a glacier model), else with the 17 significant
// digits that do, so that a continued run starts from the very storages
// the run before ended with.
std::string StorageText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  // 0.5 reads back equal from "0.500000" and stays so; one third gives "0.333333", which reads
  // back different, and is written as 0.33333333333333331. A huge value whose decimals are cut off
  // at the end of the buffer also fails this comparison and falls to the exponent form, which
  // fits.
  if (std::strtod(text, nullptr) != value) std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The next line that holds text (the rest of the line after a number).
void SkipRestOfLine(std::FILE* file) {
  // fscanf stops right behind the number. The label left on the line would be the next thing a
  // "%d" meets, and that read would fail.
  std::string rest;
  ReadLineWithFeed(file, rest);
}

}  // namespace

// ---------------------------------------------------------------- reading

void schneemodellklasse::ReadStorageContent(const std::string* storageFile, int readCode) {
  // The sections are written at the end with every read code (the soil model
  // writes its state with read codes 2 and 4 as well, and a run continued
  // from it needs the glacier storages and the albedo too); read with the
  // codes that ask for the state.
  if (moduleSwitch == 0 || !storageFile) return;
  // Name and flag are set before any decision about reading, because WriteStorageContent does
  // nothing until the flag is set.
  storageFileName = *storageFile;
  storageFileStored = true;
  // The answer for the albedo section also decides about the runoff storages further down; the
  // glacier geometry asks its own section object.
  const bool reads = albedoState.Keep(storageFile, readCode);
  if (reads && storageReadCode == 1) ReadAlbedo();
  // Keep stands first in the condition so that it runs even where the geometry is not kept or not
  // read; the gathering and writing methods later ask the same object through Kept().
  if (glacierState.Keep(storageFile, readCode) && GlacierGeometryKept() && glacierSettings.readCode == 1)
    ReadGlacierGeometry();
  // Empty vectors mean there are no runoff storages to fill. The albedo and the geometry have been
  // dealt with above and do not depend on this.
  if (!reads || qiceSlr.empty() || qfirnSlr.empty() || qsnowSlr.empty()) return;

  std::string path = storageFileName;
  PrependDirectory(initialStateDirectory, path);
  const char* coldStart = "WARNING: glacier model will be run with cold start initialization values";
  // The stream is a member because CheckStorageValue reads from it too; the local pointer only
  // borrows it. A file that does not open ends in a warning, and the storages keep the values they
  // have.
  stateFile = OpenInputFile(*diag, path, kStorageFileOpenError);
  std::FILE* file = stateFile;
  if (!file) {
    *diag << "WARNING: in snow/glacier model: error opening storage content file " << path << "[end-entry]";
    *diag << coldStart << "[end-entry]";
    return;
  }
  std::string line;
  // Any line containing the name ends the search, which leaves the stream at the line after it,
  // where the count of subbasins stands.
  bool found = false;
  while (!found && ReadLineWithFeed(file, line)) found = line.find("snow_model") != std::string::npos;
  if (!found) {
    *diag << "WARNING: in snow/glacier model: [snow_model] not found in storage content file " << path
          << "[end-entry]";
    *diag << coldStart << "[end-entry]";
    stateFile.close();
    return;
  }
  const int n = soilZones.count;
  int count = 0;
  // A missing number becomes -1, which no count of subbasins equals, so the comparison below
  // reports it like any other mismatch.
  if (std::fscanf(file, "%d", &count) != 1) count = -1;
  SkipRestOfLine(file);
  if (count != n) StorageValueError("number of subbasins", n, count);
  // Three lines per subbasin, in the order ice, firn, snow, each starting with the subbasin's
  // code: two subbasins give the codes 1, 1, 1, 2, 2, 2. WriteGlacierStorages must keep this
  // order, as nothing but the position tells the three storages apart. The vectors are indexed
  // from 1, so they need n + 1 elements.
  for (int i = 1; i <= n; ++i)
    for (std::vector<double>* storage : {&qiceSlr, &qfirnSlr, &qsnowSlr}) {
      int code = 0;
      // The repeated code catches a line lost or added in the file before its value lands in the
      // wrong subbasin.
      if (std::fscanf(file, "%d", &code) != 1) code = -1;
      if (code != i) StorageValueError("subbasin code", i, code);
      double value = 0;
      if (std::fscanf(file, "%lf", &value) != 1) StorageValueError("storage value of subbasin", i, code);
      // A runoff storage of the glaciers holds water, and no more than any store holds.
      statesection::CheckStoreAtMost(*diag, path, "[snow_model]", "the storage of subbasin " + std::to_string(i), value,
                                     statebounds::kMostWaterDepthMm, statebounds::kMostWaterDepthName);
      (*storage)[static_cast<std::size_t>(i)] = value;
      SkipRestOfLine(file);
    }
  stateFile.close();
}

void schneemodellklasse::ReadAlbedo() {
  std::vector<double> values;
  // The steps inside follow the layout WriteAlbedo produces: first the cell count, then one number
  // per basin cell. If the section is not found, input.albedo stays as it was.
  const bool found = albedoState.Read([&](std::FILE* file) {
    albedoState.ReadCellCount(file, zoneGrid);
    values = albedoState.ReadNumbers(file, static_cast<std::size_t>(statesection::BasinCellCount(domain, zoneGrid)),
                                     "albedo");
  });
  if (found) albedoState.Scatter(zoneGrid, input.albedo, values);
}

std::vector<double> schneemodellklasse::GatherAlbedo() {
  // The same two conditions guard WriteAlbedo, so the empty result returned here is not written as
  // a section without cells.
  if (!albedoState.Kept() || !input.albedo) return {};
  return albedoState.Gather(zoneGrid, input.albedo);
}

void schneemodellklasse::WriteAlbedo(const std::vector<double>& values) {
  if (!albedoState.Kept() || !input.albedo || !albedoState.OnProcess0()) return;
  std::FILE* file = albedoState.OpenForWriting();
  albedoState.WriteCellCount(file, values.size());
  statesection::WriteValues(file, values, "albedo");
  albedoState.FinishWriting();
}

// ---------------------------------------------------------------- glacier geometry

namespace {

// Strides of the three flat vectors in GlacierGeometry. Gathering, writing, checking and taking
// over all count in them, so a value added to a record must be added in each of these places.
constexpr std::size_t kGeometryGrids = 4;
constexpr std::size_t kZoneValues = 3;
constexpr std::size_t kGlacierValues = 8;

}  // namespace

// Besides the switch, this tests all four grid pointers, which the methods below then use without
// testing them again.
bool schneemodellklasse::GlacierGeometryKept() const {
  return glacierFraction && glacierCodes && glacierSettings.Dynamic() && glacierGrids[kFractionOld].grid &&
         glacierGrids[kCodesOld].grid;
}

std::array<double**, 4> schneemodellklasse::GlacierGeometryGrids() const {
  // This order is also the order of the columns in the file. The codes must stay at positions 1
  // and 3, because RequireWholeGeometryNumbers picks them out by their odd index.
  return {glacierFraction, glacierCodes, glacierGrids[kFractionOld].grid, glacierGrids[kCodesOld].grid};
}

schneemodellklasse::GlacierGeometry schneemodellklasse::GatherGlacierGeometry() {
  GlacierGeometry g;
  if (!glacierState.Kept() || !GlacierGeometryKept()) return g;
  // Each owner's values: process 0's copies of other processes' cells may be
  // behind theirs until the next update gathers them.
  std::array<std::vector<double>, kGeometryGrids> grids;
  const std::array<double**, 4> sources = GlacierGeometryGrids();
  // Gathering comes before the return of the other processes below, since each of them has to
  // contribute its cells.
  for (std::size_t k = 0; k < kGeometryGrids; ++k) grids[k] = glacierState.Gather(soilZones.grid, sources[k]);
  if (!glacierState.OnProcess0()) return g;
  g.cells.reserve(grids[0].size() * kGeometryGrids);
  // Turns four grids into one record per cell: the value of grid k for cell i lands at index 4 * i
  // + k, so the last grid of the third cell is at 11.
  for (std::size_t i = 0; i < grids[0].size(); ++i)
    for (const std::vector<double>& grid : grids) g.cells.push_back(grid[i]);
  for (const glacierzonerecord& z : glacierZones)
    g.zones.insert(g.zones.end(), {z.hasGlacier ? 1.0 : 0.0, z.glacierSum, z.glacierFreeSum});
  for (std::size_t i = 0; i < glaciers.size(); ++i) {
    const glacierclass& x = glaciers[i];
    // The area stands before the volume here; TakeGlacierGeometry has to swap them for the
    // constructor.
    g.list.insert(g.list.end(), {static_cast<double>(x.id), static_cast<double>(x.subbasin), x.oldArea, x.oldVolume,
                                 static_cast<double>(x.box[0]), static_cast<double>(x.box[1]),
                                 static_cast<double>(x.box[2]), static_cast<double>(x.box[3])});
  }
  return g;
}

void schneemodellklasse::WriteGlacierGeometry(const GlacierGeometry& g) {
  if (!glacierState.Kept() || !GlacierGeometryKept() || !glacierState.OnProcess0()) return;
  std::FILE* file = glacierState.OpenForWriting();
  // The counts in the file come from the vector sizes divided by the strides, so each vector must
  // hold whole records.
  glacierState.WriteCellCount(file, g.cells.size() / kGeometryGrids);
  statesection::WriteValues(file, g.cells, "GlacierizedCells GlacierCodes GlacierizedCellsOld GlacierCodesOld");
  std::fprintf(file, "%zu (glacier zones)\n", g.zones.size() / kZoneValues);
  statesection::WriteValues(file, g.zones, "hasGlacier, glacier sum, glacier-free sum");
  std::fprintf(file, "%zu (glaciers)\n", g.list.size() / kGlacierValues);
  statesection::WriteValues(file, g.list, "id, subbasin, oldArea, oldVolume, first and last row, first and last column");
  glacierState.FinishWriting();
}

void schneemodellklasse::ReadGlacierGeometry() {
  GlacierGeometry g;
  // Passed below as both the lower and the upper bound, so a file with another number of zones
  // than this run is not accepted.
  const long zones = static_cast<long>(glacierZones.size());
  const bool found = glacierState.Read([&](std::FILE* file) {
    glacierState.ReadCellCount(file, soilZones.grid);
    const auto cells = static_cast<std::size_t>(statesection::BasinCellCount(domain, soilZones.grid));
    g.cells = glacierState.ReadNumbers(file, cells * kGeometryGrids, "the glacier grids");
    glacierState.ReadBoundedCount(file, zones, zones, "number of glacier zones");
    g.zones = glacierState.ReadNumbers(file, static_cast<std::size_t>(zones) * kZoneValues, "the glacier zones");
    // The number of glaciers may differ from run to run, but not exceed the number of basin cells,
    // which also limits how many numbers are read next.
    const long count = glacierState.ReadBoundedCount(file, 0, static_cast<long>(cells), "number of glaciers");
    g.list = glacierState.ReadNumbers(file, static_cast<std::size_t>(count) * kGlacierValues, "the glacier list");
    // The check runs before TakeGlacierGeometry, which casts these numbers to int without looking
    // at them again.
    RequireWholeGeometryNumbers(g);
  });
  if (found) TakeGlacierGeometry(g);
}

// What the run takes as whole numbers: the codes of the cells, and per
// glacier of the list its id, subbasin and box, which lies in the raster.
void schneemodellklasse::RequireWholeGeometryNumbers(const GlacierGeometry& g) {
  // Translates a flat index into counts from 1 for the message: index 9 with stride 4 is cell 3,
  // value 2.
  const auto position = [](const char* what, std::size_t i, std::size_t stride) {
    return std::string(what) + " " + std::to_string(i / stride + 1) + ", value " + std::to_string(i % stride + 1);
  };
  for (std::size_t i = 1; i < g.cells.size(); i += 2)  // the codes and the codes of the year before
    glacierState.RequireWholeNumber(g.cells[i], position("the glacier grids of cell", i, kGeometryGrids));
  // Upper limits by field of a glacier record. The two zeros belong to area and volume, which the
  // loop skips, so they are never applied.
  const std::array<int, kGlacierValues> highest{std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), 0, 0,
                                                domain.nrows, domain.nrows, domain.ncols, domain.ncols};
  for (std::size_t i = 0; i < g.list.size(); ++i) {
    const std::size_t field = i % kGlacierValues;
    if (field == 2 || field == 3) continue;  // the old area and volume
    // Id and subbasin may be any int; the four box values are rows and columns, which count from
    // 1.
    const int lowest = field < 2 ? std::numeric_limits<int>::min() : 1;
    glacierState.RequireWholeNumber(g.list[i], position("the glacier list: glacier", i, kGlacierValues), lowest,
                                    highest[field]);
  }
}

void schneemodellklasse::TakeGlacierGeometry(const GlacierGeometry& g) {
  const std::array<double**, 4> targets = GlacierGeometryGrids();
  const bool root = glacierState.OnProcess0();
  for (std::size_t k = 0; k < kGeometryGrids; ++k) {
    std::vector<double> values;
    // Only process 0 unpacks the numbers. The others pass an empty vector to Scatter, but still
    // have to call it for each grid, in the same order.
    if (root) {
      values.reserve(g.cells.size() / kGeometryGrids);
      // Undoes the interleaving of GatherGlacierGeometry: for k = 1 it takes the indexes 1, 5, 9
      // and so on.
      for (std::size_t i = k; i < g.cells.size(); i += kGeometryGrids) values.push_back(g.cells[i]);
      // Process 0 holds the whole raster of the glacier grids.
      std::size_t i = 0;
      statesection::ForEachBasinCell(domain, soilZones.grid, [&](int r, int c) { targets[k][r][c] = values[i++]; });
    }
    glacierState.Scatter(soilZones.grid, targets[k], values);
  }
  // Sized alike on every process before Share; only process 0 puts the numbers from the file in.
  std::vector<double> zones(glacierZones.size() * kZoneValues);
  if (root) zones = g.zones;
  glacierState.Share(zones);
  for (std::size_t s = 0; s < glacierZones.size(); ++s)
    glacierZones[s] = {zones[s * kZoneValues] != 0, zones[s * kZoneValues + 1], zones[s * kZoneValues + 2]};
  // The glacier list is rebuilt on process 0 only, whereas grids and zones were handed to all
  // processes above.
  if (!root) return;
  // The list as the run before left it: its order, the old areas and volumes
  // the next update starts from; the bands are built anew by that update.
  const glacier::ListSettings s = GlacierListSettings();
  glaciers.Clear();
  for (std::size_t i = 0; i + kGlacierValues <= g.list.size(); i += kGlacierValues) {
    const auto whole = [&](std::size_t k) { return static_cast<int>(g.list[i + k]); };
    // The constructor takes the old volume before the old area, while the record holds the area at
    // 2 and the volume at 3.
    glacierclass& x = glaciers.Append(std::make_unique<glacierclass>(whole(0), s.bandCount, s.band0ExtraWeight,
                                                                     whole(1), s.vaScaling, s.vaExponent,
                                                                     g.list[i + 3], g.list[i + 2], domain.cellsize));
    x.box = {whole(4), whole(5), whole(6), whole(7)};
  }
}

// Does not return: callers go on after it as if the value had been right, without a check of their
// own.
void schneemodellklasse::StorageValueError(const std::string& what, double expected, double found) {
  *diag << "FATAL: (snow model) error in storage file content reading " << what
        << ":\nvalue in actual control is:   " << expected << "\nbut value in storage file is: " << found
        << "\nTarnwell throws..." << "[end-entry]";
  throw kStorageContentMismatch;
}

void schneemodellklasse::CheckStorageValue(double expected, const std::string& what) {
  // A position without a number counts as a mismatch, reported with the missing-value marker.
  double found = domain.nodata;
  // Takes the next number from wherever the stream stands, so calls must follow the order of the
  // values in the file.
  if (!stateFile || std::fscanf(stateFile, "%lf", &found) != 1) StorageValueError(what, expected, domain.nodata);
  // A zero in the file cannot serve as divisor, so it matches only an expected value of exactly
  // zero.
  const bool differs = found != 0 ? std::fabs((found - expected) / found) > kRelativeTolerance : expected != 0;
  if (differs) StorageValueError(what, expected, found);
}

// ---------------------------------------------------------------- writing

void schneemodellklasse::WriteStorageContent(bool append) {
  if (!storageFileStored) return;
  // The albedo of every cell goes to process 0 first: every process takes
  // part in the exchange, whatever became of its own writes.
  const std::vector<double> albedo = GatherAlbedo();
  // Gathered ahead of the write step for the same reason as the albedo; inside it, a failed write
  // could keep a process from the exchange.
  const GlacierGeometry geometry = GatherGlacierGeometry();
  WriteEndState([&] {
    WriteGlacierStorages(append);
    WriteAlbedo(albedo);
    WriteGlacierGeometry(geometry);
  });
}

void schneemodellklasse::WriteGlacierStorages(bool append) {
  std::string path = EndStateName(storageFileName, StateCommit::Writer::kThisProcess);
  PrependDirectory(defaultOutputDirectory, path);
  // Appending keeps what the file already holds, such as the sections of other models; "w" starts
  // it afresh.
  CFile file = safeopen::OpenStream(path, append ? "a" : "w");
  if (!file) {
    // The glacier storages would be lost without a word.
    *diag << "FATAL: (snow model) the storage content file " << path
          << " cannot be opened for writing; the section [snow_model] is not saved" << "[end-entry]";
    throw kWriteError;
  }
  const int n = soilZones.count;
  // A run without these storages still writes a line for each, with zero, so the section has the
  // same layout either way.
  const auto value = [](const std::vector<double>& v, int i) {
    return v.empty() ? 0.0 : v[static_cast<std::size_t>(i)];
  };
  // The reader looks for "snow_model" and expects the count at the start of the very next line;
  // the text in brackets is skipped.
  std::fprintf(file, "[snow_model]\n%d (number of subasins)\n", n);
  for (int i = 1; i <= n; ++i) {
    // The bracket right behind the number ends the "%lf" of the reader, so no blank is needed
    // between them.
    std::fprintf(file, "%d\t%s(TG code and Qice_slr value)\n", i, StorageText(value(qiceSlr, i)).c_str());
    std::fprintf(file, "%d\t%s(TG code and Qfirn_slr value)\n", i, StorageText(value(qfirnSlr, i)).c_str());
    std::fprintf(file, "%d\t%s(TG code and Qsnow_slr value)\n", i, StorageText(value(qsnowSlr, i)).c_str());
  }
  std::fprintf(file, "\n");
  // Buffered output may fail only when it is flushed, so the result of closing counts as much as
  // the error flag.
  if (std::ferror(file) || !file.close()) {
    *diag << "FATAL: (snow model) error writing the storage content file " << path << "[end-entry]";
    throw kWriteError;
  }
}

// ---------------------------------------------------------------- tracers

void schneemodellklasse::InitTracers(int& error, int count, tracerentry* definitions, stattableentry* statTable,
                                     int statTableCount) {
  // The shared routine does the work; the snow model supplies how a grid name is chosen from its
  // stem and how a tracer definition becomes a TracerKind.
  InitInflowTracers(
      error, count, definitions, statTable, statTableCount, tracerKinds,
      [&](const std::string& stem) { return GetGridOneOf3(stem + "irrigation", stem + "input", "!!_no_entry_!!"); },
      [&](int i) {
        return snow::TracerKind{tracers[i].evaporating != 0, TracerDecayFactor(i), tracers[i].max_conc};
      });
}

void schneemodellklasse::ClearTracers() {
  if (moduleSwitch != 0) teilmodellklasse::ClearTracers();
}

// ---------------------------------------------------------------- teardown

void schneemodellklasse::ReleaseStatistics() {
  const auto release = [](StatisticSlot& s) {
    if (s.table) {
      s.table->Release();
      s.table.reset();
    }
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<zonerecord>().swap(s.zones);
    s.zoneArray = nullptr;
  };
  for (StatisticSlot& s : statistics) release(s);
  for (StatisticSlot& s : glacierStatistics) release(s);
}

void schneemodellklasse::ReleaseGrids() {
  const auto release = [this](GridSlot& g) {
    // Only a grid with a valid index that was not marked as found is released by index. Setting
    // the index to 0 afterwards keeps a second call from releasing it again.
    if (g.index > 0 && !g.found) ReleaseGrid(g.index);
    g.index = 0;
    g.grid = nullptr;
    free_matrix(g.own);
    g.file.clear();
  };
  for (GridSlot& g : grids) release(g);
  for (GridSlot& g : glacierGrids) release(g);
  // These two slots must be released before the structure is overwritten below, which would lose
  // their indexes.
  release(permafrost.snowFree);
  release(permafrost.snowCover);
  permafrost = Permafrost{};
  firnStack.reset();
  firnStackLevels = nullptr;
  glaciers.Clear();
  glacierZones.clear();
  glaciersOn = false;
  glacierGrid = nullptr;
  // With these pointers null, GlacierGeometryKept answers false, so later calls do not reach for
  // released grids.
  glacierFraction = glacierCodes = nullptr;
  maxDeposition = nullptr;
  debris = glacierRadiation = nullptr;
  slopeCopy.reset();
  slidePlan = snow::SlidePlan{};
  for (Matrix& m : slideFractionCopies) m.reset();
}

void schneemodellklasse::DeleteModule() {
  if (moduleSwitch > 0) {
    // The state is written first, because gathering albedo and geometry needs the grids that are
    // released next.
    if (initialized) WriteStorageContent(true);
    ReleaseStatistics();
    ReleaseGrids();
    ClearTracers();
    input.landuse.clear();
    soilZones = SubModelZones{};
    storageFileName.clear();
    // From here on WriteStorageContent returns at once, until ReadStorageContent stores a file
    // name again.
    storageFileStored = false;
  }
  // The base class teardown runs even when the snow model was switched off.
  modelobject::DeleteModule();
}
