// Division of the raster among the processes. Process 0 weighs the processes
// by their speed, deals out the valid cells in row order (process 0 owns the
// last rows), gives every river link whole to one process, and marks the
// owners in "MPIRegions"; every process then builds its strip lists. The
// programs without MPI have one process, which owns every valid cell and
// sends no message.
#include "config/decompose.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/inputfile.h"
#include "app/parallel.h"

namespace decomposition {

double SpeedFileTime(const std::string& path, bool& found) {
  std::ifstream file(path, std::ios::binary);
  found = static_cast<bool>(file);
  if (!found) return 0;
  // The number stands at the start: what a line may hold is enough to find it.
  std::string head(inputfile::kMaxLineLength, '\0');
  file.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(file.gcount()));
  std::istringstream in(head);
  in.imbue(std::locale::classic());
  double time = 0;
  if (in >> time) return time;
  // A stream reads no infinity or NaN: they are taken as the numbers they are
  // (no usable time either), so that the warning shows what the file holds.
  std::string word;
  std::istringstream again(head);
  again >> word;
  const char* first = word.c_str() + (word.starts_with('+') ? 1 : 0);
  const char* last = word.c_str() + word.size();
  const bool read = std::from_chars(first, last, time).ec == std::errc();
  return read && !std::isfinite(time) ? time : 0;
}

bool UsableTime(double time) { return std::isfinite(time) && time > 0 && std::isfinite(1.0 / time); }

std::vector<double> ProcessWeights(const std::vector<double>& times) {
  std::vector<double> speeds(times.size());
  double fastest = 0;
  for (std::size_t i = 0; i < times.size(); ++i) {
    speeds[i] = UsableTime(times[i]) ? 1.0 / times[i] : 1.0;
    fastest = std::max(fastest, speeds[i]);
  }
  // Relative to the fastest, so that the sum of speeds near the largest double stays finite.
  double sum = 0;
  for (double& s : speeds) sum += (s /= fastest);
  for (double& s : speeds) s /= sum;
  return speeds;
}

Deal DealOutCells(long totalCells, const std::vector<double>& weights, const std::vector<int>& linkCellCounts) {
  const std::size_t size = weights.size();
  Deal deal;
  deal.counts.assign(size, 0);
  deal.linkOwner.assign(linkCellCounts.size(), 0);
  deal.linkEnd.assign(size, 0);
  std::size_t next = 0;  // the next link to give
  long countsBefore = 0, linkCellsGiven = 0;
  for (std::size_t i = 0; i < size; ++i) {
    long count = i + 1 < size ? static_cast<long>(std::floor(static_cast<double>(totalCells) * weights[i] + 0.4999))
                              : totalCells - countsBefore - linkCellsGiven;
    const auto take = [&] {
      count -= linkCellCounts[next];
      linkCellsGiven += linkCellCounts[next];
      deal.linkOwner[next] = static_cast<int>(i);
      ++next;
    };
    if (next < linkCellCounts.size()) {
      take();
      if (count <= 0) count = 1;
      while (next < linkCellCounts.size() && count - linkCellCounts[next] > 0) take();
    }
    deal.counts[i] = count;
    deal.linkEnd[i] = next;
    countsBefore += count;
  }
  return deal;
}

bool DealIsUsable(const Deal& deal, long regularCells) {
  // The walk serves the processes from the last to 1 with their counts;
  // process 0 keeps the rest. A count below 1 never runs out, so the walk
  // would stay with that process.
  long served = 0;
  for (std::size_t p = 1; p < deal.counts.size(); ++p) {
    if (deal.counts[p] < 1) return false;
    served += deal.counts[p];
  }
  return served < regularCells;
}

int FirstOverfullRow(const Deal& deal, const CellKinds& cells) {
  if (deal.counts.size() < 2) return 0;
  std::vector<long> left = deal.counts;
  std::size_t p = left.size() - 1;
  const int most = MaxStripPairs(cells.columns);
  for (int r = 1; r <= cells.rows; ++r) {
    // Leading invalid cells are not listed; every change of owner, and every
    // change between valid and invalid cells after that, starts a run.
    int runs = 0;
    long previous = -1;  // -1: no-data
    for (int c = 1; c <= cells.columns; ++c) {
      const CellKind kind = cells.At(r, c);
      const long owner = kind == CellKind::kInvalid ? -1 : static_cast<long>(p);
      if (owner != previous) ++runs;
      previous = owner;
      if (kind == CellKind::kRegular && --left[p] == 0 && p > 0) --p;
    }
    if (runs > most) return r;
  }
  return 0;
}

