// Tracer configuration: the dissolved substances of [substance_transport],
// carried along the water paths (at most 9).
#pragma once

#include <string>
#include <vector>

#include "app/modelobj.h"

// One tracer definition. It is shared by all sub-models; what depends on a
// module's time step (the decay factor) is kept by each module itself
// (teilmodellklasse::TracerDecayFactor).
struct tracerentry {
  std::string name;  // exactly 3 characters: lower-cased, padded with "_"
  int radioactive = 0;
  int evaporating = 0;
  double min_conc = 0;
  double max_conc = 0;
  double half_time = 0;  // days; the marker -9999 for a tracer that does not decay
  double gwini = 0;
  double soilini = 0;
  std::string path;
  std::string statext;
  std::string gridext;
  int statcode = 0;
  int gridcode = 0;
};

inline constexpr int kMaxTracers = 9;

// The decay factor per step of timeStep minutes for a half-life in days:
// 2 to the power of -(step in days / half-life).
double TracerDecayFactor(double halfLifeDays, double timeStep);

// Name of a tracer's statistics or grid file: the path, the 3-character tracer
// name, the first 5 characters of the module name, "." and the first 3
// characters of the extension.
std::string TracerFileName(const std::string& path, const std::string& tracerName, const std::string& moduleName,
                           const std::string& extension);

// The 3-character tracer name of the first word of a tracer line.
std::string TracerShortName(const std::string& word);

class tracer_ini_class : public modelobject {
 public:
  // Reads [substance_transport]. On success count and definitions (entries
  // 1..count) are handed out; on failure error holds the code (an exception
  // other than an int code gives 103) and count and definitions are untouched.
  tracer_ini_class(int& error, diagstream* diag, const std::string& controlFilePath, int passedOn, int& tracerCountOut,
                   tracerentry*& tracersOut, unsigned char writeAsciiGrids, unsigned char writeDoubleGrids,
                   unsigned char writeNetcdfGrids, const std::string* initialStateDirectory,
                   const std::string* defaultOutputDirectory, const Domain& domain, int hruMode,
                   std::vector<hruentry>* hruList);

  void DeleteModule() override;

  int tracerCount = 0;
  std::vector<tracerentry> tracers;  // entry 0 stays empty

 private:
  void ReadSection();
  int ReadTracerCount();
  void ReadTracer(int i, const std::string& line);
};
