// The common set-up of the sub-model benchmarks: a scratch directory with its
// log stream, a table of named grids filled from functions of row and column,
// a one-zone domain, the set-up values and the construction of a sub-model, a
// table of one land use, and the per-cell rate counters.
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/diagstrm.h"
#include "app/domain.h"
#include "app/gridtab.h"
#include "app/memhandl.h"
#include "app/submodelsetup.h"
#include "tables/landuse.h"

namespace benchbasin {

// A directory under the temporary directory with "diag.xml" open in it;
// closed and removed on destruction.
struct ScratchDir {
  std::filesystem::path dir;
  std::unique_ptr<diagstream> diag;

  explicit ScratchDir(const std::string& name) : dir(std::filesystem::temp_directory_path() / name) {
    std::filesystem::create_directories(dir);
    diag = std::make_unique<diagstream>((dir / "diag.xml").string(), 1);
  }
  ~ScratchDir() {
    diag.reset();
    std::filesystem::remove_all(dir);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string Path(const std::string& file) const { return (dir / file).string(); }
};

// Rows x cols grids entered one after the other from entry 1 of a grid table.
class GridTable {
 public:
  GridTable(int rows, int cols) : rows_(rows), cols_(cols) {}

  // A grid of value(r, c) entered under the name; withFileName marks it as
  // read from a file of the same name. Returns its rows.
  template <class F>
  double** Add(const std::string& name, F value, bool withFileName = true) {
    grids_.push_back(memory_.matrix(1, rows_, 0, cols_, 0));
    Matrix& m = grids_.back();
    for (int r = 1; r <= rows_; ++r)
      for (int c = 1; c <= cols_; ++c) m[r][c] = value(r, c);
    gridtableentry& e = table_[static_cast<std::size_t>(++count_)];
    e.grid = m.data();
    e.internalName = name;
    if (withFileName) {
      e.fileName = name;
      e.hasFileName = true;
    }
    return e.grid;
  }

  gridtableentry* data() { return table_.data(); }
  gridtableentry& operator[](std::size_t i) { return table_[i]; }

 private:
  int rows_, cols_, count_ = 0;
  memory_handling memory_;
  std::vector<gridtableentry> table_ = std::vector<gridtableentry>(kGridTableSize);
  std::vector<Matrix> grids_;
};

// All cols x rows cells of 100 m valid and this process's; with a zone table
// of one zone (code 1, whole share) when zoneTable is set, else only the
// zone index that maps code 1 to zone 1.
inline void OneZoneDomain(Domain& domain, int cols, int rows, bool zoneTable) {
  domain.SetRaster(cols, rows, 100);
  domain.MarkAllColumnsValid();
  domain.zoneIndex = {1, 1};
  if (!zoneTable) return;
  domain.zones.resize(2);
  domain.zones[1].code = 1;
  domain.zones[1].share = 1;
  domain.zoneCount = 1;
  domain.maxZoneCode = 1;
}

// The set-up values every sub-model benchmark gives: the control file
// "control.ini" of the scratch directory (the caller writes it), no progress
// lines, the domain and the grid table.
inline void UseBasin(SubModelSetup& setup, const ScratchDir& scratch, Domain& domain, GridTable& table) {
  setup.controlFilePath = scratch.Path("control.ini");
  setup.logInterval = 1 << 30;  // no progress lines
  setup.domain = &domain;
  setup.gridTable = table.data();
}

// A sub-model of class M constructed for its section with the constructor's
// further arguments, logging to the scratch directory; throws its error code.
template <class M, class... More>
std::unique_ptr<M> MakeModel(const ScratchDir& scratch, const std::string& section, const SubModelSetup& setup,
                             More&&... more) {
  int error = 0;
  auto model =
      std::make_unique<M>(error, scratch.diag.get(), nullptr, 0, section, setup, std::forward<More>(more)...);
  if (error != 0) throw error;
  return model;
}

// A land-use table of one entry, code 1, read from its block text (method
// VariableDayCount); entry 0 holds the count.
inline std::vector<landuseentry> OneLanduse(const ScratchDir& scratch, const std::string& block) {
  std::vector<landuseentry> landuse(2, landuseentry{});
  landuse[0] = landuseentry(1);
  landuse[1] = landuseentry(1);
  landuse[1].ParseLanduseBlock(scratch.diag.get(), block, "VariableDayCount");
  return landuse;
}

// "<unit>/s" per iteration and, for threads > 0, "<unit>/s/thread".
inline void RateCounters(benchmark::State& state, const std::string& unit, double work, int threads = 0) {
  state.counters[unit + "/s"] = benchmark::Counter(work, benchmark::Counter::kIsIterationInvariantRate);
  if (threads > 0)
    state.counters[unit + "/s/thread"] =
        benchmark::Counter(work / threads, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace benchbasin
