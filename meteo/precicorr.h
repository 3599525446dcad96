// Correction of the precipitation for wind and snow ([precipitation_correction]):
// measured precipitation times a factor that grows linearly with the wind
// speed, with one pair of coefficients for rain and one for snow, told apart
// by a threshold temperature.
//
// Station mode corrects the station values of the precipitation input before
// its interpolation (and refits its elevation regression); grid mode
// corrects the grid "precipitation" after the interpolation with the grids
// "temperature" and "wind_speed". Grids looked up: "precipitation",
// "temperature", "wind_speed", "MPIRegions"; none registered.
#pragma once

#include <string>
#include <vector>

#include "app/funcref.h"
#include "app/modelobj.h"
#include "app/teilmod.h"
#include "meteo/meteoint.h"

struct stattableentry;

namespace precicorr {

// The five coefficients of the section.
struct Coefficients {
  double Grenztemperatur = 0;  // threshold temperature: rain above it, snow at or below
  double KonstanteRegen = 1, AnstiegRegen = 0;    // rain factor at wind 0, increase per unit of wind
  double KonstanteSchnee = 1, AnstiegSchnee = 0;  // the same for snow
};

inline double RainFactor(const Coefficients& k, double u) { return k.KonstanteRegen + k.AnstiegRegen * u; }

// The correction factor at temperature t and wind speed u.
inline double Factor(const Coefficients& k, double t, double u) {
  return t > k.Grenztemperatur ? RainFactor(k, u) : k.KonstanteSchnee + k.AnstiegSchnee * u;
}

// A temperature below the input's validity bound counts as rain (threshold + 1).
inline double TemperatureOrRain(double t, double nodataValue, double threshold) {
  return t < -nodataValue ? threshold + 1 : t;
}

// A wind speed below the input's validity bound counts as calm.
inline double WindOrCalm(double u, double nodataValue) { return u < -nodataValue ? 0.0 : u; }

// p corrected when it is at least validBound, else unchanged; without a
// temperature the rain coefficients apply.
inline double CorrectValue(const Coefficients& k, double p, double validBound, bool withTemperature, double t,
                           double u) {
  if (!(p >= validBound)) return p;
  return p * (withTemperature ? Factor(k, t, u) : RainFactor(k, u));
}

// Least-squares line through (h[i], y[i]): the slope (untouched when all
// points lie at one elevation) and the value at 0 (untouched without points).
void FitLine(const std::vector<double>& h, const std::vector<double>& y, double& intercept, double& slope);

// The three-segment elevation profile of a regression: segment k (1..3) has
// the value a[k] + b[k] * h (a1..a3, b1..b3 of the regression); segment 1
// reaches up to lim1, 2 up to lim2.
struct Profile {
  double lim1 = 0, lim2 = 0;
  double a[4] = {0, 0, 0, 0};
  double b[4] = {0, 0, 0, 0};
};

// Refits the profile to corrected values: each refitted segment is the line
// through factorAt(h) * (a[k] + b[k] * h) at its sample elevations; then
// segment 2 joins segments 1 and 3 (lim1 > 0) or lim2 moves to the crossing of
// segments 2 and 3.
void RefitProfile(Profile& p, double maxElevation, FunctionRef<double(double)> factorAt);

}  // namespace precicorr

// Correction of the precipitation for wind and snow ([precipitation_correction]).
class precicorrclass : public modelobject {
 public:
  // interpolators[1..inputCount] and inputNames[1..inputCount] as the
  // application holds them (the pointers are copied). The section is mandatory (17). A failure is
  // returned in error (103 for anything that is not a code).
  precicorrclass(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                 const std::string& sectionName, const SubModelSetup& setup, meteointerpol** interpolators,
                 const std::vector<std::string>& inputNames, int inputCount);

  virtual void SetMaxElevation(double elevation) { maxElevation = elevation; }
  // Station mode: corrects the current station values of the precipitation
  // input (and its regression) before the interpolation.
  virtual void CorrectStationPrecipitation();
  // Corrects the own cells of the grid "precipitation".
  virtual void CorrectPrecipitationGrid();
  void DeleteModule() override;

  const precicorr::Coefficients& Coefficients() const { return coefficients; }
  bool TemperatureMissing() const { return temperatureMissing; }
  bool WindMissing() const { return windMissing; }

  int do_it = 1;
  // The grid mode: the precipitation grid is corrected after the
  // interpolation (read by the application).
  bool precipitationAsGrid = false;

 private:
  void Construct(const std::string& sectionName, const SubModelSetup& setup, const std::vector<std::string>& names);
  void ReadSection(const std::string& sectionName);
  // Index 1..inputCount of the input of that name, -1 when there is none.
  int FindInput(const std::vector<std::string>& names, const std::string& inputName) const;
  // The grid of a forcing: its input's grid, or a grid of that name (grid
  // mode), or none (missing).
  takengrids::GridView ForcingGrid(int inputIndex, const std::string& gridName, bool& missing);
  void PrepareStationMode();
  meteointerpol& Input(int index) const { return *interpolators[static_cast<std::size_t>(index)]; }
  // Temperature and wind at a point by the inputs, with their replacements.
  double TemperatureAt(double x, double y, double z);
  double WindAt(double x, double y, double z);
  void CorrectStations();
  void RefitRegression();
  bool IsOwnCell(int row, int column) const;

  precicorr::Coefficients coefficients;
  std::vector<meteointerpol*> interpolators;  // 1..inputCount, copied (the caller's array may not live on)
  int inputCount = 0;
  int precipitationIndex = -1, temperatureIndex = -1, windIndex = -1;
  bool temperatureMissing = true, windMissing = true;
  double** precipitationGrid = nullptr;
  const double* const* temperatureGrid = nullptr;
  const double* const* windGrid = nullptr;
  double** zoneGrid = nullptr;
  double precipitationBound = 0;  // precipitation values at least this are corrected
  int stationMethod = 0;
  std::vector<double> weights;  // work array of the point values
  double maxElevation = 0;
};