int UsableProcessCount(long totalCells, long regularCells, const std::vector<double>& times,
                       const std::vector<int>& linkCellCounts, const CellKinds& cells) {
  for (std::size_t m = times.size(); m > 1; --m) {
    const std::vector<double> first(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(m));
    const Deal deal = DealOutCells(totalCells, ProcessWeights(first), linkCellCounts);
    if (DealIsUsable(deal, regularCells) && FirstOverfullRow(deal, cells) == 0) return static_cast<int>(m);
  }
  return 1;
}

namespace {
// Appends a pair at the row's next free pair position while it lies within the row.
struct PairWriter {
  double* helper;
  int maxPairs;
  int pairs = 0;
  void Start(double first, double second) {
    ++pairs;
    if (pairs > maxPairs) return;
    helper[2 * pairs - 1] = first;
    helper[2 * pairs] = second;
  }
  void Lengthen() {
    if (pairs >= 1 && pairs <= maxPairs) helper[2 * pairs] += 1;
  }
};
}  // namespace

int WriteRootHelperRow(const double* regions, double* helper, int columns, double noData) {
  PairWriter writer{helper, columns / 2};
  double previous = noData;  // leading invalid cells are not listed
  for (int c = 1; c <= columns; ++c) {
    if (regions[c] == previous) {
      writer.Lengthen();
    } else {
      previous = regions[c];
      writer.Start(regions[c], 1);
    }
  }
  return writer.pairs;
}

int WriteOwnHelperRow(const double* regions, double* helper, int columns, double rank) {
  PairWriter writer{helper, columns / 2};
  for (int c = 1; c <= columns; ++c) {
    if (regions[c] != rank) continue;
    if (c > 1 && regions[c - 1] == rank)
      writer.Lengthen();
    else
      writer.Start(c, 1);
  }
  return writer.pairs;
}

std::vector<mpistrip> HaloReceiveStrips(double* const* halo, double* const* regions, int first, int last,
                                        int columns, std::vector<int>& wanted) {
  std::vector<mpistrip> strips;
  for (int r = first; r <= last; ++r) {
    double previousHalo = -1, previousRegion = -1;
    for (int c = 1; c <= columns; ++c) {
      const double h = halo[r][c];
      if (h < 0) {
        previousHalo = previousRegion = -1;
        continue;
      }
      const int peer = static_cast<int>(h);
      if (h == previousHalo && regions[r][c] == previousRegion) {
        ++strips.back().count;
      } else if (!strips.empty() && strips.back().peer == peer && strips.back().row == r) {
        strips.back().count = c - strips.back().firstColumn + 1;
      } else {
        strips.push_back({r, c, 1, peer});
        ++wanted[static_cast<std::size_t>(peer)];
      }
      previousHalo = h;
      previousRegion = regions[r][c];
    }
  }
  return strips;
}

namespace {
// The processes store little-endian values; the copies keep that order.
template <class T>
void Put(unsigned char* bytes, int offset, T value) {
  std::memcpy(bytes + offset, &value, sizeof(T));
}
template <class T>
T Get(const unsigned char* bytes, int offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof(T));
  return value;
}
}  // namespace

void PackLinkCell(const RiverLinkCell& cell, unsigned char* bytes) {
  Put<std::int32_t>(bytes, 0, cell.row);
  Put<std::int32_t>(bytes, 4, cell.column);
  Put<std::int32_t>(bytes, 8, cell.code);
  Put<std::int32_t>(bytes, 12, cell.region);
  Put<std::int32_t>(bytes, 16, cell.owner);
  Put<std::int32_t>(bytes, 20, cell.position);
  Put<double>(bytes, 24, cell.elevation);
}

RiverLinkCell UnpackLinkCell(const unsigned char* bytes) {
  RiverLinkCell cell;
  cell.row = Get<std::int32_t>(bytes, 0);
  cell.column = Get<std::int32_t>(bytes, 4);
  cell.code = Get<std::int32_t>(bytes, 8);
  cell.region = Get<std::int32_t>(bytes, 12);
  cell.owner = Get<std::int32_t>(bytes, 16);
  cell.position = Get<std::int32_t>(bytes, 20);
  cell.elevation = Get<double>(bytes, 24);
  return cell;
}

}  // namespace decomposition

