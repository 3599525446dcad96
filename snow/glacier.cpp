// The glacier objects, the volume-area law and the list operations of the
// dynamic glacier model (process 0, whole-raster grids).
#include "snow/glacier.h"

#include <cmath>
#include <cstdio>
#include <sstream>

// ---------------------------------------------------------------- elevationbandclass

void elevationbandclass::AddCell(glacier::CellRef cell) {
  // cells and fixed run in parallel: entry k of one belongs to entry k of the other. A new cell
  // starts with flag 0, so it counts as changeable until CountChangeable flags it.
  ++cellCount;
  cells.push_back(cell);
  fixed.push_back(0);
}

// The bounds and the width stay, so the same bands can be filled again without
// BuildElevationBands.
void elevationbandclass::Clear() {
  cellCount = 0;
  cells.clear();
  fixed.clear();
}

// ---------------------------------------------------------------- glacierclass

glacierclass::glacierclass(int id_, int bandCount_, int band0ExtraWeight_, int subbasin_, double vaScaling_,
                           double vaExponent_, double volume_, double area_, double cellSize_)
    : id(id_), cellSize(cellSize_), area(area_), volume(volume_), oldArea(area_), oldVolume(volume_),
      vaScaling(vaScaling_), vaExponent(vaExponent_), bandCount(bandCount_), band0ExtraWeight(band0ExtraWeight_),
      subbasin(subbasin_) {}

// With the defaults 28.5 and 1.36 this is 28.5 * 0.0543^1.36, about 0.542 (10^6 m³).
double glacierclass::MinimumVolume() const { return vaScaling * std::pow(glacier::kMinArea, vaExponent); }

// Changes area as well as volume when the area is at or below the floor. That floor (0.01) lies
// under kMinArea (0.0543), so a volume computed here can still be less than MinimumVolume.
double glacierclass::VolumeFromArea() {
  if (area <= glacier::kFloorArea) area = glacier::kFloorArea;
  volume = vaScaling * std::pow(area, vaExponent);
  return volume;
}

namespace {

// The law's area of a volume, with the smallest glacier as the floor.
void ApplyAreaFromVolume(double c, double gamma, double minimumVolume, double& a, double& v) {
  // At or below the minimum both values are raised together, which keeps the pair on the law; a
  // negative volume ends here too.
  if (minimumVolume >= v) {
    v = minimumVolume;
    a = glacier::kMinArea;
  } else {
    // The inverse of V = c A^gamma: with c = 28.5 and gamma = 1.36 a volume of 57 gives
    // 2^(1/1.36), about 1.67 km².
    a = std::pow(std::max(v, 0.0) / c, 1 / gamma);
  }
}

}  // namespace

double glacierclass::AreaFromVolume() {
  // A volume of exactly 0 counts as not yet set. It is derived from the collected area, and the
  // old pair is overwritten with the same state, so the glacier starts without a difference
  // between old and new.
  if (volume == 0) {
    volume = vaScaling * std::pow(area > 0 ? area : glacier::kMinArea, vaExponent);
    oldArea = area;
    oldVolume = volume;
  }
  ApplyAreaFromVolume(vaScaling, vaExponent, MinimumVolume(), area, volume);
  return area;
}

double glacierclass::OldAreaFromOldVolume() {
  if (oldVolume == 0) oldVolume = vaScaling * std::pow(oldArea > 0 ? oldArea : glacier::kMinArea, vaExponent);
  ApplyAreaFromVolume(vaScaling, vaExponent, MinimumVolume(), oldArea, oldVolume);
  return oldArea;
}

// Adds to running totals, so ResetCells has to come before a new collection or the cells count
// twice. cellArea is in m²: a fraction of 0.25 in a 100 m cell adds 0.0025 km².
void glacierclass::AddCell(bool useElevation, double fraction, double elevation, double cellArea) {
  ++cellCount;
  area += fraction * cellArea / 1e6;
  // The first cell sets both ends of the elevation range, whatever useElevation says; later cells
  // widen it when the flag is set.
  if (cellCount == 1) {
    minElevation = maxElevation = elevation;
  } else if (useElevation) {
    if (elevation > maxElevation)
      maxElevation = elevation;
    else if (elevation < minElevation)
      minElevation = elevation;
  }
}

