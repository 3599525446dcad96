// The glacier objects, the volume-area law and the list operations of the
// dynamic glacier model (process 0, whole-raster grids).
#include "snow/glacier.h"

#include <cmath>

// ---------------------------------------------------------------- elevationbandclass

void elevationbandclass::AddCell(glacier::CellRef cell) {
  ++cellCount;
  cells.push_back(cell);
  fixed.push_back(0);
}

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

double glacierclass::MinimumVolume() const { return vaScaling * std::pow(glacier::kMinArea, vaExponent); }

double glacierclass::VolumeFromArea() {
  if (area <= glacier::kFloorArea) area = glacier::kFloorArea;
  volume = vaScaling * std::pow(area, vaExponent);
  return volume;
}

namespace {

// The law's area of a volume, with the smallest glacier as the floor.
void ApplyAreaFromVolume(double c, double gamma, double minimumVolume, double& a, double& v) {
  if (minimumVolume >= v) {
    v = minimumVolume;
    a = glacier::kMinArea;
  } else {
    a = std::pow(std::max(v, 0.0) / c, 1 / gamma);
  }
}

}  // namespace

double glacierclass::AreaFromVolume() {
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

void glacierclass::AddCell(bool useElevation, double fraction, double elevation, double cellArea) {
  ++cellCount;
  area += fraction * cellArea / 1e6;
  if (cellCount == 1) {
    minElevation = maxElevation = elevation;
  } else if (useElevation) {
    if (elevation > maxElevation)
      maxElevation = elevation;
    else if (elevation < minElevation)
      minElevation = elevation;
  }
}

double glacierclass::CellsToChange() {
  remainder = 0;
  cellsToChange = (area - oldArea) * 1e6 / (cellSize * cellSize);
  return cellsToChange;
}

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

std::uint64_t glacierclass::CountChangeableCells(int direction, double** fraction) {
  std::uint64_t count = 0;
  for (auto& b : bands)
    for (std::size_t k = 0; k < b->cells.size(); ++k) {
      const double f = fraction[b->cells[k].row][b->cells[k].col];
      const bool changeable = direction > 0 ? f < 1 : direction < 0 ? f > 0 : false;
      if (changeable)
        ++count;
      else
        b->fixed[k] = 1;
    }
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

glacierclass& glacierlist::Append(std::unique_ptr<glacierclass> g) {
  index[g->id] = static_cast<int>(glaciers.size());
  glaciers.push_back(std::move(g));
  return *glaciers.back();
}

void glacierlist::Clear() {
  glaciers.clear();
  index.clear();
}

int glacierlist::LargestId() const { return index.empty() ? 0 : static_cast<int>(index.rbegin()->first); }

// ---------------------------------------------------------------- list operations

namespace glacier {
namespace {

int Code(double v) { return static_cast<int>(v); }

glacierclass& NewGlacier(const Raster& raster, const ListSettings& s, glacierlist& list, int id, int r, int c) {
  return list.Append(std::make_unique<glacierclass>(id, s.bandCount, s.band0ExtraWeight, Code(raster.zone[r][c]),
                                                    s.vaScaling, s.vaExponent, 0.0, 0.0, raster.cellSize));
}

// A cell that joins with a new fraction raises the old area and, for a
// glacier that has a volume, the volume by the law's increment.
void AddJoinedVolume(glacierclass& g, double joinedArea) {
  if (g.volume <= 0) return;
  g.oldArea += joinedArea;
  const double v = g.vaScaling * std::pow(std::max(g.oldArea, 0.0), g.vaExponent);
  g.volume += v - g.oldVolume;
  g.oldVolume = v;
}

// The id of a new glacier cell: the first coded neighbour of the same subbasin, else a new id.
int NewCellId(const Raster& raster, const glacierlist& list, int r, int c) {
  static constexpr std::array<std::array<int, 2>, 8> kNeighbours = {
      {{-1, 0}, {0, 1}, {1, 0}, {0, -1}, {-1, 1}, {1, 1}, {1, -1}, {-1, -1}}};
  for (const auto& d : kNeighbours) {
    const int nr = r + d[0], nc = c + d[1];
    if (!raster.Inside(nr, nc)) continue;
    if (raster.codes[nr][nc] > 0 && raster.zone[nr][nc] == raster.zone[r][c]) return Code(raster.codes[nr][nc]);
  }
  return list.LargestId() + 1;
}

bool MarginCell(const Raster& raster, int r, int c) {
  static constexpr std::array<std::array<int, 2>, 4> kSides = {{{-1, 0}, {0, 1}, {1, 0}, {0, -1}}};
  for (const auto& d : kSides) {
    const int nr = r + d[0], nc = c + d[1];
    if (raster.Inside(nr, nc) && raster.codes[nr][nc] != raster.codes[r][c]) return true;
  }
  return false;
}

}  // namespace

bool BuildGlacierList(const Raster& raster, const ListSettings& s, glacierlist& list, SubbasinConflict& conflict) {
  list.Clear();
  bool ok = true;
  raster.ForEachCell([&](int r, int c) {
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
    g->AddCell(raster.FirnAt(r, c) == 0, f, raster.elevation[r][c], raster.cellSize * raster.cellSize);
  });
  return ok;
}

void CollectGlacierCells(const Raster& raster, const ListSettings& s, glacierlist& list, int a, bool full) {
  const double cellArea = raster.CellArea();
  const double m2 = raster.cellSize * raster.cellSize;
  raster.ForEachCell([&](int r, int c) {
    const double v = raster.codes[r][c];
    // Only glacier ids (>= 1) and new glacier cells (-1) take part.
    if (v != -1 && !(v >= 1)) return;
    if (glacierclass* g = list.Find(Code(v))) {
      if (a >= 0 && Code(v) != a) return;
      double& f = raster.fraction[r][c];
      if (f != raster.nodata) {
        g->AddCell(full, f, raster.elevation[r][c], m2);
        return;
      }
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
    g->AddCell(raster.FirnAt(r, c) == 0, s.relSizeNewGlacier, raster.elevation[r][c], m2);
    AddJoinedVolume(*g, s.relSizeNewGlacier * cellArea);
  });
}

void AssignCellsToBands(const Raster& raster, glacierlist& list, int a) {
  const auto selected = [a](const glacierclass& g) { return a < 0 || g.id == a; };
  for (std::size_t i = 0; i < list.size(); ++i)
    if (selected(list[i])) list[i].ClearBands();
  raster.ForEachCell([&](int r, int c) {
    const double f = raster.fraction[r][c], v = raster.codes[r][c];
    if (!(f > 0) || f == raster.nodata || !(v > 0) || raster.FirnAt(r, c) > 0) return;
    if (!(MarginCell(raster, r, c) || f < 1)) return;
    glacierclass* g = list.Find(Code(v));
    if (g && selected(*g)) g->AddCellToBand({r, c}, raster.elevation[r][c]);
  });
  for (std::size_t i = 0; i < list.size(); ++i) {
    glacierclass& g = list[i];
    if (!selected(g) || g.assignedCells != 0) continue;
    raster.ForEachCell([&](int r, int c) {
      const double v = raster.codes[r][c], f = raster.fraction[r][c];
      if (!(v > 0) || Code(v) != g.id) return;
      if (MarginCell(raster, r, c) || (f >= 0 && f < 1)) g.AddCellToBand({r, c}, raster.elevation[r][c]);
    });
  }
}

bool SetUpGlacierList(const Raster& raster, const ListSettings& s, glacierlist& list, SubbasinConflict& conflict) {
  if (!BuildGlacierList(raster, s, list, conflict)) return false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    glacierclass& g = list[i];
    g.VolumeFromArea();
    g.oldVolume = g.volume;
    g.OldAreaFromOldVolume();
    g.BuildElevationBands();
  }
  AssignCellsToBands(raster, list, -1);
  return true;
}

}  // namespace glacier
