// The section "[SurfaceRoutingModel]" of the storage content file (zone
// queues and linear storages), the flush of the statistics and the end of
// the run.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/inputfile.h"
#include "app/parallel.h"
#include "app/safeopen.h"
#include "app/statebounds.h"
#include "app/statesection.h"
#include "grids/cellorder.h"
#include "lateral/surfrout/surfrout.h"

namespace {

const char* const kSection = "SurfaceRoutingModel";
const char* const kFreshStart =
    ". This means that the actual model run will not initialize the flow travel time zones for direct runoff and "
    "interflow, as it was before version 9.08.06.";

// Skips the rest of the current line.
void SkipLine(std::FILE* f) {
  for (int ch = std::fgetc(f); ch != EOF && ch != '\n'; ch = std::fgetc(f)) {
  }
}

// One int at the start of a line; the rest of the line skipped. -9999 when unreadable.
int ReadInt(std::FILE* f) {
  int v = -9999;
  if (std::fscanf(f, "%d", &v) != 1) v = -9999;
  SkipLine(f);
  return v;
}

}  // namespace

void surfaceroutingclass::ReadStorageContent(const std::string* storageFile, int readCode) {
  if (!storageFile) return;
  storageFileName = *storageFile;
  if (!moduleSwitch || readCode == 0 || readCode == 2 || readCode == 4) return;
  ReadStoredQueues();
  ReadStoredVelocities();
  // Between the steps the queues live on process 0 (the sub-steps pass them
  // through the processes from there): what the other processes' files hold
  // (a file of a run that kept part of the queues on every process) joins it.
  cellorder::MoveOntoProcess0(domain, [&](auto&& visit) {
    for (int t = 0; t <= tracerCount; ++t)
      for (int s = 1; s <= zoneCount; ++s) {
        cellorder::VisitZoneSums(QDZones(t, s), ZoneCountOf(s), visit);
        cellorder::VisitZoneSums(QIZones(t, s), ZoneCountOf(s), visit);
      }
  });
}

void surfaceroutingclass::ReadStoredQueues() {
  std::string path = storageFileName;
  PrependDirectory(initialStateDirectory, path);
  CFile file = OpenInputFile(*diag, path, kStorageFileOpenError, "rt");
  if (!file) {
    *diag << "WARNING: error opening storage content file " << path << kFreshStart << "[end-entry]";
    return;
  }
  bool found = false;
  for (std::string line; ReadLineWithFeed(file, line);)
    if (line.find(kSection) != std::string::npos) {
      found = true;
      break;
    }
  if (!found) {
    *diag << "WARNING: error locking for the section [" << kSection << "] in " << path << kFreshStart
          << "[end-entry]";
    return;
  }
  const auto expect = [&](const char* what, int expected, int stored) {
    if (stored != expected) StorageValueError(what, expected, stored);
  };
  expect("number of subbasins", zoneCount, ReadInt(file));
  expect("number of tracers", tracerCount, ReadInt(file));
  for (int t = 0; t <= tracerCount; ++t) {
    expect("actual tracers(0=runoff)", t, ReadInt(file));
    for (int s = 1; s <= zoneCount; ++s) {
      int index = -9999, m = -9999;
      if (std::fscanf(file, "%d%d", &index, &m) != 2) index = m = -9999;
      SkipLine(file);
      expect("actual zone", s, index);
      expect("maxzeit of actual subbasin", ZoneCountOf(s), m);
      for (int k = 1; k <= m; ++k)
        for (auto [queue, what] : {std::pair{QDZones(t, s), "number of fields for zonal statistics QD"},
                                   std::pair{QIZones(t, s), "number of fields for zonal statistics QI"}}) {
          zonerecord& z = queue[k];
          // One line at a time, so that a short line does not read into the next.
          std::string line;
          ReadLineWithFeed(file, line);
          const int items = std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf", &z.weightSum, &z.valueSum, &z.code,
                                        &z.share, &z.cellWeightSum);
          expect(what, 5, items < 0 ? 0 : items);
          for (const double v : {z.weightSum, z.valueSum, z.code, z.share, z.cellWeightSum})
            if (!std::isfinite(v))
              statesection::NotFinite(*diag, path, "[SurfaceRoutingModel]",
                                      std::string("the record ") + std::to_string(k) + " of " +
                                          (queue == QDZones(t, s) ? "zoneFZT_QD" : "zoneFZT_QI") + " of tracer " +
                                          std::to_string(t) + " and subbasin " + std::to_string(s));
        }
      for (double* target : {&QDd[t][s], &QIi[t][s]}) {
        if (std::fscanf(file, "%lf", target) != 1) StorageValueError("QDd/QIi", 1, 0);
        const std::string position = std::string(target == &QDd[t][s] ? "QDd" : "QIi") + " of tracer " +
                                     std::to_string(t) + " and subbasin " + std::to_string(s);
        // The water of a linear storage: at most what no store holds.
        if (t == 0)
          statesection::CheckStoreAtMost(*diag, path, "[SurfaceRoutingModel]", position, *target,
                                         statebounds::kMostWaterDepthMm, statebounds::kMostWaterDepthName);
        else
          statesection::CheckStore(*diag, path, "[SurfaceRoutingModel]", position, *target);
        SkipLine(file);
      }
    }
  }
}

