/*
 * Builds the soil model from its control-file sections and hands its runoff arrays, river table
 * and zone table to the other sub-models. The constructor runs a fixed sequence of set-up steps,
 * in which later steps use what earlier ones read or made, and reports a failure through its error
 * argument. With the module switch at 0 nothing is built, and the runoff getters return null.
 */
#include "unsatzon/unsatzon.h"

#include <algorithm>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "tables/mllanduse.h"

double** RequireRunoffArray(diagstream* diag, double** array, const std::string& arrayName) {
  // The message tells the two cases apart: the bare name means no array at all, the name with
  // "[0]" means that its first row, the water, is missing.
  if (!array || !array[0]) {
    *diag << "FATAL: " << arrayName << (array ? "[0]" : "")
          << " not initialized (may be, tracer module not linked? -> programmers error!)" << "[end-entry]";
    throw kArrayNotInitialized;
  }
  return array;
}

unsatzonmodellklasse::unsatzonmodellklasse(int& error, diagstream* diag_, stattableentry* statTable_,
                                           int statTableCount_, const std::string& sectionName,
                                           const SubModelSetup& setup,
                                           std::vector<std::unique_ptr<RiverLink>>* riverLinks,
                                           std::vector<std::vector<RiverLinkCell>>* linkCellsByOwner,
                                           std::vector<std::vector<RiverLinkCell>>* linkCellsByRegion, int subSteps,
                                           std::vector<irrigationentry>* irrigationTable_)
    : teilmodellklasse(error, diag_, sectionName, setup, subSteps, true),
      irrigationTable(irrigationTable_),
      statTable(statTable_),
      statTableCount(statTableCount_),
      row0_(riverLinks, linkCellsByOwner, linkCellsByRegion) {
  if (error != 0 || moduleSwitch == 0) return;
  // The members already exist when Construct runs, so a failed set-up still leaves an object that
  // can be destroyed normally.
  error = ConstructionErrorCode([&] { Construct(); }, kOtherException);
  // The table of named grids must not keep addresses of a failed object's grids.
  if (error != 0) ReleaseOwnGrids();
}

unsatzonmodellklasse::~unsatzonmodellklasse() = default;

void unsatzonmodellklasse::Construct() {
  *diag << "file " << "unsatzon" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  // One neighbour row on each side, cut off at the raster's edge: own rows 1 to 40 of 100 give 1
  // to 41.
  haloFirstRow = std::max(domain.firstRow - 1, 1);
  haloLastRow = std::min(domain.lastRow + 1, domain.nrows);
  // Entry 1 speaks for the whole table; a table holding only entry 0 counts as having no
  // multilayer land use.
  vegetationLayers = multilayerLanduseTable && multilayerLanduseTable->size() > 1
                         ? (*multilayerLanduseTable)[1].GetLayerCount()
                         : 1;
  // Comes before the model section, whose subbasin codes are checked against the zone index.
  TakeZoneTable();
  ReadModelSection();
  CloseControlFile();
  ReadHeatTransfer();
  ReadTuning();
  ReadPermafrost();

  LookUpInputGrids();
  MakeFirstStatistics();
  CountLayers();
  LookUpLateInputGrids();
  MakeStateGrids();
  ColdStart();
  MakeOtherGrids();
  ScalePondingStorage();
  // Making a grid only queues it, so this has to follow the steps that make them.
  RegisterMadeGrids();
  if (settings.drainageParameter == 1)
    MakeStatistic(unsatzon::kStatisticDrainage, settings.statistics[unsatzon::kStatQDRAIN],
                  "drainage discharge [mm per zone] (QDRAIN)", 5);
  if (settings.pondParameter == 1)
    MakeStatistic(unsatzon::kStatisticPonding, settings.statistics[unsatzon::kStatPOND],
                  "ponding water storage content [mm per zone]  ", 5);
  InitLakes("[lake_model]");
  MakeControlPointFiles();
  MakeOptionTag();
  PrepareSoilTableForHeat();
  MakeGlacierRecords();
  WriteStartSummaries();
  LookUpUnitGrids();
  if (ReadLayeredSnowModel() > 0) {
    ReadLayeredSnowProperties();
    InitLayeredSnow();
  }
}

// The soil model works on the zones of its own zone grid.
void unsatzonmodellklasse::TakeZoneTable() {
  // The ranking fills the vectors whose addresses are taken below. zoneTable does not own them, so
  // resizing the records or the index later would leave it dangling.
  RankZones(soilZones);
  zoneTable.zones = soilZones.records.data();
  zoneTable.zoneIndex = soilZones.index.data();
  zoneTable.zoneCount = soilZones.count;
  zoneTable.maxZoneCode = soilZones.maxCode;
}

void unsatzonmodellklasse::SetInfiltrationInput(bool beforeSnow) {
  if (moduleSwitch == 0) return;
  interceptionBeforeSnow = beforeSnow;
  // Once a grid is found, later calls keep it.
  if (!infiltrationInput) LookUpTableGrids(unsatzon::LookUpPhase::kWaterInput);
}

void unsatzonmodellklasse::SetDumpOptions(bool dump, bool closeAfter, bool repairAfter, long maxFiles) {
  dumpMode = dump;
  closeAfterDump = closeAfter;
  repairAfterDump = repairAfter;
  maxDumpFiles = maxFiles;
}

double** unsatzonmodellklasse::GetQg() { return moduleSwitch ? RequireRunoffArray(diag, Qg.data(), "Qg") : nullptr; }
double** unsatzonmodellklasse::GetQD() { return moduleSwitch ? RequireRunoffArray(diag, QD.data(), "QD") : nullptr; }
double** unsatzonmodellklasse::GetQI() { return moduleSwitch ? RequireRunoffArray(diag, QI.data(), "QI") : nullptr; }
double** unsatzonmodellklasse::GetQBb() { return moduleSwitch ? RequireRunoffArray(diag, QBb.data(), "QBb") : nullptr; }




void unsatzonmodellklasse::broadcastRiverTable() {
  // The call is collective, so the table must be empty on every process or on none.
  if (riverTable.empty()) return;
  rivertable::Broadcast(riverTable.data(), static_cast<int>(riverTable.size()), broadcastWithdrawals);
}

void unsatzonmodellklasse::reduceRiverTable() {
  if (riverTable.empty()) return;
  // Needs the preceding broadcast, whose withdrawals are the base for the differences: 5
  // broadcast, then 6 and 7 on two processes, gives 5 + 1 + 2 = 8.
  rivertable::Reduce(riverTable.data(), static_cast<int>(riverTable.size()), broadcastWithdrawals);
}

ZoneTable unsatzonmodellklasse::GetZoneTable() {
  // An empty index means the zones were never ranked. Otherwise the result points into this object
  // and is valid only while it lives.
  if (soilZones.index.empty()) return {};
  return {soilZones.records.data(), soilZones.index.data(), soilZones.count, soilZones.maxCode};
}