namespace {

constexpr int kSpeedSize = 1000;
constexpr int kSpeedRepetitions = 30;
constexpr char kSpeedFileName[] = "MpiSpeedFactor.dat";

// One pass of the speed measurement over three matrices of n x n cells.
void MeasureProcessSpeed(double** a, double** b, double** c, int rows, int columns) {
#pragma omp parallel for schedule(runtime)
  for (int i = 1; i <= rows; ++i) {
    for (int j = 1; j <= columns; ++j) {
      const double s = std::sin(i + j), co = std::cos(i + j);
      a[i][j] = co;
      b[i][j] = s;
      c[i][j] = std::atan(s * co);
    }
  }
}

// The process's time: the number of "MpiSpeedFactor.dat", else the time of
// 30 passes of the measurement loop.
double ProcessTime(defaultini& setup) {
  bool found = false;
  // A FIFO would block the process for ever, a device feed it without end.
  inputfile::RequireRegularFile(*setup.diag, kSpeedFileName, kSpeedFileUnreadable);
  double time = decomposition::SpeedFileTime(kSpeedFileName, found);
  if (found) return time;
  Matrix a = setup.matrix(1, kSpeedSize, 1, kSpeedSize, kSpeedSize);
  Matrix b = setup.matrix(1, kSpeedSize, 1, kSpeedSize, kSpeedSize);
  Matrix c = setup.matrix(1, kSpeedSize, 1, kSpeedSize, kSpeedSize);
  for (int k = 0; k < kSpeedRepetitions; ++k) {
    const double start = parallel::WallTime();
    MeasureProcessSpeed(a.data(), b.data(), c.data(), kSpeedSize, kSpeedSize);
    time += parallel::WallTime() - start;
  }
  setup.free_matrix(a);
  setup.free_matrix(b);
  setup.free_matrix(c);
  *setup.diag << "MPI wtime: " << time << "for instance: " << setup.domain.mpiRank << "[end-entry]";
  return time;
}

// Every process's time on process 0 (entry i from process i, tag i).
std::vector<double> GatherTimes(double time, int rank, int size) {
  std::vector<double> times(static_cast<std::size_t>(size), 0.0);
  if (rank != 0) {
    parallel::SendDoubles(&time, 1, 0, rank);
    return times;
  }
  times[0] = time;
  for (int i = 1; i < size; ++i) parallel::ReceiveDoubles(&times[static_cast<std::size_t>(i)], 1, i, i);
  return times;
}

// One link per code with its cells from the highest to the lowest (equal
// elevations in row-major order); the links by falling cell count.
std::vector<std::unique_ptr<RiverLink>> MakeLinks(std::vector<RiverLinkCell> cells) {
  std::stable_sort(cells.begin(), cells.end(), [](const RiverLinkCell& a, const RiverLinkCell& b) {
    return a.code != b.code ? a.code < b.code : a.elevation > b.elevation;
  });
  std::vector<std::unique_ptr<RiverLink>> links;
  for (const RiverLinkCell& cell : cells) {
    if (links.empty() || links.back()->code != cell.code) {
      links.push_back(std::make_unique<RiverLink>());
      links.back()->code = cell.code;
    }
    links.back()->AddLink(cell);
  }
  std::stable_sort(links.begin(), links.end(),
                   [](const auto& a, const auto& b) { return a->cellCount > b->cellCount; });
  return links;
}

// Process 0's links reach every process, cell by cell in the wire format.
void BroadcastLinks(std::vector<std::unique_ptr<RiverLink>>& links, diagstream& diag, int rank) {
  using decomposition::kLinkCellBytes;
  const bool root = rank == 0;
  int linkCount = static_cast<int>(links.size());
  parallel::BroadcastInts(&linkCount, 1);
  diag << "After broadcasting numLinks: " << linkCount << " for instance: " << rank << "[end-entry]";
  std::vector<unsigned char> bytes;
  for (int k = 0; k < linkCount; ++k) {
    int cellCount = root ? links[static_cast<std::size_t>(k)]->cellCount : 0;
    parallel::BroadcastInts(&cellCount, 1);
    bytes.assign(static_cast<std::size_t>(cellCount) * kLinkCellBytes, 0);
    const auto at = [&](int i) { return bytes.data() + static_cast<std::size_t>(i) * kLinkCellBytes; };
    if (root)
      for (int i = 0; i < cellCount; ++i)
        decomposition::PackLinkCell(links[static_cast<std::size_t>(k)]->cells[static_cast<std::size_t>(i)], at(i));
    parallel::BroadcastBytes(bytes.data(), static_cast<int>(bytes.size()));
    if (root) continue;
    std::vector<RiverLinkCell> received;
    for (int i = 0; i < cellCount; ++i) received.push_back(decomposition::UnpackLinkCell(at(i)));
    auto link = std::make_unique<RiverLink>();
    if (!received.empty()) {
      link->code = received.front().code;
      link->owner = received.front().owner;
    }
    link->SetLinks(std::move(received));
    link->cellCount = cellCount;
    links.push_back(std::move(link));
  }
}

// The link cells this process holds, by the process that computes their
// link, and the cells of the links it computes, by the process that holds them.
void SortLinkCells(const std::vector<std::unique_ptr<RiverLink>>& links, int rank, int size,
                   std::vector<std::vector<RiverLinkCell>>& byOwner,
                   std::vector<std::vector<RiverLinkCell>>& byRegion) {
  byOwner.clear();
  byRegion.assign(static_cast<std::size_t>(size), {});
  for (const auto& link : links) {
    for (const RiverLinkCell& cell : link->cells) {
      if (cell.region == rank) {
        if (byOwner.size() <= static_cast<std::size_t>(link->owner))
          byOwner.resize(static_cast<std::size_t>(link->owner) + 1);
        byOwner[static_cast<std::size_t>(link->owner)].push_back(cell);
      }
      if (cell.owner == rank && cell.region >= 0 && cell.region < size)
        byRegion[static_cast<std::size_t>(cell.region)].push_back(cell);
    }
  }
}

// "MPIHalo": every valid neighbour of an own cell (rows from..to) that
// belongs to another process gets that process's number.
void MarkHalo(double* const* regions, double* const* halo, int from, int to, int rows, int columns, int rank,
              double noData) {
  for (int r = from; r <= to; ++r) {
    for (int c = 1; c <= columns; ++c) {
      if (regions[r][c] != rank) continue;
      for (int nr = std::max(1, r - 1); nr <= std::min(rows, r + 1); ++nr) {
        for (int nc = std::max(1, c - 1); nc <= std::min(columns, c + 1); ++nc) {
          const double owner = regions[nr][nc];
          if (owner != rank && owner != noData) halo[nr][nc] = owner;
        }
      }
    }
  }
}

// Tells every neighbour which strips this process wants of it and returns
// the strips the neighbours want of this process (the send list), peers
// ascending and each peer's strips in its order.
std::vector<mpistrip> ExchangeStripRequests(const std::vector<mpistrip>& receive, const std::vector<int>& wanted,
                                            int rank) {
  std::vector<int> peers;
  for (std::size_t p = 0; p < wanted.size(); ++p)
    if (wanted[p] > 0) peers.push_back(static_cast<int>(p));
  std::vector<std::array<int, 2>> outgoing(peers.size()), incoming(peers.size());
  parallel::RequestList requests(2 * peers.size());
  for (std::size_t k = 0; k < peers.size(); ++k) {
    outgoing[k] = {peers[k], wanted[static_cast<std::size_t>(peers[k])]};
    requests.PostSend(outgoing[k].data(), 2, peers[k], 0);
    requests.PostReceive(incoming[k].data(), 2, peers[k], 0);
  }
  requests.WaitAll();

  std::vector<std::array<int, 4>> asked(receive.size());
  for (std::size_t k = 0; k < receive.size(); ++k) {
    const mpistrip& s = receive[k];
    asked[k] = {s.row, s.firstColumn, s.count, rank};
    requests.PostSend(asked[k].data(), 4, s.peer, 0);
  }
  std::size_t announced = 0;
  for (const auto& in : incoming) announced += static_cast<std::size_t>(std::max(in[1], 0));
  std::vector<std::array<int, 4>> wantedOfUs(announced);
  std::size_t slot = 0;
  for (std::size_t k = 0; k < peers.size(); ++k)
    for (int n = 0; n < incoming[k][1]; ++n) requests.PostReceive(wantedOfUs[slot++].data(), 4, peers[k], 0);
  requests.WaitAll();
  std::vector<mpistrip> send;
  for (const auto& s : wantedOfUs) send.push_back({s[0], s[1], s[2], s[3]});
  return send;
}

// The fourth value of [unsatzon_model] decides whether the soil model
// re-infiltrates along the river links: 2 or more switch the links on (every
// river cell of a link is then solved by one process, in link order).
bool ReinfiltrationAlongLinks(defaultini& setup) {
  CFile& controlFile = setup.controlFile;
  const std::string& controlFilePath = setup.controlFilePath;
  diagstream* diag = setup.diag;
  CFile saved = std::move(controlFile);
  struct Restore {
    CFile& target;
    CFile& saved;
    ~Restore() { target = std::move(saved); }
  } restore{controlFile, saved};
  if (!controlFile.open(controlFilePath.c_str(), "rt")) {
    *diag << "FATAL: Error opening " << controlFilePath << "[end-entry]";
    throw kControlFileOpenError;
  }
  int value = 0;
  if (setup.FindSection("[unsatzon_model]", false)) {
    std::string rest;
    for (int k = 0; k < 4; ++k)
      setup.ReadValue(controlFile, "%d", &value, "looking for re-infiltration parameter in [unsatzon_model]", rest);
  }
  if (!controlFile.close()) {
    *diag << "FATAL: error closing " << controlFilePath << "[end-entry]";
    throw kControlFileCloseError;
  }
  return value >= 2;
}

// The rows of a process with one row of halo on each side, within the raster.
std::pair<int, int> HaloBand(const std::vector<int>& firstRows, const std::vector<int>& lastRows, int process,
                             int rows) {
  const auto p = static_cast<std::size_t>(process);
  return {std::max(1, firstRows[p] - 1), std::min(rows, lastRows[p] + 1)};
}

}  // namespace

