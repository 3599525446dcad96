// The "[routing_model]" section of the storage content file: the routing
// opens the file at the end of the run (truncating it; the soil model, the
// surface routing and the snow model append their sections after it) and
// reads its section back at the start of a later run.
#include <cstdio>

#include "app/cfile.h"
#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "routing/abfluss.h"

namespace {
constexpr const char* kDefaultStateFile = "storage.ftz";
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
  CFile file(path.c_str(), "rt");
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
}

void abflussmodellklasse::WriteStorageContent() {
  std::string path = EndStateName(storageFileName.empty() ? std::string(kDefaultStateFile) : storageFileName,
                                  StateCommit::Writer::kThisProcess);
  PrependDirectory(defaultOutputDirectory, path);
  CFile file(path.c_str(), "wt");
  const auto fail = [&] {
    *diag << "FATAL: the routing state cannot be written to " << path
          << " (storage content file; check the path and the write access)" << "[end-entry]";
    throw kWriteError;
  };
  if (!file) fail();
  std::fputs("[routing_model]\n", file);
  for (int r = 1; r <= nRoutings; ++r) routings[r]->WriteStorageContent(file);
  std::fputs("\n", file);
  if (std::ferror(file) || !file.close()) fail();
}

void abflussmodellklasse::StorageValueError(const std::string& valueName, double expected, double stored) {
  *diag << "FATAL: error in storage file content reading " << valueName << ":\nvalue in actual control is:   "
        << expected << "\nbut value in storage file is: " << stored << "\nTarnwell throws..." << "[end-entry]";
  throw kRoutingStorageMismatch;
}
