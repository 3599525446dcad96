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

// The state file of a process: the configured name, "_" and the process number.
inline std::string StorageFileName(const std::string& configured, int rank) {
  return configured + "_" + std::to_string(rank);
}

}  // namespace unsatzon
