// Exchange of grid rows, strips, stacks and zone records between processes.
// Row strips travel between process 0 and the owners of the cells along the
// strip pairs of "MPIHelper"; halo strips between neighbouring processes
// along the receive and send lists of the raster division. With one process
// the operations do nothing (the copies are the whole raster's own cells).
#include <algorithm>
#include <vector>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/modelobj.h"
#include "app/parallel.h"

namespace {

// Size of the request lists of the halo exchanges; MoveRowStrips sizes its list by the number of
// its moves instead.
constexpr std::size_t kRequestSlots = 1000;

const char* const kStripLimitText = "FATAL: MPI-Regions: to much strips to be stored in a grid row in row ";
const char* const kStackStripLimitText = "FATAL: MPI-Regions: to much strips to be stored in a grid row (in row ";

// Where the values of a strip start and how many there are per cell.
struct Cells {
  // A caller sets either grid or stack. With a grid lastLevel stays 0, so Values(count) is just
  // the number of cells.
  double** grid = nullptr;    // a grid, or
  double*** stack = nullptr;  // a stack of levels 0..lastLevel
  int lastLevel = 0;
  // For a stack this is level 0 of the first cell, and the whole strip goes as one run of doubles.
  // The levels of neighbouring cells in a row must therefore lie directly behind each other: 3
  // cells with lastLevel 4 are 15 consecutive values.
  double* At(int row, int column) const { return grid ? &grid[row][column] : &stack[row][column][0]; }
  int Values(int count) const { return count * (lastLevel + 1); }
  explicit operator bool() const { return grid || stack; }
};

// Scatter moves strips from process 0 to their owners, gather from the owners to process 0.
enum class Direction { kScatter, kGather };

// The row's first valid column (0: none), from the zone ranking when it has run.
int FirstValidColumn(const modelobject& m, int row) {
  if (!m.domain.validColumns.empty()) return m.domain.validColumns[static_cast<std::size_t>(row)][0];
  const double* regions = m.domain.mpiRegionsGrid[row];
  for (int c = 1; c <= m.domain.ncols; ++c)
    if (regions[c] > m.domain.nodata) return c;
  return 0;
}

// The row number is written between text and end; end closes the bracket that the stack text
// opens.
struct StripLimit {
  const char* text;
  const char* end;
};

// Walks the strip pairs of "MPIHelper" and moves every strip between
// process 0 and its owner, one message per strip (tag = the row). Every
// process walks its rows in ascending order, so each pair of processes
// meets its messages in the same sequence. The walk comes first, so that a
// row of too many strips ends the exchange before any message; then every
// message is posted at once and all are awaited, which lets the strips of a
// raster travel side by side instead of one round trip each.
void MoveRowStrips(const modelobject& m, const Cells& cells, Direction direction, StripLimit limit) {
  const auto tooMany = [&](int row) {
    *m.diag << limit.text << row << limit.end << "[end-entry]";
    throw kTooManyStrips;
  };
  // One message: peer is the process at the other end, row and column give the strip's first cell,
  // and count is in cells, not in values.
  struct Move {
    int peer, row, column, count;
  };
  std::vector<Move> moves;
  const bool root = m.domain.mpiRank == 0;
  double** helper = m.domain.mpiHelperGrid;
  const int columns = m.domain.ncols;
  // Process 0 holds the strips of the whole raster and walks all rows; any other process walks
  // just its own.
  const int from = root ? 1 : m.domain.firstRow, to = root ? m.domain.nrows : m.domain.lastRow;
  for (int r = from; r <= to; ++r) {
    // On process 0 the column is not stored in the pairs. It starts at the row's first valid
    // column and is advanced by each strip's length, so the strips must follow each other without
    // a gap.
    int c = root ? FirstValidColumn(m, r) : 0;
    if (root && c <= 0) continue;
    // A pair may be read only while it lies within the row.
    for (int k = 1;; ++k) {
      // Pair k takes columns 2k-1 and 2k of the helper row. The pair that ends the list must fit
      // as well: with 7 columns, three strips use up columns 1 to 6, and looking for the end at k
      // = 4 needs column 8, which counts as too many strips.
      if (2 * k > columns) tooMany(r);
      // The first number of a pair has two meanings: on process 0 it is the rank of the strip's
      // owner, on the other processes the strip's first column.
      const double first = helper[r][2 * k - 1];
      const int length = static_cast<int>(helper[r][2 * k]);
      if (root) {
        if (length < 1) break;
        // Strips of process 0 itself need no message but still advance the column. With first
        // valid column 3 and the pairs (2,4), (0,2), (1,3), process 2 gets columns 3 to 6, columns
        // 7 and 8 stay here, and process 1 gets columns 9 to 11.
        if (first > 0) moves.push_back({static_cast<int>(first), r, c, length});
        c += length;
      } else {
        // Here the list ends at a first column below 1, while a strip without length is merely
        // passed over.
        if (first < 1) break;
        if (length > 0) moves.push_back({0, r, static_cast<int>(first), length});
      }
    }
  }
  if (moves.empty()) return;
  // True for process 0 when scattering and for the other processes when gathering; in the two
  // remaining cases this process receives.
  const bool sending = (direction == Direction::kScatter) == root;
  parallel::RequestList requests(moves.size());
  for (const Move& move : moves) {
    double* at = cells.At(move.row, move.column);
    if (sending)
      requests.PostSend(at, cells.Values(move.count), move.peer, move.row);
    else
      requests.PostReceive(at, cells.Values(move.count), move.peer, move.row);
  }
  // The messages read from and write to the grid or stack itself, so its strips must stay
  // allocated and untouched until this returns.
  requests.WaitAll();
}

// The halo strips of a list: receives from or sends to each strip's peer.
void PostStrips(parallel::RequestList& requests, const std::vector<mpistrip>& strips, const Cells& cells, bool receive,
                bool rowTag) {
  for (const mpistrip& s : strips) {
    double* at = cells.At(s.row, s.firstColumn);
    // With the tag 0 the strips between two processes are told apart by their order alone, so one
    // side's send list must run in the same order as the other side's receive list. The same holds
    // for several strips of one row under a row tag.
    const int tag = rowTag ? s.row : 0;
    if (receive)
      requests.PostReceive(at, cells.Values(s.count), s.peer, tag);
    else
      requests.PostSend(at, cells.Values(s.count), s.peer, tag);
  }
}

}  // namespace

