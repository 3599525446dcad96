// The reservoir's set-up: its entry, its lake and level/volume table, its
// rule section, the shared maps, the content of the lake cells and the level
// written back to them, and its output table. The step is in
// routing/spclass_step.cpp.
#include "routing/spclass.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "app/cfile.h"
#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/modelobj.h"
#include "app/safeopen.h"
#include "app/units.h"
#include "config/tracer.h"
#include "routing/description.h"
#include "routing/lakegeometry.h"
#include "routing/wqtable.h"

namespace {

constexpr int kConcentrations = 9;   // C0 holds one value per possible tracer
using units::kMmPerM;
constexpr double kCrestTolerance = 0.01;  // m
constexpr double kCrestRounding = 1e-9;   // m: decimal levels read into binary numbers
constexpr double kSpillHeight = 0.5;      // m above the spill reference level
constexpr int kValuesPerRow = 30;         // level, area, volume and nine terms of three values
// Four date parts (year, month, day, hour), the 30 values and one spare make 35.
constexpr int kRowDoubles = 35;           // a buffer row: the date, the values and one spare, per tracer one more

// The names must keep the order in which AppendOutputRow fills rowValues: four date columns,
// level, area and volume, then nine terms as m3, mm and m3/s. The tracer names are appended in
// WriteOutputHeader.
const char* const kColumnLine =
    "YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout[m3s]\tIrrig[m3]\t"
    "Irrig[mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR[m3s]\tPREC[m3]\tPREC[mm]\tPREC[m3s]\t"
    "dV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr[m3s]\tErr[m3]\tErr[mm]\tErr[m3s]";

// The number after the next "=" behind key at or after from within [from, end).
std::optional<double> NumberAfterKey(const std::string& text, std::size_t& from, std::size_t end,
                                     std::string_view key) {
  // from moves only when a number was read, so after a failure the caller's position is unchanged.
  // Both the key and its "=" must lie before end; otherwise they count as missing.
  const std::size_t at = text.find(key, from);
  if (at == std::string::npos || at >= end) return std::nullopt;
  const std::size_t equals = text.find('=', at + key.size());
  if (equals == std::string::npos || equals >= end) return std::nullopt;
  std::size_t used = 0;
  // The view is cut at end, so the number cannot run on into the text that follows the entry.
  const auto value = routing::LeadingNumber(std::string_view(text).substr(equals + 1, end - equals - 1), used);
  if (value) from = equals + 1 + used;
  return value;
}

bool IsNameEnd(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ')' || c == ',' || c == ';'; }

}  // namespace

// Sizes every content vector to nTracers + 1: slot 0 holds the volume in m3, slots 1 to nTracers
// the concentrations. With 2 tracers each has 3 slots. It must run before ReadEntry, which writes
// into storage without checking its size.
void SP_class::SetParameters(const reservoirsetup& s) {
  setup = s;
  const auto n = static_cast<std::size_t>(s.nTracers) + 1;
  storage.assign(n, 0.0);
  previousStorage.assign(n, 0.0);
  cellStorage.assign(n, 0.0);
  lake.tracers.assign(n, cellfield{});
}

void SP_class::PrependDirectory(const std::string* directory, std::string& fileName) const {
  PrependDirectoryTo(directory, fileName);
}

int SP_class::SubbasinIndexOf(int code) const {
  // Index 0 stands for no subbasin: without a zone table, and for a code below 0 or above the
  // largest one.
  const ZoneTable& z = setup.zones;
  if (z.empty() || code < 0 || code > z.maxZoneCode) return 0;
  return z.zoneIndex[code];
}

double SP_class::MixConcentration(double a, double b, double wa, double wb) const {
  return routing::MixConcentration(a, b, wa, wb);
}

// ---------------------------------------------------------------- the entry

void SP_class::EntryError(const std::string& what) const {
  *setup.diag << "FATAL: for reservoir " << spCode << ": " << what << "[end-entry]";
  // The throw means EntryError never returns, so callers may use a value right after the check
  // that guards it.
  throw kReservoirEntryIncomplete;
}

