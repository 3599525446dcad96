// The river-link cells solved in link order as an extra row 0: the
// exchange of their soil state between the owners and the process that
// solves each link, and the row 0 that stands in the row before the first
// own row while the solve runs (unsatzon_reinfil.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

class diagstream;
class RiverLink;
struct RiverLinkCell;

namespace unsatzon {

class LinkRow0 {
 public:
  // The set-up object's lists of the division (not owned, may be null):
  // every link with its processing rank, the own cells by processing rank
  // (send lists), the cells of the own links by owner rank (receive lists).
  LinkRow0(std::vector<std::unique_ptr<RiverLink>>* links, std::vector<std::vector<RiverLinkCell>>* sendLists,
           std::vector<std::vector<RiverLinkCell>>* receiveLists)
      : links_(links), sendLists_(sendLists), receiveLists_(receiveLists) {}

  // The raster and process the exchange runs on.
  struct Layout {
    int rank = 0, size = 1;
    int nrows = 0, ncols = 0;
    int firstRow = 0;  // the first own row
  };
  // Makes row 0 for the grids and stacks (with their level counts) that a
  // link cell carries, the buffers and the substitution store, and runs one
  // gather and return; returns V, the values per cell (0: nothing prepared).
  // With link cells and tracers: FATAL and kReinfiltrationTracers.
  // Collective.
  int Prepare(const std::vector<double**>& grids, const std::vector<std::pair<double***, int>>& stacks,
              const Layout& layout, bool tracers, diagstream& diag);
  // Before the solve: the link cells into row 0 of their link's process, row
  // 0 in place of the row before the first own row.
  void Gather();
  // After the solve: row 0 back into the owners' cells, the rows restored.
  void Return();

  // The first row of the solve: the row before the first own row while row 0 stands in it.
  int SolveStartRow(int firstRow) const { return Substituted() ? firstRow - 1 : firstRow; }
  // Row 0's elements while it stands in row.
  bool IsRow0Row(int row) const { return Substituted() && row == layout_.firstRow - 1; }
  int Row0Cells() const { return row0Cells_; }
  // An own cell of a river link, solved in row 0 of its link's process instead of its own row.
  bool SolvedInRow0(int row, int column) const {
    return prepared_ && !ownLinkCell_.empty() &&
           ownLinkCell_[static_cast<std::size_t>(row) * static_cast<std::size_t>(layout_.ncols + 1) +
                        static_cast<std::size_t>(column)] != 0;
  }
  // The raster cell of an element of the solve: row 0's element k is the k-th processed link cell.
  std::array<int, 2> CellOfElement(int row, int column) const {
    if (!IsRow0Row(row)) return {row, column};
    return row0Cell_[static_cast<std::size_t>(column)];
  }

 private:
  struct Row0Grid {
    double** grid = nullptr;
    std::vector<double> row;  // element k: the k-th processed link cell
    double* saved = nullptr;  // the substituted row's pointer
  };
  struct Row0Stack {
    double*** stack = nullptr;
    int levels = 0;
    std::vector<double> block;   // n x levels
    std::vector<double*> cells;  // cell k at block + k * levels
    double** saved = nullptr;
  };
  bool Substituted() const { return substituted_ && row0Cells_ > 0; }
  // 1 when the grid exists and got its row 0 of n values, else 0.
  int AllocateGridRow0(double** grid, int n, diagstream& diag);
  // levels when the stack exists and got its row 0 of n cells, else 0.
  int AllocateStackRow0(double*** stack, int n, int levels, diagstream& diag);
  // The V values of a cell appended to (or read from) buffer from offset;
  // row 0 addresses element column of row 0. Return the new offset.
  std::size_t PackCell(int row, int column, std::vector<double>& buffer, std::size_t offset) const;
  std::size_t UnpackCell(int row, int column, const std::vector<double>& buffer, std::size_t offset);
  void Substitute();
  void Restore();

  std::vector<std::unique_ptr<RiverLink>>* links_ = nullptr;
  std::vector<std::vector<RiverLinkCell>>* sendLists_ = nullptr;
  std::vector<std::vector<RiverLinkCell>>* receiveLists_ = nullptr;
  Layout layout_;
  std::vector<Row0Grid> grids_;  // the exchange set with row 0, in exchange order
  std::vector<Row0Stack> stacks_;
  int row0Cells_ = 0;                          // n: the records of all receive lists
  std::vector<std::array<int, 2>> row0Cell_;  // row and column of element k
  std::vector<std::vector<double>> sendBuffers_, receiveBuffers_;
  std::vector<std::size_t> offsets_;  // running offset per owner rank
  std::vector<char> ownLinkCell_;     // per cell of the raster: an own cell of a send list
  bool prepared_ = false;             // V > 0: every sub-step exchanges the link cells
  bool substituted_ = false;
};

}  // namespace unsatzon