// Turns the area difference from km² into a signed number of whole-cell equivalents: 0.03 km² of
// growth with 100 m cells gives 3, a loss of the same size gives -3.
double glacierclass::CellsToChange() {
  remainder = 0;
  cellsToChange = (area - oldArea) * 1e6 / (cellSize * cellSize);
  return cellsToChange;
}

// Needs the elevation range of a finished collection. Replacing the bands drops their cells but
// leaves assignedCells as it was; ClearBands sets that count to 0. A range of one elevation gives
// bands of width 0, whose Contains is false for any elevation, so AddCellToBand then relies on its
// end rules.
void glacierclass::BuildElevationBands() {
  bands.clear();
  const double w = (maxElevation - minElevation) / bandCount;
  for (int i = 0; i < bandCount; ++i) {
    auto band = std::make_unique<elevationbandclass>();
    band->lower = minElevation + i * w;
    band->upper = minElevation + (i + 1) * w;
    band->width = w;
    bands.push_back(std::move(band));
  }
}

bool glacierclass::AddCellToBand(glacier::CellRef cell, double elevation) {
  const std::size_t n = bands.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Bands include their lower bound and exclude their upper one, so the ends need rules of their
    // own: the first band also takes what lies at or below the range, the last what lies at or
    // above it. With three bands over 2000 to 2600 m, 2200 goes to the second and 2600 to the
    // third.
    const bool takes = bands[i]->Contains(elevation) || (i + 1 == n && elevation >= maxElevation) ||
                       (i == 0 && elevation <= minElevation);
    if (!takes) continue;
    bands[i]->AddCell(cell);
    ++assignedCells;
    return true;
  }
  return false;
}

void glacierclass::ClearBands() {
  for (auto& b : bands) b->Clear();
  assignedCells = 0;
}

// Flags are set to 1 here and not put back to 0; they last until the band is cleared. A direction
// of 0 makes no cell changeable and flags them all.
std::uint64_t elevationbandclass::CountChangeable(int direction, double** fraction) {
  std::uint64_t count = 0;
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const double f = fraction[cells[k].row][cells[k].col];
    const bool changeable = direction > 0 ? f < 1 : direction < 0 ? f > 0 : false;
    if (changeable)
      ++count;
    else
      fixed[k] = 1;
  }
  return count;
}

// The band's total is F times its unflagged cells, and up to five passes share it out. Cells that
// reach 0 or 1 take less than their share, and the rest is divided among those still free. Growth
// by F = 0.3 over fractions 0.9 and 0.5 has 0.6 to place: the first pass fills the first cell
// (0.1) and lifts the second to 0.8, leaving 0.2, which the second pass puts into the second cell.
double elevationbandclass::ChangeCellFractions(double F, double** fraction, double** codes, double nodata) {
  std::size_t n = 0;
  for (int f : fixed) n += f == 0;
  double a = static_cast<double>(n) * F;
  std::size_t k = n;
  double b = a;
  constexpr int kPasses = 5;
  for (int p = 1; p <= kPasses; ++p) {
    // a is what this pass has to place and k the number of cells that took a full share in the
    // pass before. With k = 0 the share is 0, nothing changes, and the pass ends the loop as
    // settled.
    const double c = k >= 1 ? a / static_cast<double>(k) : 0.0;
    k = 0;
    b = a;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const glacier::CellRef cell = cells[i];
      // A cell emptied by an earlier call may still be unflagged and is then counted in n. It is
      // skipped here through its negative code, and its share stays in b for the next pass.
      if (fixed[i] != 0 || codes[cell.row][cell.col] < 0) continue;
      double& f = fraction[cell.row][cell.col];
      const double d = f + c;
      if (d < 0) {
        b -= c - d;  // the change made: -f
        f = 0;
        // An emptied cell leaves the glacier. A cell that lands on exactly 0 takes the last branch
        // instead and keeps its code.
        codes[cell.row][cell.col] = nodata;
      } else if (d > 1) {
        b -= c - (d - 1);
        f = 1;
      } else {
        f = d;
        b -= c;
        ++k;
      }
    }
    // Settled means that everything is placed, or that this pass placed next to nothing and
    // another would not help; the caller gets the rest in b.
    const bool settled = std::fabs(b) <= glacier::kPlacedTolerance || std::fabs(a - b) <= glacier::kPlacedTolerance;
    if (p == kPasses) std::fputs("error: could not remove or add the required number of cells for the glacier\n", stderr);
    if (settled || p == kPasses) return b;
    a = b;
  }
  return b;
}