// Parses one reservoir entry from the stream's current position and leaves the stream at the
// entry's end for the next reader. The work is done on the text by position, which lets V0 and C0
// stand in either order.
void SP_class::ReadEntry(int code, std::istringstream& entry) {
  spCode = code;
  const std::string& text = entry.str();
  // tellg gives -1 on a failed stream. The search then starts at the end of the text, finds no key
  // and ends in the error for "file".
  const std::streamoff position = entry.tellg();
  std::size_t from = position < 0 ? text.size() : static_cast<std::size_t>(position);
  const std::size_t end = routing::NextEntryKeyword(text, from);
  const auto has = [&](std::string_view key) {
    const std::size_t at = text.find(key, from);
    return at != std::string::npos && at < end;
  };
  // Once these three checks have passed, the later searches for the same keys from the same
  // position cannot miss.
  for (const char* key : {"file", "V0", "C0"})
    if (!has(key)) EntryError(std::string("no \"") + key + " =\" found!");

  // The output table: one word after the "=" behind "file".
  std::size_t at = text.find('=', text.find("file", from));
  if (at == std::string::npos || at >= end) EntryError("no name of the output table after \"file =\"");
  ++at;
  while (at < end && (text[at] == ' ' || text[at] == '\t')) ++at;
  std::size_t stop = at;
  while (stop < end && !IsNameEnd(text[stop])) ++stop;
  outputFileName = text.substr(at, stop - at);
  // The empty name is caught before the directory is put in front, which would hide that the name
  // is missing.
  if (outputFileName.empty()) EntryError("no name of the output table after \"file =\"");
  PrependDirectory(setup.defaultOutputDirectory, outputFileName);

  // A separate cursor leaves from at the start of the entry, where the search for C0 begins again.
  std::size_t cursor = from;
  const auto v0 = NumberAfterKey(text, cursor, end, "V0");
  if (!v0) EntryError("no number after \"V0 =\"");
  if (*v0 < 0) {
    std::ostringstream given;
    given << *v0;
    EntryError("the start volume \"V0 =\" must not be below 0 (given: " + given.str() + ")");
  }
  storage[0] = *v0;
  // Nine start concentrations, of which the first nTracers are used.
  std::size_t c0 = text.find("C0", from);
  c0 = text.find('=', c0);
  if (c0 == std::string::npos || c0 >= end) EntryError("no \"=\" after \"C0\"");
  std::string_view list = std::string_view(text).substr(c0 + 1, end - c0 - 1);
  // All nine numbers must be present even when fewer tracers are in use. If the fifth cannot be
  // read, k is 5 and the message reports 4 found.
  for (int k = 1; k <= kConcentrations; ++k) {
    std::size_t used = 0;
    const auto value = routing::LeadingNumber(list, used);
    if (!value)
      EntryError("\"C0 =\" needs nine numbers (the start concentrations of the tracers 1 to 9), found " +
                 std::to_string(k - 1));
    if (k <= setup.nTracers) storage[static_cast<std::size_t>(k)] = *value;
    list.remove_prefix(used);
  }
  // The view always ends at end, so what is left of it gives the position behind the ninth number:
  // with end at 100 and 20 characters left, the cursor is 80.
  cursor = end - list.size();
  dTmin = 60;
  // dTmin is optional and looked for behind the C0 list. When it is missing, find returns npos,
  // which is not below end, and the 60 s stay.
  if (text.find("dTmin", cursor) < end) {
    const auto value = NumberAfterKey(text, cursor, end, "dTmin");
    // Written as a negated comparison so that NaN is refused along with 0 and negative numbers; a
    // sub-step needs a positive length.
    if (!value || !(*value > 0)) EntryError("\"dTmin\" needs a number of seconds above 0 after its \"=\"");
    dTmin = *value;
  }
  // The state flags are reset first, because seekg does nothing on a failed stream.
  entry.clear();
  entry.seekg(static_cast<std::streamoff>(end));

  // The buffer is sized from the bytes of one row: with 2 tracers, 37 doubles of 8 bytes are 296
  // bytes. The last argument is the number of values that AppendRow is handed per row, here 32.
  output.SetUp(setup.diag, outputFileName,
               routing::BufferRowsFor(static_cast<long>((setup.nTracers + kRowDoubles) * sizeof(double))),
               kValuesPerRow + setup.nTracers);
  rowValues.assign(static_cast<std::size_t>(kValuesPerRow + setup.nTracers), 0.0);
}

// ---------------------------------------------------------------- the lake

