// The soil model's table of grids and what is made from it: the per-cell
// lists of the river-link exchange and of the response-unit copy, and the
// look-ups of the set-up (a required grid that no sub-model registered ends
// the run with the FATAL entry of GetGrid and 33).
#include <algorithm>
#include <string>

#include "unsatzon/soilgridtable.h"
#include "unsatzon/unsatzon.h"

namespace unsatzon {
namespace {

using M = unsatzonmodellklasse;
using G = GridUse;
using O = GridOrigin;
using S = GridShape;
using P = LookUpPhase;
constexpr unsigned kBoth = kRow0Exchange | kResponseUnitCopy;

// A record of a grid held by pointer, of the soil model's own grid and of a stack.
constexpr SoilGridRecord Slot(const char* name, const char* unit, G use, O origin, bool optional, unsigned carried,
                              double**& (*slot)(M&, int), P lookUp = P::kElsewhere, bool (*when)(M&) = nullptr,
                              S shape = S::kSingle) {
  return {name, unit, use, origin, optional, carried, shape, lookUp, when, nullptr, slot, nullptr};
}
constexpr SoilGridRecord Made(const char* name, const char* unit, G use, unsigned carried,
                              double** (*grid)(M&, int), bool optional = true) {
  return {name, unit, use, O::kRegistered, optional, carried, S::kSingle, P::kElsewhere, nullptr, grid, nullptr,
          nullptr};
}
constexpr SoilGridRecord Levels(const char* name, const char* unit, unsigned carried, double*** (*stack)(M&, int),
                               S shape = S::kSoilStack, bool (*when)(M&) = nullptr) {
  return {name, unit, G::kReadWritten, O::kRegistered, false, carried, shape, P::kElsewhere, when, nullptr, nullptr,
          stack};
}

}  // namespace

// The locators and conditions of the records reach the model's private
// members: the model names this struct its friend.
struct SoilGridTableAccess {
  // Locators of the records, one per kind of holder.
  template <SoilGrid g>
  static double** Own(M& m, int) { return m.Grid(g); }
  template <SoilStack s>
  static double*** OwnStack(M& m, int) { return m.StackOf(s); }
  template <SnowStack s>
  static double*** Snow(M& m, int) { return m.snowStacks.Of(s); }
  template <double** M::InputGrids::*p>
  static double**& In(M& m, int) { return m.inputs.*p; }
  template <std::vector<double**> M::InputGrids::*p>
  static double**& InLayer(M& m, int layer) { return (m.inputs.*p)[static_cast<std::size_t>(layer)]; }
  template <double** M::RiverGrids::*p>
  static double**& River(M& m, int) { return m.riverGrids.*p; }
  template <double** SnowModelGrids::*p>
  static double**& SnowModel(M& m, int) { return m.snowStacks.model.*p; }
  template <double** M::*p>
  static double**& Member(M& m, int) { return m.*p; }
  static M::SoilTracer& Tracer(M& m, int t) { return m.soilTracers[static_cast<std::size_t>(t)]; }

  static bool Hru(M& m) { return m.hruMode != 0; }
  static bool LayeredSnow(M& m) { return m.IsLayeredSnowActive(); }
  static bool Ponding(M& m) { return m.settings.pondParameter == 1; }
  static bool Drains(M& m) { return m.settings.drainageParameter == 1; }
  static bool Clay(M& m) { return m.settings.clayParameter == 1; }
  static bool Irrigation(M& m) { return m.irrigationTable != nullptr; }
  static bool FrozenColmation(M& m) { return m.heat.heatSwitch > 0 && m.inputs.gwKx && m.inputs.gwKy; }
  static bool Colmation(M& m) { return FrozenColmation(m) && m.inputs.colmationFrozen && m.inputs.colmationUnfrozen; }