// ---------------------------------------------------------------- row strips

bool modelobject::RowStripsActive() const {
  // Both the owner grid and the strip pairs are needed; without them the scatter and gather
  // operations on row strips leave the data as it is.
  return domain.mpiSize > 1 && domain.mpiRegionsGrid && domain.mpiHelperGrid;
}

// A grid passed in wins over the table entry. Index 0 and indices outside the table give null,
// which the exchanges take as nothing to move.
double** modelobject::ExchangeGrid(int index, double** grid) const {
  if (grid) return grid;
  return index > 0 && index < kGridTableSize ? gridTable[index].grid : nullptr;
}

double*** modelobject::ExchangeStack(int index, double*** stack) const {
  if (stack) return stack;
  return index > 0 && index < kGridTableSize ? gridTable[index].stack : nullptr;
}

void modelobject::MPIScatterGrid(int index, double** grid) {
  if (!RowStripsActive()) return;
  const Cells cells{ExchangeGrid(index, grid)};
  if (cells) MoveRowStrips(*this, cells, Direction::kScatter, {kStripLimitText, ""});
}

void modelobject::MPIGatherGrid(int index, double** grid) {
  if (!RowStripsActive()) return;
  const Cells cells{ExchangeGrid(index, grid)};
  if (cells) MoveRowStrips(*this, cells, Direction::kGather, {kStripLimitText, ""});
}

