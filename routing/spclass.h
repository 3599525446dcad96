// A reservoir or lake of a routing subbasin (one SP entry): its parameters
// from the routing subbasin, its links to the lake grids, and its entries in
// the two maps that the routing model shares among all reservoirs.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "app/domain.h"

class diagstream;
struct gridtableentry;
struct tracerentry;

// What a reservoir publishes under its code: the addresses of its water level
// (m a.s.l.), its volume-change rate (m3/s) and its lake area (m2).
struct reservoirstate {
  double* level = nullptr;
  double* volumeChangeRate = nullptr;
  double* lakeArea = nullptr;
};
using reservoirstatemap = std::map<int, reservoirstate>;
// Subbasin code -> hydraulic-connection flag of the subbasin's last reservoir.
using subbasinflagmap = std::map<int, unsigned char>;

// The raster and the shared tables a reservoir works on (not owned).
struct reservoirsetup {
  diagstream* diag = nullptr;
  tracerentry* tracers = nullptr;  // entries 1..nTracers
  int nTracers = 0;
  int subbasinCode = 0;            // TG code of the routing subbasin
  gridtableentry* gridTable = nullptr;
  const Domain* domain = nullptr;  // geometry, own rows and valid columns
  ZoneTable zones;                 // the subbasins: code -> index, their count
  int lakeModelOn = 0;
  const std::string* defaultOutputDirectory = nullptr;
  const std::string* initialStateDirectory = nullptr;
};

// The grids of the lake model (matrices and stacks of the table of named
// grids, not owned); the optional ones are null when absent.
struct lakegrids {
  double** lakeCodes = nullptr;
  double** ponding = nullptr;             // "ponding_storage", else "ponding_storage_top"
  double** maxPonding = nullptr;          // mm
  double** zones = nullptr;               // "zonegrid_soilmodel"
  double** elevation = nullptr;           // m a.s.l.
  double** realTranspiration = nullptr;   // layer 0, mm per step
  double** groundwaterExchange = nullptr; // optional, m/s
  double** baseflow = nullptr;            // optional, m/s
  double** precipitationOnLakes = nullptr;
  std::vector<double***> tracerStacks;    // per tracer 1..nTracers; level 0 the concentration
};

class SP_class {
 public:
  // Takes the raster, the tables and the lake switch; sizes the three
  // per-tracer arrays (zeroed).
  void SetParameters(const reservoirsetup& setup);
  // Enters level, volume-change rate and lake area under spCode unless the
  // code is there already; keeps the map.
  void RegisterState(reservoirstatemap& map);
  // Enters the hydraulic-connection flag under the subbasin code unless the
  // code is there already; keeps the map.
  void RegisterSubbasinFlag(subbasinflagmap& map);
  double MixConcentration(double a, double b, double wa, double wb) const;

  int spCode = 0;
  reservoirsetup setup;
  lakegrids lake;
  int storageReadCode = 0;  // nonzero: the first content comes from the lake cells
  std::vector<double> storage;          // [0] volume m3, [k] concentration of tracer k
  std::vector<double> previousStorage;
  std::vector<double> cellStorage;
  double outflow = 0;          // m3/s
  double level = 0;            // m a.s.l.
  double volumeChangeRate = 0; // m3/s
  double lakeArea = 0;         // m2
  unsigned char hydraulicConnection = 0;
  reservoirstatemap* states = nullptr;
  subbasinflagmap* subbasinFlags = nullptr;
};
