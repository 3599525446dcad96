// In-order re-infiltration along the river links. With a surface-water
// interaction parameter of 2 or more every river cell draws on its
// subbasin's river-table entry, capped by what the river still carries, so
// the result depends on the order of the cells. Each link is therefore
// solved by one process (the one the division gave it), cell after cell in
// the link's order: the owners send the cells' complete soil state there
// before the solve, where they form row 0 of every grid and stack the solve
// touches, and receive it back after it. While the solve runs, row 0 stands
// in the row before the first own row, which the solve then handles first.
//
// Reads the division's lists of river links (every link with its processing
// rank and cells in link order), the own link cells by processing rank (send
// lists) and the cells of the own links by owner rank (receive lists).
// Registers nothing; gives row 0 to the grids and stacks that the table of
// grids (soilgridtable.h) carries in the row-0 exchange (the soil model's own
// and the ones it looks up).
#include <algorithm>
#include <cstring>
#include <new>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parallel.h"
#include "config/defltuzr.h"
#include "unsatzon/unsatzon.h"

using namespace unsatzon;

namespace {

// Moves buffer p to process p and receives buffer o from process o for
// every non-empty buffer; one process copies its one pair locally.
void ExchangeBuffers(std::vector<std::vector<double>>& outgoing, std::vector<std::vector<double>>& incoming) {
  if (!parallel::IsMpiBuild()) {
    if (!outgoing.empty() && !incoming.empty() && !outgoing[0].empty())
      std::copy(outgoing[0].begin(), outgoing[0].end(), incoming[0].begin());
    return;
  }
  parallel::RequestList requests(outgoing.size() + incoming.size());
  for (std::size_t p = 0; p < outgoing.size(); ++p)
    if (!outgoing[p].empty()) requests.PostSend(outgoing[p].data(), static_cast<int>(outgoing[p].size()), static_cast<int>(p), 0);
  for (std::size_t o = 0; o < incoming.size(); ++o)
    if (!incoming[o].empty()) requests.PostReceive(incoming[o].data(), static_cast<int>(incoming[o].size()), static_cast<int>(o), 0);
  requests.WaitAll();
}

// Every record of the links a process solves, in link-list and link order,
// with its element k of row 0.
template <class Visit>
void ForProcessedLinkCells(const std::vector<std::unique_ptr<RiverLink>>* links, int rank, Visit&& visit) {
  if (!links) return;
  int k = 0;
  for (const auto& link : *links) {
    if (link->owner != rank) continue;
    for (const RiverLinkCell& cell : link->cells) visit(cell, k++);
  }
}

using ExchangeSet = unsatzonmodellklasse::CellValueSet;

}  // namespace

int unsatzonmodellklasse::allocateElementsInRow0(double** grid, int n) {
  if (!grid) return 0;
  Reinfiltration::Row0Grid g;
  g.grid = grid;
  try {
    g.row.assign(static_cast<std::size_t>(n), 0.0);
  } catch (const std::bad_alloc&) {
    *diag << "FATAL: memory allocation error (1) in allocateElementsInRow0()" << "[end-entry]";
    throw kAllocationFailed;
  }
  reinfil.grids.push_back(std::move(g));
  return 1;
}

int unsatzonmodellklasse::allocateStackElementsInRow0(double*** stack, int n, int levels) {
  if (!stack) return 0;
  Reinfiltration::Row0Stack s;
  s.stack = stack;
  s.levels = levels;
  try {
    s.cells.assign(static_cast<std::size_t>(n), nullptr);
  } catch (const std::bad_alloc&) {
    *diag << "FATAL: memory allocation error (2) in allocateStackElementsInRow0()" << "[end-entry]";
    throw kAllocationFailed;
  }
  try {
    s.block.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(levels), 0.0);
  } catch (const std::bad_alloc&) {
    *diag << "FATAL: memory allocation error (3) in allocateStackElementsInRow0()" << "[end-entry]";
    throw kAllocationFailed;
  }
  for (int k = 0; k < n; ++k) s.cells[static_cast<std::size_t>(k)] = s.block.data() + static_cast<std::size_t>(k) * levels;
  reinfil.stacks.push_back(std::move(s));
  return levels;
}