void SP_class::InitLake() {
  // Collects the lake's cells, checks that they share one crest level and one subbasin, then
  // builds the level/volume table and writes it to disk. ReadRules needs that table for
  // spillVolume, so this must run before it.
  if (!LakeOn()) return;
  diagstream& diag = *setup.diag;
  const int own = SubbasinIndexOf(setup.subbasinCode);
  double reference = 0, top = 0, bottom = std::numeric_limits<double>::max();
  cells.clear();
  // The box holds the smallest column and row, then the largest column and row. It starts
  // inverted, so the first cell sets all four.
  lakeBox = {std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), 0, 0};
  const Domain& domain = *setup.domain;
  for (int r = 1; r <= domain.nrows; ++r) {
    // A row without zone or lake data has a null pointer and must be skipped before it is indexed.
    if (!lake.zones[r] || !lake.lakeCodes[r]) continue;
    const ColumnRange columns = domain.ValidColumnRange(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (lake.zones[r][c] == domain.nodata || lake.lakeCodes[r][c] != spCode) continue;
      const double elevation = lake.elevation[r][c];
      // A lake cell without a ponding depth (nodata) has its crest at its elevation.
      const double depth = lake.maxPonding[r][c] != domain.nodata ? lake.maxPonding[r][c] : 0.0;
      // Elevation is in m and ponding depth in mm: 400 m with 500 mm gives a crest of 400.5 m.
      const double crest = elevation + depth / kMmPerM;
      // The first cell found, row by row, sets the level against which all the others are
      // measured.
      if (cells.empty()) reference = crest;
      // The small rounding term lets a difference of exactly 0.01 m pass, which in binary may come
      // out slightly larger.
      if (std::abs(crest - reference) > kCrestTolerance + kCrestRounding) {
        diag << "FATAL: \n============== ERROR ====================\n" << "Error in initialization for lake " << spCode
             << "." << "All Cells for a lake must have the same Altitude value for DEM + MAXPOND\n" << "Value at row "
             << r << ", col " << c << " is " << elevation << "\n" << "but first value of dhm for this lake was "
             << reference << "\n"
             << "(the cell's elevation " << elevation << " m and its maximum ponding storage " << depth
             << " mm give the level " << crest << " m; every cell of a lake must reach one level within "
             << kCrestTolerance << " m. With initialization method 2 of [lake_model] the soil model has "
             << "lowered every lake cell by its maximum ponding storage first: the elevation model given must then "
             << "be flat at the lake's water surface)"
             << "\n\n=======================================\n" << "[end-entry]";
        throw kLakeCrestDiffers;
      }
      if (SubbasinIndexOf(static_cast<int>(lake.zones[r][c])) != own) {
        diag << "FATAL:  error in routing description or LAKE grid:\n" << " Lake " << spCode
             << " must be located completely within subbasin " << setup.subbasinCode << "." << "[end-entry]";
        throw kLakeOutsideSubbasin;
      }
      cells.push_back({r, c, elevation});
      lakeBox = {std::min(lakeBox[0], c), std::min(lakeBox[1], r), std::max(lakeBox[2], c), std::max(lakeBox[3], r)};
      top = std::max(top, crest);
      bottom = std::min(bottom, elevation);
    }
  }
  if (cells.empty())
    EntryError("the lake model is on, but no cell of \"lake_codes\" inside the subbasins holds the code " +
               std::to_string(spCode));
  // A lake whose crests all lie below 0 m a.s.l. gets its table from 0 down.
  top = std::max(top, 0.0);
  std::vector<double> elevations(cells.size());
  std::transform(cells.begin(), cells.end(), elevations.begin(), [](const lakecell& l) { return l.elevation; });
  routing::BuildLevelVolumeTable(std::move(elevations), top, bottom, CellArea(), levelTable,
                                 volumeTable);
  nTableRows = static_cast<int>(levelTable.size());

  char name[32];
  // Code 7 gives W_V_Table_07.dat. The longest int takes 11 characters, so the name fits the 32
  // bytes.
  std::snprintf(name, sizeof name, "W_V_Table_%02d.dat", spCode);
  safeopen::OutFile file(name, safeopen::How::kTruncate);
  if (!file) {
    diag << "FATAL: error opening " << name << " for writing the waterlevel-volume-relation to disk." << "[end-entry]";
    throw kLevelVolumeFileError;
  }
  file << "waterlevel-volume-table lake " << spCode << "\n" << "Level[m a.s.l.]\tVolume[m^3]\n";
  for (int r = 0; r < nTableRows; ++r) file << levelTable[r] << "\t" << volumeTable[r] << "\n";
  // Buffered output may fail only when it is flushed, so the result of closing is checked as well.
  if (!file.Close()) {
    diag << "FATAL: error opening " << name << " for writing the waterlevel-volume-relation to disk." << "[end-entry]";
    throw kLevelVolumeFileError;
  }
}

