/*
 * Sets up the base with the soil model's zone table and then refuses a module that is switched on.
 * The setters keep their pointers only while the switch is on, and deletion clears the tracers
 * first.
 */
#include "lateral/gwflow.h"

#include "app/notbuilt.h"

gwflowclass::gwflowclass(int& error, diagstream* diag_, stattableentry*, int, const std::string& sectionName,
                         const SubModelSetup& setup, int subSteps, const ZoneTable& soilZones)
    : teilmodellklasse(error, diag_, sectionName, WithZoneTable(setup, soilZones), subSteps, false) {
  RefuseIfSwitchedOn(*this, error);
}

void gwflowclass::SetRiverTable(rivertableentry* table) {
  if (moduleSwitch) riverTable = table;
}

void gwflowclass::SetQg(double** qg) {
  if (moduleSwitch) Qg = qg;
}

void gwflowclass::BeginTimeStep(const Date&) {}

void gwflowclass::DeleteModule() {
  ClearTracers();
  modelobject::DeleteModule();
}
