// The set-up values the model application hands from its set-up object to
// every model object it creates after it (sub-models, meteorological inputs).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/date.h"
#include "app/domain.h"

struct gridtableentry;
struct hruentry;
class landuseentry;
class multilayerlanduseentry;
class soilentry;

// The set-up values a sub-model receives from the set-up object, in the order
// the sub-model constructors hand them on. Pointers are not owned.
struct SubModelSetup {
  std::string controlFilePath;
  int passedOn = 0;     // handed to the model object base unchanged
  int logInterval = 1;  // N of the progress lines, hours
  double latitude = 0, longitude = 0, referenceMeridian = 0;  // degrees
  double minToIntEnd = 0;                                     // minutes
  int outputListCount = 0;
  int* outputList = nullptr;  // entries 1..outputListCount; entry 0 receives the count
  gridtableentry* gridTable = nullptr;
  const Domain* domain = nullptr;  // the set-up object's; must be set
  // The zone table the module works with in place of the Domain's (the soil
  // model's); empty: the Domain's.
  ZoneTable zoneTable;
  Date end;  // the end of the model time
  double timeShift = 0;  // hours
  std::vector<landuseentry>* landuseTable = nullptr;
  std::vector<soilentry>* soilTable = nullptr;
  std::vector<multilayerlanduseentry>* multilayerLanduseTable = nullptr;
  unsigned char writeAsciiGrids = 0, writeDoubleGrids = 0, writeNetcdfGrids = 0;
  const std::string* initialStateDirectory = nullptr;
  const std::string* defaultOutputDirectory = nullptr;
  int hruMode = 0;
  std::vector<hruentry>* hruList = nullptr;

  // The zone table a module of this set-up works with.
  ZoneTable Zones() const { return zoneTable.empty() && domain ? domain->Zones() : zoneTable; }
};

// setup with the zone table replaced by table when that holds one; with an
// empty table the set-up's own zone table stays (the module still reads its
// section and its switch).
inline SubModelSetup WithZoneTable(const SubModelSetup& setup, const ZoneTable& table) {
  SubModelSetup s = setup;
  if (!table.empty()) s.zoneTable = table;
  return s;
}