// LevelFromVolume and VolumeFromLevel read the same two descending tables with their roles
// swapped. Both return 0 without the lake model or before InitLake has built the tables.
double SP_class::LevelFromVolume(double volume) const {
  if (!LakeOn() || levelTable.empty()) return 0;
  return routing::InterpolateDescending(volumeTable, levelTable, volume);
}

double SP_class::VolumeFromLevel(double l) const {
  if (!LakeOn() || levelTable.empty()) return 0;
  return routing::InterpolateDescending(levelTable, volumeTable, l);
}

// Sums water and tracer mass over the wet cells, then turns the masses into volume-weighted
// concentrations. 100 m3 at 2 and 300 m3 at 4 give 1400 / 400 = 3.5. out needs nTracers + 1 slots
// and stays untouched without the lake model.
void SP_class::LakeContentFromCells(std::vector<double>& out) const {
  if (!LakeOn()) return;
  std::fill(out.begin(), out.end(), 0.0);
  const double cellArea = CellArea();
  for (const lakecell& l : cells) {
    const double p = lake.ponding[l.row][l.col];
    if (!(p > 0)) continue;
    // 250 mm on a cell of 10000 m2 are 2500 m3.
    const double v = p / kMmPerM * cellArea;
    out[0] += v;
    for (int k = 1; k <= setup.nTracers; ++k) out[k] += v * lake.tracers[k].At(l.row, l.col);
  }
  // Until here the slots hold masses. A dry lake gets concentration 0 instead of a division by
  // zero.
  for (int k = 1; k <= setup.nTracers; ++k) out[k] = out[0] > 0 ? out[k] / out[0] : 0.0;
}

// With the lake model on, this replaces the V0 and C0 values that ReadEntry stored; without it
// they stay.
void SP_class::InitContentFromCells() { LakeContentFromCells(storage); }

// Spreads a volume as one flat water level over the lake cells and updates level on the way. The
// volume is the caller's, but the concentrations come from storage, which must be current.
void SP_class::WriteLevelToCells(double volume) {
  if (!LakeOn()) return;
  level = LevelFromVolume(volume);
  for (const lakecell& l : cells) {
    const bool wet = level > l.elevation;
    // At level 400.2 m a cell at 399.9 m gets 300 mm; a cell at 400.3 m is dry and gets 0 for
    // water and tracers.
    lake.ponding[l.row][l.col] = wet ? (level - l.elevation) * kMmPerM : 0.0;
    for (int k = 1; k <= setup.nTracers; ++k)
      lake.tracers[k].At(l.row, l.col) = wet ? storage[static_cast<std::size_t>(k)] : 0.0;
  }
}

// ---------------------------------------------------------------- rules

void SP_class::FindRuleSection(std::FILE* file, const std::string& sectionName) {
  if (routing::SeekSection(file, sectionName)) return;
  *setup.diag << "FATAL: section " << sectionName << " not found in control file" << "[end-entry]";
  throw kRuleSectionMissing;
}