  static const SoilGridRecord kTable[];
  static constexpr std::pair<bool (*)(M&), const char*> kWhenTexts[] = {
      {Hru, "with response units"},
      {LayeredSnow, "with layered snow"},
      {Ponding, "with ponding"},
      {Drains, "with drainage"},
      {Clay, "with a clay layer"},
      {Irrigation, "with the irrigation table"},
      {FrozenColmation, "with heat transfer and the aquifer's conductivities"},
      {Colmation, "with heat transfer and the frozen and unfrozen colmation"},
  };
};

// In the order of the look-ups of the set-up (consecutive layered records
// are found layer by layer) and, within each list, the order of the cell's values.
const SoilGridRecord SoilGridTableAccess::kTable[] = {
    // ---- standard grids of the set-up and the division ----
    {"zonegrid_soilmodel", "code", G::kRead, O::kStandard, false, kRow0Exchange, S::kSingle, P::kElsewhere, nullptr,
     nullptr, [](M& m, int) -> double**& { return m.zoneGrid; }, nullptr},
    {"MPIRegions", "rank", G::kRead, O::kStandard, true, kRow0Exchange, S::kSingle, P::kElsewhere, nullptr,
     [](M& m, int) { return m.domain.mpiRegionsGrid; }, nullptr, nullptr},
    {"MasterHydrologicResponseUnits", "code", G::kRead, O::kStandard, false, kRow0Exchange, S::kSingle,
     P::kElsewhere, Hru, [](M& m, int) { return m.masterHruGrid; }, nullptr, nullptr},
    // The water input at the top of the columns: one of three grids (SetInfiltrationInput).
    Slot(nullptr, "mm", G::kReadWritten, O::kLookedUp, false, kBoth, Member<&M::infiltrationInput>),
    // ---- per vegetation layer, looked up at set-up ----
    Slot("landuse", "code", G::kRead, O::kStandard, false, kRow0Exchange, InLayer<&M::InputGrids::landuse>, P::kSetUp,
         nullptr, S::kVegetationLayers),
    Slot("root_depth", "m", G::kRead, O::kLookedUp, false, kRow0Exchange, InLayer<&M::InputGrids::rootDepth>,
         P::kSetUp, nullptr, S::kVegetationLayers),
    Slot("vegetation_coverage_degree", "-", G::kRead, O::kLookedUp, false, kRow0Exchange,
         InLayer<&M::InputGrids::coverage>, P::kSetUp, nullptr, S::kVegetationLayers),
    Slot("leaf_area_index", "-", G::kRead, O::kLookedUp, false, kRow0Exchange,
         InLayer<&M::InputGrids::leafAreaIndex>, P::kSetUp, nullptr, S::kVegetationLayers),
    Slot("SurfaceCanopyResistance", "s/m", G::kRead, O::kLookedUp, false, kRow0Exchange,
         InLayer<&M::InputGrids::canopyResistance>, P::kSetUp, nullptr, S::kVegetationLayers),
    Slot("SurfaceIntercepResistance", "s/m", G::kRead, O::kLookedUp, false, kRow0Exchange,
         InLayer<&M::InputGrids::intercepResistance>, P::kSetUp, nullptr, S::kVegetationLayers),
    Slot("RoughnessLength", "m", G::kRead, O::kLookedUp, false, kRow0Exchange, InLayer<&M::InputGrids::roughness>,
         P::kSetUp, nullptr, S::kVegetationLayers),
    Slot("pot_transpiration", "mm", G::kRead, O::kLookedUp, false, kRow0Exchange,
         InLayer<&M::InputGrids::potTranspiration>, P::kSetUp, nullptr, S::kTranspirationLayers),
    Slot("real_transpiration", "mm", G::kWritten, O::kLookedUp, false, kBoth,
         InLayer<&M::InputGrids::realTranspiration>, P::kSetUp, nullptr, S::kTranspirationLayers),
    // ---- single grids looked up at set-up ----
    Slot(nullptr, "m", G::kRead, O::kStandard, false, kRow0Exchange, In<&M::InputGrids::elevation>),
    Slot("SurfaceEvaporationResistance", "s/m", G::kRead, O::kLookedUp, false, kRow0Exchange,
         In<&M::InputGrids::evaporationResistance>, P::kSetUp),
    Slot("albedo", "-", G::kRead, O::kLookedUp, false, kRow0Exchange, In<&M::InputGrids::albedo>, P::kSetUp),
    Slot("potential_evaporation", "mm", G::kRead, O::kLookedUp, false, kRow0Exchange,
         In<&M::InputGrids::potentialEvaporation>, P::kSetUp),
    Slot("real_evaporation", "mm", G::kWritten, O::kLookedUp, false, kBoth, In<&M::InputGrids::realEvaporation>,
         P::kSetUp),
    Slot("slope_angle", "deg", G::kRead, O::kStandard, false, kRow0Exchange, In<&M::InputGrids::slopeAngle>,
         P::kSetUp),
    Slot("soil_types", "code", G::kRead, O::kStandard, false, kRow0Exchange, In<&M::InputGrids::soilTypes>,
         P::kSetUp),
    Slot("gw_storage_coeff_1", "-", G::kReadWritten, O::kLookedUp, true, kBoth,
         In<&M::InputGrids::gwStorageCoeff>, P::kSetUp),
    Slot("gw_k_x_1", "m/s", G::kRead, O::kLookedUp, true, kRow0Exchange, In<&M::InputGrids::gwKx>, P::kSetUp),
    Slot("gw_k_y_1", "m/s", G::kRead, O::kLookedUp, true, kRow0Exchange, In<&M::InputGrids::gwKy>, P::kSetUp),
    Slot("max_ponding_storage", "mm", G::kRead, O::kLookedUp, false, kRow0Exchange, In<&M::InputGrids::maxPonding>,
         P::kSetUp, Ponding),
    Slot("drainage_depth", "m", G::kRead, O::kLookedUp, false, 0, In<&M::InputGrids::drainageDepth>, P::kSetUp,
         Drains),
    Slot("drainage_distance", "m", G::kRead, O::kLookedUp, false, kRow0Exchange,
         In<&M::InputGrids::drainageDistance>, P::kSetUp, Drains),
    Slot("clay_depth", "m", G::kRead, O::kLookedUp, false, kRow0Exchange, In<&M::InputGrids::clayDepth>, P::kSetUp,
         Clay),
    Slot("snowstorage_solid", "mm", G::kRead, O::kLookedUp, true, kRow0Exchange,
         In<&M::InputGrids::snowStorageSolid>, P::kSetUp),
    Slot("flow_times", "s", G::kRead, O::kLookedUp, true, 0, In<&M::InputGrids::flowTimes>, P::kSetUp),
    // ---- with heat transfer ----
    Slot("temperature", "deg C", G::kRead, O::kLookedUp, false, kRow0Exchange, In<&M::InputGrids::temperature>,
         P::kSetUpHeat),
    Slot("T_Lower_Boundary_Condition", "deg C", G::kRead, O::kLookedUp, true, kRow0Exchange,
         Member<&M::lowerBoundaryTemperature>, P::kSetUpHeat),
    Slot("HeatFlux_Lower_Boundary_Condition", "W/m2", G::kRead, O::kLookedUp, true, kRow0Exchange,
         Member<&M::lowerBoundaryHeatFlux>, P::kSetUpHeat),
    // ---- looked up after the other sub-models are made ----
    Slot("irrigation_codes", "code", G::kRead, O::kStandard, false, kRow0Exchange,
         In<&M::InputGrids::irrigationCodes>, P::kLate, Irrigation),
    // The amounts the irrigation gives: a meteorological input of that name, else the own grid (MakeOtherGrids).
    Slot("irrigation_amounts", "mm", G::kRead, O::kLookedUp, true, kRow0Exchange,
         In<&M::InputGrids::irrigationAmounts>, P::kLate, Irrigation),
    Slot("DirectRunoffSiltingUp", "mm", G::kRead, O::kLookedUp, true, kBoth, In<&M::InputGrids::siltingUp>,
         P::kLate),
    Slot("GlacierizedCells", "-", G::kRead, O::kLookedUp, true, kRow0Exchange,
         In<&M::InputGrids::glacierizedCells>, P::kLate),
    Slot("gw_1_colmation_frozen", "1/s", G::kRead, O::kLookedUp, true, kRow0Exchange,
         In<&M::InputGrids::colmationFrozen>, P::kLate, FrozenColmation),
    Slot("gw_1_colmation_unfrozen", "1/s", G::kRead, O::kLookedUp, true, kRow0Exchange,
         In<&M::InputGrids::colmationUnfrozen>, P::kLate, FrozenColmation),
    Slot("gw_kolmation_1", "1/s", G::kWritten, O::kLookedUp, false, kBoth, In<&M::InputGrids::kolmation>,
         P::kLate, Colmation),
    // ---- found by the parts of the model that use them ----
    Slot("lake_codes", "code", G::kRead, O::kLookedUp, true, kRow0Exchange, In<&M::InputGrids::lakeCodes>),
    // Found, or made with the irrigation table as the own "ETR2ETP".
    Slot("ETR2ETP", "-", G::kWritten, O::kLookedUp, true, kBoth, In<&M::InputGrids::etr2etp>),
    Slot("PermafrostThawDepth", "m", G::kRead, O::kLookedUp, true, kBoth, Member<&M::permafrostThawDepth>),
    Slot("river_depth", "m", G::kRead, O::kLookedUp, true, kRow0Exchange, River<&M::RiverGrids::depth>),
    Slot("river_width", "m", G::kRead, O::kLookedUp, true, kRow0Exchange, River<&M::RiverGrids::width>),
    Slot("river_links", "code", G::kRead, O::kStandard, true, kRow0Exchange, River<&M::RiverGrids::links>),
    Slot("kolmation", "1/s", G::kRead, O::kLookedUp, true, kRow0Exchange, River<&M::RiverGrids::kolmation>),
    Slot("river_infiltration", "mm", G::kWritten, O::kRegistered, true, kBoth, River<&M::RiverGrids::infiltration>),
    Slot("river_exfiltration", "mm", G::kWritten, O::kRegistered, true, kBoth, River<&M::RiverGrids::exfiltration>),
    // ---- the soil model's own grids, in the order of SoilGrid ----
    Made("groundwater_distance", "m", G::kReadWritten, kBoth, Own<kGwDistance>, false),
    Made("ponding_storage", "mm", G::kReadWritten, kBoth, Own<kPonding>),
    Made("T_Lower_Boundary_Condition", "deg C", G::kRead, kRow0Exchange, Own<kLowerBoundaryTemperature>),
    Made("baseflow", "mm", G::kReadWritten, kBoth, Own<kBaseflow>, false),
    Made("groundwater_level", "layer", G::kReadWritten, kBoth, Own<kGwLevel>, false),
    Made("Theta_in_GWLEVEL", "-", G::kReadWritten, kBoth, Own<kGwTheta>, false),
    Made("q_downext", "m/s", G::kWritten, kRow0Exchange, Own<kQDownExt>, false),
    Made("SB_1_grid", "-", G::kWritten, kBoth, Own<kSB1>, false),
    Made("MeanThetaInRootZone", "m", G::kWritten, kBoth, Own<kMeanThetaRootZone>, false),
    // Made for the irrigation, which keeps its amounts in it; the columns read them (above).
    Made("irrigation_amounts", "mm", G::kRead, 0, Own<kIrrigationAmounts>),
    Made("Max_Pumping", "mm", G::kWritten, kBoth, Own<kMaxPumping>),
    Made("SBLOW_grid", "-", G::kRead, kRow0Exchange, Own<kSBLow>),
    Made("SBHIGH_grid", "-", G::kRead, kRow0Exchange, Own<kSBHigh>),
    Made("ETR2ETP", "-", G::kWritten, kBoth, Own<kETR2ETP>),
    Made("GWTableExtern", "m", G::kRead, kRow0Exchange, Own<kGWTableExtern>, false),
    Made("Balance", "mm", G::kWritten, kRow0Exchange, Own<kBalance>, false),
    Made("tangens_beta", "-", G::kRead, kRow0Exchange, Own<kTanBeta>, false),
    Made("SB_2_grid", "-", G::kWritten, kBoth, Own<kSB2>, false),
    Made("macropore_infiltration", "mm", G::kWritten, kBoth, Own<kMacroporeInfiltration>, false),
    Made("number_of_substeps", "-", G::kWritten, kBoth, Own<kSubsteps>),
    Made("ROOTgrid", "mm", G::kWritten, kBoth, Own<kRoot>, false),
    Made("groundwater_recharge", "mm", G::kWritten, kBoth, Own<kRecharge>, false),
    Made("Capillar_Uprise", "mm", G::kWritten, kBoth, Own<kCapillaryRise>, false),
    Made("Percolation", "mm", G::kWritten, kBoth, Own<kPercolation>, false),
    Made("directflow", "mm", G::kWritten, kBoth, Own<kDirectflow>, false),
    Made("interflow", "mm", G::kWritten, kBoth, Own<kInterflow>, false),
    Made("infiltration_excess", "mm", G::kWritten, kBoth, Own<kInfiltrationExcess>, false),
    Made("total_infiltration", "mm", G::kWritten, kBoth, Own<kTotalInfiltration>, false),
    Made("infiltration_saturation", "-", G::kWritten, kRow0Exchange, Own<kSaturation>, false),
    Made("frozenSoilInGroundwater", "m", G::kWritten, kBoth, Own<kFrozenSoilInGroundwater>),
    Made("ThawDepthTMod", "m", G::kWritten, kBoth, Own<kThawDepth>),
    Made("drainage_flow", "mm", G::kWritten, kBoth, Own<kDrainageFlow>),
    Made("drainage_level", "layer", G::kRead, kBoth, Own<kDrainageLevel>),
    // ---- the soil stacks ----
    Levels("theta", "-", kBoth, OwnStack<kTheta>),
    Levels("hydraulic_heads", "m", kBoth, OwnStack<kHydraulicHeads>),
    Levels("geodetic_heads", "m", kBoth, OwnStack<kGeodeticHeads>),
    Levels("q_down", "m/s", kBoth, OwnStack<kQDown>),
    Levels("Soil_Temperature_Stack", "deg C", kBoth, OwnStack<kSoilTemperature>),
    // ---- the layered snow pack: its level index, the snow model's grids and the snow stacks ----
    {"upperIndexSnow", "level", G::kReadWritten, O::kRegistered, false, kBoth, S::kSingle, P::kElsewhere, LayeredSnow,
     [](M& m, int) { return m.snowStacks.upperIndex.data(); }, nullptr, nullptr},
    Slot("surftemp", "deg C", G::kRead, O::kLookedUp, true, kRow0Exchange,
         SnowModel<&SnowModelGrids::surfaceTemperature>, P::kElsewhere, LayeredSnow),
    Slot("surftemp_onGlacier", "deg C", G::kRead, O::kLookedUp, true, 0,
         SnowModel<&SnowModelGrids::surfaceTemperatureGlacier>, P::kElsewhere, LayeredSnow),
    Slot("EnergyBalance", "W/m2", G::kReadWritten, O::kLookedUp, true, kBoth,
         SnowModel<&SnowModelGrids::energyBalance>, P::kElsewhere, LayeredSnow),
    Slot("EnergyBalance_onGlacier", "W/m2", G::kRead, O::kLookedUp, true, 0,
         SnowModel<&SnowModelGrids::energyBalanceGlacier>, P::kElsewhere, LayeredSnow),
    Slot("rain_fraction", "mm", G::kRead, O::kLookedUp, false, kRow0Exchange,
         SnowModel<&SnowModelGrids::rainFraction>, P::kElsewhere, LayeredSnow),
    // Carried into row 0 as "snowstorage_solid" of the set-up's look-ups above.
    Slot("snowstorage_solid", "mm", G::kWritten, O::kLookedUp, false, kResponseUnitCopy,
         SnowModel<&SnowModelGrids::solid>, P::kElsewhere, LayeredSnow),
    Slot("snowstorage_liquid", "mm", G::kWritten, O::kLookedUp, false, kBoth,
         SnowModel<&SnowModelGrids::liquid>, P::kElsewhere, LayeredSnow),
    Slot("snow_storage_total", "mm", G::kWritten, O::kLookedUp, false, kBoth,
         SnowModel<&SnowModelGrids::total>, P::kElsewhere, LayeredSnow),
    Slot("melt_from_snowcover", "mm", G::kWritten, O::kLookedUp, false, kBoth,
         SnowModel<&SnowModelGrids::melt>, P::kElsewhere, LayeredSnow),
    Levels("SnowWaterEquivalentSolid", "mm", kBoth, Snow<kSnowSolid>, S::kSnowStack, LayeredSnow),
    Levels("SnowWaterEquivalentLiquid", "mm", kBoth, Snow<kSnowLiquid>, S::kSnowStack, LayeredSnow),
    Levels("Temperature_Stack_Snow", "deg C", kBoth, Snow<kSnowTemperature>, S::kSnowStack, LayeredSnow),
    Levels("theta_Snow", "-", kBoth, Snow<kSnowTheta>, S::kSnowStack, LayeredSnow),
    Levels("hydraulic_heads_Snow", "m", kBoth, Snow<kSnowHeads>, S::kSnowStack, LayeredSnow),
    Levels("geodetic_height_Snow", "m", kBoth, Snow<kSnowGeodetic>, S::kSnowStack, LayeredSnow),
    Levels("q_down_Snow", "m/s", kBoth, Snow<kSnowQDown>, S::kSnowStack, LayeredSnow),
    Levels("SnowLayerThickness", "m", kBoth, Snow<kSnowThickness>, S::kSnowStack, LayeredSnow),
    Levels("SnowDensity", "-", kBoth, Snow<kSnowDensity>, S::kSnowStack, LayeredSnow),
    // ---- per tracer: its storage in the column and the concentrations of the cell's runoff ----
    Levels("concstor_tracer_<i>_unsatzon_model", "tracer", kResponseUnitCopy,
          [](M& m, int t) { return Tracer(m, t).stack.data(); }, S::kTracerStack),
    {"_CONC_QD_<i>_", "tracer", G::kWritten, O::kRegistered, false, kResponseUnitCopy, S::kTracerGrid, P::kElsewhere,
     nullptr, [](M& m, int t) { return Tracer(m, t).directConcentration.data(); }, nullptr, nullptr},
    {"_CONC_QI_<i>_", "tracer", G::kWritten, O::kRegistered, false, kResponseUnitCopy, S::kTracerGrid, P::kElsewhere,
     nullptr, [](M& m, int t) { return Tracer(m, t).interflowConcentration.data(); }, nullptr, nullptr},
    {"concstor_tracer_<i>_layer_1_groundwater_flow", "tracer", G::kRead, O::kLookedUp, false, kResponseUnitCopy,
     S::kTracerGrid, P::kElsewhere, nullptr, [](M& m, int t) { return Tracer(m, t).groundwaterConcentration; },
     nullptr, nullptr},
};

std::span<const SoilGridRecord> SoilGridTable() { return SoilGridTableAccess::kTable; }

std::span<const std::pair<bool (*)(unsatzonmodellklasse&), const char*>> SoilGridWhenTexts() {
  return SoilGridTableAccess::kWhenTexts;
}

}  // namespace unsatzon