// Process 0 gets the whole raster in a new matrix and keeps its own grid unchanged. The others
// send their strips and return an empty matrix, so they must call this too.
Matrix modelobject::MPIGatherGridCopy(int index, double** grid) {
  if (domain.mpiSize > 1 && !RowStripsActive()) return Matrix();
  double** source = ExchangeGrid(index, grid);
  if (domain.mpiSize > 1 && domain.mpiRank != 0) {
    if (source) MoveRowStrips(*this, Cells{source}, Direction::kGather, {kStripLimitText, ""});
    return Matrix();
  }
  Matrix copy = matrix(1, domain.nrows, 1, domain.ncols, domain.nrows);
  for (int r = 1; r <= domain.nrows; ++r) {
    const double* in = source ? source[r] : nullptr;
    const double* owner = domain.mpiRegionsGrid ? domain.mpiRegionsGrid[r] : nullptr;
    double* out = copy[r];
    for (int c = 1; c <= domain.ncols; ++c) {
      // Without an owner grid, as with one process, each cell of the source counts as its own.
      // Cells of other processes start as nodata and are overwritten by the gather that follows.
      const bool own = in && (!domain.mpiRegionsGrid || (owner && owner[c] == domain.mpiRank));
      out[c] = own ? in[c] : domain.nodata;
    }
  }
  if (domain.mpiSize > 1) MoveRowStrips(*this, Cells{copy.data()}, Direction::kGather, {kStripLimitText, ""});
  return copy;
}

// A stack's last level comes from its grid-table entry.
static void RequireStackEntry(const modelobject& m, int index, const char* operation) {
  // The index is needed even when the caller passes the stack itself, because the pointer does not
  // tell how many levels it has.
  if (index > 0 && index < kGridTableSize) return;
  *m.diag << "FATAL: no level-count given as (optional) parameter to " << operation
          << ". Please report to the author." << "[end-entry]";
  throw kNoLevelCount;
}

void modelobject::MPIGatherStack(int index, double*** stack) {
  if (!RowStripsActive()) return;
  RequireStackEntry(*this, index, "MPIGatherStack");
  *diag << "synchronising stack " << gridTable[index].internalName << " for mpi-rank " << domain.mpiRank
        << "[end-entry]";
  // levelCount is used as the number of the last level, not as a count: 5 means levels 0 to 5, so
  // a strip of 4 cells carries 24 values. A negative entry is treated as 0, a single level.
  const Cells cells{nullptr, ExchangeStack(index, stack), std::max(gridTable[index].levelCount, 0)};
  if (cells) MoveRowStrips(*this, cells, Direction::kGather, {kStackStripLimitText, ")"});
}

Stack modelobject::MPIGatherStackCopy(int index, double*** stack) {
  // Checked before the number of processes, so a bad index also fails in a run with one process,
  // unlike in MPIGatherStack.
  RequireStackEntry(*this, index, "MPIGatherStackCopy");
  const gridtableentry& entry = gridTable[index];
  if (domain.mpiSize > 1) {
    if (!RowStripsActive()) return Stack();
    *diag << "synchronising stack " << entry.internalName << " for mpi-rank " << domain.mpiRank << "[end-entry]";
  }
  double*** source = ExchangeStack(index, stack);
  const int lastLevel = std::max(entry.levelCount, 0);
  if (domain.mpiSize > 1 && domain.mpiRank != 0) {
    if (source) MoveRowStrips(*this, Cells{nullptr, source, lastLevel}, Direction::kGather, {kStackStripLimitText, ")"});
    return Stack();
  }
  Stack copy = matrix3d(1, domain.nrows, 1, domain.ncols, lastLevel, domain.nrows);
  for (int r = 1; r <= domain.nrows; ++r) {
    double** in = source ? source[r] : nullptr;
    const double* owner = domain.mpiRegionsGrid ? domain.mpiRegionsGrid[r] : nullptr;
    for (int c = 1; c <= domain.ncols; ++c) {
      const bool own = in && (!domain.mpiRegionsGrid || (owner && owner[c] == domain.mpiRank));
      double* out = copy[r][c];
      for (int l = 0; l <= lastLevel; ++l) out[l] = own ? in[c][l] : domain.nodata;
    }
  }
  // The strips arrive in the copy, which was allocated with the same lastLevel as the message
  // lengths use.
  if (domain.mpiSize > 1)
    MoveRowStrips(*this, Cells{nullptr, copy.data(), lastLevel}, Direction::kGather, {kStackStripLimitText, ")"});
  return copy;
}

