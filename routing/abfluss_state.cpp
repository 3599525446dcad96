// The "[routing_model]" section of the storage content file: the routing
// opens the file at the end of the run (truncating it; the soil model, the
// surface routing and the snow model append their sections after it) and
// reads its section back at the start of a later run.
#include <cmath>
#include <cstdio>
#include <string>

#include "app/cfile.h"
#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/safeopen.h"
#include "app/statesection.h"
#include "routing/abfluss.h"

namespace {
constexpr const char* kDefaultStateFile = "storage.ftz";
constexpr const char* kIrrigationOffers = "[irrigation_offers]";
}  // namespace

void abflussmodellklasse::ReadStorageContent(const std::string* storageFile, int readCode) {
  if (moduleSwitch <= 0) return;
  if (!storageFile) {
    storageFileName.clear();
    return;
  }
  storageFileName = *storageFile;
  if (readCode == 0 || readCode == 2 || readCode == 4) return;
  std::string path = storageFileName;
  PrependDirectory(initialStateDirectory, path);
  CFile file = OpenInputFile(*diag, path, kStorageFileOpenError, "rt");
  if (!file) {
    *diag << "FATAL: error opening storage content file " << path << "[end-entry]";
    throw kStorageFileOpenError;
  }
  std::string line;
  bool found = false;
  while (!found && ReadLineWithFeed(file, line)) found = line.find("routing_model") != std::string::npos;
  if (!found) {
    *diag << "FATAL: error looking for the section " << "routing_model" << " in " << path << "[end-entry]";
    throw kStorageContentMismatch;
  }
  for (int r = 1; r <= nRoutings; ++r) routings[r]->ReadStorageContent(file, path);
  if (irrigationDemand) ReadIrrigationOffers(file, path);
}

// The offers of the rivers and the reservoirs to the next step's irrigation
// (per tracer and subbasin), in a section of their own (written after the routing's).
std::vector<double*> abflussmodellklasse::IrrigationOfferRows() {
  std::vector<double*> rows;
  for (Matrix* offer : {&maxirrig, &maxirrigFromReservoirs})
    for (int t = 0; t <= tracerCount; ++t) rows.push_back((*offer)[t] + 1);
  return rows;
}

void abflussmodellklasse::ReadIrrigationOffers(std::FILE* file, const std::string& path) {
  // The section may stand anywhere in the file, before the routing's too.
  std::rewind(file);
  if (!statesection::Seek(file, kIrrigationOffers)) {
    *diag << "WARNING: no section " << kIrrigationOffers << " in the storage content file " << path
          << " (written by an older run): the irrigation of the first step gets no water from rivers and reservoirs"
          << "[end-entry]";
    return;
  }
  const std::vector<double*> rows = IrrigationOfferRows();
  long count = 0;
  if (!statesection::ReadCount(file, count) || count != static_cast<long>(rows.size()))
    StorageValueError(std::string(kIrrigationOffers) + " rows", static_cast<double>(rows.size()), count);
  const auto n = static_cast<std::size_t>(zoneTable.zoneCount);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const std::size_t read = statesection::ReadValues(file, {rows[k], n});
    if (read == n) continue;
    if (std::isfinite(rows[k][read])) StorageValueError(std::string(kIrrigationOffers) + " values", zoneTable.zoneCount, -1);
    statesection::NotFinite(*diag, path, kIrrigationOffers,
                            "value " + std::to_string(read + 1) + " of row " + std::to_string(k + 1));
  }
}

void abflussmodellklasse::WriteStorageContent() {
  std::string path = EndStateName(storageFileName.empty() ? std::string(kDefaultStateFile) : storageFileName,
                                  StateCommit::Writer::kThisProcess);
  PrependDirectory(defaultOutputDirectory, path);
  CFile file = safeopen::OpenStream(path, "wt");
  const auto fail = [&] {
    *diag << "FATAL: the routing state cannot be written to " << path
          << " (storage content file; check the path and the write access)" << "[end-entry]";
    throw kWriteError;
  };
  if (!file) fail();
  std::fputs("[routing_model]\n", file);
  for (int r = 1; r <= nRoutings; ++r) routings[r]->WriteStorageContent(file);
  std::fputs("\n", file);
  if (irrigationDemand || offersWithoutDemand) {
    const std::vector<double*> rows = IrrigationOfferRows();
    std::fprintf(file, "%s\n%zu (rows: from rivers, then from reservoirs, tracer by tracer)\n", kIrrigationOffers,
                 rows.size());
    for (double* row : rows)
      statesection::WriteValues(file, {row, static_cast<std::size_t>(zoneTable.zoneCount)}, "per subbasin");
    std::fputs("\n", file);
  }
  if (std::ferror(file) || !file.close()) fail();
}

void abflussmodellklasse::StorageValueError(const std::string& valueName, double expected, double stored) {
  *diag << "FATAL: error in storage file content reading " << valueName << ":\nvalue in actual control is:   "
        << expected << "\nbut value in storage file is: " << stored << "\nTarnwell throws..." << "[end-entry]";
  throw kRoutingStorageMismatch;
}