using namespace unsatzon;

std::pair<int, int> unsatzonmodellklasse::IndexRange(GridShape shape) const {
  switch (shape) {
    // The layers as far as the set-up's look-up made room for them.
    case GridShape::kVegetationLayers:
      return {1, std::min(vegetationLayers, static_cast<int>(inputs.potTranspiration.size()) - 1)};
    case GridShape::kTranspirationLayers:
      return {0, std::min(vegetationLayers, static_cast<int>(inputs.potTranspiration.size()) - 1)};
    case GridShape::kTracerGrid:
    case GridShape::kTracerStack:
      return {1, static_cast<int>(soilTracers.size()) - 1};
    default:
      return {0, 0};
  }
}

unsatzonmodellklasse::CellValueSet unsatzonmodellklasse::CarriedCellValues(unsigned list) {
  CellValueSet set;
  for (const SoilGridRecord& r : SoilGridTable()) {
    if (!(r.carried & list) || (r.when && !r.when(*this))) continue;
    const auto [first, last] = IndexRange(r.shape);
    for (int i = first; i <= last; ++i) {
      if (r.stack)
        set.stacks.emplace_back(r.stack(*this, i), (r.shape == GridShape::kSnowStack ? snowLevels : soilLayers) + 1);
      else
        set.grids.push_back(r.slot ? r.slot(*this, i) : r.grid(*this, i));
    }
  }
  return set;
}

