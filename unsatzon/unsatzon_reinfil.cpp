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
#include "unsatzon/linkrow0.h"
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

}  // namespace

namespace unsatzon {

int LinkRow0::AllocateGridRow0(double** grid, int n, diagstream& diag) {
  if (!grid) return 0;
  Row0Grid g;
  g.grid = grid;
  try {
    g.row.assign(static_cast<std::size_t>(n), 0.0);
  } catch (const std::bad_alloc&) {
    diag << "FATAL: memory allocation error (1) in allocateElementsInRow0()" << "[end-entry]";
    throw kAllocationFailed;
  }
  grids_.push_back(std::move(g));
  return 1;
}

int LinkRow0::AllocateStackRow0(double*** stack, int n, int levels, diagstream& diag) {
  if (!stack) return 0;
  Row0Stack s;
  s.stack = stack;
  s.levels = levels;
  try {
    s.cells.assign(static_cast<std::size_t>(n), nullptr);
  } catch (const std::bad_alloc&) {
    diag << "FATAL: memory allocation error (2) in allocateStackElementsInRow0()" << "[end-entry]";
    throw kAllocationFailed;
  }
  try {
    s.block.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(levels), 0.0);
  } catch (const std::bad_alloc&) {
    diag << "FATAL: memory allocation error (3) in allocateStackElementsInRow0()" << "[end-entry]";
    throw kAllocationFailed;
  }
  for (int k = 0; k < n; ++k) s.cells[static_cast<std::size_t>(k)] = s.block.data() + static_cast<std::size_t>(k) * levels;
  stacks_.push_back(std::move(s));
  return levels;
}

int LinkRow0::Prepare(const std::vector<double**>& grids, const std::vector<std::pair<double***, int>>& stacks,
                      const Layout& layout, bool tracers, diagstream& diag) {
  layout_ = layout;
  const bool mpi = parallel::IsMpiBuild();
  const int size = std::max(layout.size, 1);
  int n = 0;
  if (receiveLists_)
    for (const auto& list : *receiveLists_) n += static_cast<int>(list.size());
  if (mpi) parallel::Barrier();
  // Every process packs and unpacks the same exchange set; only a process
  // that solves links gives its grids and stacks a row 0 (of n elements).
  int V = 0;
  const bool anyLinks = links_ && !links_->empty();
  if (anyLinks) {
    row0Cells_ = n;
    for (double** g : grids) V += AllocateGridRow0(g, n, diag);
    for (const auto& [stack, levels] : stacks) V += AllocateStackRow0(stack, n, levels, diag);
    if (n > 0 && tracers) {
      diag << "FATAL: prepareMPIReinfiltration() doesn't allow tracers yet" << "[end-entry]";
      throw kReinfiltrationTracers;
    }
  }
  row0Cell_.clear();
  ForProcessedLinkCells(links_, layout.rank,
                        [&](const RiverLinkCell& cell, int) { row0Cell_.push_back({cell.row, cell.column}); });
  if (mpi) V = parallel::BroadcastInt(V);
  const std::size_t cellValues = static_cast<std::size_t>(V);
  receiveBuffers_.assign(static_cast<std::size_t>(size), {});
  offsets_.assign(static_cast<std::size_t>(size), 0);
  if (n > 0)
    for (std::size_t o = 0; o < receiveLists_->size() && o < receiveBuffers_.size(); ++o)
      receiveBuffers_[o].assign((*receiveLists_)[o].size() * cellValues, 0.0);
  sendBuffers_.clear();
  if (sendLists_) {
    sendBuffers_.resize(sendLists_->size());
    for (std::size_t p = 0; p < sendLists_->size(); ++p)
      sendBuffers_[p].assign((*sendLists_)[p].size() * cellValues, 0.0);
  }
  // The own link cells are solved in row 0 from now on.
  ownLinkCell_.clear();
  bool anyOwn = false;
  if (sendLists_)
    for (const auto& list : *sendLists_) anyOwn = anyOwn || !list.empty();
  if (anyOwn) {
    ownLinkCell_.assign(static_cast<std::size_t>(layout.nrows + 1) * static_cast<std::size_t>(layout.ncols + 1), 0);
    for (const auto& list : *sendLists_)
      for (const RiverLinkCell& cell : list)
        ownLinkCell_[static_cast<std::size_t>(cell.row) * static_cast<std::size_t>(layout.ncols + 1) +
                     static_cast<std::size_t>(cell.column)] = 1;
  }
  prepared_ = V > 0;
  diag << "river links in link order: " << n << " cells in row 0 of process " << layout.rank << ", " << V
       << " values per cell" << "[end-entry]";
  if (mpi) parallel::Barrier();
  return V;
}

