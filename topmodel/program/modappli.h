// The model application of the TOPMODEL program: one simulation per control
// file, on one process and without tracers, built on the application
// skeleton (app/programs/appcommon_skeleton.h). Besides the shared sub-models it
// creates the soil model (the infiltration model with its TOPMODEL soil
// model) and wires the discharge routing and the snow model's glaciers to it.
// A step runs radiation correction, ET, snow and interception, the
// infiltration split with its soil step, real ET and the routing, without
// sub-steps. The tear-down writes the storage content file: the routing
// first, then the soil model, then snow.
#pragma once

#include <array>
#include <iosfwd>
#include <memory>

#include "app/programs/appcommon_skeleton.h"

class infiltrationsmodellklasse;

namespace topmodel {

// One answer of the command menu: one word of at most 300 characters read as
// a base-10 integer (strtol); 0 for no number, for the end of the input and
// for any value outside 0..3.
int ReadMenuAnswer(std::istream& in);

class ModellApplication : public ApplicationSkeleton {
 public:
  // Made by ApplicationSkeleton::SetUp, which sets it up for a control file.
  explicit ModellApplication(diagstream* diag);
  ~ModellApplication() override;

  // The soil model's grids that the land-use update adapts to a new root
  // depth: "soil_storage_old", "saturated_soil_partition",
  // "inaktive_field_capacity", "inaktive_soil_moisture" (null while it is off).
  std::array<double**, 4> rootZoneGrids{};
  std::unique_ptr<infiltrationsmodellklasse> soil;

  // Every object of the program with its ranks in the orders of a run.
  submodels::SubModelTable SubModels() override;
  std::span<const takengrids::SetUpFlow> SetUpFlows() const override;

 private:
  void CheckArguments(int argc) override;
  void CreateProgramModels(int argc, char** argv) override;
  void CreateSoilModel();
  void CreateRoutingAndWire();

  void UpdateLandUse(int minutes) override;
};

}  // namespace topmodel