// The velocities are the start values of every cell's velocity iteration (and level 0 keeps a river cell's
// main direction), so a continued run starts from those the earlier run ended with: its velocity stack
// written at the last step, in the state directory. Without it the iteration starts anew, as in a first run,
// and the run goes on within the iteration's error of the uninterrupted one.
void surfaceroutingclass::ReadStoredVelocities() {
  std::string path = velocityStackName;
  PrependDirectory(initialStateDirectory, path);
  const int present = parallel::BroadcastInt(
      mpiRank == 0 && !velocityStackName.empty() && inputfile::KindOf(path) == inputfile::PathKind::Regular ? 1 : 0);
  if (!present) {
    *diag << "WARNING: the velocity stack " << path << " of " << name
          << " is not in the state directory: the velocities of the first step start anew; write it at the last step "
             "(its write code 3) for a run that goes on as one run" << "[end-entry]";
    return;
  }
  Stack stored;
  const int levels = ReadStack(velocityStackName, stored, false);
  if (levels != kStackLevels) {
    *diag << "FATAL: wrong number of levels in stack " << path << " (there are " << levels << " level, it must be "
          << kStackLevels << ")" << "[end-entry]";
    throw kStackLevelMismatch;
  }
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (IsValidOwnCell(r, c)) std::copy(stored[r][c], stored[r][c] + kStackLevels + 1, velocityStack[r][c]);
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (IsValidOwnCell(r, c)) writable[kVelocity][r][c] = velocityStack[r][c][0];
}

void surfaceroutingclass::CheckStorageValue(std::FILE* file, const double* expected, const std::string& what) {
  double v = 0;
  if (std::fscanf(file, "%lf", &v) != 1) StorageValueError(what, *expected, v);
  const bool fails = v == 0 ? *expected != 0 : std::fabs((v - *expected) / v) > 1e-5;
  if (fails) StorageValueError(what, *expected, v);
}

void surfaceroutingclass::StorageValueError(const std::string& what, double expected, double stored) {
  *diag << "FATAL: error in storage file content reading " << what << ":\nvalue in actual control is:   " << expected
        << "\nbut value in storage file is: " << stored << "\nTarnwell throws..." << "[end-entry]";
  throw kStorageContentMismatch;
}

// Every value with 17 significant digits, so that a restart reads back the
// very numbers the run ended with.
void surfaceroutingclass::WriteStorageContent(bool append) {
  std::string path = EndStateName(storageFileName, StateCommit::Writer::kThisProcess);
  PrependDirectory(defaultOutputDirectory, path);
  CFile file;
  if (storageFileName.empty() || !(file = safeopen::OpenStream(path, append ? "a" : "w"))) {
    // The run goes on; only this section is lost.
    *diag << "ERROR: the storage content file " << (storageFileName.empty() ? "(no name given)" : path)
          << " cannot be opened for writing; the section [" << kSection << "] is not written" << "[end-entry]";
    return;
  }
  std::fprintf(file, "[%s]\n", kSection);
  std::fprintf(file, "%d (number of subasins)\n", zoneCount);
  std::fprintf(file, "%d (number of tracers)\n", tracerCount);
  // The queues' sums are process 0's; the other processes hold only what last
  // passed through them, which is no water of theirs.
  const double held = domain.mpiRank == 0 ? 1.0 : 0.0;
  for (int t = 0; t <= tracerCount; ++t) {
    std::fprintf(file, "%d (0=runoff, 1...9 = tracers)\n", t);
    for (int s = 1; s <= zoneCount; ++s) {
      const int m = ZoneCountOf(s);
      std::fprintf(file, "%d %d (zone %d and maxzeit)\n", s, m, s);
      for (int k = 1; k <= m; ++k) {
        const zonerecord& d = QDZones(t, s)[k];
        std::fprintf(file, "%.17g %.17g %.17g %.17g %.17g (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                     held * d.weightSum, held * d.valueSum, d.code, d.share, held * d.cellWeightSum);
        const zonerecord& i = QIZones(t, s)[k];
        std::fprintf(file, "%.17g %.17g %.17g %.17g %.17g (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                     held * i.weightSum, held * i.valueSum, i.code, i.share, held * i.cellWeightSum);
      }
      std::fprintf(file, "%.17g (QDd[%d][%d])\n", QDd[t][s], t, s);
      std::fprintf(file, "%.17g (QIi[%d][%d])\n", QIi[t][s], t, s);
    }
  }
  std::fprintf(file, "\n");
  if (!file.close())
    *diag << "ERROR: the storage content file " << path << " could not be closed after writing" << "[end-entry]";
}

void surfaceroutingclass::FlushStatistics() {
  if (!moduleSwitch) return;
  for (Statistic& s : stats)
    if (s.table) s.table->WriteBuffer();
  for (int t = 1; t <= tracerCount; ++t)
    if (auto& st = tracerGrids[static_cast<std::size_t>(t)].statistic) st->WriteBuffer();
}

void surfaceroutingclass::FinishModel(bool append) {
  if (moduleSwitch <= 0) {
    modelobject::DeleteModule();
    return;
  }
  if (initialized && Qg) WriteEndState([&] { WriteStorageContent(append); });
  ClearTracers();
  for (Statistic& s : stats)
    if (s.table) {
      s.table->Release();
      s.table.reset();
    }
  zoneQD.clear();
  zoneQI.clear();
  maxzeit.clear();
  for (std::size_t slot = 0; slot < kGridSlots; ++slot)
    if (ownGrids[slot] && gridIndex[slot] > 0) ReleaseGrid(gridIndex[slot]);
  ownGrids = {};
  velocityStack.reset();
  fluxStack.reset();
  weightStack.reset();
  landuseGrids.clear();
  vegCoverGrids.clear();
  modelobject::DeleteModule();
}