void modelobject::MPIScatterStack(int index, double*** stack, int levelCount) {
  if (!RowStripsActive()) return;
  if (index <= 0 && levelCount == 0) {
    *diag << "FATAL: no level-count given as (optional) parameter to MPIScatterStack. Please report to the author."
          << "[end-entry]";
    throw kNoLevelCount;
  }
  int lastLevel = levelCount;
  // A table entry takes precedence over the levelCount argument, which counts only for index 0 or
  // below. There too it names the last level: 3 moves four values per cell.
  if (index > 0) {
    RequireStackEntry(*this, index, "MPIScatterStack");
    lastLevel = gridTable[index].levelCount;
    *diag << "re-distributing stack " << gridTable[index].internalName << " for mpi-rank " << domain.mpiRank
          << "[end-entry]";
  }
  const Cells cells{nullptr, ExchangeStack(index, stack), std::max(lastLevel, 0)};
  if (cells) MoveRowStrips(*this, cells, Direction::kScatter, {kStripLimitText, ""});
}

// ---------------------------------------------------------------- halo strips

void modelobject::MPIExchangeStrips(int index, double** grid) {
  // A negative index switches the exchange off. Index 0 is allowed and works with a grid passed
  // in.
  if (index < 0 || domain.mpiSize <= 1) return;
  const Cells cells{ExchangeGrid(index, grid)};
  if (!cells) return;
  parallel::RequestList requests(kRequestSlots);
  // Receives are posted first, so that arriving strips find their place in the halo waiting for
  // them.
  PostStrips(requests, domain.receiveStrips, cells, true, true);
  PostStrips(requests, domain.sendStrips, cells, false, true);
  requests.WaitAll();
}

void modelobject::MPIExchangeStackStrips(int index, double*** stack, int levelCount) {
  if (domain.mpiSize <= 1) return;
  // Unlike in the row-strip operations, an index outside the table is no error here: the
  // levelCount argument is used, and a negative index does not switch the exchange off.
  const int lastLevel = index > 0 && index < kGridTableSize ? gridTable[index].levelCount : levelCount;
  const Cells cells{nullptr, ExchangeStack(index, stack), std::max(lastLevel, 0)};
  if (!cells) return;
  parallel::RequestList requests(kRequestSlots);
  PostStrips(requests, domain.sendStrips, cells, false, false);
  PostStrips(requests, domain.receiveStrips, cells, true, false);
  requests.WaitAll();
}

// First step of an exchange in three calls: MPIPostReceives, MPIPostSends, then MPIWaitAll. Work
// on cells outside the strips can be done before the last call.
void modelobject::MPIPostReceives(int index, double** grid) {
  if (index < 0 || domain.mpiSize <= 1) return;
  if (!requests) requests = std::make_unique<parallel::RequestList>(kRequestSlots);
  requests->WaitAll();  // slots of an earlier exchange that was not awaited
  requestCount = 0;
  const Cells cells{ExchangeGrid(index, grid)};
  if (!cells) return;
  PostStrips(*requests, domain.receiveStrips, cells, true, true);
  requestCount = static_cast<int>(requests->Size());
}

void modelobject::MPIPostSends(int index, double** grid) {
  if (index < 0 || domain.mpiSize <= 1) return;
  if (!requests) requests = std::make_unique<parallel::RequestList>(kRequestSlots);
  // The list is not awaited here, as it holds the receives just posted: if each process waited for
  // them before sending, none would ever finish.
  const Cells cells{ExchangeGrid(index, grid)};
  if (!cells) return;
  PostStrips(*requests, domain.sendStrips, cells, false, true);
  requestCount = static_cast<int>(requests->Size());
}