std::size_t LinkRow0::PackCell(int row, int column, std::vector<double>& buffer, std::size_t offset) const {
  const std::size_t k = static_cast<std::size_t>(column);
  for (const auto& g : grids_) buffer[offset++] = row == 0 ? g.row[k] : g.grid[row][column];
  for (const auto& s : stacks_) {
    const double* from = row == 0 ? s.cells[k] : s.stack[row][column];
    std::copy(from, from + s.levels, buffer.begin() + static_cast<std::ptrdiff_t>(offset));
    offset += static_cast<std::size_t>(s.levels);
  }
  return offset;
}

std::size_t LinkRow0::UnpackCell(int row, int column, const std::vector<double>& buffer, std::size_t offset) {
  const std::size_t k = static_cast<std::size_t>(column);
  for (auto& g : grids_) (row == 0 ? g.row[k] : g.grid[row][column]) = buffer[offset++];
  for (auto& s : stacks_) {
    double* to = row == 0 ? s.cells[k] : s.stack[row][column];
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(offset),
              buffer.begin() + static_cast<std::ptrdiff_t>(offset) + s.levels, to);
    offset += static_cast<std::size_t>(s.levels);
  }
  return offset;
}

void LinkRow0::Gather() {
  if (!prepared_) return;
  if (sendLists_)
    for (std::size_t p = 0; p < sendLists_->size(); ++p) {
      std::size_t offset = 0;
      for (const RiverLinkCell& cell : (*sendLists_)[p]) offset = PackCell(cell.row, cell.column, sendBuffers_[p], offset);
    }
  ExchangeBuffers(sendBuffers_, receiveBuffers_);
  std::fill(offsets_.begin(), offsets_.end(), 0);
  if (row0Cells_ > 0)
    ForProcessedLinkCells(links_, layout_.rank, [&](const RiverLinkCell& cell, int k) {
      const std::size_t o = static_cast<std::size_t>(cell.region);
      offsets_[o] = UnpackCell(0, k, receiveBuffers_[o], offsets_[o]);
    });
  Substitute();
}

void LinkRow0::Return() {
  if (!prepared_) return;
  std::fill(offsets_.begin(), offsets_.end(), 0);
  if (row0Cells_ > 0)
    ForProcessedLinkCells(links_, layout_.rank, [&](const RiverLinkCell& cell, int k) {
      const std::size_t o = static_cast<std::size_t>(cell.region);
      offsets_[o] = PackCell(0, k, receiveBuffers_[o], offsets_[o]);
    });
  // Back the other way: receive buffer o goes to owner o, send buffer p comes from p.
  ExchangeBuffers(receiveBuffers_, sendBuffers_);
  if (sendLists_)
    for (std::size_t p = 0; p < sendLists_->size(); ++p) {
      std::size_t offset = 0;
      for (const RiverLinkCell& cell : (*sendLists_)[p]) offset = UnpackCell(cell.row, cell.column, sendBuffers_[p], offset);
    }
  Restore();
}

void LinkRow0::Substitute() {
  if (row0Cells_ == 0 || substituted_) return;
  const std::size_t r = static_cast<std::size_t>(layout_.firstRow - 1);
  for (auto& g : grids_) {
    g.saved = g.grid[r];
    g.grid[r] = g.row.data();
  }
  for (auto& s : stacks_) {
    s.saved = s.stack[r];
    s.stack[r] = s.cells.data();
  }
  substituted_ = true;
}

void LinkRow0::Restore() {
  if (!substituted_) return;
  const std::size_t r = static_cast<std::size_t>(layout_.firstRow - 1);
  // In reverse, so that a grid listed twice gets its own row back.
  for (auto s = stacks_.rbegin(); s != stacks_.rend(); ++s) s->stack[r] = s->saved;
  for (auto g = grids_.rbegin(); g != grids_.rend(); ++g) g->grid[r] = g->saved;
  substituted_ = false;
}

}  // namespace unsatzon

int unsatzonmodellklasse::prepareMPIReinfiltration() {
  if (moduleSwitch == 0 || settings.surfaceWaterInteraction < 2) return 0;
  const CellValueSet set = Row0ExchangeSet();
  const unsatzon::LinkRow0::Layout layout{domain.mpiRank, domain.mpiSize, domain.nrows, domain.ncols, domain.firstRow};
  const int V = row0_.Prepare(set.grids, set.stacks, layout, tracerCount > 0, *diag);
  // One gather and return without a solve: every link cell ends as it was,
  // whatever the buffers held in between.
  gatherLinkCellsIntoRow0();
  returnRow0ToLinkCells();
  return V;
}

void unsatzonmodellklasse::gatherLinkCellsIntoRow0() {
  row0_.Gather();
  broadcastRiverTable();
}

void unsatzonmodellklasse::returnRow0ToLinkCells() {
  row0_.Return();
  reduceRiverTable();
}
