// Correction of the precipitation for wind and snow ([precipitation_correction]).
#pragma once

#include <string>
#include <vector>

#include "app/modelobj.h"
#include "app/teilmod.h"
#include "meteo/meteoint.h"

struct stattableentry;

// Correction of the precipitation for wind and snow ([precipitation_correction]).
class precicorrclass : public modelobject {
 public:
  // interpolators[1..inputCount] and inputNames[1..inputCount] as the
  // application holds them. The section is mandatory (17); its six values are
  // read; do_it other than 0 ends with kNotAvailableInThisBuild.
  precicorrclass(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                 const std::string& sectionName, const SubModelSetup& setup, meteointerpol** interpolators,
                 const std::vector<std::string>& inputNames, int inputCount);

  virtual void SetMaxElevation(double elevation) { maxElevation = elevation; }
  virtual void CorrectStationPrecipitation() {}
  virtual void CorrectPrecipitationGrid() {}
  void DeleteModule() override;

  int do_it = 0;
  // Set when the precipitation is given as a grid (read by the application).
  bool precipitationAsGrid = false;

 private:
  void Construct(const std::string& sectionName);

  double maxElevation = 0;
  double Grenztemperatur = 0, KonstanteRegen = 0, AnstiegRegen = 0, KonstanteSchnee = 0, AnstiegSchnee = 0;
};
