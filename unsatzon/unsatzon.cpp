#include "unsatzon/unsatzon.h"

#include "app/diagstrm.h"
#include "app/notbuilt.h"

SubModelSetup WithZoneTable(const SubModelSetup& setup, const ZoneTable& table) {
  SubModelSetup s = setup;
  if (!table.empty()) s.zoneTable = table;
  return s;
}

double** RequireRunoffArray(diagstream* diag, double** array, const std::string& arrayName) {
  if (!array || !array[0]) {
    *diag << "FATAL: " << arrayName << (array ? "[0]" : "")
          << " not initialized (may be, tracer module not linked? -> programmers error!)" << "[end-entry]";
    throw 57;
  }
  return array;
}

unsatzonmodellklasse::unsatzonmodellklasse(int& error, diagstream* diag_, stattableentry*, int,
                                           const std::string& sectionName, const SubModelSetup& setup,
                                           std::vector<std::unique_ptr<RiverLink>>*,
                                           std::vector<std::vector<RiverLinkCell>>*,
                                           std::vector<std::vector<RiverLinkCell>>*, int subSteps)
    : teilmodellklasse(error, diag_, sectionName, setup, subSteps, true) {
  RefuseIfSwitchedOn(*this, error);
}

void unsatzonmodellklasse::SetDumpOptions(bool dump, bool closeAfter, bool repairAfter, long maxFiles) {
  dumpMode = dump;
  closeAfterDump = closeAfter;
  repairAfterDump = repairAfter;
  maxDumpFiles = maxFiles;
}

double** unsatzonmodellklasse::GetQg() { return moduleSwitch ? RequireRunoffArray(diag, Qg, "Qg") : nullptr; }

double** unsatzonmodellklasse::GetQBb() { return moduleSwitch ? RequireRunoffArray(diag, QBb, "QBb") : nullptr; }

void unsatzonmodellklasse::BeginTimeStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {}

void unsatzonmodellklasse::RunoffConcentration(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {}

void unsatzonmodellklasse::AdjustToGroundwaterLevel(double) {}

void unsatzonmodellklasse::PreSpinUpStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
  if (!IsHeatTransferActive() || !FindGrid("temperature", false)) {
    *diag << "FATAL: heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!"
          << "[end-entry]";
    throw 1040;
  }
}

void unsatzonmodellklasse::FinishModel(bool) {
  ClearTracers();
  modelobject::DeleteModule();
}

ZoneTable unsatzonmodellklasse::GetZoneTable() {
  if (soilZones.index.empty()) return {};
  return {soilZones.records.data(), soilZones.index.data(), soilZones.count, soilZones.maxCode};
}
