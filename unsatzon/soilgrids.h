// The grids, stacks and statistics the soil model makes, with their internal
// names in the table of named grids.
#pragma once

namespace unsatzon {

// Grids the soil model makes (not all in every run).
enum SoilGrid {
  kGwDistance,          // "groundwater_distance": table minus surface (m)
  kPonding,             // "ponding_storage" (mm)
  kLowerBoundaryTemperature,  // "T_Lower_Boundary_Condition" (deg C), when not given
  kBaseflow,            // "baseflow"
  kGwLevel,             // "groundwater_level": layer holding the table
  kGwTheta,             // "Theta_in_GWLEVEL"
  kQDownExt,            // "q_downext"
  kSB1,                 // "SB_1_grid": mean water content of the root zone
  kMeanThetaRootZone,   // "MeanThetaInRootZone": its suction (m)
  kIrrigationAmounts,   // "irrigation_amounts"
  kMaxPumping,          // "Max_Pumping" (mm)
  kSBLow,               // "SBLOW_grid"
  kSBHigh,              // "SBHIGH_grid"
  kETR2ETP,             // "ETR2ETP"
  kGWTableExtern,       // "GWTableExtern": table height of a coupled model
  kBalance,             // "Balance" (mm)
  kTanBeta,             // "tangens_beta"
  kSB2,                 // "SB_2_grid"
  kMacroporeInfiltration,
  kSubsteps,            // "number_of_substeps"
  kRoot,                // "ROOTgrid"
  kRecharge,            // "groundwater_recharge"
  kCapillaryRise,       // "Capillar_Uprise"
  kPercolation,         // "Percolation"
  kDirectflow,          // "directflow"
  kInterflow,           // "interflow"
  kInfiltrationExcess,  // "infiltration_excess"
  kTotalInfiltration,   // "total_infiltration"
  kSaturation,          // "infiltration_saturation"
  kFrozenSoilInGroundwater,
  kThawDepth,           // "ThawDepthTMod"
  kDrainageFlow,        // "drainage_flow"
  kDrainageLevel,       // "drainage_level": drain layer
  kSoilGridCount
};

inline constexpr const char* kSoilGridNames[kSoilGridCount] = {
    "groundwater_distance", "ponding_storage",     "T_Lower_Boundary_Condition", "baseflow",
    "groundwater_level",    "Theta_in_GWLEVEL",    "q_downext",                  "SB_1_grid",
    "MeanThetaInRootZone",  "irrigation_amounts",  "Max_Pumping",                "SBLOW_grid",
    "SBHIGH_grid",          "ETR2ETP",             "GWTableExtern",              "Balance",
    "tangens_beta",         "SB_2_grid",           "macropore_infiltration",     "number_of_substeps",
    "ROOTgrid",             "groundwater_recharge", "Capillar_Uprise",           "Percolation",
    "directflow",           "interflow",           "infiltration_excess",        "total_infiltration",
    "infiltration_saturation", "frozenSoilInGroundwater", "ThawDepthTMod",      "drainage_flow",
    "drainage_level"};

// Stacks of levels 0..n per cell.
enum SoilStack { kGeodeticHeads, kTheta, kHydraulicHeads, kSoilTemperature, kQDown, kSoilStackCount };
inline constexpr const char* kSoilStackNames[kSoilStackCount] = {"geodetic_heads", "theta", "hydraulic_heads",
                                                                 "Soil_Temperature_Stack", "q_down"};

// Statistics the constructor makes, in the order it makes them.
enum SoilStatistic {
  kStatisticGwStand, kStatisticRecharge, kStatisticSB1, kStatisticSB2, kStatisticRoot, kStatisticInfex,
  kStatisticQD, kStatisticQI, kStatisticQB, kStatisticQg, kStatisticMacro, kStatisticInfilt,
  kStatisticSubsteps, kStatisticThawDepth, kStatisticDrainage, kStatisticPonding, kStatisticImmobilised,
  kStatisticGwIn, kStatisticGwEx,  // with groundwater flow, made by InitTracers
  kSoilStatisticCount
};

}  // namespace unsatzon
