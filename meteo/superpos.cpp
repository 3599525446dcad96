/*
 * Builds output grids as sums of input grids weighted by region. The section object reads a count
 * and that many text blocks; each block is parsed into plain items, checked against the region
 * tables and turned into an entity with its own grid and statistic. The lists must follow the
 * region ranks, so the position of a weight tells its region. In a time step Superpose has to run
 * before WriteOutput, which uses the grid and the date it leaves. Failures are logged and thrown
 * as codes.
 */
#include "meteo/superpos.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <type_traits>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parallel.h"
#include "app/parloop.h"
#include "tables/blockparse.h"

namespace {

constexpr int kStatPrecision = 4;
const char* const kListDelimiters = "\n\t ;,";
const char* const kEntityCountKey = "NumberOfEntities";

// The first whitespace-delimited word of text; empty when there is none.
std::string FirstWord(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  in >> word;
  return word;
}

// Reading stops at the first character that is no digit, so " 12 x" gives 12. Text without a
// number gives 0 and no error, unlike WholeNumber.
int ReadInt(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

// A list item read as a whole number in the C locale: "0.5x" or "2.0" for an
// integer is no number.
template <class T>
bool WholeNumber(const std::string& item, T& value) {
  std::vector<T> values;
  bool ok = false;
  if constexpr (std::is_integral_v<T>)
    ok = blockparse::ParseIntList(item, values) == blockparse::ListStatus::Ok;
  else
    ok = blockparse::ParseRealList(item, values) == blockparse::ListStatus::Ok;
  if (!ok || values.size() != 1) return false;
  value = values.front();
  return true;
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  SplitString(text, kListDelimiters, items);
  return items;
}

// Reads key's value from text at pos on: the key, then the text between the
// next "=" and the following ";". pos moves behind that ";". False when the
// key, its "=" or its ";" is missing.
bool ReadItem(const std::string& text, std::size_t& pos, const std::string& key, std::string& value) {
  // A failed search leaves pos and value as they were. For "regions = 1 2 3;" and pos 0 the value
  // is " 1 2 3", leading blank included, and pos becomes 16.
  const std::size_t at = text.find(key, pos);
  if (at == std::string::npos) return false;
  const std::size_t equals = text.find('=', at + key.size());
  if (equals == std::string::npos) return false;
  const std::size_t semicolon = text.find(';', equals + 1);
  if (semicolon == std::string::npos) return false;
  value = text.substr(equals + 1, semicolon - equals - 1);
  pos = semicolon + 1;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- block parser

namespace superpos {

// Stops at the first missing item and returns what was read up to there. Nothing is checked
// against the model here; that is left to the constructor of the entity.
BlockText ParseBlock(const std::string& text) {
  BlockText b;
  const std::size_t open = text.find('{');
  if (open == std::string::npos) {
    b.missing = std::string("{");
    return b;
  }
  b.name = FirstWord(text.substr(0, open));
  const std::size_t close = text.find('}', open);
  if (close == std::string::npos) {
    b.missing = std::string("}");
    return b;
  }
  const std::string body = text.substr(open + 1, close - open);
  std::size_t pos = 0;
  std::string value;
  // Every key is searched from pos on, so the items have to stand in the block in the order in
  // which they are asked for below.
  const auto item = [&](const char* key) {
    if (ReadItem(body, pos, key, value)) return true;
    b.missing = std::string(key);
    return false;
  };
  // One round for each further input. A round ends behind the ";" of its weights; when no other
  // input follows, pos stays there and the output items are searched from that place.
  for (std::size_t next; (next = body.find("entityinputgrid", pos)) != std::string::npos;) {
    pos = next;
    InputText input;
    if (!item("entityinputgrid")) return b;
    input.grid = FirstWord(value);
    if (!item("regions")) return b;
    input.regions = SplitList(value);
    input.regionsText = value;
    if (!item("weights")) return b;
    input.weights = SplitList(value);
    input.weightsText = value;
    b.inputs.push_back(std::move(input));
  }
  if (!item("outputgrid")) return b;
  b.outputgrid = FirstWord(value);
  if (!item("writecode")) return b;
  b.writecode = ReadInt(value);
  if (!item("outputtable")) return b;
  b.outputtable = FirstWord(value);
  if (!item("statcode")) return b;
  b.statcode = ReadInt(value);
  return b;
}

}  // namespace superpos

// ---------------------------------------------------------------- cSuperposition

cSuperposition::cSuperposition(RegionalSuperposition& owner_, const std::string& blockText)
    : owner(owner_), regions(owner_.regions) {
  // With the count at 0 the tests on the count cover missing region data as well.
  if (!regions.index) regions.count = 0;
  const superpos::BlockText b = superpos::ParseBlock(blockText);
  entityName = b.name;
  if (!b.missing.empty())
    owner.ControlFileError("\"" + b.missing + "\" of the superposition entity " + entityName,
                           owner.sectionBuffer + " ");
  for (const superpos::InputText& input : b.inputs) AddInput(input);
  CheckWeightSums();
  outputgrid = b.outputgrid;
  writecode = b.writecode;
  outputtable = b.outputtable;
  statcode = b.statcode;

  // The checks above come first: until here no table entry, grid or statistic is held, so they can
  // throw without cleaning up.
  RegisterOutput();
  try {
    // When one of these throws, the destructor does not run and the owner's list does not hold
    // this entity yet, so it must give back its grid and table entry itself.
    CreateStatistic();
    LookUpLayerGrids();
  } catch (...) {
    Release();
    throw;
  }

  const std::size_t n = inputs.size();
  // The weights are regrouped from one list per input to one run of n per region. With n = 2 the
  // weight of region rank 3 for the second input (k = 1) lands at 2 * 2 + 1 = 5, where
  // SuperposeCell looks for it.
  weightTable.assign(static_cast<std::size_t>(regions.count) * n, 0.0);
  for (int r = 1; r <= regions.count; ++r)
    for (std::size_t k = 0; k < n; ++k)
      weightTable[static_cast<std::size_t>(r - 1) * n + k] = inputs[k].weights[static_cast<std::size_t>(r - 1)];
}

// The regions are checked before the weights are read: once position k is known to be rank k, the
// weights can be stored by position without looking at the codes again.
void cSuperposition::AddInput(const superpos::InputText& text) {
  entityinput input;
  input.entityinputgrid = text.grid;
  input.gridIndex = owner.GetGrid(text.grid);
  input.grid = owner.TableGrid(input.gridIndex);
  CheckRegions(text);
  ReadWeights(text, input);
  inputs.push_back(std::move(input));
}

// The list must name all codes of the region grid in ascending order. With the codes 3, 7 and 12
// (ranks 1, 2, 3) the list "3 7 12" passes, while "7 3 12" fails at position 1: rank 2 is found
// there and 3 is reported as the expected code.
void cSuperposition::CheckRegions(const superpos::InputText& text) const {
  diagstream& d = *owner.diag;
  const auto head = [&] {
    d << "FATAL: " << "\nerror reading regions in " << owner.name << " entity: " << entityName << ", inputgrid "
      << text.grid;
  };
  if (regions.count == 0) {
    *owner.diag << "FATAL: the superposition entity " << entityName << " in " << owner.sectionBuffer
                << " has the input grid " << text.grid << " but the model has no region grid" << "[end-entry]";
    throw kSuperposRegionList;
  }
  const int count = static_cast<int>(text.regions.size());
  if (count != regions.count) {
    head();
    d << "\nThe number of regions here (" << count << ") does not equal the number of"
      << "\nregions in the regiongrid (" << regions.count << ")\n" << "[end-entry]";
    throw kSuperposRegionList;
  }
  for (int k = 1; k <= count; ++k) {
    const std::string& item = text.regions[static_cast<std::size_t>(k - 1)];
    int code = 0;
    if (!WholeNumber(item, code)) {
      head();
      d << "\nregion on position " << k << " could not be read as a region code: \"" << item << "\"\nin the line: "
        << "regions =" << text.regionsText << ";\n" << "[end-entry]";
      throw kSuperposRegionList;
    }
    // The range test keeps a code from the file from reading outside the table; rank 0 stands for
    // an unknown code.
    const int r = code >= 1 && code <= regions.maxCode ? regions.index[code] : 0;
    if (r == k) continue;
    head();
    if (r == 0) {
      d << "\nregion on position " << k << " was read as " << code
        << "\nThere is now region with this code in the region grid\n"
        << "\nOnly the region codes from the region grid must be listet in ascending order here\n"
        << "regardless of their actual weight for this superposition instance\n" << "[end-entry]";
    } else {
      int expected = 0;
      for (int c = 1; c <= regions.maxCode && expected == 0; ++c)
        if (regions.index[c] == k) expected = c;
      d << "\nregion on position " << k << " in the region list should have value " << expected
        << "\nbut was read as " << code << "\nAll regions must be listet in ascending order here\n"
        << "regardless of their actual weight for this superposition instance\n" << "[end-entry]";
    }
    throw kSuperposRegionList;
  }
}

// A single weight may be negative or above 1 here; only the sum over the inputs is limited, later
// in CheckWeightSums.
void cSuperposition::ReadWeights(const superpos::InputText& text, entityinput& input) const {
  if (text.weights.size() != text.regions.size()) {
    *owner.diag << "FATAL: " << "\nerror reading weights for regions in " << owner.name << " entity: " << entityName
                << ", inputgrid " << text.grid << "\nThe number of regions (" << regions.count
                << ") does not equal the number of weights (" << static_cast<int>(text.weights.size()) << ")\n"
                << "[end-entry]";
    throw kSuperposWeights;
  }
  for (std::size_t k = 0; k < text.weights.size(); ++k) {
    double weight = 0;
    if (!WholeNumber(text.weights[k], weight)) {
      *owner.diag << "FATAL: " << "\nerror reading weights for regions in " << owner.name << " entity: " << entityName
                  << ", inputgrid " << text.grid << "\nweight on position " << k + 1
                  << " could not be read as a number: \"" << text.weights[k] << "\"\nin the line: weights ="
                  << text.weightsText << ";\n" << "[end-entry]";
      throw kSuperposWeights;
    }
    input.weights.push_back(weight);
  }
}

// The weights of a region must add up to 1, or the output would be scaled there. Three inputs with
// 0.33333 each give 0.99999 and pass the tolerance; with 0.333 each they give 0.999 and fail.
void cSuperposition::CheckWeightSums() const {
  // With no input at all the sum of region 1 is 0 and fails.
  const int last = inputs.empty() ? std::max(regions.count, 1) : regions.count;
  for (int r = 1; r <= last; ++r) {
    double sum = 0;
    for (const entityinput& input : inputs) sum += input.weights[static_cast<std::size_t>(r - 1)];
    if (std::fabs(sum - 1.0) <= superpos::kWeightSumTolerance) continue;
    *owner.diag << "FATAL: " << "\nerror reading weights for regions in " << owner.name << "\nentity: " << entityName
                << "\nregion " << r << ": The sum of all weights is not 1.0 but " << sum << " \n" << "[end-entry]";
    throw kSuperposWeights;
  }
}

void cSuperposition::RegisterOutput() {
  // Entries are searched from 1 on, so outputIndex 0 means that none is held, which Release relies
  // on too.
  for (int k = 1; k < kGridTableLimit && outputIndex == 0; ++k)
    if (owner.TableEntryFree(k)) outputIndex = k;
  if (outputIndex == 0) {
    *owner.diag << "FATAL: no free grid anymore, allowed number of grids is " << kGridTableLimit << "!"
                << "[end-entry]";
    throw kGridTableFull;
  }
  output = owner.matrix(owner.domain.firstRow, owner.domain.lastRow, 1, owner.domain.ncols, owner.domain.nrows);
  owner.RegisterGrid(outputIndex, outputgrid, output.data(), nullptr, 1, entityName, writecode, owner.domain.firstRow,
                     owner.domain.lastRow);
  const takengrids::GridView zoneGrid = owner.zoneGrid;
  // Superpose writes only own cells, so the nodata cells of the zone grid have to be marked here
  // and keep that mark.
  for (int r = owner.domain.firstRow; r <= owner.domain.lastRow; ++r)
    for (int c = 1; c <= owner.domain.ncols; ++c)
      output[r][c] = zoneGrid[r][c] == owner.domain.nodata ? owner.domain.nodata : 0.0;
}

// The statistic gets the address of subbasinArray, so subbasins must not be resized while the
// statistic exists. Entry 0 is copied along with the zones 1 to zoneCount.
void cSuperposition::CreateStatistic() {
  const int zoneCount = owner.zoneTable.zoneCount;
  subbasins.assign(static_cast<std::size_t>(zoneCount) + 1, zonerecord{});
  if (owner.zoneTable.zones)
    for (int i = 0; i <= zoneCount; ++i) {
      zonerecord& z = subbasins[static_cast<std::size_t>(i)];
      z.code = owner.zoneTable.zones[i].code;
      z.share = owner.zoneTable.zones[i].share;
      z.weightSum = owner.zoneTable.zones[i].weightSum;
    }
  subbasinArray = subbasins.data();
  int error = 0;
  statistic = std::make_unique<zonalstatistic>(&error, owner.diag, owner.statTable, owner.statTableCount,
                                               owner.cellAreaWeights, owner.domain.nrows, owner.domain.ncols,
                                               &subbasinArray, zoneCount, statcode, kStatPrecision, outputtable,
                                               owner.defaultOutputDirectory, owner.outputListCount, owner.outputList);
  if (error != 0) throw error;
  statistic->SetExchange(&owner);
  statistic->WriteHeader(entityName, owner.name, owner.statTable, owner.statTableCount);
}

void cSuperposition::LookUpLayerGrids() {
  if (!regions.index) return;
  static const char* const kRegionGrids[3] = {"regression_regions", "regression_regions2", "regression_regions3"};
  static const char* const kWeightGrids[3] = {"regression_weights1", "regression_weights2", "regression_weights3"};
  // There are at most three layers and no more than regions: with two regions the third pair of
  // grids is not looked up and its pointers stay null. LayersOf has to use the same limit.
  for (int l = 0; l < 3 && l < regions.count; ++l) {
    regionGrids[l] = owner.TableGrid(owner.GetGrid(kRegionGrids[l]));
    weightGrids[l] = owner.TableGrid(owner.GetGrid(kWeightGrids[l]));
  }
}

// Without an MPI region grid every cell with a zone is an own cell. Superpose and WriteOutput
// share this test, so only computed cells enter the statistic.
bool cSuperposition::IsOwnCell(int row, int column) const {
  return owner.zoneGrid[row][column] != owner.domain.nodata &&
         (!owner.domain.mpiRegionsGrid ||
          static_cast<int>(owner.domain.mpiRegionsGrid[row][column]) == owner.domain.mpiRank);
}

// A layer left out keeps rank 0, which SuperposeCell skips. The first layer also gets rank 0 when
// its value is no region code; with no layer left the cell becomes 0.
superpos::CellLayers cSuperposition::LayersOf(int row, int column) const {
  superpos::CellLayers layers;
  for (int l = 0; l < 3 && l < regions.count; ++l) {
    const double value = regionGrids[l][row][column];
    // Layers 2 and 3 count only where the cell holds a region there.
    if (l > 0 && !(static_cast<int>(value) > 0)) continue;
    layers.rank[l] = superpos::RegionRank(regions, value);
    layers.weight[l] = weightGrids[l][row][column];
  }
  return layers;
}

void cSuperposition::Superpose(const Date& stepDate) {
  date = stepDate;
  statistic->ResetZones();
  if (regions.count == 0) return;
  const int n = static_cast<int>(inputs.size());
  // Each row has its own list of input rows and writes only its own output row, so the rows need
  // no locking. In a cell with one region of layer weight 1, the input values 10 and 20 with the
  // weights 0.25 and 0.75 give 2.5 + 15 = 17.5.
  ParallelRows(owner.domain.firstRow, owner.domain.lastRow, [&](int row) {
    std::vector<const double*> rows(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) rows[static_cast<std::size_t>(k)] = inputs[static_cast<std::size_t>(k)].grid[row];
    double* out = output[row];
    const ColumnRange columns = owner.domain.ValidColumnRange(row);
    for (int c = columns.first; c <= columns.last; ++c)
      if (IsOwnCell(row, c)) out[c] = superpos::SuperposeCell(rows.data(), n, c, weightTable.data(), LayersOf(row, c));
  });
}

void cSuperposition::WriteOutput() {
  owner.OutputGrid(outputIndex, 1, 0);
  // Serial, unlike the loop in Superpose, as all rows add to the same statistic. The zone code of
  // the cell is turned into the zone's index first.
  for (int r = owner.domain.firstRow; r <= owner.domain.lastRow; ++r) {
    const ColumnRange columns = owner.domain.ValidColumnRange(r);
    for (int c = columns.first; c <= columns.last; ++c)
      if (IsOwnCell(r, c))
        statistic->AddValue(r, c, owner.zoneTable.zoneIndex[static_cast<int>(owner.zoneGrid[r][c])], output[r][c], 1.0);
  }
  statistic->FinishStep(date, 1);
}

void cSuperposition::FlushStatistics() {
  if (statistic) statistic->WriteBuffer();
}

// The table entry goes before the grid it points to, and the statistic before the subbasin records
// it was given. Setting outputIndex to 0 keeps a second call from giving back an entry that
// another grid may hold by then.
void cSuperposition::Release() {
  if (outputIndex > 0) owner.ReleaseGrid(outputIndex);
  outputIndex = 0;
  owner.free_matrix(output);
  if (statistic) {
    statistic->Release();
    statistic.reset();
  }
  std::vector<zonerecord>().swap(subbasins);
  subbasinArray = nullptr;
}

// ---------------------------------------------------------------- RegionalSuperposition

RegionalSuperposition::RegionalSuperposition(int& error, diagstream* diag_, stattableentry* statTable_,
                                             int statTableCount_, const std::string& sectionName,
                                             const SubModelSetup& setup, RegionData regions_)
    : teilmodellklasse(error, diag_, sectionName, setup, 1, false),
      statTable(statTable_),
      statTableCount(statTableCount_),
      regions(regions_) {
  // What it registers are the superposed inputs.
  gridProvider = takengrids::Provider::kInput;
  if (error != 0) throw error;
  if (moduleSwitch == 0) return;
  // The destructor does not run for an object whose constructor throws, so grids already
  // registered must be given back here.
  try {
    ReadEntities();
  } catch (int code) {
    error = code;
    // Entities built before the failing one give their grids back.
    for (const auto& e : entities) e->Release();
    entities.clear();
    controlFile.close();
    throw;
  }
}

void RegionalSuperposition::ReadEntities() {
  NumberOfEntities = ReadEntityCount();
  for (int k = 1; k <= NumberOfEntities; ++k) entities.push_back(std::make_unique<cSuperposition>(*this, ReadBlock(k)));
  if (!controlFile.close()) {
    *diag << "FATAL: error closing " << controlFilePath << "[end-entry]";
    throw kControlFileCloseError;
  }
}

int RegionalSuperposition::ReadEntityCount() {
  std::string line;
  const bool read = ReadLineWithFeed(controlFile, line);
  const std::size_t key = line.find(kEntityCountKey);
  const std::size_t equals = line.find('=', key == std::string::npos ? 0 : key);
  if (!read || key == std::string::npos || equals == std::string::npos) {
    *diag << "FATAL: could not read \"" << kEntityCountKey << "\" keyword in section [" << name << "]\n\n"
          << "[end-entry]";
    throw kSuperposKeywordMissing;
  }
  // The ";" may be missing; the value then runs to the end of the line. Text that is no number
  // reads as 0, and 0 or a negative count builds no entity.
  const std::size_t semicolon = line.find(';', equals + 1);
  return ReadInt(line.substr(equals + 1, semicolon == std::string::npos ? std::string::npos : semicolon - equals - 1));
}

// The lines from the next one up to and including the first that holds "}".
std::string RegionalSuperposition::ReadBlock(int number) {
  std::string block, line;
  // Whole lines are taken, but ParseBlock uses only the text up to the first "}". What follows it
  // on the same line is dropped, so the next entity has to start on a new line.
  while (block.find('}') == std::string::npos) {
    if (!ReadLineWithFeed(controlFile, line))
      ControlFileError("closing \"}\" of superposition entity " + std::to_string(number) + " in " + sectionBuffer,
                       "(EOF)");
    block += line;
  }
  return block;
}

void RegionalSuperposition::RunTimeStep(const Date& date) {
  SetCurrentDate(date);
  if (moduleSwitch == 0) return;
  for (const auto& e : entities) e->Superpose(date);
}

void RegionalSuperposition::WriteOutputs() {
  if (moduleSwitch == 0) return;
  for (const auto& e : entities) e->WriteOutput();
}

void RegionalSuperposition::FlushStatistics() {
  if (moduleSwitch == 0) return;
  for (const auto& e : entities) e->FlushStatistics();
}

void RegionalSuperposition::DeleteModule() {
  if (moduleSwitch != 0) {
    // The entities call the owner's grid table when they release, so this comes before the base
    // class cleans up.
    for (const auto& e : entities) e->Release();
    entities.clear();
  }
  modelobject::DeleteModule();
}
