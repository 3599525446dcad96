// Radiation correction for slope, exposure and shading ([radiation_correction]).
// Not part of this build: a switch other than 0 ends the set-up as not available.
#pragma once

#include <string>

#include "app/teilmod.h"

struct stattableentry;

class expokorrklasse : public teilmodellklasse {
 public:
  expokorrklasse(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                 const std::string& sectionName, const SubModelSetup& setup);

  // The correction-factor grid with switch 1, else null.
  virtual double** GetRadiationCorrectionGrid() { return moduleSwitch == 1 ? correctionGrid : nullptr; }
  // RunTimeStep: the base's (nothing while off).
  void DeleteModule() override;

 private:
  double** correctionGrid = nullptr;
};