namespace {

using takengrids::Provider;

// Who registers a grid the soil model looks up; the set-up unless named here.
Provider ProviderOf(const std::string& stem) {
  using namespace takengrids;
  static const struct {
    const char* stem;
    Provider provider;
  } kProviders[] = {{"pot_transpiration", kEvapotranspiration},
                    {"real_transpiration", kEvapotranspiration},
                    {"potential_evaporation", kEvapotranspiration},
                    {"real_evaporation", kEvapotranspiration},
                    {"snowstorage_solid", kSnow},
                    {"surftemp", kSnow},
                    {"surftemp_onGlacier", kSnow},
                    {"EnergyBalance", kSnow},
                    {"EnergyBalance_onGlacier", kSnow},
                    {"rain_fraction", kSnow},
                    {"snowstorage_liquid", kSnow},
                    {"snow_storage_total", kSnow},
                    {"melt_from_snowcover", kSnow},
                    {"DirectRunoffSiltingUp", kSiltingUp},
                    {"irrigation_amounts", kInput},
                    {"temperature", kInput},
                    {"concstor_tracer_<t>_layer_1_groundwater_flow", kGroundwater}};
  for (const auto& p : kProviders)
    if (stem == p.stem) return p.provider;
  return kSetUp;
}

// The settings under which a record counts, in words.
const char* WhenText(bool (*when)(unsatzonmodellklasse&)) {
  if (!when) return "";
  const std::span<const std::pair<bool (*)(unsatzonmodellklasse&), const char*>> texts = SoilGridWhenTexts();
  for (const auto& [f, text] : texts)
    if (f == when) return text;
  return "by option";
}

// A record's name in the form of the exchange tables: "<n>" for the layer, "<t>" for the tracer.
std::string PatternOf(const SoilGridRecord& r) {
  std::string name = r.name;
  if (r.shape == GridShape::kVegetationLayers || r.shape == GridShape::kTranspirationLayers) name += "<n>";
  if (const std::size_t at = name.find("<i>"); at != std::string::npos) name.replace(at, 3, "<t>");
  return name;
}

takengrids::Range RangeOfShape(GridShape shape) {
  switch (shape) {
    case GridShape::kVegetationLayers:
      return takengrids::Range::kLayers;
    case GridShape::kTranspirationLayers:
      return takengrids::Range::kLayersFrom0;
    case GridShape::kTracerGrid:
    case GridShape::kTracerStack:
      return takengrids::Range::kTracers;
    default:
      return takengrids::Range::kOne;
  }
}

bool IsStack(GridShape shape) {
  return shape == GridShape::kSoilStack || shape == GridShape::kSnowStack || shape == GridShape::kTracerStack;
}

// The row of a record of the table: what the soil model registers it
// provides; what it looks up at the set-up it takes as the record says, and
// what the parts of the model find where they use it is required there.
takengrids::RowView RowOf(const SoilGridRecord& r) {
  using namespace takengrids;
  RowView v;
  const bool provided = r.origin == GridOrigin::kRegistered;
  v.use = provided ? Use::kProvides : Use::kTakes;
  v.unit = r.unit;
  v.shape = IsStack(r.shape) ? Shape::kStack : Shape::kGrid;
  v.range = RangeOfShape(r.shape);
  v.need = r.optional ? kOptional : r.lookUp == LookUpPhase::kElsewhere ? kWhereUsed : kRequired;
  v.when = WhenText(r.when);
  if (r.lookUp == LookUpPhase::kSetUpHeat) v.when = v.when.empty() ? "with heat transfer" : v.when + ", with heat transfer";
  const std::string name = PatternOf(r);
  const Provider from = ProviderOf(name == "concstor_tracer_<t>_layer_1_groundwater_flow" ? name : r.name);
  v.phase = provided || from == kSetUp ? Phase::kSetUp : Phase::kStep;
  v.names.push_back({name, provided ? Provider::kNone : from});
  return v;
}

}  // namespace

