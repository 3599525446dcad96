// Checks of the class codes in the land-use, soil and irrigation grids
// against their parameter tables; the codes are replaced by table indices.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parallel.h"
#include "config/defltuzr.h"

namespace {

const char* const kRule = "-----------------------------------------------------------------------\n";

struct CodeCheck {
  const char* checking;
  const char* replacing;
  bool positiveOnly;  // only cells above 0 must be valid
};

// The table code of a cell value: its whole part. A value beyond any code
// (such as 1e308, whose conversion to an integer is undefined) has none.
bool CodeOfValue(double v, long long& code) {
  // 2^62 is exact as a double and below the long long limit of 2^63. Written as a negated
  // comparison, the test also turns away NaN, for which a less-than is false.
  constexpr double kBeyondCodes = 0x1p62;
  if (!(std::fabs(v) < kBeyondCodes)) return false;
  code = static_cast<long long>(std::trunc(v));
  return true;
}

}  // namespace

// Every tested basin cell must hold a table code (the value truncated to a
// whole number); then every cell whose truncated value is a table code takes
// that code's table index. Returns false with the failing value when a cell fails.
static bool ReplaceCodes(defaultini& d, double** grid, const std::string& fileName, const std::vector<int>& codes,
                         const CodeCheck& check, double& failedValue) {
  diagstream& log = *d.diag;
  // Both passes read this copy and the second alone writes to the grid, so a failed check leaves
  // the grid unchanged.
  Matrix copy = d.MatrixForOverwrite(1, d.domain.nrows, 1, d.domain.ncols, d.domain.nrows);
  for (int r = 1; r <= d.domain.nrows; ++r) std::copy(grid[r], grid[r] + d.domain.ncols + 1, copy[r]);
  log << check.checking << "[end-entry]";
  std::unordered_map<long long, int> indexOf;
  // Element 0 is the filler put in by CodesOf and gets no entry. If a code occurs twice in the
  // table, the later index wins.
  for (std::size_t j = 1; j < codes.size(); ++j) indexOf[codes[j]] = static_cast<int>(j);
  for (int r = 1; r <= d.domain.nrows; ++r)
    for (int c = 1; c <= d.domain.ncols; ++c) {
      const double v = copy[r][c];
      // Cells outside the basin are skipped, as are cells of 0 or below where positiveOnly is set.
      // Both conditions are negated, so a NaN counts as outside or as not positive.
      if (!(d.zoneGrid[r][c] > d.domain.nodata) || (check.positiveOnly && !(v > 0))) continue;
      long long code = 0;
      // A basin cell holding nodata fails even if a table code equals the nodata value. The first
      // failing cell in row order is the one reported.
      if (v == d.domain.nodata || !CodeOfValue(v, code) || !indexOf.count(code)) {
        failedValue = v;
        return false;
      }
    }
  log << check.replacing << fileName << "[end-entry]";
  for (std::size_t j = 1; j < codes.size(); ++j)
    if (codes[j] != static_cast<int>(j)) log << codes[j] << " replaced by " << static_cast<int>(j) << " ..." << "[end-entry]";
  // A value with a fractional part is matched by its whole part, so no code
  // stays in the grid unreplaced.
  for (int r = 1; r <= d.domain.nrows; ++r)
    for (int c = 1; c <= d.domain.ncols; ++c) {
      // Each cell is looked up once from the copy, so replacements cannot chain: with table codes
      // 5 and 1, a 5 becomes index 1 and stays 1, while an original 1 becomes 2. Cells outside the
      // basin are replaced too if their code is known; otherwise they keep their value.
      const double v = copy[r][c];
      long long code = 0;
      if (v == d.domain.nodata || !CodeOfValue(v, code)) continue;
      if (const auto it = indexOf.find(code); it != indexOf.end())
        grid[r][c] = it->second;
    }
  return true;
}

// The codes keep the positions of the table, which counts from 1; element 0 is a filler, so an
// empty table still gives one element.
template <class Entry>
static std::vector<int> CodesOf(const std::vector<Entry>& table) {
  std::vector<int> codes(1, 0);
  for (std::size_t j = 1; j < table.size(); ++j) codes.push_back(table[j].code);
  return codes;
}

static void Fail(defaultini& d, int index, double value, const std::string& what, const std::string& tail, int code) {
  const gridtableentry& e = GridTableDoor::Of(d)[index];
  *d.diag << "FATAL: \n" << kRule << what << value << " in grid " << e.fileName << " (" << e.internalName << ")\n"
          << tail << kRule << "\n" << "[end-entry]";
  throw code;
}