std::uint64_t glacierclass::CountChangeableCells(int direction, double** fraction) {
  std::uint64_t count = 0;
  for (auto& b : bands) count += b->CountChangeable(direction, fraction);
  return count;
}

// ---------------------------------------------------------------- glacierlist

glacierclass* glacierlist::Find(std::int64_t id) {
  const auto it = index.find(id);
  return it == index.end() ? nullptr : glaciers[static_cast<std::size_t>(it->second)].get();
}

int glacierlist::IndexOf(std::int64_t id) const {
  const auto it = index.find(id);
  return it == index.end() ? -1 : it->second;
}

// Takes ownership. The glaciers are held by pointer, so references to them stay valid while the
// list grows, which the loops in GlacierBalance and CollectGlacierCells rely on. A second glacier
// with an id already listed would take over the index entry.
glacierclass& glacierlist::Append(std::unique_ptr<glacierclass> g) {
  // Has to come before the push: the size is still the position of the new glacier, and g is empty
  // after the move.
  index[g->id] = static_cast<int>(glaciers.size());
  glaciers.push_back(std::move(g));
  return *glaciers.back();
}

void glacierlist::Clear() {
  glaciers.clear();
  index.clear();
}

// The map is ordered by id, so its last key is the largest. An empty list gives 0, which makes 1
// the first id NewCellId hands out.
int glacierlist::LargestId() const { return index.empty() ? 0 : static_cast<int>(index.rbegin()->first); }

// ---------------------------------------------------------------- list operations

