#include "surface/irrigate.h"

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/notbuilt.h"

namespace {

[[noreturn]] void RoutingMissing(diagstream* diag, const char* head, const char* detail) {
  *diag << head << detail << "[end-entry]";
  throw kIrrigationNeedsRouting;
}

}  // namespace

irrigationclass::irrigationclass(int& error, diagstream* diag_, stattableentry*, int, const std::string& sectionName,
                                 const SubModelSetup& setup, const ZoneTable& soilZones,
                                 std::vector<irrigationentry>* table)
    : teilmodellklasse(error, diag_, sectionName, WithZoneTable(setup, soilZones), 1, true), irrigationTable(table) {
  RefuseIfSwitchedOn(*this, error);
}

void irrigationclass::SetRiverTable(rivertableentry* table) {
  if (moduleSwitch) riverTable = table;
}

void irrigationclass::SetQg(double** qg) {
  if (moduleSwitch) Qg = qg;
}

void irrigationclass::SetMaxIrrigation(double** fromRivers, double** fromReservoirs) {
  if (!moduleSwitch) return;
  if (!fromRivers || !fromReservoirs)
    RoutingMissing(diag, "FATAL: if irrigation is modelled, also routing has to be modelled!",
                   !fromRivers ? "\n(Adress of array maxirrig[] is NULL\n"
                               : "\n(Adress of array maxirrigFromReservoirs[] is NULL\n");
  maxirrig = fromRivers;
  maxirrigFromReservoirs = fromReservoirs;
}

void irrigationclass::SetRoutingTarget(routingtargettable* table) {
  if (!moduleSwitch) return;
  if (!table)
    RoutingMissing(diag, "FATAL: if irrigation is modelled, also routing has to be modelled! ",
                   "\n(Adress of array routing-target is NULL)\n");
  routingTarget = table;
}

void irrigationclass::SetAbfrel(double** a) {
  if (!moduleSwitch) return;
  if (!a)
    RoutingMissing(diag, "FATAL: if irrigation is modelled, also routing has to be modelled!",
                   " \n(Adress of array abfrel is NULL)\n");
  abfrel = a;
}

void irrigationclass::DeleteModule() {
  ClearTracers();
  modelobject::DeleteModule();
}
