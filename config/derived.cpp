// Grids derived at set-up from the zone grid, the land use and the soil
// types: cell sizes and relative cell areas, coordinates, land-use layers,
// the TOPMODEL soil grids, and the look-up of the ice/firn grid.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parallel.h"
#include "app/parloop.h"
#include "app/safeopen.h"
#include "config/defltuzr.h"
#include "config/derivedname.h"

std::string DerivedFileName(const std::string& source, const std::string& suffix) {
  // Only a "." in the last path component starts an extension.
  const std::size_t slash = source.find_last_of('/');
  const std::size_t dot = source.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return source + suffix;
  return source.substr(0, dot) + suffix;
}

int defaultini::RegisterDerived(const std::string& identifier, const std::string& fileName, Matrix grid,
                                const std::string& fullText) {
  const int index = FirstEntryWithoutFileName();
  if (index >= kGridTableLimit) {
    *diag << fullText << "[end-entry]";
    throw kGridTableFull;
  }
  gridtableentry& e = gridTable[index];
  e.fileName = fileName;
  e.hasFileName = true;
  e.internalName = identifier;
  declaredWriteCodes[static_cast<std::size_t>(index)] = 0;
  RegisterStored(index, std::move(grid));
  ++gridCount;
  return index;
}

// A derived grid goes beside its source, where the output name puts it. When
// that directory takes no new file of this user (read-only, another user's),
// process 0, which writes it, writes it into the output directory under its
// last name component instead.
void defaultini::WriteOnce(int index) {
  gridtableentry& e = gridTable[index];
  e.besideInput = true;
  if (domain.mpiRank == 0) {
    std::string path = e.outputFileName;
    PrependDirectory(defaultOutputDirectory, path);
    if (const int refusal = safeopen::DirectoryRefusal(path)) {
      std::string moved = e.outputFileName.substr(e.outputFileName.find_last_of('/') + 1);
      e.outputFileName = moved;
      PrependDirectory(defaultOutputDirectory, moved);
      *diag << "INFO: the directory of " << path << " takes no new file (" << std::strerror(refusal)
            << "): the derived grid \"" << e.internalName << "\" is written as " << moved << "[end-entry]";
    }
  }
  e.unitsDigit = 1;
  OutputGrid(index, 1, 0);
  e.unitsDigit = 0;
}

int defaultini::IndexOfGrid(double** grid) const {
  if (!grid) return 0;
  for (int i = 1; i < kGridTableLimit && gridTable[i].hasFileName; ++i)
    if (gridTable[i].grid == grid) return i;
  return 0;
}

namespace {

// The tag of the coordinate sums handed from one process to the next.
constexpr int kCoordinateTag = 7301;
// Columns of one task of the coordinate sums.
constexpr int kCoordinateBlock = 512;

std::string FullTableText() {
  return "FATAL: no free grid found in memory (at position " + std::to_string(kGridTableLimit) + ")";
}

}  // namespace

// ---------------------------------------------------------------- cell sizes