int unsatzonmodellklasse::prepareMPIReinfiltration() {
  if (moduleSwitch == 0 || settings.surfaceWaterInteraction < 2) return 0;
  const bool mpi = parallel::IsMpiBuild();
  const int size = std::max(domain.mpiSize, 1);
  int n = 0;
  if (reinfil.receiveLists)
    for (const auto& list : *reinfil.receiveLists) n += static_cast<int>(list.size());
  if (mpi) parallel::Barrier();
  // Every process packs and unpacks the same exchange set; only a process
  // that solves links gives its grids and stacks a row 0 (of n elements).
  int V = 0;
  const bool anyLinks = reinfil.links && !reinfil.links->empty();
  if (anyLinks) {
    const ExchangeSet set = Row0ExchangeSet();
    reinfil.row0Cells = n;
    for (double** g : set.grids) V += allocateElementsInRow0(g, n);
    for (const auto& [stack, levels] : set.stacks) V += allocateStackElementsInRow0(stack, n, levels);
    if (n > 0 && tracerCount > 0) {
      *diag << "FATAL: prepareMPIReinfiltration() doesn't allow tracers yet" << "[end-entry]";
      throw kReinfiltrationTracers;
    }
  }
  reinfil.row0Cell.clear();
  ForProcessedLinkCells(reinfil.links, domain.mpiRank,
                        [&](const RiverLinkCell& cell, int) { reinfil.row0Cell.push_back({cell.row, cell.column}); });
  if (mpi) V = parallel::BroadcastInt(V);
  reinfil.valuesPerCell = V;
  const std::size_t cellValues = static_cast<std::size_t>(V);
  reinfil.receiveBuffers.assign(static_cast<std::size_t>(size), {});
  reinfil.offsets.assign(static_cast<std::size_t>(size), 0);
  if (n > 0)
    for (std::size_t o = 0; o < reinfil.receiveLists->size() && o < reinfil.receiveBuffers.size(); ++o)
      reinfil.receiveBuffers[o].assign((*reinfil.receiveLists)[o].size() * cellValues, 0.0);
  reinfil.sendBuffers.clear();
  if (reinfil.sendLists) {
    reinfil.sendBuffers.resize(reinfil.sendLists->size());
    for (std::size_t p = 0; p < reinfil.sendLists->size(); ++p)
      reinfil.sendBuffers[p].assign((*reinfil.sendLists)[p].size() * cellValues, 0.0);
  }
  // The own link cells are solved in row 0 from now on.
  reinfil.ownLinkCell.clear();
  bool anyOwn = false;
  if (reinfil.sendLists)
    for (const auto& list : *reinfil.sendLists) anyOwn = anyOwn || !list.empty();
  if (anyOwn) {
    reinfil.ownLinkCell.assign(static_cast<std::size_t>(domain.nrows + 1) * static_cast<std::size_t>(domain.ncols + 1), 0);
    for (const auto& list : *reinfil.sendLists)
      for (const RiverLinkCell& cell : list)
        reinfil.ownLinkCell[static_cast<std::size_t>(cell.row) * static_cast<std::size_t>(domain.ncols + 1) +
                            static_cast<std::size_t>(cell.column)] = 1;
  }
  reinfil.prepared = V > 0;
  *diag << "river links in link order: " << n << " cells in row 0 of process " << domain.mpiRank << ", " << V
        << " values per cell" << "[end-entry]";
  if (mpi) parallel::Barrier();
  // One gather and return without a solve: every link cell ends as it was,
  // whatever the buffers held in between.
  gatherLinkCellsIntoRow0();
  for (auto& buffer : reinfil.sendBuffers) std::fill(buffer.begin(), buffer.end(), -987654321.0);
  for (auto& buffer : reinfil.receiveBuffers) std::fill(buffer.begin(), buffer.end(), 123456789.0);
  returnRow0ToLinkCells();
  return V;
}

std::size_t unsatzonmodellklasse::packCellValues(int row, int column, std::vector<double>& buffer,
                                                 std::size_t offset) {
  const std::size_t k = static_cast<std::size_t>(column);
  for (const auto& g : reinfil.grids) buffer[offset++] = row == 0 ? g.row[k] : g.grid[row][column];
  for (const auto& s : reinfil.stacks) {
    const double* from = row == 0 ? s.cells[k] : s.stack[row][column];
    std::copy(from, from + s.levels, buffer.begin() + static_cast<std::ptrdiff_t>(offset));
    offset += static_cast<std::size_t>(s.levels);
  }
  return offset;
}

