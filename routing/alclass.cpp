#include "routing/alclass.h"

#include "routing/wqtable.h"

void AL_class::SetParameters(diagstream* d, tracerentry* t, int n, int code, double a, double factor,
                             double minutes, const std::string* outputDirectory, const std::string* stateDirectory) {
  diag = d;
  tracers = t;
  nTracers = n;
  subbasinCode = code;
  area = a;
  areaFactor = factor;
  timeStep = minutes;
  value.assign(static_cast<std::size_t>(n) + 1, 0.0);
  defaultOutputDirectory = outputDirectory;
  initialStateDirectory = stateDirectory;
}

void AL_class::AdjustToArea(double factor, double newArea) {
  threshold *= factor;
  maximum *= factor;
  area = newArea;
}

void AL_class::SetLink(int flowIndex, int firstTributary, double toArea, double toAreaFactor) {
  linked = true;
  linkFlowIndex = flowIndex;
  linkTributary = firstTributary;
  linkArea = toArea;
  linkAreaFactor = toAreaFactor;
}

double AL_class::RateToDepth(double rate, double areaKm2, double minutes) const {
  return routing::RateToDepth(rate, areaKm2, minutes);
}

double AL_class::DepthToRate(double depth, double areaKm2, double minutes) const {
  return routing::DepthToRate(depth, areaKm2, minutes);
}