void defaultini::MakeCellSizeGrids() {
  const std::string& zoneFile = ZoneGridFile();
  int xIndex = FindGrid(standardgrid::kCellSizeX, false);
  int yIndex = FindGrid(standardgrid::kCellSizeY, false);
  int areaIndex = cellAreaWeights ? IndexOfGrid(cellAreaWeights) : 0;
  const bool xGiven = xIndex > 0, yGiven = yIndex > 0, areaGiven = areaIndex > 0;
  const double cs2 = domain.cellsize * domain.cellsize;
  // A created grid that the cells below leave alone holds one value on the
  // basin: without a relative area, a created size is the header's cell size
  // when the other size is given, else the side of a cell of relative area 1
  // (as the cells compute it), and a created area with no size given is 1.
  const bool xConstant = !xGiven && !areaGiven, yConstant = !yGiven && !areaGiven;
  const bool areaConstant = !areaGiven && !xGiven && !yGiven;
  const double side = std::sqrt(cs2 * 1.0);
  const auto make = [&](const char* id, const char* suffix, bool constant, double value) {
    return RegisterDerived(id, DerivedFileName(zoneFile, suffix),
                           constant ? SharedConstantGrid(value) : ConstantGrid(domain.cellsize), FullTableText());
  };
  if (!xGiven) xIndex = make(standardgrid::kCellSizeX, ".$csx", xConstant, yGiven ? domain.cellsize : side);
  if (!yGiven) yIndex = make(standardgrid::kCellSizeY, ".$csy", yConstant, xGiven ? domain.cellsize : side);
  if (!areaGiven) {
    areaIndex = make(standardgrid::kCellArea, ".$rca", areaConstant, 1);
    cellAreaWeights = gridTable[areaIndex].grid;
  }
  double** X = gridTable[xIndex].grid;
  double** Y = gridTable[yIndex].grid;
  double** A = gridTable[areaIndex].grid;
  cellSizeXGrid = X;
  cellSizeYGrid = Y;
  *diag << "Checking cell sizes for variable Cells..." << "[end-entry]";
  const std::string& xFile = gridTable[xIndex].fileName;
  const std::string& yFile = gridTable[yIndex].fileName;
  const std::string& areaFile = gridTable[areaIndex].fileName;
  // The rows of a constant grid may be shared: only the others are written.
  const auto setX = [&](int r, int c, double v) { if (!xConstant) X[r][c] = v; };
  const auto setY = [&](int r, int c, double v) { if (!yConstant) Y[r][c] = v; };
  const auto setA = [&](int r, int c, double v) { if (!areaConstant) A[r][c] = v; };
  for (int r = HeldFirstRow(); !areaConstant && r <= HeldLastRow(); ++r) {
    for (int c = 1; c <= domain.ncols; ++c) {
      if (!IsZoneCell(r, c)) {
        setX(r, c, domain.nodata);
        setY(r, c, domain.nodata);
        setA(r, c, domain.nodata);
        continue;
      }
      // A created relative area starts at 1 unless a size is given; with a
      // single size given the other one defaults to the header's cell size.
      if (!areaGiven) setA(r, c, 1);
      if (xGiven && X[r][c] == 0) {
        *diag << "FATAL: cell size in x direction is zero at row " << r << ", column " << c
              << ",\nread from file " << xFile << "\n" << "[end-entry]";
        throw kCellSizeZero;
      }
      if (yGiven && Y[r][c] == 0) {
        *diag << "FATAL: cell size in y direction is zero at row " << r << ", column " << c
              << ",\nread from file " << yFile << "[end-entry]";
        throw kCellSizeZero;
      }
      if (xGiven && yGiven) {
        const double relative = X[r][c] * Y[r][c] / cs2;
        if (!areaGiven) {
          setA(r, c, relative);
        } else if (relative - A[r][c] > 1e-5) {
          *diag << "FATAL: Cell size Y (" << Y[r][c] << ", from " << yFile << ") times\ncell size X (" << X[r][c]
                << ", from " << xFile << ") \ndivided by the mean cell area is " << relative
                << " and differs from \nthe relative grid cell size " << A[r][c] << " (from " << areaFile
                << ") by more than 0.001%%\n" << "[end-entry]";
          throw kCellSizeZero;
        }
      } else if (xGiven) {
        if (areaGiven)
          setY(r, c, cs2 * A[r][c] / X[r][c]);
        else
          setA(r, c, X[r][c] * Y[r][c] / cs2);  // Y is the header's cell size
      } else if (yGiven) {
        if (areaGiven)
          setX(r, c, cs2 * A[r][c] / Y[r][c]);
        else
          setA(r, c, X[r][c] * Y[r][c] / cs2);
      } else {
        const double size = std::sqrt(cs2 * A[r][c]);
        setX(r, c, size);
        setY(r, c, size);
      }
    }
  }
  if (!xGiven) WriteOnce(xIndex);
  if (!yGiven) WriteOnce(yIndex);
  if (!areaGiven) WriteOnce(areaIndex);
}

// ---------------------------------------------------------------- coordinates