void defaultini::RefuseRowsBeyondTags() {
  using namespace decomposition;
  if (const parallel::ReservedTags& tags = parallel::Reserved();
      parallel::IsMpiBuild() && domain.mpiSize > 1 && !parallel::RowTagsFit(domain.nrows, tags)) {
    *diag << "FATAL: the raster of " << domain.nrows << " rows cannot be divided among " << domain.mpiSize
          << " processes: the messages of its rows would take tags up to " << domain.nrows + parallel::kRowTagsAboveRows
          << ", and the MPI library's tag limit of " << tags.meeting << " leaves them at most "
          << tags.HighestFree() << " (at most " << tags.HighestFree() - parallel::kRowTagsAboveRows << " rows)"
          << "[end-entry]";
    throw kDivisionRejected;
  }
}

// "MPIRegions", "MPIHelper" and "MPIHalo" over the rows from..to, in the
// first entry without a file name and the two after it.
void defaultini::RegisterRegionGrids(int from, int to) {
  using namespace decomposition;
  const int base = FirstEntryWithoutFileName();
  if (base + 2 >= kGridTableLimit) {
    *diag << "FATAL: when trying to create MPI-Regions: no free grid found in memory (at position "
          << kGridTableLimit << ")" << "[end-entry]";
    throw kGridTableFull;
  }
  const bool root = domain.mpiRank == 0;
  const char* const names[3] = {standardgrid::kMpiRegions, standardgrid::kMpiHelper, standardgrid::kMpiHalo};
  const double fills[3] = {domain.nodata, 0.0, domain.nodata};
  for (int k = 0; k < 3; ++k) {
    const std::size_t index = static_cast<std::size_t>(base + k);
    // Process 0's "MPIRegions" gets every cell in the walk; one process owns
    // every basin cell, so its rows wholly in the basin share one row. The
    // strip pairs and halo marks only serve exchanges between processes: one
    // process keeps their entries without a grid.
    Matrix grid;
    if (k == 0 && domain.mpiSize == 1)
      grid = SharedRowGrid(from, to, [&](int r) { return RowWhollyInBasin(r); }, [&](int r, double* row) {
        row[0] = domain.nodata;
        for (int c = 1; c <= domain.ncols; ++c) row[c] = zoneGrid[r][c] > domain.nodata ? 0 : domain.nodata;
      });
    else if (k == 0 && root)
      grid = MatrixForOverwrite(from, to, 1, domain.ncols, domain.nrows);
    else if (k == 0 || domain.mpiSize > 1)
      grid = FilledMatrix(from, to, domain.ncols, domain.nrows, fills[k], fills[k]);
    gridtableentry& e = gridTable[base + k];
    e.fileName.clear();
    e.internalName = names[k];
    declaredWriteCodes[index] = 0;
    gridStorage[index] = std::move(grid);
    RegisterGrid(base + k, "", gridStorage[index].data(), nullptr, 0, names[k], 0, from, to);
  }
  mpiRegionsIndex = base;
  mpiHelperIndex = base + 1;
  mpiHaloIndex = base + 2;
  gridCount += 3;
}