void modelobject::MPIWaitAll(int index) {
  if (index < 0 || domain.mpiSize <= 1) return;
  // Completes whatever the list holds, whichever grid it was posted for; the index serves only as
  // the switch-off. Until then the halo cells may not be read, nor the cells being sent changed.
  if (requests) requests->WaitAll();
  requestCount = 0;
}

// ---------------------------------------------------------------- zone records

void modelobject::MPIReduceZoneRecords(zonerecord* records, int highestIndex, bool withCellWeights) {
  if (domain.mpiSize <= 1) return;
  const int count = highestIndex + 1;
  std::vector<double> kept(static_cast<std::size_t>(std::max(count, 0)));
  // The reduction works on whole records. The weights are set aside so that, without
  // withCellWeights, each process gets back its own cellWeightSum.
  for (int i = 0; i < count; ++i) kept[static_cast<std::size_t>(i)] = records[i].cellWeightSum;
  parallel::ReduceZoneRecords(records, count);
  if (!withCellWeights)
    for (int i = 0; i < count; ++i) records[i].cellWeightSum = kept[static_cast<std::size_t>(i)];
}

void modelobject::MPIBcastZoneRecords(zonerecord* records, int highestIndex) {
  if (domain.mpiSize <= 1) return;
  parallel::BroadcastZoneRecords(records, highestIndex + 1);
}

// ---------------------------------------------------------------- packed cells

// Calls visit(row, column, owner) for every cell of the mask grid above
// nodata within the rows and valid columns, in row-major order.
template <class Visit>
static void ForEachMaskedCell(const modelobject& m, double** mask, int from, int to, Visit&& visit) {
  for (int r = from; r <= to; ++r) {
    // Rows without storage on this process, in the mask or in the owner grid, are passed over.
    if (!mask[r] || !m.domain.mpiRegionsGrid[r]) continue;
    const ColumnRange range = m.domain.ValidColumnRange(r);
    for (int c = range.first; c <= range.last; ++c)
      if (mask[r][c] > m.domain.nodata) visit(r, c, m.domain.mpiRegionsGrid[r][c]);
  }
}

// counts[p] is the length of the message from process p and must be the same on both sides. The
// packed values carry no positions, so sender and receiver rely on visiting the masked cells in
// the same row-major order.
void modelobject::MPIGatherValidCells(int valueIndex, int maskIndex, const std::vector<long>& counts,
                                      double** target) {
  double** values = gridTable[valueIndex].grid;
  double** mask = gridTable[maskIndex].grid;
  if (domain.mpiSize <= 1) {
    // One process: the target receives the value grid's masked cells.
    if (!target || !values || !mask) return;
    for (int r = 1; r <= domain.nrows; ++r) {
      if (!values[r] || !mask[r] || !target[r]) continue;
      const ColumnRange range = domain.ValidColumnRange(r);
      for (int c = range.first; c <= range.last; ++c)
        if (mask[r][c] > domain.nodata) target[r][c] = values[r][c];
    }
    return;
  }
  if (!domain.mpiRegionsGrid || !values || !mask) return;
  if (domain.mpiRank != 0) {
    std::vector<double> packed;
    packed.reserve(static_cast<std::size_t>(counts[static_cast<std::size_t>(domain.mpiRank)]));
    ForEachMaskedCell(*this, mask, domain.firstRow, domain.lastRow, [&](int r, int c, double owner) {
      if (owner == domain.mpiRank) packed.push_back(values[r][c]);
    });
    // Brings the message to the agreed length: with a count of 5 and 4 cells found, the fifth
    // value is nodata; surplus values are cut off.
    packed.resize(static_cast<std::size_t>(counts[static_cast<std::size_t>(domain.mpiRank)]), domain.nodata);
    parallel::SendDoubles(packed.data(), static_cast<int>(packed.size()), 0, domain.mpiRank);
    return;
  }
  std::vector<std::vector<double>> received(static_cast<std::size_t>(domain.mpiSize));
  for (int p = 1; p < domain.mpiSize; ++p) {
    auto& buffer = received[static_cast<std::size_t>(p)];
    buffer.assign(static_cast<std::size_t>(counts[static_cast<std::size_t>(p)]), domain.nodata);
    parallel::ReceiveDoubles(buffer.data(), static_cast<int>(buffer.size()), p, p);
  }
  // One reading position per sender. If the masked cells belong to processes 1, 2, 1 in turn, they
  // take value 0 of process 1, value 0 of process 2 and value 1 of process 1.
  std::vector<std::size_t> position(static_cast<std::size_t>(domain.mpiSize), 0);
  // Without a target the values are gathered into process 0's own value grid.
  double** out = target ? target : values;
  ForEachMaskedCell(*this, mask, 1, domain.nrows, [&](int r, int c, double owner) {
    if (owner < 0 || owner >= domain.mpiSize) return;
    const auto p = static_cast<std::size_t>(owner);
    if (p == 0) {
      out[r][c] = values[r][c];
    } else if (position[p] < received[p].size()) {
      // Once a sender's values are used up, its remaining cells keep what they held.
      out[r][c] = received[p][position[p]++];
    }
  });
}