void defaultini::MakeCoordinateGrids() {
  const std::string& zoneFile = ZoneGridFile();
  const int first = std::max(1, domain.firstRow), last = std::min(domain.nrows, domain.lastRow);
  const int n = domain.ncols;
  Matrix cx = MatrixForOverwrite(first, last, 1, n, domain.nrows);
  Matrix cy = MatrixForOverwrite(first, last, 1, n, domain.nrows);
  // Rebuilt from the cell sizes, so that variable cells line up. The sums
  // run over the raster's rows and columns as one process takes them, so that
  // every division gives the same values to the last bit.
  const auto size = [&](double** g, int r, int c) {
    return (g && g[r] && g[r][c] > domain.nodata) ? g[r][c] : domain.cellsize;
  };
  // CoordY (columns 2 on) sums the cell sizes from the raster's bottom row
  // up. The rows below this process's come from the process below, which
  // hands on its first own row F, CoordY of F and that of F - 1; rows between
  // the two processes' rows hold no zone cell, so their size is the header's.
  std::vector<double> message(2 * static_cast<std::size_t>(n) + 1);
  std::vector<double> sums(static_cast<std::size_t>(n) + 1, domain.yll);  // CoordY of row `at`
  int at = domain.nrows;
  if (domain.mpiRank > 0) {
    parallel::ReceiveDoubles(message.data(), static_cast<int>(message.size()), domain.mpiRank - 1, kCoordinateTag);
    const int below = static_cast<int>(message[0]);
    const bool shared = below == last;
    at = shared ? below : below - 1;
    const double* row = message.data() + 1 + (shared ? 0 : n);
    std::copy(row, row + n, sums.begin() + 1);
  }
  for (; at > last; --at)
    for (int c = 2; c <= n; ++c) sums[static_cast<std::size_t>(c)] += domain.cellsize;
  // Each column sums up its own rows: blocks of columns side by side.
  const int blocks = (n + kCoordinateBlock - 1) / kCoordinateBlock;
  ParallelTasks(
      blocks,
      [&](int b) {
        const int from = b * kCoordinateBlock + 1, to = std::min(n, from + kCoordinateBlock - 1);
        for (int r = last; r >= first; --r) {
          double* row = cy[r];
          if (from == 1) {
            row[0] = 0;
            row[1] = domain.yll + (domain.nrows - r) * domain.cellsize;
          }
          for (int c = std::max(2, from); c <= to; ++c)
            row[c] = r == last ? sums[static_cast<std::size_t>(c)] : cy[r + 1][c] + size(cellSizeYGrid, r + 1, c);
        }
      },
      static_cast<double>(kCoordinateBlock) * (last - first + 1));
  if (domain.mpiRank + 1 < domain.mpiSize) {
    message[0] = first;
    for (int c = 1; c <= n; ++c) {
      message[static_cast<std::size_t>(c)] = cy[first][c];
      message[static_cast<std::size_t>(n + c)] = cy[first][c] + size(cellSizeYGrid, first, c);
    }
    parallel::SendDoubles(message.data(), static_cast<int>(message.size()), domain.mpiRank + 1, kCoordinateTag);
  }
  // CoordX of each row; then both rows without the cells outside the zones,
  // which CoordY of the row above has read.
  ParallelRows(first, last, [&](int r) {
    double* row = cx[r];
    row[0] = 0;
    // The raster's bottom row accumulates from its first valid column on.
    const int from = r == domain.nrows ? domain.ValidColumnRange(r).first + 1 : 2;
    for (int c = 1; c < from && c <= n; ++c) row[c] = domain.xll + (c - 1) * domain.cellsize;
    for (int c = std::max(from, 2); c <= n; ++c) row[c] = row[c - 1] + size(cellSizeXGrid, r, c - 1);
    for (int c = 1; c <= n; ++c)
      if (!IsZoneCell(r, c)) row[c] = cy[r][c] = domain.nodata;
  });
  const int xIndex =
      RegisterDerived(standardgrid::kCoordX, DerivedFileName(zoneFile, ".$cx"), std::move(cx), FullTableText());
  const int yIndex =
      RegisterDerived(standardgrid::kCoordY, DerivedFileName(zoneFile, ".$cy"), std::move(cy), FullTableText());
  coordXGrid = gridTable[xIndex].grid;
  coordYGrid = gridTable[yIndex].grid;
  WriteOnce(xIndex);
  WriteOnce(yIndex);
}

// ---------------------------------------------------------------- land-use layers