// Process 0: the shares of the processes by their speed (the larger the
// time, the smaller the share), logged; equal shares without MPI.
std::vector<double> defaultini::LoggedProcessWeights(const std::vector<double>& times) {
  using namespace decomposition;
  const std::size_t size = static_cast<std::size_t>(domain.mpiSize);
  if (!parallel::IsMpiBuild()) return std::vector<double>(size, 1.0);
  for (std::size_t i = 0; i < size; ++i)
    *diag << "received MPI wtime: " << times[i] << " for instance: " << static_cast<int>(i) << "[end-entry]";
  for (std::size_t i = 0; i < size; ++i)
    if (!UsableTime(times[i]))
      *diag << "WARNING: the time " << times[i] << " of instance " << static_cast<int>(i)
            << " (the first number of its " << kSpeedFileName << ", 0 when it holds none) is no finite time "
            << "above 0 whose speed 1/t is finite: the instance weighs as speed 1" << "[end-entry]";
  std::vector<double> weights = ProcessWeights(times);
  for (std::size_t i = 0; i < size; ++i)
    *diag << "MPI performance weight: " << weights[i] << " for instance: " << static_cast<int>(i) << "[end-entry]";
  return weights;
}

// Process 0: each valid cell a link cell (of a river link along which water
// re-infiltrates) or a regular one; the links go to riverLinks.
decomposition::CellKinds defaultini::ClassifyCells(long& regularCells) {
  using namespace decomposition;
  // By its entry: the standard grids after it are not read yet.
  const int linkIndex = FindGrid(standardgrid::kRiverLinks, true);
  double** links = linkIndex > 0 && (!parallel::IsMpiBuild() || ReinfiltrationAlongLinks(*this))
                       ? gridTable[linkIndex].grid
                       : nullptr;
  const auto width = static_cast<std::size_t>(domain.ncols + 1);
  CellKinds kinds{domain.nrows, domain.ncols,
                  std::vector<CellKind>(static_cast<std::size_t>(domain.nrows + 1) * width, CellKind::kInvalid)};
  std::vector<RiverLinkCell> linkCells;
  regularCells = 0;
  for (int r = 1; r <= domain.nrows; ++r) {
    for (int c = 1; c <= domain.ncols; ++c) {
      if (!(zoneGrid[r][c] > domain.nodata)) continue;
      CellKind& kind = kinds.kinds[static_cast<std::size_t>(r) * width + static_cast<std::size_t>(c)];
      if (links && links[r][c] > 0) {
        linkCells.push_back({r, c, static_cast<int>(links[r][c]), 0, 0, elevationGrid[r][c], 0});
        kind = CellKind::kLink;
      } else {
        kind = CellKind::kRegular;
        ++regularCells;
      }
    }
  }
  const long linkCellCount = static_cast<long>(linkCells.size());
  riverLinks = MakeLinks(std::move(linkCells));
  *diag << "MPI regular cells: " << regularCells << "\nMPI river cells: " << linkCellCount << "[end-entry]";
  return kinds;
}