// The reverse of MPIGatherValidCells, with the same packing order and the same need for equal
// counts and masks. It writes into the value grid of each receiving process; process 0's own cells
// stay in place.
void modelobject::MPIScatterValidCells(int valueIndex, int maskIndex, const std::vector<long>& counts) {
  if (domain.mpiSize <= 1 || !domain.mpiRegionsGrid) return;
  double** values = gridTable[valueIndex].grid;
  double** mask = gridTable[maskIndex].grid;
  if (!values || !mask) return;
  if (domain.mpiRank == 0) {
    std::vector<std::vector<double>> packed(static_cast<std::size_t>(domain.mpiSize));
    ForEachMaskedCell(*this, mask, 1, domain.nrows, [&](int r, int c, double owner) {
      if (owner >= 1 && owner < domain.mpiSize) packed[static_cast<std::size_t>(owner)].push_back(values[r][c]);
    });
    for (int p = 1; p < domain.mpiSize; ++p) {
      auto& buffer = packed[static_cast<std::size_t>(p)];
      // Padded or cut to the length for which process p has set up its buffer.
      buffer.resize(static_cast<std::size_t>(counts[static_cast<std::size_t>(p)]), domain.nodata);
      parallel::SendDoubles(buffer.data(), static_cast<int>(buffer.size()), p, p);
    }
    return;
  }
  std::vector<double> buffer(static_cast<std::size_t>(counts[static_cast<std::size_t>(domain.mpiRank)]), domain.nodata);
  parallel::ReceiveDoubles(buffer.data(), static_cast<int>(buffer.size()), 0, domain.mpiRank);
  std::size_t next = 0;
  ForEachMaskedCell(*this, mask, domain.firstRow, domain.lastRow, [&](int r, int c, double owner) {
    // The owner test comes first, so that cells of other processes in the shared rows do not use
    // up a value.
    if (owner == domain.mpiRank && next < buffer.size()) values[r][c] = buffer[next++];
  });
}

// ---------------------------------------------------------------- file headers

void modelobject::MPIShareFileHeader(std::string& path, long& formatCode, int headerCount) {
  if (domain.mpiSize <= 1) return;
  parallel::BroadcastString(path);
  parallel::BroadcastLongs(&formatCode, 1);
  // Header values sit at gridHeader[1] onwards; entry 0 is not sent. A headerCount of 20 shares 12
  // values, a negative one none. All processes must pass the same count, since it sets the length
  // of the broadcast.
  const int count = std::clamp(headerCount, 0, 12);
  if (count > 0) parallel::BroadcastDoubles(&gridHeader[1], count);
}
