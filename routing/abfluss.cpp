#include "routing/abfluss.h"

#include "app/diagstrm.h"
#include "app/notbuilt.h"

namespace {

// The routing takes the start date of the model time where the other
// sub-models take the end date.
SubModelSetup RoutingSetup(const SubModelSetup& setup, const ZoneTable& soilZones, std::int64_t hour, std::int64_t day,
                           std::int64_t month, std::int64_t year) {
  SubModelSetup s = WithZoneTable(setup, soilZones);
  s.endHour = hour;
  s.endDay = day;
  s.endMonth = month;
  s.endYear = year;
  return s;
}

}  // namespace

abflussmodellklasse::abflussmodellklasse(int& error, diagstream* diag_, stattableentry*, int,
                                         const std::string& sectionName, const SubModelSetup& setup,
                                         const ZoneTable& soilZones, std::int64_t hour, std::int64_t day,
                                         std::int64_t month, std::int64_t year, int count, tracerentry* table,
                                         int soilReadCode)
    : teilmodellklasse(error, diag_, sectionName, RoutingSetup(setup, soilZones, hour, day, month, year), 1, true),
      soilStorageReadCode(soilReadCode),
      startHour(hour),
      startDay(day),
      startMonth(month),
      startYear(year) {
  if (!RefuseIfSwitchedOn(*this, error)) return;
  AdoptTracers(count, table);
}

void abflussmodellklasse::SetQg(double** qg) {
  if (!moduleSwitch) return;
  if (!qg) {
    *diag << "FATAL: No valid discharges for discharge routing!\nYou have to run the model including at least "
             "precipitation interpolation and soil model\nif discharges are wished."
          << "[end-entry]";
    throw 43;
  }
  Qg = qg;
}

void abflussmodellklasse::InitLakeModel(bool) {}

void abflussmodellklasse::SetIrrigationDemand(zonerecord* demand) {
  if (moduleSwitch) irrigationDemand = demand;
}

void abflussmodellklasse::SetRiverTable(rivertableentry* table) {
  if (moduleSwitch) riverTable = table;
}

void abflussmodellklasse::ReadStorageContent(const std::string* storageFile, int) {
  if (storageFile) storageFileName = *storageFile;
}

void abflussmodellklasse::DeleteModule() {
  ClearTracers();
  modelobject::DeleteModule();
}