void defaultini::MakeLanduseLayerGrids() {
  const int count = multilayerLanduse.size() > 1 ? multilayerLanduse[1].LayerCount : 0;
  const int landuseIndex = FindGrid(standardgrid::kLanduse, false);
  double** landuseGrid = landuseIndex > 0 ? gridTable[landuseIndex].grid : nullptr;
  landuseLayers.assign(static_cast<std::size_t>(count) + 1, nullptr);
  landuseLayers[0] = landuseGrid;
  landuseLayerCount = count;
  if (!landuseGrid) return;
  const int typeCount = static_cast<int>(multilayerLanduse.size()) - 1;
  for (int j = 1; j <= count; ++j) {
    Matrix layer = matrix(HeldFirstRow(), HeldLastRow(), 1, domain.ncols, domain.nrows);
    for (int r = HeldFirstRow(); r <= HeldLastRow(); ++r)
      for (int c = 1; c <= domain.ncols; ++c) {
        layer[r][c] = domain.nodata;
        const bool own =
            zoneGrid[r][c] > domain.nodata && domain.IsOwnCell(r, c);
        if (!own) continue;
        const int type = static_cast<int>(landuseGrid[r][c]);
        if (type < 1 || type > typeCount) continue;
        const multilayerlanduseentry& entry = multilayerLanduse[static_cast<std::size_t>(type)];
        layer[r][c] = (j <= entry.LayerCount && static_cast<std::size_t>(j) < entry.Landuse_Layers.size())
                          ? entry.Landuse_Layers[static_cast<std::size_t>(j)]
                          : -9999;
      }
    const std::string id = "landuse" + std::to_string(j);
    const int index = RegisterDerived(id, id, std::move(layer), FullTableText() + "\n");
    landuseLayers[static_cast<std::size_t>(j)] = gridTable[index].grid;
    MPIExchangeStrips(index, gridTable[index].grid);
  }
}

// ---------------------------------------------------------------- ice and firn

void defaultini::check_ice_firn_grid() {
  iceFirnGrid = nullptr;
  int i = 1;
  for (; i < kGridTableLimit && gridTable[i].hasFileName; ++i)
    if (gridTable[i].internalName == "ice_firn") {
      iceFirnGrid = gridTable[i].grid;
      return;
    }
  *diag << "INFO: ice-grid not found in memory (at position " << i << ")" << "[end-entry]";
}

// ---------------------------------------------------------------- TOPMODEL soil grids

void defaultini::make_nFK_kWert_and_Na() {
  const int soilIndex = FindGrid(standardgrid::kSoilTypes, false);
  if (soilIndex == 0) return;
  double** types = gridTable[soilIndex].grid;
  const int rootIndex = FindGrid("root_depth", false);
  double** root = rootIndex > 0 ? gridTable[rootIndex].grid : nullptr;
  const std::string& soilFile = gridTable[soilIndex].fileName;
  const int soilCount = static_cast<int>(soil.size()) - 1;
  struct Derived {
    const char* id;
    const char* suffix;
    double (*value)(const soilentry&, double rootDepth);
    bool aboveNodata;
  };
  const Derived grids[] = {
      {"available_soil_moisture", ".$fk",
       [](const soilentry& s, double rootDepth) { return s.FCap * rootDepth * 10; }, true},
      {"hydraulic_conductivity", ".$k",
       [](const soilentry& s, double) { return s.ksat_topmodel; }, false},
      {"fillable_porosity", ".$na",
       [](const soilentry& s, double) { return s.mSB * 0.01; }, false},
  };
  double** results[3] = {};
  for (int k = 0; k < 3; ++k) {
    const Derived& d = grids[k];
    if (const int existing = FindGrid(d.id, false); existing > 0) {
      results[k] = gridTable[existing].grid;
      continue;
    }
    Matrix m = matrix(1, domain.nrows, 1, domain.ncols, domain.nrows);
    for (int r = 1; r <= domain.nrows; ++r) {
      const ColumnRange columns = domain.ValidColumnRange(r);
      for (int c = columns.first; c <= columns.last; ++c) {
        const bool inside = d.aboveNodata ? zoneGrid[r][c] > domain.nodata : zoneGrid[r][c] != domain.nodata;
        const int type = static_cast<int>(types[r][c]);
        if (!inside || type < 1 || type > soilCount) {
          m[r][c] = domain.nodata;
          continue;
        }
        const double rootDepth = (root && root[r]) ? root[r][c] : 0;
        m[r][c] = d.value(soil[static_cast<std::size_t>(type)], rootDepth);
      }
    }
    const std::string text = k == 0 ? "FATAL: no free grid found in memory (at position "
                                    : "FATAL: no free grid found in memeory (at position ";
    const int index = RegisterDerived(d.id, DerivedFileName(soilFile, d.suffix), std::move(m),
                                      text + std::to_string(FirstEntryWithoutFileName()) + ")");
    results[k] = gridTable[index].grid;
    WriteOnce(index);
  }
  availableSoilMoistureGrid = results[0];
  conductivityGrid = results[1];
  fillablePorosityGrid = results[2];
}