namespace {
constexpr char kPreSpinUp[] = "the pre-spin-up";
}  // namespace

std::vector<takengrids::RowView> unsatzonmodellklasse::ExchangeRows() {
  using namespace takengrids;
  using M = unsatzonmodellklasse;
  std::vector<RowView> rows{
      {.names = {{"throughfall0", kInterception}, {"snowcover_outflow", kSnow}, {"precipitation", kInput}},
       .unit = "mm",
       .when = "the interception before the snow (else the snow's outflow first)"},
      {.names = {{"HydrologicResponseUnits", kSetUp}}, .unit = "code", .phase = Phase::kSetUp,
       .when = "with response units"},
      {.names = {{"MasterHydrologicResponseUnits", kSetUp}}, .unit = "code", .phase = Phase::kSetUp,
       .when = "with response units"},
      {.names = {{"SurfStorSiltingUp", kSetUp}}, .unit = "mm", .need = kOptional, .phase = Phase::kSetUp,
       .when = ""},
      {.names = {{"SnowFreeDaysGrid", kSnow}}, .unit = "days", .need = kOptional, .phase = Phase::kSetUp,
       .when = "without heat transfer (the permafrost grids)"},
      {.names = {{"ThawCoeffPermaFrost", kSetUp}}, .unit = "", .need = kOptional, .phase = Phase::kSetUp,
       .when = "without heat transfer (the permafrost grids)"},
  };
  for (const char* river : {"river_depth", "river_width", "river_links", "kolmation"})
    rows.push_back({.names = {{river, kSetUp}}, .unit = "", .phase = Phase::kSetUp,
                    .when = "with the groundwater flow and surface-water interaction"});
  for (const SoilGridRecord& r : SoilGridTable())
    if (r.name) rows.push_back(RowOf(r));
  // Found by the parts of the model that use them, besides the table's records.
  const std::vector<RowView> more{
      {.names = {{"ice_firn", kSetUp}}, .unit = "share", .need = kOptional, .phase = Phase::kSetUp,
       .when = "the glacier records"},
      {.names = {{"GlacierMassBalance", kSnow}}, .unit = "mm", .need = kOptional, .phase = Phase::kSetUp,
       .when = "the glacier records (dynamic glaciers)"},
      {.names = {{"GlacierizedCellsOld", kSnow}}, .unit = "share", .need = kOptional, .phase = Phase::kPreviousStep,
       .when = "the glacier records (dynamic glaciers)"},
      {.names = {{"concflux_tracer_<t>_interception_model", kInterception},
                 {"concflux_tracer_<t>_snow_model", kSnow},
                 {"concflux_tracer_<t>_irrigation", kIrrigation},
                 {"concflux_tracer_<t>_input", kSetUp}},
       .unit = "concentration", .range = Range::kTracers, .when = ""},
      {.names = {{"concflux_tracer_<t>_SiltingUpModel", kSiltingUp}}, .unit = "concentration",
       .range = Range::kTracers, .need = kOptional, .when = ""},
      {.names = {{"aquifer_thickness_1", kSetUp}}, .unit = "m", .need = kWhereUsed, .phase = Phase::kSetUp,
       .when = "the river exchange with the groundwater flow"},
      // Handed by the application to the sub-models that take them.
      {.use = Use::kProvides, .names = {{"Qg"}}, .unit = "mm per subbasin and tracer", .shape = Shape::kArray,
       .handsOn = HandsOn<M, &M::GetQg>().getter},
      {.use = Use::kProvides, .names = {{"QBb"}}, .unit = "mm per subbasin", .shape = Shape::kArray,
       .handsOn = HandsOn<M, &M::GetQBb>().getter},
      {.use = Use::kProvides, .names = {{"kelsqd"}}, .unit = "storage constant per subbasin", .shape = Shape::kArray,
       .handsOn = HandsOn<M, &M::GetKelsqd>().getter},
      {.use = Use::kProvides, .names = {{"kelsqi"}}, .unit = "storage constant per subbasin", .shape = Shape::kArray,
       .handsOn = HandsOn<M, &M::GetKelsqi>().getter},
      {.use = Use::kProvides, .names = {{"river table"}}, .unit = "river-link cells", .shape = Shape::kArray,
       .handsOn = HandsOn<M, &M::GetRiverTable>().getter},
      {.use = Use::kProvides, .names = {{"FreezingDegreeDays"}}, .unit = "deg C days", .when = kPreSpinUp},
      {.use = Use::kProvides, .names = {{"thawingDegreeDays"}}, .unit = "deg C days", .when = kPreSpinUp},
      {.use = Use::kProvides, .names = {{"DailyTemperature"}}, .unit = "deg C", .when = kPreSpinUp},
      {.use = Use::kProvides, .names = {{"AnnualTemperature"}}, .unit = "deg C", .when = kPreSpinUp},
  };
  rows.insert(rows.end(), more.begin(), more.end());
  return rows;
}

