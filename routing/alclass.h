// An abstraction of a routing subbasin (one AL entry): its parameters from
// the routing subbasin, its amounts in mm per step over the routing area
// (area / areaFactor) and the unit conversions it shares with the routing.
#pragma once

#include <string>
#include <vector>

class diagstream;
struct tracerentry;

class AL_class {
 public:
  // Takes the log, the tracers, the routing subbasin's code, area and area
  // factor and the step length; sizes value (zeroed).
  void SetParameters(diagstream* diag, tracerentry* tracers, int nTracers, int subbasinCode, double area,
                     double areaFactor, double timeStep, const std::string* defaultOutputDirectory,
                     const std::string* initialStateDirectory);
  // The routing subbasin's area has become newArea (old area / newArea =
  // factor): the amounts held in mm per step are multiplied by factor, so that
  // they stand for the same discharge over the new area.
  void AdjustToArea(double factor, double newArea);
  // Internal modes (3, 6, 8) hand their water to the internal inflow of
  // their number.
  bool IsInternal() const { return mode == 3 || mode == 6 || mode == 8; }
  // Links an internal abstraction to its inflow's routing subbasin: the flow
  // index its water goes to, the subbasin of that routing subbasin's first
  // tributary channel (0: none), its area and area factor.
  void SetLink(int flowIndex, int firstTributary, double toArea, double toAreaFactor);
  double RateToDepth(double rate, double areaKm2, double timeStep) const;
  double DepthToRate(double depth, double areaKm2, double timeStep) const;

  diagstream* diag = nullptr;
  tracerentry* tracers = nullptr;
  int nTracers = 0;
  int subbasinCode = 0;
  int alCode = 0;
  int mode = 0;
  double fraction = 0;
  double threshold = 0;  // mm per step
  double maximum = 0;    // mm per step
  double area = 0;       // km2
  double areaFactor = 1;
  double timeStep = 0;  // minutes
  std::vector<double> value;  // per tracer; [0] the rate of the step, m3/s
  bool linked = false;
  int linkFlowIndex = 0, linkTributary = 0;
  double linkArea = 0, linkAreaFactor = 1;
  const std::string* defaultOutputDirectory = nullptr;
  const std::string* initialStateDirectory = nullptr;
};