// Process 0: the cell count of each process, with the links dealt out whole
// (their owners set), logged; FATAL when a process would get no regular cell
// of its own or a row more runs than "MPIHelper" can list.
void defaultini::DealCellsToProcesses(const std::vector<double>& weights, const std::vector<double>& times,
                                      const decomposition::CellKinds& kinds, long regularCells,
                                      std::vector<long>& cells) {
  using namespace decomposition;
  const std::size_t size = static_cast<std::size_t>(domain.mpiSize);
  long total = regularCells;
  std::vector<int> linkSizes;
  for (const auto& link : riverLinks) {
    linkSizes.push_back(link->cellCount);
    total += link->cellCount;
  }
  const Deal deal = DealOutCells(total, weights, linkSizes);
  std::size_t linkStart = 0;
  for (std::size_t i = 0; i < size; ++i) {
    cells[i] = deal.counts[i];
    *diag << "MPI num cells: " << deal.counts[i] << " for instance: " << static_cast<int>(i) << "[end-entry]";
    long linkCellsOfProcess = 0;
    for (std::size_t k = linkStart; k < deal.linkEnd[i]; ++k) {
      RiverLink& link = *riverLinks[k];
      link.owner = static_cast<int>(i);
      for (RiverLinkCell& cell : link.cells) cell.owner = link.owner;
      linkCellsOfProcess += link.cellCount;
      *diag << " + link cells: " << link.cellCount << " for river link " << link.code << "[end-entry]";
    }
    if (deal.linkEnd[i] > linkStart)
      *diag << "        total: " << deal.counts[i] + linkCellsOfProcess << " for instance " << static_cast<int>(i)
            << "[end-entry]";
    linkStart = deal.linkEnd[i];
  }
  if (size > 1 && !DealIsUsable(deal, regularCells)) {
    *diag << "FATAL: the " << total << " valid cells of the raster cannot be divided among " << domain.mpiSize
          << " processes so that each gets cells of its own: it can take at most "
          << UsableProcessCount(total, regularCells, times, linkSizes, kinds) << " processes" << "[end-entry]";
    throw kDivisionRejected;
  }
  if (const int row = size > 1 ? FirstOverfullRow(deal, kinds) : 0; row > 0) {
    *diag << "FATAL: the raster cannot be divided among " << domain.mpiSize << " processes: row " << row
          << " would hold more runs of cells (of different processes, or apart by no-data cells) than a row of "
          << domain.ncols << " columns can list (" << MaxStripPairs(domain.ncols) << "); it can take at most "
          << UsableProcessCount(total, regularCells, times, linkSizes, kinds) << " processes" << "[end-entry]";
    throw kDivisionRejected;
  }
}