takengrids::Exchange unsatzonmodellklasse::DeclaredExchange(bool everyRow) const {
  using namespace takengrids;
  Exchange exchange;
  auto& model = const_cast<unsatzonmodellklasse&>(*this);
  const std::vector<RowView> rows = ExchangeRows();
  const int layers = IndexRange(GridShape::kVegetationLayers).second;
  const int tracers = IndexRange(GridShape::kTracerGrid).second;
  const auto add = [&](const RowView& row, bool counts) {
    if (everyRow || counts) AddRow(exchange, row, layers, tracers, gridProvider);
  };
  // The rows before the table's: the water input (in the order of SetInfiltrationInput), units, the options.
  RowView input = rows[0];
  if (interceptionBeforeSnow) std::swap(input.names[0], input.names[1]);
  add(input, true);
  add(rows[1], hruMode != 0);
  add(rows[2], hruMode != 0);
  add(rows[3], true);
  add(rows[4], heat.heatSwitch == 0);
  add(rows[5], heat.heatSwitch == 0);
  std::size_t k = 6;
  for (; k < 10; ++k) add(rows[k], groundwaterFlowActive && settings.surfaceWaterInteraction != 0);
  for (const SoilGridRecord& r : SoilGridTable()) {
    if (!r.name) continue;
    const RowView& row = rows[k++];
    bool counts = (!r.when || r.when(model)) && (r.lookUp != LookUpPhase::kSetUpHeat || heat.heatSwitch > 0);
    // What it registers counts when it made it (some grids only with options).
    if (row.use == Use::kProvides) {
      if (r.grid && r.shape == GridShape::kSingle && !r.grid(model, 0)) counts = false;
      if (r.stack && r.shape != GridShape::kTracerStack && !r.stack(model, 0)) counts = false;
      if (r.slot && !r.slot(model, 0)) counts = false;
    }
    add(row, counts);
  }
  // The glacier records, the tracers' inputs, the arrays and the pre-spin-up sums.
  for (; k < rows.size(); ++k) add(rows[k], rows[k].when != kPreSpinUp || !preSpinUp.entries.empty());
  return exchange;
}

void unsatzonmodellklasse::LookUpTableGrids(LookUpPhase phase) {
  const std::span<const SoilGridRecord> table = SoilGridTable();
  // A run of records of one shape is found layer by layer: every grid of layer 1, then of layer 2.
  for (std::size_t begin = 0; begin < table.size();) {
    std::size_t end = begin + 1;
    while (end < table.size() && table[end].lookUp == table[begin].lookUp && table[end].shape == table[begin].shape)
      ++end;
    if (table[begin].lookUp == phase) {
      const auto [first, last] = IndexRange(table[begin].shape);
      for (int i = first; i <= last; ++i)
        for (std::size_t k = begin; k < end; ++k) {
          const SoilGridRecord& r = table[k];
          if (r.when && !r.when(*this)) continue;
          const std::string name = r.shape == GridShape::kSingle ? r.name : r.name + std::to_string(i);
          r.slot(*this, i) = r.optional ? FindGridMatrix(name) : GetGridMatrix(name);
        }
    }
    begin = end;
  }
}