// The layers of every multilayer type must name land-use types (the first
// layer always); their codes become land-use table indices.
static void CheckLayerCodes(defaultini& d) {
  std::vector<multilayerlanduseentry>& types = d.multilayerLanduse;
  const std::vector<int> codes = CodesOf(d.landuse);
  for (std::size_t l = 1; l < types.size(); ++l) {
    const multilayerlanduseentry& entry = types[l];
    for (int i = 1; i <= entry.LayerCount && static_cast<std::size_t>(i) < entry.LanduseLayerCodes.size(); ++i) {
      const int code = entry.Landuse_Layers[static_cast<std::size_t>(i)];
      // Codes above nodata must be in the land-use table. The search starts behind the filler
      // element, so a layer code 0 does not match it. A code at or below nodata passes, except in
      // the first layer.
      if (code > d.domain.nodata) {
        if (std::find(codes.begin() + 1, codes.end(), code) != codes.end()) continue;
        *d.diag << "FATAL: \n" << kRule << "Error: not all layer codes from landuse " << entry.code
                << " from MultiLayer_Landuse-Table\nare present in the landuse-table in the control file: Here, code "
                << code << " is missing.\n" << kRule << "\n" << "[end-entry]";
        throw kLayerLandUseCodeUnknown;
      }
      if (i == 1) {
        *d.diag << "FATAL: \n\n" << kRule << "Error: the first Layer code of each MultiLayer-Landuse Entry \n"
                << "must be a valid entry (not 9999 or larger):\nHere, line " << static_cast<int>(l) << " contains "
                << code << " as first layer code.\n" << kRule << "\n" << "[end-entry]";
        throw kLayerLandUseCodeUnknown;
      }
    }
  }
  // The match is made on LanduseLayerCodes, which stays unchanged, and the index goes into
  // Landuse_Layers; an index written for one k is therefore never mistaken for a code at a later
  // k.
  for (std::size_t k = 1; k < codes.size(); ++k) {
    if (codes[k] == static_cast<int>(k)) continue;
    for (std::size_t w = 1; w < types.size(); ++w) {
      multilayerlanduseentry& entry = types[w];
      for (std::size_t i = 1; i < entry.LanduseLayerCodes.size() && i < entry.Landuse_Layers.size(); ++i) {
        if (entry.LanduseLayerCodes[i] != codes[k]) continue;
        entry.Landuse_Layers[i] = static_cast<int>(k);
        *d.diag << "Code replacement in MultiLayer-Landuse " << static_cast<int>(w) << ": changed Layer-Code #"
                << static_cast<int>(i) << " from " << codes[k] << " to " << static_cast<int>(k) << "[end-entry]";
      }
    }
  }
}

// With a multilayer table the grid holds multilayer types and the land-use codes sit one level
// lower, in the layers of those types; without one the grid is checked against the land-use table
// directly.
void defaultini::check_landuse_Codes(double** grid) {
  const int index = IndexOfGrid(grid);
  if (index == 0) return;
  landuseLayers.assign(1, grid);
  const bool multilayer = !multilayerLanduse.empty();
  if (domain.mpiRank == 0) {
    const std::vector<int> codes = multilayer ? CodesOf(multilayerLanduse) : CodesOf(landuse);
    double value = 0;
    if (!ReplaceCodes(*this, grid, gridTable[index].fileName, codes,
                      {"1.: checking codes in land use grid", "2.:replacing codes in land use grid ", false}, value)) {
      if (multilayer)
        Fail(*this, index, value, "land use ",
             "is not present in the multilayer-landuse-table in the control file \n", kMultilayerCodeUnknown);
      Fail(*this, index, value, "land use ", "is not present in the land use table in the control file \n",
           kLandUseCodeUnknown);
    }
    if (multilayer) CheckLayerCodes(*this);
  }
  if (multilayer)
    for (std::size_t l = 1; l < multilayerLanduse.size(); ++l) {
      // Process 0 alone changed the layer entries, so they are sent one by one. Broadcasts are
      // collective: all processes must hold the same number of types and layers and run through
      // them in the same order.
      std::vector<int>& layers = multilayerLanduse[l].Landuse_Layers;
      for (int& code : layers) code = parallel::BroadcastInt(code);
    }
  // The scatter comes after the replacement, and the strips after the scatter, so both carry table
  // indices and not codes.
  MPIScatterGrid(index, grid);
  MPIExchangeStrips(index, grid);
}

void defaultini::check_SOIL_Codes(double** grid) {
  const int index = IndexOfGrid(grid);
  if (index == 0) return;
  soilTypeGrid = grid;
  if (domain.mpiRank == 0) {
    double value = 0;
    if (!ReplaceCodes(*this, grid, gridTable[index].fileName, CodesOf(soil),
                      {"1.: checking soil type codes", "2.:replacing soil type codes ", false}, value))
      Fail(*this, index, value, "soil type ", "is not present in the control file \n", kSoilCodeUnknown);
  }
  MPIScatterGrid(index, grid);
  MPIExchangeStrips(index, grid);
}

// Irrigation differs in that cells of 0 or below need no table entry; they keep their value unless
// the table itself holds their whole part as a code.
void defaultini::check_irrig_Codes(double** grid) {
  const int index = IndexOfGrid(grid);
  if (index == 0) return;
  irrigationCodeGrid = grid;
  if (domain.mpiRank == 0) {
    double value = 0;
    if (!ReplaceCodes(*this, grid, gridTable[index].fileName, CodesOf(irrigation),
                      {"1.: checking codes in irrigation grid", "2.:replacing codes in irrigation grid ", true}, value))
      Fail(*this, index, value, "irrigation type ", "is not present in the irrigation table in the control file \n",
           kIrrigationCodeUnknown);
  }
  MPIScatterGrid(index, grid);
  MPIExchangeStrips(index, grid);
}