// Process 0: the walk over the cells in row-major order, from the last
// process down to 0, marking each cell's owner in "MPIRegions" and each
// process's first and last row; link cells go to the current process without
// using up its count. Then each link cell learns its region and position.
void defaultini::WalkRegions(const decomposition::CellKinds& kinds, std::vector<long> counts,
                             std::vector<int>& firstRows, std::vector<int>& lastRows) {
  double** regions = gridTable[mpiRegionsIndex].grid;
  std::size_t p = static_cast<std::size_t>(domain.mpiSize) - 1;
  // One process's grid holds its owner 0 already (its rows may be shared).
  const bool write = domain.mpiSize > 1;
  for (int r = 1; r <= domain.nrows; ++r) {
    if (write) regions[r][0] = domain.nodata;
    for (int c = 1; c <= domain.ncols; ++c) {
      if (!(zoneGrid[r][c] > domain.nodata)) {
        if (write) regions[r][c] = domain.nodata;
        continue;
      }
      if (firstRows[p] < 0) firstRows[p] = r;
      if (write) regions[r][c] = static_cast<double>(p);
      lastRows[p] = r;
      if (kinds.At(r, c) != decomposition::CellKind::kLink && --counts[p] == 0 && p > 0) --p;
    }
  }
  for (auto& link : riverLinks) {
    for (std::size_t k = 0; k < link->cells.size(); ++k) {
      RiverLinkCell& cell = link->cells[k];
      cell.region = static_cast<int>(regions[cell.row][cell.column]);
      cell.position = static_cast<int>(k);
    }
  }
}

// Every process: the links and the row bands from process 0; the others
// register their halo band of the region grids and receive "MPIRegions" there.
void defaultini::ShareDivision(std::vector<int>& firstRows, std::vector<int>& lastRows, int& first, int& last) {
  using namespace decomposition;
  const bool mpi = parallel::IsMpiBuild();
  if (mpi) {
    BroadcastLinks(riverLinks, *diag, domain.mpiRank);
    parallel::Barrier();
  }
  SortLinkCells(riverLinks, domain.mpiRank, domain.mpiSize, linkCellsByOwner, linkCellsByRegion);
  if (mpi) {
    parallel::Barrier();
    parallel::BroadcastInts(firstRows.data(), domain.mpiSize);
    parallel::BroadcastInts(lastRows.data(), domain.mpiSize);
  }
  first = firstRows[static_cast<std::size_t>(domain.mpiRank)];
  last = lastRows[static_cast<std::size_t>(domain.mpiRank)];
  if (!mpi) {  // one process without MPI keeps every row
    first = 1;
    last = domain.nrows;
  }
  if (domain.mpiRank == 0) {
    double** regions = gridTable[mpiRegionsIndex].grid;
    for (int process = 1; process < domain.mpiSize; ++process) {
      const auto [from, to] = HaloBand(firstRows, lastRows, process, domain.nrows);
      for (int r = from; r <= to; ++r) parallel::SendDoubles(regions[r] + 1, domain.ncols, process, r);
    }
  } else {
    const auto [from, to] = HaloBand(firstRows, lastRows, domain.mpiRank, domain.nrows);
    RegisterRegionGrids(from, to);
    double** regions = gridTable[mpiRegionsIndex].grid;
    for (int r = from; r <= to; ++r) parallel::ReceiveDoubles(regions[r] + 1, domain.ncols, 0, r);
  }
}

