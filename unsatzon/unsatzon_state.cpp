// The soil model's section "[unsatzon_model]" of the storage content file
// (one file per process, "<configured name>_<process>"): the per-subbasin
// parameters as a check that a continued run uses the same configuration,
// the flow-time queues of direct runoff and interflow and the outflows of
// their linear storages, per tracer and subbasin. The columns' own state
// travels as grids and stacks (read code 1). Also the end of the model: the
// section, the soil water at the end of the run in "modell_<p>.log", the
// last control-point records and the release of everything it made.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "app/cfile.h"
#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/statebounds.h"
#include "app/statesection.h"
#include "app/parallel.h"
#include "app/safeopen.h"
#include "app/units.h"
#include "grids/cellorder.h"
#include "unsatzon/columnsolve.h"
#include "unsatzon/soilstate.h"
#include "unsatzon/unsatzon.h"

using namespace unsatzon;

namespace {

// The number of %lf conversions in the reader's sscanf and of %.17g fields in the writer's record
// line; all three have to change together.
constexpr int kQueueFields = 5;
using units::kMmPerM;

// Runs snprintf twice, first without a buffer to learn the length, then into a string of that
// size. The arguments pass through C varargs, so a std::string has to be given as its c_str().
template <class... Args>
std::string Format(const char* format, Args... args) {
  // Negative when the format cannot be encoded; the max() calls below turn that into an empty
  // string.
  const int n = std::snprintf(nullptr, 0, format, args...);
  // One character more than the text, for the terminator snprintf writes; the resize below cuts it
  // off again. "QDd[0][3]" has n = 9, so the buffer holds 10 characters and the result 9.
  std::string out(static_cast<std::size_t>(std::max(n, 0)) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, args...);
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

// Drops what is left of a line after its numbers were read, such as "(code)" or a parameter's
// comment. Without it the next %lf would meet that text and fail.
void SkipLine(std::FILE* file) {
  std::string rest;
  ReadLineWithFeed(file, rest);
}

// The zones of one subbasin whose stored share differs from the run's own: the first of them and their count.
struct ShareChange {
  // Zones count from 1, so zone 0 stands for "none noted".
  int zone = 0, zones = 0;
  double own = 0, stored = 0;
  // Counts each call but keeps the values of the first one: the post-increment sees 0 on the first
  // call and stores, and sees 1 or more later and returns with the count already raised.
  void Note(int k, double ownShare, double storedShare) {
    if (zones++ > 0) return;
    zone = k;
    own = ownShare;
    stored = storedShare;
  }
};

// A warning and no error: the reader goes on with the queued water as stored. Silent when no zone
// was noted.
void WarnOfShareChange(diagstream& diag, const std::string& path, double code, int zoneCount, const ShareChange& c) {
  if (c.zones == 0) return;
  diag << "WARNING: the flow-time zones of subbasin " << code << " in the state " << path
       << " hold other shares of the subbasin's cells than this run's: zone " << c.zone << " has the share "
       << c.stored << " in the state and " << c.own << " in this run (" << c.zones << " of " << zoneCount
       << " zones differ). The flow times changed since the state was written, or the subbasins of the zone grid "
          "changed their cells (two codes swapped): the queued runoff of the subbasin is taken as it stands"
       << "[end-entry]";
}

}  // namespace

// The parameter lines: the values, their label in the reader's reports and
// the text that ends the written line.
struct unsatzonmodellklasse::StoredParameter {
  // A pointer to a member, not to data: the one static table serves any model object, and writer
  // and reader reach the vector with this->*p.values.
  std::vector<double> unsatzonmodellklasse::*values;
  const char* label;
  const char* comment;
};
// The order of the entries is the order of the lines in the file, since writer and reader both
// walk this table. Inserting or moving an entry changes the layout, and a state written before
// would be checked against the wrong parameter. The comment text is skipped on reading and may
// change freely.
const unsatzonmodellklasse::StoredParameter unsatzonmodellklasse::kStoredParameters[] = {
    {&unsatzonmodellklasse::kelsqd, "kelsqd", "(kelsqd in min)"},
    {&unsatzonmodellklasse::kelsqi, "kelsqi", "(kelsqi in min)"},
    {&unsatzonmodellklasse::flussdichte, "flussdichte", "(drainage density)"},
    {&unsatzonmodellklasse::kelsqlat, "kelsqlat",
     "(inverse recession constant for baseflow [needed when using no groundwater model])"},
    {&unsatzonmodellklasse::Q0, "Q0", "(max. baseflow [needed when using no groundwater model])"},
    {&unsatzonmodellklasse::SR_Anteil, "SR_Anteil", "(surface runoff fraction of snowmelt)"},
};

// ---------------------------------------------------------------- writing

void unsatzonmodellklasse::WriteStorageContent(bool append) {
  // WriteStateGridList builds the same path from the same two calls and appends to this file, so
  // the two have to stay alike.
  std::string path = EndStateName(storageFileName, StateCommit::Writer::kThisProcess);
  PrependDirectory(defaultOutputDirectory, path);
  // Appending keeps sections that other writers have already put into the file; "w" starts it
  // anew.
  CFile file = safeopen::OpenStream(path, append ? "a" : "w");
  if (!file) {
    *diag << "FATAL: error opening storage content file " << path << " for writing" << "[end-entry]";
    throw kStorageFileOpenError;
  }
  // Subbasins are numbered 1 to n here, in the zone table as in the parameter vectors; entry 0 is
  // not written.
  const int n = zoneTable.zoneCount;
  std::FILE* f = file;
  // The queues' sums are process 0's; the other processes hold only what last
  // passed through them, which is no water of theirs.
  const bool holdsQueues = domain.mpiRank == 0;
  // The reader finds the section by the text "unsatzon_model" in this line.
  std::fprintf(f, "[unsatzon_model]\n");
  std::fprintf(f, "%d (number of subasins)\n", n);
  // Codes go out as whole numbers, and the reader compares them with !=, so a code has to be a
  // whole number to be recognised again.
  for (int j = 1; j <= n; ++j) std::fprintf(f, "%.0f\t", zoneTable.zones[j].code);
  std::fprintf(f, "(code)\n");
  for (const StoredParameter& p : kStoredParameters) {
    const std::vector<double>& v = this->*p.values;
    // %g keeps six significant digits: 0.12345678 is written as 0.123457. The reader therefore
    // compares these lines through StoredValueDiffers and not for equality.
    for (int j = 1; j <= n; ++j) std::fprintf(f, "%g ", v[static_cast<std::size_t>(j)]);
    std::fprintf(f, "%s\n", p.comment);
  }
  std::fprintf(f, "%d (number of tracers)\n", tracerCount);
  // Block 0 is the water itself, so there is one block more than there are tracers: two tracers
  // give the blocks 0, 1 and 2.
  for (int t = 0; t <= tracerCount; ++t) {
    std::fprintf(f, "%d (0=runoff, 1...9 = tracers)\n", t);
    for (int j = 1; j <= n; ++j) {
      // Number of flow-time zones of this subbasin. It is written ahead of the records because it
      // fixes how many lines follow: two per zone, one for QD and one for QI, alternating.
      const int zonesOfJ = maxzeit[static_cast<std::size_t>(j)];
      std::fprintf(f, "%d %d (zone %d and maxzeit)\n", j, zonesOfJ, j);
      for (int k = 1; k <= zonesOfJ; ++k)
        for (auto [queue, label] : {std::pair{&zoneFZT_QD, "zoneFZT_QD"}, std::pair{&zoneFZT_QI, "zoneFZT_QI"}}) {
          // Code and share describe the zone and are written as they stand on any process; the
          // three sums describe water and are multiplied by held, so they become 0 outside process
          // 0.
          const zonerecord& z = queue->Of(t, j)[k];
          const double held = holdsQueues ? 1.0 : 0.0;
          // Every digit of a double, so that a continued run goes on as this one would.
          std::fprintf(f, "%.17g %.17g %.17g %.17g %.17g (%s.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                       held * z.weightSum, held * z.valueSum, z.code, z.share, held * z.cellWeightSum, label);
        }
      // The storage outflows are not multiplied by held: each process writes its own values, and
      // each process that reads a file takes them back from there.
      std::fprintf(f, "%.17g (QDd[%d][%d])\n", QDd(t, j), t, j);
      std::fprintf(f, "%.17g (QIi[%d][%d])\n", QIi(t, j), t, j);
    }
  }
  std::fprintf(f, "\n");
  // A state that did not reach the disk must not pass for saved.
  if (std::ferror(f) || !file.close()) {
    *diag << "FATAL: error writing storage content file " << path << "[end-entry]";
    throw kStorageFileOpenError;
  }
}

// ---------------------------------------------------------------- reading

void unsatzonmodellklasse::StorageValueError(const std::string& label, double expected, double stored) {
  *diag << "FATAL: error in storage file content reading " << label << ":\nvalue in actual control is:   "
        << expected << "\nbut value in storage file is: " << stored << "\nTarnwell throws..." << "[end-entry]";
  // This method never returns. Callers rely on that and carry on after the call without a return
  // of their own, for instance before using a count as a loop bound.
  throw kStorageContentMismatch;
}

// A number that the layout puts here and that cannot be read is a mismatch
// of its line as well.
double unsatzonmodellklasse::ReadStoredNumber(const std::string& label, double expected) {
  // The expected value serves the error report alone; the caller gets the stored number and
  // decides itself whether a difference matters.
  double v = 0;
  // %lf skips blanks and line ends before the number, so a line with too few values draws the next
  // one from the line below. The labels and counts checked along the way are what reveals such a
  // shift.
  if (std::fscanf(storageFile, "%lf", &v) != 1) {
    *diag << "FATAL: error in storage file content reading " << label << ":\nvalue in actual control is:   "
          << expected << "\nbut value in storage file is: no number (in " << storagePath << ")"
          << "\nTarnwell throws..." << "[end-entry]";
    throw kStorageContentMismatch;
  }
  // scanf accepts "nan" and "inf" as numbers, so a successful conversion does not yet mean a
  // usable value.
  if (!std::isfinite(v)) statesection::NotFinite(*diag, storagePath, "[unsatzon_model]", label);
  return v;
}

// For the parameters written with %g: compares through StoredValueDiffers, so the digits lost in
// writing are no mismatch. Counts and codes go through the exact comparison in ReadStoredSection
// instead.
void unsatzonmodellklasse::CheckStorageValue(const double* expected, const std::string& label) {
  const double v = ReadStoredNumber(label, *expected);
  if (StoredValueDiffers(v, *expected)) StorageValueError(label, *expected, v);
}

// Uses stateProcesses, so CheckStateProcesses has to run first. With a state of 2 processes
// continued on 4, ranks 0 and 1 read their files, while ranks 2 and 3 take the first branch and
// read none. A stateProcesses of 0 makes each process read its own file.
void unsatzonmodellklasse::ReadStorageContent() {
  // Kept in a member because ReadStoredSection opens it and ReadStoredNumber names it in its
  // reports.
  storagePath = storageFileName;
  PrependDirectory(initialStateDirectory, storagePath);
  if (domain.mpiRank >= stateProcesses && stateProcesses > 0) {
    // A state of fewer processes: this process's part of the queues holds no water.
    *diag << "INFO: " << name << ": the state was written by " << stateProcesses << " processes; process "
          << domain.mpiRank << " has no storage content file of its own (" << storagePath
          << ") and starts with empty queues, whose water process 0 holds" << "[end-entry]";
  } else {
    ReadStoredSection();
  }
  // Between the steps the queues live on process 0 (the sub-steps pass them
  // through the processes from there): what the other processes' files hold
  // (a file of a run that kept part of the queues on every process) joins it.
  const int n = zoneTable.zoneCount;
  // Stands outside the branch above, so processes that read no file take part as well. It has to
  // follow the reading, since that fills the queues which are gathered here.
  cellorder::MoveOntoProcess0(domain, [&](auto&& visit) {
    for (int t = 0; t <= tracerCount; ++t)
      for (int j = 1; j <= n; ++j)
        for (FlowTimeQueues* queues : {&zoneFZT_QD, &zoneFZT_QI})
          cellorder::VisitZoneSums(queues->Of(t, j), maxzeit[static_cast<std::size_t>(j)], visit);
  });
}

// Reads strictly in the order WriteStorageContent writes, value by value and line by line; a
// change of the layout has to be made in both. The open file is the member storageFile, which
// ReadStoredNumber reads from, so the position in the file is shared between the two.
void unsatzonmodellklasse::ReadStoredSection() {
  storageFile = OpenInputFile(*diag, storagePath, kStorageFileOpenError, "rt");
  if (!storageFile) {
    *diag << "FATAL: error opening storage content file " << storagePath << "[end-entry]";
    throw kStorageFileOpenError;
  }
  std::string line;
  // Lines ahead of the section are passed over, so other sections may stand before it in the same
  // file.
  bool found = false;
  while (!found && ReadLineWithFeed(storageFile, line)) found = line.find("unsatzon_model") != std::string::npos;
  if (!found) {
    *diag << "FATAL: error locking for the section [unsatzon_model] in " << storagePath << "[end-entry]";
    throw kStorageContentMismatch;
  }
  // A count or number that must equal the run's own.
  const auto expect = [&](const std::string& label, double expected) {
    // Exact comparison is right here because counts, indices and codes are whole numbers that were
    // written in full.
    const double v = ReadStoredNumber(label, expected);
    if (v != expected) StorageValueError(label, expected, v);
  };
  const int n = zoneTable.zoneCount;
  expect("number of subbasins", n);
  SkipLine(storageFile);
  // The order of the codes counts too. The same subbasins in another order are refused, because
  // everything below is assigned by the index j and would otherwise go to the wrong subbasin.
  for (int j = 1; j <= n; ++j) expect("subbasin code", zoneTable.zones[j].code);
  SkipLine(storageFile);
  for (const StoredParameter& p : kStoredParameters) {
    const std::vector<double>& v = this->*p.values;
    // Values are checked and not taken over: the run keeps its own parameters.
    for (int j = 1; j <= n; ++j) CheckStorageValue(&v[static_cast<std::size_t>(j)], p.label);
    SkipLine(storageFile);
  }
  expect("number of tracers", tracerCount);
  SkipLine(storageFile);
  for (int t = 0; t <= tracerCount; ++t) {
    // The block repeats its own number, as the subbasin does below, so a file that has slipped by
    // a line is caught here before its numbers land in the queues.
    expect("actual tracers(0=runoff)", t);
    SkipLine(storageFile);
    for (int j = 1; j <= n; ++j) {
      const int zonesOfJ = maxzeit[static_cast<std::size_t>(j)];
      expect("actual zone", j);
      // Has to pass before the loop over k: that loop writes into records 1 to zonesOfJ of the
      // run's own queues, and the file must hold just as many.
      expect("maxzeit of actual subbasin", zonesOfJ);
      SkipLine(storageFile);
      // Collects the differing shares of this one subbasin, over all its zones.
      ShareChange change;
      for (int k = 1; k <= zonesOfJ; ++k)
        for (auto [queue, label] : {std::pair{&zoneFZT_QD, "number of fields for zonal statistics QD"},
                                    std::pair{&zoneFZT_QI, "number of fields for zonal statistics QI"}}) {
          // One record per line: its five fields must stand on it.
          ReadLineWithFeed(storageFile, line);
          // A reference into the live queue: the sscanf below overwrites the run's record in
          // place.
          zonerecord& z = queue->Of(t, j)[k];
          // Saved before the sscanf replaces it; it is compared and put back further down.
          const double ownShare = z.share;
          const int fields = std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf", &z.weightSum, &z.valueSum, &z.code,
                                         &z.share, &z.cellWeightSum);
          // sscanf returns -1 for an empty line, which the max() reports as 0 fields. The throw
          // also ends the run before a half-filled record could be used.
          if (fields < kQueueFields) StorageValueError(label, kQueueFields, std::max(fields, 0));
          for (const double v : {z.weightSum, z.valueSum, z.code, z.share, z.cellWeightSum})
            if (!std::isfinite(v))
              statesection::NotFinite(*diag, storagePath, "[unsatzon_model]",
                                      Format("the record %d of %s of tracer %d and subbasin %d", k,
                                             queue == &zoneFZT_QD ? "zoneFZT_QD" : "zoneFZT_QI", t, j));
          // The runoff queued in the record of the water: at most 10 km of water over each weight of its cells,
          // either way.
          if (t == 0) {
            // The bound grows with the weights of the cells in the record: a cellWeightSum of 250
            // allows 250 times the greatest depth. Below 1 the factor stays 1, so an empty or very
            // small record still has a usable bound.
            const double most = statebounds::kMostWaterDepthMm * std::max(1.0, z.cellWeightSum);
            statesection::CheckWithin(*diag, storagePath, "[unsatzon_model]",
                                      Format("the record %d of %s of tracer 0 and subbasin %d", k,
                                             queue == &zoneFZT_QD ? "zoneFZT_QD" : "zoneFZT_QI", j),
                                      "queued runoff", z.valueSum, -most, statebounds::kMostWaterDepthName, most,
                                      statebounds::kMostWaterDepthName);
          }
          // The share of the zone in the subbasin's cells describes this run's flow times; the step does
          // not use it. A stored one that differs (the flow times changed between the runs, or the
          // subbasins of the zone grid changed their cells) is noted and replaced by the run's own.
          if (queue == &zoneFZT_QD && StoredValueDiffers(z.share, ownShare)) change.Note(k, ownShare, z.share);
          // Done for QD and QI and for all tracers, although a difference is noted from the QD
          // records alone.
          z.share = ownShare;
        }
      // The tracer blocks repeat the same zones, so the warning is limited to block 0 and comes at
      // most once per subbasin.
      if (t == 0) WarnOfShareChange(*diag, storagePath, zoneTable.zones[j].code, zonesOfJ, change);
      // The linear storages of direct runoff and interflow hold water.
      for (auto [store, label] : {std::pair{&QDd(t, j), "QDd"}, std::pair{&QIi(t, j), "QIi"}}) {
        // The same form the writer puts behind the number, such as "QDd[0][3]" for the water of
        // subbasin 3.
        const std::string position = Format("%s[%d][%d]", label, t, j);
        *store = ReadStoredNumber(position, *store);
        // The upper limit is a depth of water, which has no meaning for the content of a tracer;
        // tracers go through the check without it.
        if (t == 0)
          statesection::CheckStoreAtMost(*diag, storagePath, "[unsatzon_model]", position, *store,
                                         statebounds::kMostWaterDepthMm, statebounds::kMostWaterDepthName);
        else
          statesection::CheckStore(*diag, storagePath, "[unsatzon_model]", position, *store);
        SkipLine(storageFile);
      }
    }
  }
  // The file is a member and would otherwise stay open after the reading is done.
  storageFile.close();
}

// ---------------------------------------------------------------- the state grids

namespace {
// These three names are written by WriteStateGridList and WriteLayerGeometry and sought by the
// checks below. The checks treat a file without the section as one of an older build, so a changed
// name would switch them off for existing states without a message.
constexpr const char* kStateGridSection = "[unsatzon_state_grids]";
constexpr const char* kProcessSection = "[state_processes]";
// 1048576. It ends the probing for files and bounds the count taken from the file, which is why
// the count can be cast to int afterwards.
constexpr long kMaxStateProcesses = 1L << 20;  // far more than any run has
constexpr const char* kLayerSection = "[soil_layers]";
}  // namespace

// With readCodeOnly the list holds what a continued run of the present read code starts from;
// without it, the whole set a run can leave as its state. Read code 2 with ponding gives two
// entries, groundwater_distance and ponding_storage. The entries point to the file names in the
// settings and do not copy them, so they must not outlive those.
std::vector<unsatzonmodellklasse::StateGridFile> unsatzonmodellklasse::StateGridFiles(bool readCodeOnly) const {
  const auto& out = settings.outputs;
  const int code = storageReadCode;
  // Read codes 1 and 3 continue the columns themselves and need the stacks and grids further down;
  // code 2 takes the water table and the ponded water and stops at the return below.
  const bool columns = !readCodeOnly || code == 1 || code == 3;
  std::vector<StateGridFile> files;
  if (!readCodeOnly || (code >= 1 && code <= 3))
    files.push_back({"groundwater_distance", &out[kOutGwDistance].file, "water table"});
  if (settings.pondParameter == 1 && (!readCodeOnly || (code >= 1 && code <= 3)))
    files.push_back({"ponding_storage", &out[kOutPonding].file, "ponded water"});
  if (!columns) return files;
  files.push_back({"theta", &out[kOutTheta].file, "water content of every layer"});
  files.push_back({"hydraulic_heads", &out[kOutHydraulicHeads].file, "hydraulic heads"});
  // Without heat transport there is no temperature stack to write or to ask for.
  if (heat.heatSwitch > 0)
    files.push_back({"Soil_Temperature_Stack", &heat.temperatureStack.file, "soil temperatures"});
  files.push_back({"baseflow", &out[kOutBaseflow].file, "baseflow"});
  files.push_back({"groundwater_level", &out[kOutGwLevel].file, "layer of the water table"});
  files.push_back({"Theta_in_GWLEVEL", &out[kOutGwTheta].file, "water content at the water table"});
  return files;
}

// Appends to the file that WriteStorageContent has closed, so it has to run after it: opened with
// "w", the other method would erase these sections. It adds the list of grids, the number of
// processes and the soil layers, which CheckStateGridFiles, CheckStateProcesses and
// CheckStateLayers read back.
void unsatzonmodellklasse::WriteStateGridList() {
  std::string path = EndStateName(storageFileName, StateCommit::Writer::kThisProcess);
  PrependDirectory(defaultOutputDirectory, path);
  CFile file = safeopen::OpenStream(path, "a");
  // Takes the names of those state grids that have a state file name in the grid table; one
  // without is left out, which lets a continued run tell a file of this run from another of the
  // same name.
  std::vector<std::string> written;
  for (const StateGridFile& g : StateGridFiles(false))
    // The whole table: models released before this one leave free entries on the way.
    for (int i = 1; i < kGridTableLimit; ++i)
      if (TableName(i) == g.tableName && !EntryStateFileName(i).empty()) written.push_back(EntryStateFileName(i));
  // If the file did not open, nothing is written and the test below reports it together with write
  // errors.
  if (file) {
    std::fprintf(file, "%s\n%zu (grids and stacks written at the last step)\n", kStateGridSection, written.size());
    for (const std::string& name : written) std::fprintf(file, "%s\n", name.c_str());
    // Tells a continued run on another number of processes which ranks have a file of their own to
    // read.
    std::fprintf(file, "\n%s\n%d (processes of the run that wrote this state)\n\n", kProcessSection, domain.mpiSize);
    WriteLayerGeometry(file);
  }
  // The order matters: the file is tested before ferror looks at it, and close() comes last
  // because buffered text may fail to reach the disk only then.
  if (!file || std::ferror(file) || !file.close()) {
    *diag << "FATAL: error writing the section " << kStateGridSection << " of the storage content file " << path
          << "[end-entry]";
    throw kStorageFileOpenError;
  }
}

// The layers of every soil type, on which the water contents and heads of
// the state stacks stand: per type its code, its layer count and the
// thickness of every layer (m).
void unsatzonmodellklasse::WriteLayerGeometry(std::FILE* file) const {
  // Entry 0 of the soil table is not a soil type, hence size() - 1 and the loop from 1.
  std::fprintf(file, "%s\n%zu (soil types: code, layers, the thickness of every layer in m)\n", kLayerSection,
               soilTable->size() - 1);
  for (std::size_t i = 1; i < soilTable->size(); ++i) {
    const soilentry& soil = (*soilTable)[i];
    // One line per type: code 7 with three layers gives "7 3" followed by three thicknesses. They
    // carry 17 digits, so they read back as the same doubles.
    std::fprintf(file, "%d %d", soil.code, soil.count);
    for (int l = 1; l <= soil.count; ++l) std::fprintf(file, " %.17g", soil.thickness[static_cast<std::size_t>(l)]);
    std::fputc('\n', file);
  }
  std::fputc('\n', file);
}

// Compares the layers process 0's state file lists with those of this run, because stored water
// contents and heads are assigned by layer number and would describe another depth if the layers
// had changed. Run types the file does not list are not reported.
void unsatzonmodellklasse::CheckStateLayers() {
  if (domain.mpiRank != 0) return;
  std::string path = storageFileName;
  PrependDirectory(initialStateDirectory, path);
  const CFile file = OpenInputFile(*diag, path, kStorageFileOpenError);
  // A file of an older build holds no layers: nothing to check.
  if (!file || !statesection::Seek(file, kLayerSection)) return;
  // Throws through StorageValueError and never returns; the code below depends on that.
  const auto fail = [&](const std::string& what, double expected, double stored) {
    StorageValueError(what + " in section " + kLayerSection + " of " + path, expected, stored);
  };
  // A section whose count cannot be read would leave every layer unchecked.
  long types = -1;  // left as it is by a count that cannot be read
  if (!statesection::ReadCount(file, types) || types < 0)
    fail("the number of soil types", static_cast<double>(soilTable->size() - 1), static_cast<double>(types));
  for (long k = 0; k < types; ++k) {
    int code = 0, count = 0;
    // The -1 in the report stands for "could not be read", as it does for the thicknesses below.
    if (std::fscanf(file, "%d %d", &code, &count) != 2) fail("soil type " + std::to_string(k + 1), 0, -1);
    // Searches by code and not by position, so the soil types may stand in another order than in
    // the run that wrote the state. Entry 0 is passed over.
    const auto soil = std::find_if(soilTable->begin() + 1, soilTable->end(),
                                   [&](const soilentry& e) { return e.code == code; });
    std::string rest;
    if (soil == soilTable->end()) {  // a type this run does not have: its columns are not read as its
      // Takes the thicknesses of this type off the file, so that the next turn starts at the code
      // of the following type.
      ReadLineWithFeed(file, rest);
      continue;
    }
    const std::string type = "soil type " + std::to_string(code);
    // Has to precede the loop, which uses the stored count as an index into this run's
    // thicknesses.
    if (count != soil->count) fail("the number of layers of " + type, soil->count, count);
    for (int l = 1; l <= count; ++l) {
      double stored = 0;
      const double thickness = soil->thickness[static_cast<std::size_t>(l)];
      const std::string what = "the thickness of layer " + std::to_string(l) + " of " + type + " (m)";
      if (std::fscanf(file, "%lf", &stored) != 1) fail(what, thickness, -1);
      // NaN passes the relative comparison: a thickness that is not finite differs.
      if (!std::isfinite(stored) || StoredValueDiffers(stored, thickness)) fail(what, thickness, stored);
    }
    // Moves past the line end after the last thickness.
    ReadLineWithFeed(file, rest);
  }
}

// Finds out how many processes wrote the state and sets stateProcesses, which ReadStorageContent
// uses to decide whether a rank has a file to read. A state that names its number of processes may
// continue on a different number; one that does not has to match the files found, or consist of a
// single file.
void unsatzonmodellklasse::CheckStateProcesses() {
  // Process 0: the processes its file names, and the files found from "_0" on.
  long counts[2] = {0, 0};
  std::string statePath = storageFileName;
  PrependDirectory(initialStateDirectory, statePath);
  if (domain.mpiRank == 0) {
    // Leaves counts[0] at 0 when there is no such section, and sets it to -1 when the section is
    // there but its count cannot be read; the two cases part below.
    if (const CFile file = OpenInputFile(*diag, statePath, kStorageFileOpenError);
        file && statesection::Seek(file, kProcessSection) && !statesection::ReadCount(file, counts[0]))
      counts[0] = -1;
    // Stops at the first number without a file: "_0", "_1" and "_2" give 3, but with "_1" absent
    // the count is 1, whatever follows.
    for (long p = 0; p < kMaxStateProcesses; ++p) {
      std::string path = StorageFileName(settings.storageName, static_cast<int>(p));
      PrependDirectory(initialStateDirectory, path);
      if (!OpenInputFile(*diag, path, kStorageFileOpenError)) break;
      counts[1] = p + 1;
    }
  }
  // With the same two numbers on all ranks, they take the same branches below, and a throw happens
  // on all of them and not on one alone.
  if (domain.mpiSize > 1) parallel::BroadcastLongs(counts, 2);
  const long written = counts[0], found = counts[1];
  const int size = domain.mpiSize;
  if (written != 0) {
    // The -1 of an unreadable count ends here as well, as does a number too large for the cast
    // below.
    if (written < 1 || written > kMaxStateProcesses)
      StorageValueError("the processes of the run that wrote the state in " + statePath, size, static_cast<double>(written));
    stateProcesses = static_cast<int>(written);
    if (written != size && domain.mpiRank == 0)
      *diag << "INFO: the state in " << statePath << " was written by " << written << " processes; it continues on "
            << size << "[end-entry]";
    return;
  }
  // A file of an older build: as many processes, or one process, whose file holds every cell.
  stateProcesses = found == 1 ? 1 : size;
  // Four files on four processes go on, and so does one file on any number; four files on two
  // processes are refused. No file found is not reported here but where the file is opened for
  // reading.
  if (found <= 1 || found == size) return;
  *diag << "FATAL: the storage content files of the state (" << statePath << " and those of the other processes) "
        << "were written by " << found << " processes, by an older build that kept each process's cells and queues in its own file: this run has "
        << size << " processes; continue that state on as many processes as wrote it" << "[end-entry]";
  throw kStorageContentMismatch;
}

// Process 0 alone checks that the files of the state belong together. Its error code is caught,
// sent to the other processes and thrown again on all of them; an exception left on process 0
// would let the others go on and wait for it.
void unsatzonmodellklasse::CheckStateCommit() {
  int code = 0;
  if (domain.mpiRank == 0) {
    std::string first = StorageFileName(settings.storageName, 0);
    PrependDirectory(initialStateDirectory, first);
    try {
      // The callback gives the path of process p's file, built in the same way as the first one.
      stateMark = StateCommit::CheckStateSet(*diag, first, [&](int p) {
        std::string path = StorageFileName(settings.storageName, p);
        PrependDirectory(initialStateDirectory, path);
        return path;
      });
      // Set only after the check has passed, so mark and file name belong to the same accepted
      // state.
      stateMarkFile = first;
    } catch (int thrown) {
      code = thrown;
    }
  }
  // 0 means passed, so an error code thrown by the check has to be different from 0.
  if (domain.mpiSize > 1) code = parallel::BroadcastInt(code);
  if (code != 0) throw code;
}

// Tests the grids and stacks the read code needs before they are read, and gathers all complaints
// into one message, so the user need not mend them one at a time.
void unsatzonmodellklasse::CheckStateGridFiles() {
  // The names the state file lists (none listed: a file of an older run, which is not checked).
  std::vector<std::string> listed;
  // Separates a file without the section from one whose list is empty. In the first case nothing
  // is compared; in the second each required file that exists counts as not written by that run.
  bool hasList = false;
  std::string statePath = storageFileName;
  PrependDirectory(initialStateDirectory, statePath);
  if (const CFile file = OpenInputFile(*diag, statePath, kStorageFileOpenError);
      file && statesection::Seek(file, kStateGridSection)) {
    long count = 0;
    std::string word;
    // A count that cannot be read would leave the grids unchecked.
    if (statesection::ReadCountLine(file, count, word) != statesection::CountLine::kRead)
      statesection::NotACount(*diag, statePath, kStateGridSection, "the number of grids and stacks listed", word);
    hasList = true;
    std::string name;
    // Ends early if the file holds fewer names than its count says; a name that is absent then
    // shows up as not written.
    for (long k = 0; hasList && k < count && ReadToken(file, name); ++k) listed.push_back(name);
  }
  std::string missing, notWritten;
  for (const StateGridFile& g : StateGridFiles(true)) {
    // A copy, because the directory is put in front of it; the comparison with the list below
    // needs the bare name as the writer stored it.
    std::string path = *g.file;
    PrependDirectory(initialStateDirectory, path);
    const std::string line = "\n  " + *g.file + " (" + g.what + ")";
    // A file that cannot be opened is listed as not found and not looked up in the list, so no
    // file appears under both headings.
    if (!OpenInputFile(*diag, path, kGridOpenError))
      missing += line;
    else if (hasList && std::find(listed.begin(), listed.end(), *g.file) == listed.end())
      notWritten += line;
  }
  if (missing.empty() && notWritten.empty()) return;
  *diag << "FATAL: a continued run (read code " << storageReadCode
        << ") starts from the grids and stacks the run before it wrote at its last step under their names in "
           "the state directory "
        << (initialStateDirectory ? *initialStateDirectory : std::string("./")) << ", with " << statePath << ".";
  if (!missing.empty()) *diag << "\nNot found:" << missing;
  if (!notWritten.empty())
    *diag << "\nNot written by the run that wrote " << statePath << " (another file of that name, such as the start "
             "water table of read code 2, is no state):" << notWritten;
  *diag << "\nGive each of them a write code that writes it at the last step (3: at the last step) in the run "
           "that writes the state, and a name (or an output directory) of its own where it would replace an input."
        << "[end-entry]";
  // Files not found decide the error code when both kinds of complaint occur.
  throw missing.empty() ? kStorageContentMismatch : kGridOpenError;
}

// Checks the water contents and heads of this process's cells, so the stacks have to be read
// before. The findings are collected over all cells and reported once per stack.
void unsatzonmodellklasse::CheckStateColumns() {
  const auto& out = settings.outputs;
  double*** theta = StackOf(kTheta);
  double*** heads = StackOf(kHydraulicHeads);
  // Takes the name by value, since PrependDirectory changes its argument and the settings have to
  // keep theirs.
  const auto inState = [&](std::string file) {
    PrependDirectory(initialStateDirectory, file);
    return file;
  };
  statebounds::Findings water, head;
  for (int r = domain.firstRow; r <= domain.lastRow; ++r)
    for (int c = 1; c <= domain.ncols; ++c) {
      if (!IsValidCell(r, c)) continue;
      const soilentry& soil = SoilOf(r, c);
      // Layers below the soil type's own count, or below the layers of this run, are not examined:
      // a type of 20 layers in a run with 15 is checked down to layer 15.
      const int n = std::min(soil.count, soilLayers);
      for (int k = 1; k <= n; ++k) {
        const double saturated = soil.theta_sat[static_cast<std::size_t>(k)];
        water.Check(r, c, k, theta[r][c][k], domain.nodata, 0.0, statebounds::SaturationBound(saturated));
        // Water contents have a physical range, 0 up to saturation; heads are given no bound on
        // either side, as they may be negative as well as positive.
        head.Check(r, c, k, heads[r][c][k], domain.nodata, -statebounds::kNone, statebounds::kNone);
      }
    }
  statebounds::Report(*diag, water, inState(out[kOutTheta].file), "theta",
                      {.lowest = "no water content is negative",
                       .highest = "the saturated water content of the layer's soil type, within the written digits"},
                      kGridFormatError);
  statebounds::Report(*diag, head, inState(out[kOutHydraulicHeads].file), "hydraulic_heads", {},
                      kGridFormatError);
}

// The same check for the grids with one value per cell, plus the temperature stack. Ponding and
// temperature are looked at only under the switches that also put them on the list in
// StateGridFiles.
void unsatzonmodellklasse::CheckStateTables() {
  using statebounds::Findings;
  const auto& out = settings.outputs;
  const auto inState = [&](std::string file) {
    PrependDirectory(initialStateDirectory, file);
    return file;
  };
  const bool ponds = settings.pondParameter == 1, heated = heat.heatSwitch > 0;
  double** distance = Grid(kGwDistance);
  double** level = Grid(kGwLevel);
  double** thetaAtLevel = Grid(kGwTheta);
  double** baseflow = Grid(kBaseflow);
  // The null pointer serves as the switch in the loop and in the reports below.
  double** ponding = ponds ? Grid(kPonding) : nullptr;
  double*** temperature = heated ? StackOf(kSoilTemperature) : nullptr;
  const double nd = domain.nodata;
  Findings depth, layer, wet, base, pond, warm;
  for (int r = domain.firstRow; r <= domain.lastRow; ++r)
    for (int c = 1; c <= domain.ncols; ++c) {
      if (!IsValidCell(r, c)) continue;
      const soilentry& soil = SoilOf(r, c);
      const int n = std::min(soil.count, soilLayers);
      double saturated = 0;
      // The water table may stand in any layer of the column, so its water content is held against
      // the largest saturated value: layers of 0.35, 0.42 and 0.40 give 0.42.
      for (int k = 1; k <= n; ++k) saturated = std::max(saturated, soil.theta_sat[static_cast<std::size_t>(k)]);
      // The distance is counted negative downwards from the surface, so 0 is the upper bound and
      // the deepest table the lower one.
      depth.Check(r, c, 0, distance[r][c], nd, -statebounds::kDeepestTable, 0.0);
      // A layer number: it has to be whole and lie between 1 and the layers of this cell, since it
      // points into the column.
      layer.CheckWhole(r, c, 0, level[r][c], nd, 1.0, n);
      wet.Check(r, c, 0, thetaAtLevel[r][c], nd, 0.0, statebounds::SaturationBound(saturated));
      // Baseflow may go either way, so the limit applies with both signs.
      base.Check(r, c, 0, baseflow[r][c], nd, -unsatzon::kBaseflowLimit, unsatzon::kBaseflowLimit);
      if (ponding) pond.Check(r, c, 0, ponding[r][c], nd, 0.0, statebounds::kMostWaterDepthMm);
      if (temperature)
        for (int k = 1; k <= n; ++k)
          warm.Check(r, c, k, temperature[r][c][k], nd, statebounds::kLowestTemperature,
                     statebounds::kHighestTemperature);
    }
  const auto report = [&](const Findings& found, const std::string& file, const char* grid,
                          const statebounds::Names& names) {
    statebounds::Report(*diag, found, inState(file), grid, names, kGridFormatError);
  };
  report(depth, out[kOutGwDistance].file, "groundwater_distance",
         {.lowest = statebounds::kDeepestTableName, .highest = "the surface"});
  report(layer, out[kOutGwLevel].file, "groundwater_level",
         {.lowest = "the first layer", .highest = "the layers of the cell's soil type"});
  report(wet, out[kOutGwTheta].file, "Theta_in_GWLEVEL",
         {.lowest = "no water content is negative",
          .highest = "the largest saturated water content of the cell's soil type, within the written digits"});
  report(base, out[kOutBaseflow].file, "baseflow",
         {.lowest = "the column's limit of baseflow, m/s", .highest = "the column's limit of baseflow, m/s"});
  if (ponding)
    report(pond, out[kOutPonding].file, "ponding_storage",
           {.lowest = "a store holds no negative water", .highest = statebounds::kMostWaterDepthName});
  if (temperature)
    report(warm, heat.temperatureStack.file, "Soil_Temperature_Stack",
           {.lowest = statebounds::kLowestTemperatureName, .highest = statebounds::kHighestTemperatureName});
}

// ---------------------------------------------------------------- end of the model

void unsatzonmodellklasse::WriteEndSummaries() {
  // Called on all processes, because the sums below are added up across them, and before
  // FinishModel resets the stacks this reads.
  double*** theta = StackOf(kTheta);
  if (ControlPointIsOwn()) {
    const int r = settings.controlRow, c = settings.controlColumn;
    // ColumnWater gives metres of water, the log wants millimetres: 0.35 m becomes 350 mm.
    AppendToLog(domain.mpiRank, Format("(mpi_rank %d) soil water content (control point r=%d c=%d) at model-end: %lf mm\n",
                                domain.mpiRank, r, c, ColumnWater(theta[r][c], SoilOf(r, c), soilLayers) * kMmPerM));
  }
  SoilWaterSums sums;
  for (int r = domain.firstRow; r <= domain.lastRow; ++r)
    for (int c = 1; c <= domain.ncols; ++c) {
      // Cells outside the subbasins have a zone of 0 or less and do not enter the means.
      if (!IsValidCell(r, c) || zoneGrid[r][c] <= 0) continue;
      // Without a glacier grid a cell counts as unglacierized, and without area weights as one
      // whole cell.
      const double g = inputs.glacierizedCells ? inputs.glacierizedCells[r][c] : 0.0;
      const double w = cellAreaWeights ? cellAreaWeights[r][c] : 1.0;
      AddCellSoilWater(sums, theta[r][c], SoilOf(r, c), soilLayers, g, w);
    }
  // Sums and weights travel, not means, because processes hold different numbers of cells: 30 over
  // a weight of 100 and 10 over 20 make 40 / 120 = 0.33, while the mean of 0.3 and 0.5 would be
  // 0.4. The order has to match the initialisation of the sums for MeanSoilWater below.
  double values[4] = {sums.unglaciated, sums.glaciated, sums.weightUnglaciated, sums.weightGlaciated};
  SumOnRoot(domain.mpiRank, domain.mpiSize, values, 4);
  // The return has to stay behind the summation, in which the other processes take part.
  if (domain.mpiRank != 0) return;
  const SoilWaterMeans m = MeanSoilWater({values[0], values[1], values[2], values[3]});
  AppendToLog(0, Format("mean soil water content for all cells at model-end: %lf m^3/m^2\n", m.all) +
                     Format("mean soil water content for unglacierized or only partly unglacierized cells at "
                            "model-end: %lf m^3/m^2\n",
                            m.unglaciated) +
                     Format("mean soil water content for partly or completely glacierized cells at model-end: %lf "
                            "m^3/m^2\n",
                            m.glaciated));
}

// Writes first and releases afterwards: the state and the summaries still need the grids, the
// stacks and maxzeit that are cleared further down.
void unsatzonmodellklasse::FinishModel(bool append) {
  if (moduleSwitch > 0) {
    // A model that was switched on but not initialised has no state to write; it goes straight to
    // the release.
    if (initialized) {
      // Inside, the section comes before the list, which is appended to the same file.
      WriteEndState([&] {
        WriteStorageContent(append);
        WriteStateGridList();
      });
      WriteEndSummaries();
    }
    ClearTracers();
    optionTag.clear();
    // Has to come before the buffers are cleared, or the last control-point records would be lost.
    if (initialized) FlushDetailFiles();
    detailBuffers.clear();
    // Entries without a statistic are passed over; the others are released before their pointer is
    // dropped.
    for (SoilStatisticEntry& s : statistics)
      if (s.statistic) {
        s.statistic->Release();
        s.statistic.reset();
      }
    ReleaseOwnGrids();
    for (Matrix& g : grids) g.reset();
    for (Stack& s : stacks) s.reset();
    madeGrids.clear();
    GlacierSubbasins.clear();
    maxzeit.clear();
  }
  // Stands outside the branch, so it also runs for a module that is switched off.
  modelobject::DeleteModule();
}