namespace glacier {
namespace {

int Code(double v) { return static_cast<int>(v); }

// The subbasin is that of the glacier's first cell; area and volume start at 0 and the caller adds
// the cell itself.
glacierclass& NewGlacier(const Raster& raster, const ListSettings& s, glacierlist& list, int id, int r, int c) {
  return list.Append(std::make_unique<glacierclass>(id, s.bandCount, s.band0ExtraWeight, Code(raster.zone[r][c]),
                                                    s.vaScaling, s.vaExponent, 0.0, 0.0, raster.cellSize));
}

// A cell that joins with a new fraction raises the old area and, for a
// glacier that has a volume, the volume by the law's increment.
void AddJoinedVolume(glacierclass& g, double joinedArea) {
  // A glacier without a volume keeps its old values untouched. For the others old area and volume
  // rise together, so that CellsToChange does not take the joined cell for a change still to be
  // placed. With c = 28.5 and gamma = 1.36, an old area of 1 km² joined by 0.0025 km² raises the
  // volume by about 0.097.
  if (g.volume <= 0) return;
  g.oldArea += joinedArea;
  const double v = g.vaScaling * std::pow(std::max(g.oldArea, 0.0), g.vaExponent);
  g.volume += v - g.oldVolume;
  g.oldVolume = v;
}

// The id of a new glacier cell: the first coded neighbour of the same subbasin, else a new id.
int NewCellId(const Raster& raster, const glacierlist& list, int r, int c) {
  // The four side neighbours come before the diagonal ones, and the first match decides when
  // several glaciers touch the cell.
  static constexpr std::array<std::array<int, 2>, 8> kNeighbours = {
      {{-1, 0}, {0, 1}, {1, 0}, {0, -1}, {-1, 1}, {1, 1}, {1, -1}, {-1, -1}}};
  for (const auto& d : kNeighbours) {
    const int nr = r + d[0], nc = c + d[1];
    if (!raster.Inside(nr, nc)) continue;
    if (raster.codes[nr][nc] > 0 && raster.zone[nr][nc] == raster.zone[r][c]) return Code(raster.codes[nr][nc]);
  }
  // CollectGlacierCells writes the id into the grid at once, so a later cell of the same scan that
  // touches this one joins the same new glacier.
  return list.LargestId() + 1;
}

// The cells a scan for glacier a needs: its box grown by one cell (every cell that can carry its
// id lies there), or the whole raster for all glaciers or an id not in the list.
std::array<int, 4> ScanBoxOf(const Raster& raster, glacierlist& list, int a) {
  // The grown box may reach one row or column beyond the raster; ForEachCellIn clips it.
  const glacierclass* g = a >= 0 && !raster.wholeRasterScans ? list.Find(a) : nullptr;
  return g ? g->ScanBox() : std::array<int, 4>{1, raster.nrows, 1, raster.ncols};
}

std::array<int, 4> ScanBoxOf(const Raster& raster, const glacierclass& g) {
  return raster.wholeRasterScans ? std::array<int, 4>{1, raster.nrows, 1, raster.ncols} : g.ScanBox();
}

// Compares codes with the four side neighbours. Another glacier's cell makes a margin as well as
// an uncoded one, while the edge of the raster alone does not.
bool MarginCell(const Raster& raster, int r, int c) {
  static constexpr std::array<std::array<int, 2>, 4> kSides = {{{-1, 0}, {0, 1}, {1, 0}, {0, -1}}};
  for (const auto& d : kSides) {
    const int nr = r + d[0], nc = c + d[1];
    if (raster.Inside(nr, nc) && raster.codes[nr][nc] != raster.codes[r][c]) return true;
  }
  return false;
}

}  // namespace

// On a conflict the list stays filled up to the offending cell, so a false result means that it is
// incomplete.
bool BuildGlacierList(const Raster& raster, const ListSettings& s, glacierlist& list, SubbasinConflict& conflict) {
  list.Clear();
  bool ok = true;
  raster.ForEachCell([&](int r, int c) {
    // ForEachCell cannot be left early, so the remaining cells are passed over once a conflict is
    // found.
    if (!ok) return;
    const double d = raster.codes[r][c];
    if (!(d > 0)) return;
    const int id = Code(d);
    glacierclass* g = list.Find(id);
    if (!g) g = &NewGlacier(raster, s, list, id, r, c);
    const int cellSubbasin = Code(raster.zone[r][c]);
    if (g->subbasin != cellSubbasin) {
      conflict = {id, g->subbasin, r, c, cellSubbasin};
      ok = false;
      return;
    }
    // A coded cell without a fraction adds no area here.
    const double f = raster.fraction[r][c] == raster.nodata ? 0.0 : raster.fraction[r][c];
    // Cells under firn add their area but do not widen the elevation range, unless they are the
    // glacier's first cell.
    g->AddCell(raster.FirnAt(r, c) == 0, f, raster.elevation[r][c], raster.cellSize * raster.cellSize);
    g->Enclose(r, c);
  });
  return ok;
}

// Adds to what the glaciers already hold, so callers reset them first. It also changes the grids:
// cells that join get a fraction and, where needed, an id.
void CollectGlacierCells(const Raster& raster, const ListSettings& s, glacierlist& list, int a, bool full) {
  const double cellArea = raster.CellArea();
  const double m2 = raster.cellSize * raster.cellSize;
  raster.ForEachCellIn(ScanBoxOf(raster, list, a), [&](int r, int c) {
    const double v = raster.codes[r][c];
    // Only glacier ids (>= 1) and new glacier cells (-1) take part.
    if (v != -1 && !(v >= 1)) return;
    if (glacierclass* g = list.Find(Code(v))) {
      // The filter holds for cells of listed glaciers. A new cell, or one whose id is not in the
      // list, is taken up even in a scan for a single glacier.
      if (a >= 0 && Code(v) != a) return;
      g->Enclose(r, c);
      double& f = raster.fraction[r][c];
      if (f != raster.nodata) {
        g->AddCell(full, f, raster.elevation[r][c], m2);
        return;
      }
      // Old and new code agree from here on, so a comparison of the two grids does not show the
      // joining cell as a change of glacier.
      if (raster.codesOld) raster.codesOld[r][c] = v;
      f = s.relSizeNewGlacier;
      g->AddCell(full, f, raster.elevation[r][c], m2);
      AddJoinedVolume(*g, f * cellArea);
      return;
    }
    const int id = v == -1 ? NewCellId(raster, list, r, c) : Code(v);
    raster.codes[r][c] = id;
    if (raster.codesOld) raster.codesOld[r][c] = id;
    raster.fraction[r][c] = s.relSizeNewGlacier;
    glacierclass* g = list.Find(id);
    if (!g) g = &NewGlacier(raster, s, list, id, r, c);
    g->Enclose(r, c);
    g->AddCell(raster.FirnAt(r, c) == 0, s.relSizeNewGlacier, raster.elevation[r][c], m2);
    AddJoinedVolume(*g, s.relSizeNewGlacier * cellArea);
  });
}

// Bands must exist and fit the current elevation range. The cells wanted are those where the
// outline can move: firn-free ones at the margin or with a fraction below 1. Full cells inside the
// glacier are left out.
void AssignCellsToBands(const Raster& raster, glacierlist& list, int a) {
  const auto selected = [a](const glacierclass& g) { return a < 0 || g.id == a; };
  for (std::size_t i = 0; i < list.size(); ++i)
    if (selected(list[i])) list[i].ClearBands();
  raster.ForEachCellIn(ScanBoxOf(raster, list, a), [&](int r, int c) {
    const double f = raster.fraction[r][c], v = raster.codes[r][c];
    if (!(f > 0) || f == raster.nodata || !(v > 0) || raster.FirnAt(r, c) > 0) return;
    if (!(MarginCell(raster, r, c) || f < 1)) return;
    glacierclass* g = list.Find(Code(v));
    if (g && selected(*g)) g->AddCellToBand({r, c}, raster.elevation[r][c]);
  });
  // Glaciers that got no cell are scanned again with a wider test: firn no longer excludes a cell,
  // and a fraction of 0 counts, as in cells taken by GrowGlacier.
  for (std::size_t i = 0; i < list.size(); ++i) {
    glacierclass& g = list[i];
    if (!selected(g) || g.assignedCells != 0) continue;
    raster.ForEachCellIn(ScanBoxOf(raster, g), [&](int r, int c) {
      const double v = raster.codes[r][c], f = raster.fraction[r][c];
      if (!(v > 0) || Code(v) != g.id) return;
      if (MarginCell(raster, r, c) || (f >= 0 && f < 1)) g.AddCellToBand({r, c}, raster.elevation[r][c]);
    });
  }
}

// Tries up to four searches, from the strictest to the loosest, and stops after the first that
// puts cells into the bands. The cells enter with fraction 0; the area itself is placed later by
// ChangeCellFractions. An id that is not in the list changes nothing.
void GrowGlacier(const Raster& raster, glacierlist& list, int id) {
  glacierclass* g = list.Find(id);
  if (!g) return;
  g->ClearBands();
  static constexpr std::array<std::array<int, 2>, 4> kSides = {{{-1, 0}, {0, 1}, {1, 0}, {0, -1}}};
  const int n = raster.firnLevels;
  // The first full neighbour (fraction 1, this id, same subbasin), with or without the firn test.
  const auto fullNeighbour = [&](int r, int c, bool firnFree, int& nr, int& nc) {
    for (const auto& d : kSides) {
      nr = r + d[0];
      nc = c + d[1];
      if (!raster.Inside(nr, nc) || raster.zone[nr][nc] != raster.zone[r][c]) continue;
      if (raster.fraction[nr][nc] != 1 || raster.codes[nr][nc] != id) continue;
      if (!firnFree || raster.FirnAt(nr, nc) < 1e-4) return true;
    }
    return false;
  };
  // Makes the cell part of the glacier in the code, fraction and firn grids together. Level 0 of
  // the stack holds the total and the levels above share it equally: firn of 6 over three levels
  // gives 2 in each.
  const auto take = [&](int r, int c, double firn) {
    raster.fraction[r][c] = 0;
    raster.codes[r][c] = id;
    if (raster.firn) raster.firn[r][c] = firn;
    if (raster.firnStack && n >= 0) {
      raster.firnStack[r][c][0] = firn;
      for (int k = 1; k <= n; ++k) raster.firnStack[r][c][k] = firn > 0 ? firn / n : 0.0;
    }
    g->AddCellToBand({r, c}, raster.elevation[r][c]);
  };
  // Passes 1 and 3: uncoded cells next to firn-free full cells; passes 2 and 4: any cell next to a
  // full cell, taking over that neighbour's firn. Passes 3 and 4 also take cells below 0.
  for (const bool orBelow : {false, true}) {
    std::vector<CellRef> taken;
    raster.ForEachCellIn(ScanBoxOf(raster, *g), [&](int r, int c) {
      const double f = raster.fraction[r][c];
      if (raster.codes[r][c] >= 0 || !(orBelow ? f <= 0 : f == 0)) return;
      int nr = 0, nc = 0;
      if (fullNeighbour(r, c, true, nr, nc)) taken.push_back({r, c});
    });
    for (const CellRef cell : taken) take(cell.row, cell.col, 0.0);
    // The box has to include the new cells before the next scan of this glacier, which relies on
    // it.
    for (const CellRef cell : taken) g->Enclose(cell.row, cell.col);
    if (g->assignedCells > 0) return;
    bool any = false;
    std::vector<std::pair<CellRef, double>> second;
    raster.ForEachCellIn(ScanBoxOf(raster, *g), [&](int r, int c) {
      const double f = raster.fraction[r][c];
      // The code is not tested here, so cells of fraction 0 that already carry an id, this one or
      // another, can be taken as well.
      if (!(orBelow ? f <= 0 : f == 0)) return;
      int nr = 0, nc = 0;
      if (fullNeighbour(r, c, false, nr, nc)) second.push_back({{r, c}, raster.FirnAt(nr, nc)});
    });
    for (const auto& [cell, firn] : second) {
      take(cell.row, cell.col, firn);
      g->Enclose(cell.row, cell.col);
      any = true;
    }
    if (any || g->assignedCells > 0) return;
  }
}

// Keeps each glacier's sum of balance times fraction when its outline changes; codesOld and
// fractionOld must be present. Take balances of -1000 and -400 in two full cells, the first
// shrinking to 0.5: -500 is lost, the fractions left sum to 1.5, and both cells get -333.3. Then
// 0.5 * -1333.3 + 1 * -733.3 is again -1400.
void RedistributeGlacierMassBalance(const Raster& raster, glacierlist& list, int a) {
  const auto selected = [&](double code) -> glacierclass* {
    glacierclass* g = list.Find(Code(code));
    return g && (a < 0 || g->id == a) ? g : nullptr;
  };
  for (std::size_t i = 0; i < list.size(); ++i)
    if (a < 0 || list[i].id == a) list[i].lostBalance = list[i].oldFractionSum = list[i].newFractionSum = 0;
  raster.ForEachCell([&](int r, int c) {
    const double o = raster.codesOld[r][c];
    if (o < 0) return;
    glacierclass* g = selected(o);
    if (!g) return;
    const double B = raster.massBalance[r][c], Fold = raster.fractionOld[r][c], F = raster.fraction[r][c];
    // A cell that left the glacier gives up its whole old share, one that stayed just the
    // difference. Where the fraction grew the term changes sign, which offsets the balance the
    // added area brings.
    g->lostBalance += raster.codes[r][c] == o ? B * (Fold - F) : B * Fold;
    g->oldFractionSum += Fold;
  });
  raster.ForEachCell([&](int r, int c) {
    if (raster.codes[r][c] < 0) return;
    if (glacierclass* g = selected(raster.codes[r][c])) g->newFractionSum += raster.fraction[r][c];
  });
  for (std::size_t i = 0; i < list.size(); ++i) {
    glacierclass& g = list[i];
    if (a >= 0 && g.id != a) continue;
    // With no fraction left there is nothing to spread over, and the cells get 0.
    g.balancePerFraction = g.newFractionSum > 0 ? g.lostBalance / g.newFractionSum : 0.0;
  }
  // A scan of its own, because the sums over the whole glacier must be complete before a balance
  // is changed.
  raster.ForEachCell([&](int r, int c) {
    if (raster.codes[r][c] < 0) return;
    if (glacierclass* g = selected(raster.codes[r][c])) raster.massBalance[r][c] += g->balancePerFraction;
  });
}

namespace {

std::string Entry(FunctionRef<void(std::ostringstream&)> write) {
  std::ostringstream out;
  out.precision(6);
  write(out);
  return out.str();
}

// Collects the cells of one glacier anew (its whole elevation range when no cell was found).
void Recollect(const Raster& raster, const ListSettings& s, glacierlist& list, glacierclass& g) {
  // Forgets the totals first, as the collection adds to them. A minimum elevation still at its
  // unset value afterwards means that no cell was found.
  g.ResetCells();
  CollectGlacierCells(raster, s, list, g.id, false);
  if (g.minElevation == kUnsetMinElevation) {
    g.ResetCells();
    CollectGlacierCells(raster, s, list, g.id, true);
  }
}

}  // namespace

// Works in this order: collect the cells, build and fill the bands, add the year's balance to the
// volumes, then turn each volume into an area and place the difference in the bands. Fractions,
// codes and, through growth, firn change in the grids; the state reached is stored as the old
// values for the next call.
void GlacierBalance(const Raster& raster, const ListSettings& s, glacierlist& list,
                    FunctionRef<void(const std::string&)> log) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    list[i].ResetCells();
    // Has to precede the collection, where cells that join raise volume and oldVolume together.
    list[i].volume = list[i].oldVolume;
  }
  CollectGlacierCells(raster, s, list, -1, false);
  for (std::size_t i = 0; i < list.size(); ++i) {
    glacierclass& g = list[i];
    if (g.minElevation == kUnsetMinElevation) {
      g.ResetCells();
      CollectGlacierCells(raster, s, list, g.id, true);
    }
    g.BuildElevationBands();
  }
  AssignCellsToBands(raster, list, -1);
  const double cellArea = raster.CellArea();
  // The gain in balance since the old grid becomes a volume in 10^6 m³: a full 100 m cell with a
  // difference of -850 adds -850 / 0.85 / 1000 * 0.01 = -0.01.
  raster.ForEachCell([&](int r, int c) {
    const double e = raster.fraction[r][c], v = raster.codes[r][c];
    if (!(e >= 0) || !(v >= 0)) return;
    if (glacierclass* g = list.Find(Code(v)))
      g->volume += e * ((raster.massBalance[r][c] - raster.oldMassBalance[r][c]) / kBalanceRatio) / 1000 * cellArea;
  });
  log("DEBUG: Glacierbalance\n");
  for (std::size_t i = 0; i < list.size(); ++i) {
    glacierclass& g = list[i];
    // Kept apart because a new collection in the loop below overwrites g.area.
    const double lawArea = g.AreaFromVolume();
    double w = g.CellsToChange();
    const auto direction = [](double x) { return x > 0 ? 1 : x < 0 ? -1 : 0; };
    g.CountChangeableCells(direction(w), raster.fraction);
    log(Entry([&](std::ostringstream& o) {
      o << "DEBUG: Glacier:\t" << i << "\nOld Volume:\t" << g.oldVolume << "\nNew Volume:\t" << g.volume
        << "\nOld Area:\t" << g.oldArea << "\nNew Area:\t" << g.area << "\n";
    }));
    bool placed = false;
    for (int iteration = 0; iteration < kBalanceIterations; ++iteration) {
      if (std::fabs(w) <= kPlacedTolerance) {
        placed = true;
        break;
      }
      const std::size_t nb = g.bands.size();
      std::vector<std::uint64_t> H(nb, 0);
      std::uint64_t N = 0;
      // Counts anew in each iteration, since the changes before may have filled or emptied cells;
      // the same call flags those for ChangeCellFractions.
      for (std::size_t k = 0; k < nb; ++k) N += H[k] = g.bands[k]->CountChangeable(direction(w), raster.fraction);
      if (N > 0) {
        double weights = 0;
        // The weights count how often the loops below visit each cell, so that F times their sum
        // is w. Band k is visited nb - k times, and band 0 has its extra turns on top. With cells
        // {4, 2, 1} and an extra weight of 1 the sum is 12 + 4 + 1 + 12 = 29; for w = -2.9, F is
        // -0.1, and a cell loses 0.6, 0.2 or 0.1 by band.
        for (std::size_t k = 0; k < nb; ++k) weights += static_cast<double>(nb - k) * static_cast<double>(H[k]);
        weights += static_cast<double>(H[0]) * g.band0ExtraWeight * static_cast<double>(nb);
        const double F = w / weights;
        log(Entry([&](std::ostringstream& o) {
          o << "DEBUG: number of cells to add: \t" << w << "\nnumber of changeable cells: \t" << N
            << "\nfraction of cells to add per iteration: \t" << F;
        }));
        w = 0;
        // The sweeps reach one band higher each time, so the lowest bands change most. What the
        // calls could not place adds up in w and is the task of the next iteration.
        for (std::size_t p = 1; p <= nb; ++p) {
          g.remainder = 0;
          for (std::size_t k = 0; k < p; ++k) {
            const int times = k == 0 ? 1 + g.band0ExtraWeight : 1;
            for (int t = 0; t < times; ++t)
              g.remainder += g.bands[k]->ChangeCellFractions(F, raster.fraction, raster.codes, raster.nodata);
          }
          w += g.remainder;
        }
        if (std::fabs(w) <= kPlacedTolerance) continue;
      }
      // Reached when no cell could change or a rest remains. Growth first needs new cells; in both
      // cases the cells and bands are then set up again from the changed grids.
      g.ResetCells();
      if (w > 0) {
        log("DEBUG: growing the glacier...");
        GrowGlacier(raster, list, g.id);
      } else {
        log("DEBUG: shrinking the glacier...");
      }
      Recollect(raster, s, list, g);
      g.BuildElevationBands();
      AssignCellsToBands(raster, list, g.id);
    }
    // The loop can end right after the last rest was placed, before placed is set, so w is tested
    // as well.
    if (!placed && std::fabs(w) > kPlacedTolerance)
      log(Entry([&](std::ostringstream& o) {
        o << "WARNING: \n----------- WARNING: ----------\nThere were too many iterations when trying to remove or "
             "add glacier areas for glacier"
          << i << "\n-----------------------------\n";
      }));
    log("DEBUG: ---------------------------------\n\n");
    // The area reached: the law's, less what could not be placed. A growth
    // collects the cells anew, which leaves `area` at what they held before
    // the rest of the change was placed; kept as the old area, that rest
    // would be placed once more next year.
    const double unplaced = std::fabs(w) > kPlacedTolerance ? w : 0.0;
    g.area = lawArea - unplaced * g.cellSize * g.cellSize / 1e6;
    g.oldArea = g.area;
    g.oldVolume = g.volume;
  }
}

bool SetUpGlacierList(const Raster& raster, const ListSettings& s, glacierlist& list, SubbasinConflict& conflict) {
  if (!BuildGlacierList(raster, s, list, conflict)) return false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    glacierclass& g = list[i];
    g.VolumeFromArea();
    // Must come before OldAreaFromOldVolume, which derives the old area from this value. The
    // minimum applies to the old pair alone: a glacier of 0.02 km² keeps that area but gets an old
    // area of 0.0543.
    g.oldVolume = g.volume;
    g.OldAreaFromOldVolume();
    g.BuildElevationBands();
  }
  AssignCellsToBands(raster, list, -1);
  return true;
}

}  // namespace glacier