std::size_t unsatzonmodellklasse::unpackCellValues(int row, int column, const std::vector<double>& buffer,
                                                   std::size_t offset) {
  const std::size_t k = static_cast<std::size_t>(column);
  for (auto& g : reinfil.grids) (row == 0 ? g.row[k] : g.grid[row][column]) = buffer[offset++];
  for (auto& s : reinfil.stacks) {
    double* to = row == 0 ? s.cells[k] : s.stack[row][column];
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(offset),
              buffer.begin() + static_cast<std::ptrdiff_t>(offset) + s.levels, to);
    offset += static_cast<std::size_t>(s.levels);
  }
  return offset;
}

std::size_t unsatzonmodellklasse::packCellList(const std::vector<RiverLinkCell>& list, std::vector<double>& buffer,
                                               std::size_t offset) {
  for (const RiverLinkCell& cell : list) offset = packCellValues(cell.row, cell.column, buffer, offset);
  return offset;
}


void unsatzonmodellklasse::gatherLinkCellsIntoRow0() {
  if (reinfil.prepared) {
    if (reinfil.sendLists)
      for (std::size_t p = 0; p < reinfil.sendLists->size(); ++p)
        packCellList((*reinfil.sendLists)[p], reinfil.sendBuffers[p], 0);
    ExchangeBuffers(reinfil.sendBuffers, reinfil.receiveBuffers);
    std::fill(reinfil.offsets.begin(), reinfil.offsets.end(), 0);
    if (reinfil.row0Cells > 0)
      ForProcessedLinkCells(reinfil.links, domain.mpiRank, [&](const RiverLinkCell& cell, int k) {
        const std::size_t o = static_cast<std::size_t>(cell.region);
        reinfil.offsets[o] = unpackCellValues(0, k, reinfil.receiveBuffers[o], reinfil.offsets[o]);
      });
    substituteRow0();
  }
  broadcastRiverTable();
}

void unsatzonmodellklasse::returnRow0ToLinkCells() {
  if (reinfil.prepared) {
    std::fill(reinfil.offsets.begin(), reinfil.offsets.end(), 0);
    if (reinfil.row0Cells > 0)
      ForProcessedLinkCells(reinfil.links, domain.mpiRank, [&](const RiverLinkCell& cell, int k) {
        const std::size_t o = static_cast<std::size_t>(cell.region);
        reinfil.offsets[o] = packCellValues(0, k, reinfil.receiveBuffers[o], reinfil.offsets[o]);
      });
    // Back the other way: receive buffer o goes to owner o, send buffer p comes from p.
    ExchangeBuffers(reinfil.receiveBuffers, reinfil.sendBuffers);
    if (reinfil.sendLists)
      for (std::size_t p = 0; p < reinfil.sendLists->size(); ++p) {
        std::size_t offset = 0;
        for (const RiverLinkCell& cell : (*reinfil.sendLists)[p])
          offset = unpackCellValues(cell.row, cell.column, reinfil.sendBuffers[p], offset);
      }
    restoreSubstitutedRow();
  }
  reduceRiverTable();
}

void unsatzonmodellklasse::substituteRow0() {
  if (reinfil.row0Cells == 0 || reinfil.substituted) return;
  const std::size_t r = static_cast<std::size_t>(domain.firstRow - 1);
  for (auto& g : reinfil.grids) {
    g.saved = g.grid[r];
    g.grid[r] = g.row.data();
  }
  for (auto& s : reinfil.stacks) {
    s.saved = s.stack[r];
    s.stack[r] = s.cells.data();
  }
  reinfil.substituted = true;
}

void unsatzonmodellklasse::restoreSubstitutedRow() {
  if (!reinfil.substituted) return;
  const std::size_t r = static_cast<std::size_t>(domain.firstRow - 1);
  // In reverse, so that a grid listed twice gets its own row back.
  for (auto s = reinfil.stacks.rbegin(); s != reinfil.stacks.rend(); ++s) s->stack[r] = s->saved;
  for (auto g = reinfil.grids.rbegin(); g != reinfil.grids.rend(); ++g) g->grid[r] = g->saved;
  reinfil.substituted = false;
}
