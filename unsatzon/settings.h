// The configuration of the soil model as [unsatzon_model] gives it: switches,
// the names and codes of its statistics and output grids, the control point
// and its detail files, the state file.
#pragma once

#include <array>
#include <string>

namespace unsatzon {

// Statistics files, in the order of their lines.
enum StatisticFile { kStatQDRAIN, kStatGWSTAND, kStatGWN, kStatSB1, kStatSB2, kStatROOT, kStatINFEX, kStatPOND,
                     kStatQD, kStatQI, kStatQB, kStatQg, kStatGWIN, kStatGWEX, kStatMACRO, kStatINFILT,
                     kStatisticFileCount };

// Output grids and stacks, in the order of their line pairs.
enum OutputFile { kOutSB1, kOutSB2, kOutRoot, kOutTheta, kOutHydraulicHeads, kOutGeodeticHeads, kOutQDown,
                  kOutGwDistance, kOutGwTheta, kOutRecharge, kOutGwLevel, kOutDrainage, kOutSaturation,
                  kOutInfiltrationExcess, kOutDirectflow, kOutInterflow, kOutBaseflow, kOutRiverInfiltration,
                  kOutRiverExfiltration, kOutPonding, kOutCapillaryRise, kOutPercolation, kOutMacropores,
                  kOutIrrigation, kOutputFileCount };

// Detail files of the control point, in the order of their lines.
enum DetailFile { kDetailQBottom, kDetailTheta, kDetailHead, kDetailOther, kDetailEvapotranspiration,
                  kDetailInterflow, kDetailFileCount };

// The soil-water methods: a fixed inner step, or one that adapts.
inline constexpr int kFixedSubStep = 2;
inline constexpr int kDynamicSubStep = 3;

// A file name with its statistics or write code.
struct NamedOutput {
  std::string file;
  int code = 0;
};

struct ModelSettings {
  int surfaceWaterInteraction = 0;  // 0 off, 1 exfiltration only, 2 or more also river infiltration
  int pondParameter = 0;            // 1: "max_ponding_storage"
  int drainageParameter = 0;        // 1: "drainage_depth", "drainage_distance"
  int clayParameter = 0;            // 1: "clay_depth"
  double clayKsat = 0;              // m/s
  double iniGwLevel = 0;            // divides the layer count at a cold start
  std::array<NamedOutput, kStatisticFileCount> statistics;
  std::array<NamedOutput, kOutputFileCount> outputs;
  int controlRow = 0, controlColumn = 0;  // row 0: no control point
  std::array<std::string, kDetailFileCount> detailFiles;  // output directory in front
  std::string storageName;                                 // as configured, without the process number
  double minDynamicStep = 0;                               // s; method 3 only
  NamedOutput substepsStatistic, substepsGrid;             // method 3 only
};

// [heat_transfer]: the switch, the method and the parameters of the heat
// transport, with the values that hold while it is off or absent.
struct HeatSettings {
  int heatSwitch = 0;  // above 0: heat transport on
  int method = 0;      // up to 10 explicit, above 10 implicit, from 12 on with convective heat
  double dTModLowBoundBase = 12;       // deg C, lower-boundary temperature at elevation 0
  double dTModLapseRate = -0.007;      // K/m
  double dTModCDrySoil = 800;          // J/(kg K)
  double dTModRhoDrySoil = 1500;       // kg/m3
  double dTModLamDrySoil = 0.58;       // W/(m K)
  double dTModKmin = 1e-10;            // m/s, frozen soil
  double dTModLamWat = 0.5562;         // W/(m K)
  double dTModLamIce = 2.33;           // W/(m K)
  double dTModCWater = 4187;           // J/(kg K)
  double dTModCIce20 = 1940;           // J/(kg K), ice at -20 deg C
  double dTModCIce0 = 2090;            // J/(kg K), ice at 0 deg C
  double dTModLatHeat = 334000;        // J/kg
  double dTModRhoWater = 1000;         // kg/m3
  double dTModFactor = 1.22;           // temperature to suction of the freezing curves
  double dTModSEForStat = 0.5;         // liquid share that bounds the thaw depth
  double dTModShortestStep = 60;       // s
  double dTModLongestStep = 1800;      // s
  double dTModNFactorFreezing = 1;
  double dTModNFactorThawing = 1;
  std::string temperatureDetailFile;   // output directory in front
  NamedOutput thawDepthStatistic, temperatureStack, thawDepthGrid;
};

// [LayeredSnowModel]: the switch and, when it is on, its parameters and the
// names and write codes of the snow stacks (constructor values otherwise).
struct LayeredSnowSettings {
  int layeredSwitch = 0;              // above 0: the snow pack as layers of the column
  int method = 0;                     // read and kept
  double maxDensity = 0, maxDensity2 = 0;  // " dLayeredSnowMaxDensity", read twice
  double freshSnowOffset = 0;         // " dTOffsetFreshSnow", for the snow model
  double drainageDensity = 0;         // " dDrainageDensitiySnow"
  double waterHoldingCapacity = 0.1;  // " dWaterHoldingCapacity"
  double snowFreezeEffect = 0;        // " dSEeffectiveness"
  double soilFreezeEffect = 0;        // " dSEeffectivenessSoil"
  // "SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "Temperature_Stack_Snow",
  // "theta_Snow", "hydraulic_heads_Snow", "geodetic_height_Snow", "q_down_Snow",
  // "SnowLayerThickness", "SnowDensity" and the grid "upperIndexSnow".
  NamedOutput outputs[10];
};

// [unsatzon_tuning]: the limits of the Richards iteration.
struct TuningSettings {
  double maxError = 1e-5;
  double maxIterations = 100;
};

// One line of [unsatzon_tuning], leading blanks and tabs removed, with its
// line end: it counts only when it holds a line feed and a carriage return
// after its first character (so an empty line, a line ending in a line feed
// alone and a last line without its end stop the reading).
bool TuningLineCounts(const std::string& line);
// A counting line that names "max_error" sets maxError from the number after
// its first "=", else one that names "max_iterations" sets maxIterations; a
// text that does not read as a number leaves the value.
void ApplyTuningLine(const std::string& line, TuningSettings& tuning);

// The state file of a process: the configured name, "_" and the process number.
inline std::string StorageFileName(const std::string& configured, int rank) {
  return configured + "_" + std::to_string(rank);
}

}  // namespace unsatzon