void SP_class::ReadRules(std::FILE* file) {
  const std::string section = "[abstraction_rule_reservoir_" + std::to_string(spCode) + "]";
  FindRuleSection(file, section);
  // The parser reads on from where FindRuleSection left the file, directly behind the section
  // header. The true allows a hydraulic connection in place of tables.
  const routing::ruleparse parsed =
      routing::ParseRuleSection([file](std::string& line) { return ReadLineWithFeed(file, line); }, true);
  diagstream& diag = *setup.diag;
  // Handled apart because RuleErrorText is empty for this error; the collected connection lines
  // are logged instead.
  if (parsed.error == routing::RuleError::ConnectionValues) {
    diag << "FATAL: reading HydraulicConnection parameters for SP " << spCode << ": some values could not be read\n"
         << parsed.connectionText << "[end-entry]";
    throw kHydraulicConnectionKeyMissing;
  }
  if (parsed.error != routing::RuleError::None) {
    diag << "FATAL: error in control file, section " << section << ": " << routing::RuleErrorText(parsed)
         << "[end-entry]";
    throw kRuleTableRejected;
  }
  // Members are taken over only after both error checks, so a rejected section leaves the earlier
  // rules in place.
  rules = parsed.tables;
  hydraulicConnection = parsed.connection ? 1 : 0;
  channel = parsed.channel;
  if (LakeOn() && nTableRows > 0) {
    // Spill reference: the table row that lies as many rows below the top as
    // the rules have rows, or the top row when the table is shorter.
    const int row = rules.nRows < nTableRows ? rules.nRows : 0;
    // With 5 rule rows and a table of 100, row 5 is the sixth level from the top, and the spill
    // volume belongs to 0.5 m above it. With 120 rule rows, row 0, the top, is used.
    spillVolume = VolumeFromLevel(levelTable[static_cast<std::size_t>(row)] + kSpillHeight);
  }
}

void SP_class::CheckConnection(const reservoirstatemap& map) const {
  // The map must already hold every reservoir, so this belongs after all RegisterState calls; a
  // target registered later would be reported as unknown.
  if (!hydraulicConnection || map.count(channel.targetReservoir)) return;
  *setup.diag << "FATAL: reading HydraulicConnection parameters for SP " << spCode << ": TargetReservoir "
              << channel.targetReservoir << " is no reservoir of the routing descriptions" << "[end-entry]";
  throw kUnknownTargetReservoir;
}

void SP_class::RegisterState(reservoirstatemap& map) {
  states = &map;
  // The map receives addresses of this object's members, so the object must neither move nor be
  // destroyed while others use the map. An entry already present for the code is kept.
  map.try_emplace(spCode, reservoirstate{&level, &volumeChangeRate, &lakeArea});
}

void SP_class::RegisterSubbasinFlag(subbasinflagmap& map) {
  subbasinFlags = &map;
  // The flag is set in ReadRules, so register after it. The first reservoir registered for a
  // subbasin sets the entry; later ones leave it as it is.
  map.try_emplace(setup.subbasinCode, hydraulicConnection);
}

// ---------------------------------------------------------------- output

void SP_class::WriteOutputHeader() {
  std::string columns = kColumnLine;
  for (int k = 1; k <= setup.nTracers; ++k) columns += "\t" + setup.tracers[k].name;
  // The header has three lines: the column names, the reservoir's name and the column names again.
  if (!output.WriteHeader(columns + "\n" + "reservoir_" + std::to_string(spCode) + "\n" + columns + "\n")) {
    *setup.diag << "FATAL: error opening " << outputFileName << " for reservoir " << spCode << "[end-entry]";
    throw kRoutingFileOpenError;
  }
}

void SP_class::AppendOutputRow(int y, int m, int d, int h) {
  std::size_t v = 0;
  // The level is worked out anew from the stored volume, so it fits the volume in the same row
  // whatever level holds. Without the lake model it is 0.
  rowValues[v++] = LevelFromVolume(storage[0]);
  rowValues[v++] = lakeArea;
  rowValues[v++] = storage[0];
  for (const balanceterm* t : {&inflowTerm, &outflowTerm, &irrigation, &groundwater, &evaporation, &precipitation,
                               &volumeChange, &abstraction, &balanceError}) {
    rowValues[v++] = t->volume;
    rowValues[v++] = t->depth;
    rowValues[v++] = t->rate;
  }
  // After the 30 fixed values come the tracers, which fills rowValues exactly to the size given in
  // ReadEntry. A new column needs kValuesPerRow, kRowDoubles and kColumnLine changed too.
  for (int k = 1; k <= setup.nTracers; ++k) rowValues[v++] = storage[static_cast<std::size_t>(k)];
  output.AppendRow(y, m, d, h, rowValues.data());
}

void SP_class::FlushOutput(int flag) {
  // With a flag of 0 or below the rows stay in the buffer.
  if (flag > 0) output.Flush();
}