// "MPIHelper" (the strip pairs of every row on process 0, of the own rows
// elsewhere) and "MPIHalo"; one process owns every valid cell, so no
// neighbour of its cells is another's.
void defaultini::WriteStripsAndHalo(int first, int last) {
  using namespace decomposition;
  const bool root = domain.mpiRank == 0;
  double** regions = gridTable[mpiRegionsIndex].grid;
  double** helper = gridTable[mpiHelperIndex].grid;
  double** halo = gridTable[mpiHaloIndex].grid;
  const int ownFirst = root ? 1 : first, ownLast = root ? domain.nrows : last;
  for (int r = ownFirst; helper && r <= ownLast; ++r) {
    const int pairs = root ? WriteRootHelperRow(regions[r], helper[r], domain.ncols, domain.nodata)
                           : WriteOwnHelperRow(regions[r], helper[r], domain.ncols, domain.mpiRank);
    if (domain.mpiSize > 1 && pairs > MaxStripPairs(domain.ncols)) {
      *diag << "FATAL: MPI-Regions: to much strips to be stored in a grid row in row " << r << "[end-entry]";
      throw kTooManyStrips;
    }
  }
  if (domain.mpiSize > 1)
    MarkHalo(regions, halo, ownFirst, ownLast, domain.nrows, domain.ncols, domain.mpiRank, domain.nodata);
}

// Cells per process as "MPIRegions" holds them, counted by process 0 and broadcast.
void defaultini::CountCellsOfRegions(std::vector<long>& cells) {
  std::fill(cells.begin(), cells.end(), 0);
  if (domain.mpiRank == 0) {
    double** regions = gridTable[mpiRegionsIndex].grid;
    for (int r = 1; r <= domain.nrows; ++r)
      for (int c = 1; c <= domain.ncols; ++c)
        if (zoneGrid[r][c] > domain.nodata && regions[r][c] > domain.nodata)
          ++cells[static_cast<std::size_t>(regions[r][c])];
  }
  if (parallel::IsMpiBuild()) parallel::BroadcastLongs(cells.data(), domain.mpiSize);
}

void defaultini::DecomposeDomain(std::vector<long>& cells, std::vector<mpistrip>& send, std::vector<mpistrip>& receive,
                                 int& first, int& last) {
  using namespace decomposition;
  const bool root = domain.mpiRank == 0;
  const std::size_t size = static_cast<std::size_t>(domain.mpiSize);
  first = 1;
  last = domain.nrows;
  RefuseRowsBeyondTags();
  std::vector<int> firstRows(size + 1, -1), lastRows(size + 1, -1);
  if (root) RegisterRegionGrids(1, domain.nrows);
  cells.assign(size + 1, 0);
  const std::vector<double> times = parallel::IsMpiBuild()
                                        ? GatherTimes(ProcessTime(*this), domain.mpiRank, domain.mpiSize)
                                        : std::vector<double>();
  if (root) {
    const std::vector<double> weights = LoggedProcessWeights(times);
    long regularCells = 0;
    const CellKinds kinds = ClassifyCells(regularCells);
    DealCellsToProcesses(weights, times, kinds, regularCells, cells);
    WalkRegions(kinds, cells, firstRows, lastRows);
  }
  ShareDivision(firstRows, lastRows, first, last);
  WriteStripsAndHalo(first, last);
  CountCellsOfRegions(cells);

  // Halo strip lists: what this process wants, then what the others want of it.
  send.clear();
  receive.clear();
  if (domain.mpiSize > 1) {
    const auto [from, to] = HaloBand(firstRows, lastRows, domain.mpiRank, domain.nrows);
    std::vector<int> wanted(size, 0);
    receive = HaloReceiveStrips(gridTable[mpiHaloIndex].grid, gridTable[mpiRegionsIndex].grid, from, to,
                                domain.ncols, wanted);
    send = ExchangeStripRequests(receive, wanted, domain.mpiRank);
  }
}
