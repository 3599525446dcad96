// The soil model's table of grids and what is made from it: the rows it
// takes and provides (app/takengrids.h), the per-cell lists of the river-link
// exchange and of the response-unit copy, and the look-ups of the set-up (a
// required grid that no sub-model registered ends the run with the FATAL
// entry of GetGrid and 33).
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "unsatzon/soilgridtable.h"
#include "unsatzon/unsatzon.h"

namespace unsatzon {

// The locators and conditions of the rows reach the model's private members:
// the model names this struct its friend.
struct SoilGridTableAccess {
  using M = unsatzonmodellklasse;

  // Locators of the rows (held), one per kind of holder.
  template <SoilGrid g>
  static double** Own(M& m, int) { return m.Grid(g); }
  template <SoilStack s>
  static double*** OwnStack(M& m, int) { return m.StackOf(s); }
  template <SnowStack s>
  static double*** Snow(M& m, int) { return m.snowStacks.Of(s); }
  template <auto M::InputGrids::*p>  // a grid written (double**) or read only (GridView)
  static auto& In(M& m, int) { return m.inputs.*p; }
  template <std::vector<double**> M::InputGrids::*p>
  static double**& InLayer(M& m, int layer) { return (m.inputs.*p)[static_cast<std::size_t>(layer)]; }
  template <double** M::RiverGrids::*p>
  static double**& River(M& m, int) { return m.riverGrids.*p; }
  template <auto SnowModelGrids::*p>
  static auto& SnowModel(M& m, int) { return m.snowStacks.model.*p; }
  template <double** M::*p>
  static double**& Member(M& m, int) { return m.*p; }
  static M::SoilTracer& Tracer(M& m, int t) { return m.soilTracers[static_cast<std::size_t>(t)]; }
  static int SoilLevels(const M& m) { return m.soilLayers + 1; }
  static int SnowLevels(const M& m) { return m.snowLevels + 1; }

  // The settings under which a row counts.
  static bool Hru(const M& m) { return m.hruMode != 0; }
  static bool Heat(const M& m) { return m.heat.heatSwitch > 0; }
  static bool NoHeat(const M& m) { return m.heat.heatSwitch == 0; }
  static bool InterceptionFirst(const M& m) { return m.interceptionBeforeSnow; }
  static bool SnowFirst(const M& m) { return !m.interceptionBeforeSnow; }
  static bool RiverExchange(const M& m) { return m.groundwaterFlowActive && m.settings.surfaceWaterInteraction != 0; }
  static bool LayeredSnow(const M& m) { return m.layeredSnowSwitch > 0; }
  static bool Ponding(const M& m) { return m.settings.pondParameter == 1; }
  static bool Drains(const M& m) { return m.settings.drainageParameter == 1; }
  static bool Clay(const M& m) { return m.settings.clayParameter == 1; }
  static bool Irrigation(const M& m) { return m.irrigationTable != nullptr; }
  static bool FrozenColmation(const M& m) {
    return m.heat.heatSwitch > 0 && m.inputs.gwKx && m.inputs.gwKy;
  }
  static bool Colmation(const M& m) {
    return FrozenColmation(m) && m.inputs.colmationFrozen && m.inputs.colmationUnfrozen;
  }
  static bool PreSpinUp(const M& m) { return !m.preSpinUp.entries.empty(); }

  // The table in its parts, in the order of the table (Table joins them).
  static constexpr auto SetUpLookUps();
  static constexpr auto SingleSetUpGrids();
  static constexpr auto LateLookUps();
  static constexpr auto OwnGridsAndStacks();
  static constexpr auto SnowAndTracerRows();
  static constexpr auto OtherRows();
  static std::span<const takengrids::Row<M>> Table();
};

namespace {

constexpr unsigned kBoth = kRow0Exchange | kResponseUnitCopy;
constexpr unsigned char kAtSetUp = static_cast<unsigned char>(LookUpPhase::kSetUp);
constexpr unsigned char kWithHeat = static_cast<unsigned char>(LookUpPhase::kSetUpHeat);
constexpr unsigned char kAfterModels = static_cast<unsigned char>(LookUpPhase::kLate);
constexpr unsigned char kWaterInput = static_cast<unsigned char>(LookUpPhase::kWaterInput);
constexpr unsigned char kLayeredSnow = static_cast<unsigned char>(LookUpPhase::kLayeredSnow);

// The calls of the soil model's step (the program's table of sub-models).
constexpr char kEachSubStep[] = "RunTimeStep";
constexpr char kEvapotranspirationSubStep[] = "EvapotranspirationSubStep";  // its sums of the real grids
constexpr char kEndOfStep[] = "EndStep";
// The later calls that read what the soil model writes into grids it takes.
constexpr char kRoutingStep[] = "RunTimeStep";
constexpr char kGroundwaterStep[] = "RunTimeStep";

constexpr char kWithHeatText[] = "with heat transfer";
constexpr char kUnitsText[] = "with response units";
constexpr char kLayeredSnowText[] = "with layered snow";
constexpr char kIrrigationText[] = "with the irrigation table";
constexpr char kPermafrostText[] = "without heat transfer (the permafrost grids)";
constexpr char kRiverText[] = "with the groundwater flow and surface-water interaction";
constexpr char kPreSpinUpText[] = "the pre-spin-up";

}  // namespace

// The grids of the set-up, the standard grids and the per-layer grids the set-up looks up.
constexpr auto SoilGridTableAccess::SetUpLookUps() {
  using namespace takengrids;
  return std::to_array<Row<M>>({
    // ---- grids of the set-up that the parts of the model look up ----
    {.names = {{"HydrologicResponseUnits", kSetUp}}, .unit = "code", .phase = Phase::kSetUp, .when = kUnitsText,
     .counts = Hru},
    // Only whether it exists is read, none of its values.
    {.names = {{"SurfStorSiltingUp", kSetUp}}, .unit = "mm", .need = kOptional, .phase = Phase::kSetUp,
     .missing = takengrids::kMeansNone},
    {.names = {{"SnowFreeDaysGrid", kSnow}}, .unit = "days", .need = kOptional, .phase = Phase::kSetUp,
     .when = kPermafrostText, .counts = NoHeat},
    {.names = {{"ThawCoeffPermaFrost", kSetUp}}, .unit = "", .need = kOptional, .phase = Phase::kSetUp,
     .when = kPermafrostText, .counts = NoHeat},
    // Required for the river exchange; the rows of the same grids below locate them (InitTracers).
    {.names = {{"river_depth", kSetUp}}, .unit = "", .phase = Phase::kSetUp, .when = kRiverText,
     .counts = RiverExchange, .missing = takengrids::kMeansNone},
    {.names = {{"river_width", kSetUp}}, .unit = "", .phase = Phase::kSetUp, .when = kRiverText,
     .counts = RiverExchange, .missing = takengrids::kMeansNone},
    {.names = {{"river_links", kSetUp}}, .unit = "", .phase = Phase::kSetUp, .when = kRiverText,
     .counts = RiverExchange},
    {.names = {{"kolmation", kSetUp}}, .unit = "", .phase = Phase::kSetUp, .when = kRiverText,
     .counts = RiverExchange, .missing = takengrids::kMeansNone},
    // ---- standard grids of the set-up and the division ----
    {.names = {{"zonegrid_soilmodel", kSetUp}}, .unit = "code", .need = kWhereUsed, .phase = Phase::kSetUp},
    // The zone grid every sub-model holds read-only: the river-link exchange writes its row 0.
    {.use = Use::kWritesInPlace,
     .names = {{"[zone_grid]", kSetUp}}, .unit = "code", .need = kWhereUsed, .phase = Phase::kSetUp,
     .held = {.lists = kRow0Exchange, .writableSlot = Member<&M::zoneRows>}},
    {.use = Use::kWritesInPlace,
     .names = {{"MPIRegions", kSetUp}}, .unit = "rank", .need = kOptional, .phase = Phase::kSetUp,
     .held = {.lists = kRow0Exchange, .writableGrid = [](M& m, int) { return m.domain.mpiRegionsGrid; }}},
    {.use = Use::kWritesInPlace,
     .names = {{"MasterHydrologicResponseUnits", kSetUp}}, .unit = "code", .phase = Phase::kSetUp,
     .when = kUnitsText, .counts = Hru,
     .held = {.lists = kRow0Exchange, .writableSlot = Member<&M::masterUnitRows>}},
    // The water input at the top of the columns: the first present of three grids (SetInfiltrationInput).
    // Written in place each sub-step: the river-link exchange moves its link cells through row 0 and back,
    // the response-unit copy writes the master cell's value into the other cells of its unit, and the
    // layered snow pack writes back what it lets through; the routing reads it after the step.
    {.use = Use::kWritesInPlace,
     .names = {{"snowcover_outflow", kSnow}, {"throughfall0", kInterception}, {"precipitation", kInput}},
     .unit = "mm", .call = kEachSubStep, .when = "the interception before the snow", .counts = InterceptionFirst,
     .into = {.stage = kWaterInput}, .held = {.lists = kBoth, .writableSlot = Member<&M::infiltrationInput>},
     .readBy = {kRouting, kRoutingStep}},
    {.use = Use::kWritesInPlace,
     .names = {{"throughfall0", kInterception}, {"snowcover_outflow", kSnow}, {"precipitation", kInput}},
     .unit = "mm", .call = kEachSubStep, .when = "the snow before the interception", .counts = SnowFirst,
     .into = {.stage = kWaterInput}, .held = {.lists = kBoth, .writableSlot = Member<&M::infiltrationInput>},
     .readBy = {kRouting, kRoutingStep}},
    // ---- per vegetation layer, looked up at set-up ----
    {.use = Use::kWritesInPlace,
     .names = {{"landuse<n>", kSetUp}}, .unit = "code", .range = Range::kLayers, .phase = Phase::kSetUp,
     .into = {.stage = kAtSetUp}, .held = {.lists = kRow0Exchange, .writableSlot = InLayer<&M::InputGrids::landuse>}},
    {.use = Use::kWritesInPlace,
     .names = {{"root_depth<n>", kSetUp}}, .unit = "m", .range = Range::kLayers, .phase = Phase::kSetUp,
     .into = {.stage = kAtSetUp}, .held = {.lists = kRow0Exchange, .writableSlot = InLayer<&M::InputGrids::rootDepth>}},
    {.use = Use::kWritesInPlace,
     .names = {{"vegetation_coverage_degree<n>", kSetUp}}, .unit = "-", .range = Range::kLayers,
     .phase = Phase::kSetUp, .into = {.stage = kAtSetUp},
     .held = {.lists = kRow0Exchange, .writableSlot = InLayer<&M::InputGrids::coverage>}},
    {.use = Use::kWritesInPlace,
     .names = {{"leaf_area_index<n>", kSetUp}}, .unit = "-", .range = Range::kLayers, .phase = Phase::kSetUp,
     .into = {.stage = kAtSetUp},
     .held = {.lists = kRow0Exchange, .writableSlot = InLayer<&M::InputGrids::leafAreaIndex>}},
    {.use = Use::kWritesInPlace,
     .names = {{"SurfaceCanopyResistance<n>", kSetUp}}, .unit = "s/m", .range = Range::kLayers,
     .phase = Phase::kSetUp, .into = {.stage = kAtSetUp},
     .held = {.lists = kRow0Exchange, .writableSlot = InLayer<&M::InputGrids::canopyResistance>}},
    {.use = Use::kWritesInPlace,
     .names = {{"SurfaceIntercepResistance<n>", kSetUp}}, .unit = "s/m", .range = Range::kLayers,
     .phase = Phase::kSetUp, .into = {.stage = kAtSetUp},
     .held = {.lists = kRow0Exchange, .writableSlot = InLayer<&M::InputGrids::intercepResistance>}},
    {.use = Use::kWritesInPlace,
     .names = {{"RoughnessLength<n>", kSetUp}}, .unit = "m", .range = Range::kLayers, .phase = Phase::kSetUp,
     .into = {.stage = kAtSetUp}, .held = {.lists = kRow0Exchange, .writableSlot = InLayer<&M::InputGrids::roughness>}},
    {.use = Use::kWritesInPlace,
     .names = {{"pot_transpiration<n>", kEvapotranspiration}}, .unit = "mm", .range = Range::kLayersFrom0,
     .call = kEachSubStep, .into = {.stage = kAtSetUp},
     .held = {.lists = kRow0Exchange, .writableSlot = InLayer<&M::InputGrids::potTranspiration>}},
    // The evapotranspiration registers the real grids for the soil model, whose column solve writes them
    // each sub-step (RunTimeStep) and reads none of their values; the evapotranspiration adds them up at
    // its sub-step call, after the column solve, and writes the step's sums at its last call.
    {.use = Use::kWritesInPlace, .names = {{"real_transpiration<n>", kEvapotranspiration}}, .unit = "mm",
     .range = Range::kLayersFrom0, .phase = Phase::kNotRead, .call = kEachSubStep, .into = {.stage = kAtSetUp},
     .held = {.lists = kBoth, .writableSlot = InLayer<&M::InputGrids::realTranspiration>},
     .readBy = {kEvapotranspiration, kEvapotranspirationSubStep}},
  });
}

// The single grids looked up at set-up, and those of the heat transfer.
constexpr auto SoilGridTableAccess::SingleSetUpGrids() {
  using namespace takengrids;
  return std::to_array<Row<M>>({
    // ---- single grids looked up at set-up ----
    {.use = Use::kWritesInPlace,
     .names = {{"[elevation_model]", kSetUp}}, .unit = "m", .need = kWhereUsed, .phase = Phase::kSetUp,
     .held = {.lists = kRow0Exchange, .writableSlot = In<&M::InputGrids::elevation>}},
    {.use = Use::kWritesInPlace,
     .names = {{"SurfaceEvaporationResistance", kSetUp}}, .unit = "s/m", .phase = Phase::kSetUp,
     .into = {.stage = kAtSetUp},
     .held = {.lists = kRow0Exchange, .writableSlot = In<&M::InputGrids::evaporationResistance>}},
    {.use = Use::kWritesInPlace,
     .names = {{"albedo", kSetUp}}, .unit = "-", .phase = Phase::kSetUp, .into = {.stage = kAtSetUp},
     .held = {.lists = kRow0Exchange, .writableSlot = In<&M::InputGrids::albedo>}},
    {.use = Use::kWritesInPlace,
     .names = {{"potential_evaporation", kEvapotranspiration}}, .unit = "mm", .call = kEachSubStep,
     .into = {.stage = kAtSetUp},
     .held = {.lists = kRow0Exchange, .writableSlot = In<&M::InputGrids::potentialEvaporation>}},
    // Written by the column solve, as "real_transpiration<n>" above.
    {.use = Use::kWritesInPlace, .names = {{"real_evaporation", kEvapotranspiration}}, .unit = "mm",
     .phase = Phase::kNotRead, .call = kEachSubStep, .into = {.stage = kAtSetUp},
     .held = {.lists = kBoth, .writableSlot = In<&M::InputGrids::realEvaporation>},
     .readBy = {kEvapotranspiration, kEvapotranspirationSubStep}},
    {.use = Use::kWritesInPlace,
     .names = {{"slope_angle", kSetUp}}, .unit = "deg", .phase = Phase::kSetUp, .into = {.stage = kAtSetUp},
     .held = {.lists = kRow0Exchange, .writableSlot = In<&M::InputGrids::slopeAngle>}},
    {.use = Use::kWritesInPlace,
     .names = {{"soil_types", kSetUp}}, .unit = "code", .phase = Phase::kSetUp, .into = {.stage = kAtSetUp},
     .held = {.lists = kRow0Exchange, .writableSlot = In<&M::InputGrids::soilTypes>}},
    // The response-unit copy writes the master cell's coefficient into the cells of its unit each
    // sub-step; the groundwater flow reads the grid in its step.
    {.use = Use::kWritesInPlace, .names = {{"gw_storage_coeff_1", kSetUp}}, .unit = "-", .need = kOptional,
     .phase = Phase::kSetUp, .call = kEachSubStep, .into = {.stage = kAtSetUp},
     .held = {.lists = kBoth, .writableSlot = In<&M::InputGrids::gwStorageCoeff>},
     .readBy = {kGroundwater, kGroundwaterStep}},
    {.use = Use::kWritesInPlace,
     .names = {{"gw_k_x_1", kSetUp}}, .unit = "m/s", .need = kOptional, .phase = Phase::kSetUp,
     .into = {.stage = kAtSetUp}, .held = {.lists = kRow0Exchange, .writableSlot = In<&M::InputGrids::gwKx>}},
    {.use = Use::kWritesInPlace,
     .names = {{"gw_k_y_1", kSetUp}}, .unit = "m/s", .need = kOptional, .phase = Phase::kSetUp,
     .into = {.stage = kAtSetUp}, .held = {.lists = kRow0Exchange, .writableSlot = In<&M::InputGrids::gwKy>}},
    // Nodata in the ponding, drain and clay grids: no pond, no drain, no clay layer in the cell.
    {.use = Use::kWritesInPlace,
     .names = {{"max_ponding_storage", kSetUp}}, .unit = "mm", .phase = Phase::kSetUp, .when = "with ponding",
     .counts = Ponding, .into = {.stage = kAtSetUp},
     .held = {.lists = kRow0Exchange, .writableSlot = In<&M::InputGrids::maxPonding>}, .missing = takengrids::kMeansNone},
    {.names = {{"drainage_depth", kSetUp}}, .unit = "m", .phase = Phase::kSetUp, .when = "with drainage",
     .counts = Drains, .into = {.stage = kAtSetUp}, .held = {.slot = In<&M::InputGrids::drainageDepth>},
     .missing = takengrids::kMeansNone},
    {.use = Use::kWritesInPlace,
     .names = {{"drainage_distance", kSetUp}}, .unit = "m", .phase = Phase::kSetUp, .when = "with drainage",
     .counts = Drains, .into = {.stage = kAtSetUp},
     .held = {.lists = kRow0Exchange, .writableSlot = In<&M::InputGrids::drainageDistance>},
     .missing = takengrids::kMeansNone},
    {.use = Use::kWritesInPlace,
     .names = {{"clay_depth", kSetUp}}, .unit = "m", .phase = Phase::kSetUp, .when = "with a clay layer",
     .counts = Clay, .into = {.stage = kAtSetUp},
     .held = {.lists = kRow0Exchange, .writableSlot = In<&M::InputGrids::clayDepth>}, .missing = takengrids::kMeansNone},
    {.use = Use::kWritesInPlace,
     .names = {{"snowstorage_solid", kSnow}}, .unit = "mm", .need = kOptional, .call = kEachSubStep,
     .into = {.stage = kAtSetUp},
     .held = {.lists = kRow0Exchange, .writableSlot = In<&M::InputGrids::snowStorageSolid>}},
    // The set-up turns the flow times into zone numbers in the grid itself (BuildFlowTimeZones).
    {.use = Use::kWritesInPlace, .names = {{"flow_times", kSetUp}}, .unit = "s", .need = kOptional,
     .phase = Phase::kSetUp, .into = {.stage = kAtSetUp}, .held = {.writableSlot = In<&M::InputGrids::flowTimes>}, .missing = takengrids::kMeansNone},
    // ---- with heat transfer ----
    {.use = Use::kWritesInPlace,
     .names = {{"temperature", kInput}}, .unit = "deg C", .when = kWithHeatText, .counts = Heat,
     .into = {.stage = kWithHeat}, .held = {.lists = kRow0Exchange, .writableSlot = In<&M::InputGrids::temperature>}},
    {.use = Use::kWritesInPlace,
     .names = {{"T_Lower_Boundary_Condition", kSetUp}}, .unit = "deg C", .need = kOptional, .phase = Phase::kSetUp,
     .when = kWithHeatText, .counts = Heat, .into = {.stage = kWithHeat},
     .held = {.lists = kRow0Exchange, .writableSlot = Member<&M::lowerBoundaryTemperature>}},
    {.use = Use::kWritesInPlace,
     .names = {{"HeatFlux_Lower_Boundary_Condition", kSetUp}}, .unit = "W/m2", .need = kOptional,
     .phase = Phase::kSetUp, .when = kWithHeatText, .counts = Heat, .into = {.stage = kWithHeat},
     .held = {.lists = kRow0Exchange, .writableSlot = Member<&M::lowerBoundaryHeatFlux>}},
  });
}

// The grids looked up after the other sub-models are made, and those the parts of the model find.
constexpr auto SoilGridTableAccess::LateLookUps() {
  using namespace takengrids;
  return std::to_array<Row<M>>({
    // ---- looked up after the other sub-models are made ----
    {.use = Use::kWritesInPlace,
     .names = {{"irrigation_codes", kSetUp}}, .unit = "code", .phase = Phase::kSetUp, .when = kIrrigationText,
     .counts = Irrigation, .into = {.stage = kAfterModels},
     .held = {.lists = kRow0Exchange, .writableSlot = In<&M::InputGrids::irrigationCodes>}},
    // The amounts the irrigation gives: a meteorological input of that name, else the own grid (MakeOtherGrids).
    {.use = Use::kWritesInPlace,
     .names = {{"irrigation_amounts", kInput}}, .unit = "mm", .need = kOptional, .call = kEachSubStep,
     .when = kIrrigationText,
     .counts = Irrigation, .into = {.stage = kAfterModels},
     .held = {.lists = kRow0Exchange, .writableSlot = In<&M::InputGrids::irrigationAmounts>}},
    {.use = Use::kWritesInPlace,
     .names = {{"DirectRunoffSiltingUp", kSiltingUp}}, .unit = "mm", .need = kOptional, .call = kEachSubStep,
     .into = {.stage = kAfterModels}, .held = {.lists = kBoth, .writableSlot = In<&M::InputGrids::siltingUp>}},
    {.use = Use::kWritesInPlace,
     .names = {{"GlacierizedCells", kSetUp}}, .unit = "-", .need = kOptional, .phase = Phase::kSetUp,
     .into = {.stage = kAfterModels},
     .held = {.lists = kRow0Exchange, .writableSlot = In<&M::InputGrids::glacierizedCells>},
     .missing = takengrids::kMeansNone},
    {.use = Use::kWritesInPlace,
     .names = {{"gw_1_colmation_frozen", kSetUp}}, .unit = "1/s", .need = kOptional, .phase = Phase::kSetUp,
     .when = "with heat transfer and the aquifer's conductivities", .counts = FrozenColmation,
     .into = {.stage = kAfterModels},
     .held = {.lists = kRow0Exchange, .writableSlot = In<&M::InputGrids::colmationFrozen>},
     .missing = takengrids::kMeansNone},
    {.use = Use::kWritesInPlace,
     .names = {{"gw_1_colmation_unfrozen", kSetUp}}, .unit = "1/s", .need = kOptional, .phase = Phase::kSetUp,
     .when = "with heat transfer and the aquifer's conductivities", .counts = FrozenColmation,
     .into = {.stage = kAfterModels},
     .held = {.lists = kRow0Exchange, .writableSlot = In<&M::InputGrids::colmationUnfrozen>},
     .missing = takengrids::kMeansNone},
    // Written by the column from the two grids above, never read: nodata there, as in the groundwater
    // flow that reads it, is no colmation.
    {.use = Use::kWritesInPlace, .names = {{"gw_kolmation_1", kSetUp}}, .unit = "1/s", .phase = Phase::kSetUp,
     .when = "with heat transfer and the frozen and unfrozen colmation", .counts = Colmation,
     .into = {.stage = kAfterModels}, .held = {.lists = kBoth, .writableSlot = In<&M::InputGrids::kolmation>},
     .missing = takengrids::kMeansNone},
    // ---- found by the parts of the model that use them ----
    {.use = Use::kWritesInPlace,
     .names = {{"lake_codes", kSetUp}}, .unit = "code", .need = kOptional, .phase = Phase::kSetUp,
     .held = {.lists = kRow0Exchange, .writableSlot = In<&M::InputGrids::lakeCodes>}},
    // Found, or made with the irrigation table as the own "ETR2ETP".
    {.use = Use::kWritesInPlace,
     .names = {{"ETR2ETP", kSetUp}}, .unit = "-", .need = kOptional, .phase = Phase::kSetUp,
     .held = {.lists = kBoth, .writableSlot = In<&M::InputGrids::etr2etp>}},
    {.use = Use::kWritesInPlace,
     .names = {{"PermafrostThawDepth", kSetUp}}, .unit = "m", .need = kOptional, .phase = Phase::kSetUp,
     .held = {.lists = kBoth, .writableSlot = Member<&M::permafrostThawDepth>}, .missing = takengrids::kMeansNone},
    {.use = Use::kWritesInPlace,
     .names = {{"river_depth", kSetUp}}, .unit = "m", .need = kOptional, .phase = Phase::kSetUp,
     .held = {.lists = kRow0Exchange, .writableSlot = River<&M::RiverGrids::depth>}, .missing = takengrids::kMeansNone},
    {.use = Use::kWritesInPlace,
     .names = {{"river_width", kSetUp}}, .unit = "m", .need = kOptional, .phase = Phase::kSetUp,
     .held = {.lists = kRow0Exchange, .writableSlot = River<&M::RiverGrids::width>}, .missing = takengrids::kMeansNone},
    {.use = Use::kWritesInPlace,
     .names = {{"river_links", kSetUp}}, .unit = "code", .need = kOptional, .phase = Phase::kSetUp,
     .held = {.lists = kRow0Exchange, .writableSlot = River<&M::RiverGrids::links>}},
    {.use = Use::kWritesInPlace,
     .names = {{"kolmation", kSetUp}}, .unit = "1/s", .need = kOptional, .phase = Phase::kSetUp,
     .held = {.lists = kRow0Exchange, .writableSlot = River<&M::RiverGrids::kolmation>}, .missing = takengrids::kMeansNone},
    {.use = Use::kProvides, .names = {{"river_infiltration"}}, .unit = "mm", .call = kEachSubStep,
     .held = {.lists = kBoth, .writableSlot = River<&M::RiverGrids::infiltration>}},
    {.use = Use::kProvides, .names = {{"river_exfiltration"}}, .unit = "mm", .call = kEachSubStep,
     .held = {.lists = kBoth, .writableSlot = River<&M::RiverGrids::exfiltration>}},
  });
}

// The soil model's own grids and stacks.
constexpr auto SoilGridTableAccess::OwnGridsAndStacks() {
  using namespace takengrids;
  return std::to_array<Row<M>>({
    // ---- the soil model's own grids, in the order of SoilGrid; registered when made ----
    {.use = Use::kProvides, .names = {{"groundwater_distance"}}, .unit = "m", .call = kEachSubStep,
     .held = {.lists = kBoth, .writableGrid = Own<kGwDistance>}},
    {.use = Use::kProvides, .names = {{"ponding_storage"}}, .unit = "mm", .call = kEachSubStep,
     .held = {.lists = kBoth, .writableGrid = Own<kPonding>}},
    {.use = Use::kProvides, .names = {{"T_Lower_Boundary_Condition"}}, .unit = "deg C", .phase = Phase::kSetUp,
     .held = {.lists = kRow0Exchange, .writableGrid = Own<kLowerBoundaryTemperature>}},
    {.use = Use::kProvides, .names = {{"baseflow"}}, .unit = "mm", .call = kEachSubStep,
     .held = {.lists = kBoth, .writableGrid = Own<kBaseflow>}},
    {.use = Use::kProvides, .names = {{"groundwater_level"}}, .unit = "layer", .call = kEachSubStep,
     .held = {.lists = kBoth, .writableGrid = Own<kGwLevel>}},
    {.use = Use::kProvides, .names = {{"Theta_in_GWLEVEL"}}, .unit = "-", .call = kEachSubStep,
     .held = {.lists = kBoth, .writableGrid = Own<kGwTheta>}},
    {.use = Use::kProvides, .names = {{"q_downext"}}, .unit = "m/s", .call = kEachSubStep,
     .held = {.lists = kRow0Exchange, .writableGrid = Own<kQDownExt>}},
    {.use = Use::kProvides, .names = {{"SB_1_grid"}}, .unit = "-", .call = kEachSubStep,
     .held = {.lists = kBoth, .writableGrid = Own<kSB1>}},
    {.use = Use::kProvides, .names = {{"MeanThetaInRootZone"}}, .unit = "m", .call = kEachSubStep,
     .held = {.lists = kBoth, .writableGrid = Own<kMeanThetaRootZone>}},
    // Made for the irrigation, which keeps its amounts in it; the columns read them (above).
    {.use = Use::kProvides, .names = {{"irrigation_amounts"}}, .unit = "mm", .phase = Phase::kSetUp,
     .held = {.writableGrid = Own<kIrrigationAmounts>}},
    // The fillable pore volume of the step's water table (CalcFillablePoreVolume).
    {.use = Use::kProvides, .names = {{"Max_Pumping"}}, .unit = "mm", .call = kEndOfStep,
     .held = {.lists = kBoth, .writableGrid = Own<kMaxPumping>}},
    {.use = Use::kProvides, .names = {{"SBLOW_grid"}}, .unit = "-", .phase = Phase::kSetUp,
     .held = {.lists = kRow0Exchange, .writableGrid = Own<kSBLow>}},
    {.use = Use::kProvides, .names = {{"SBHIGH_grid"}}, .unit = "-", .phase = Phase::kSetUp,
     .held = {.lists = kRow0Exchange, .writableGrid = Own<kSBHigh>}},
    {.use = Use::kProvides, .names = {{"ETR2ETP"}}, .unit = "-", .call = kEachSubStep,
     .held = {.lists = kBoth, .writableGrid = Own<kETR2ETP>}},
    // Filled by the coupling and its adjustment of the water table, before the calls of a step.
    {.use = Use::kProvides, .names = {{"GWTableExtern"}}, .unit = "m", .phase = Phase::kSetUp,
     .held = {.lists = kRow0Exchange, .writableGrid = Own<kGWTableExtern>}},
    {.use = Use::kProvides, .names = {{"Balance"}}, .unit = "mm", .phase = Phase::kSetUp,
     .held = {.lists = kRow0Exchange, .writableGrid = Own<kBalance>}},
    {.use = Use::kProvides, .names = {{"tangens_beta"}}, .unit = "-", .phase = Phase::kSetUp,
     .held = {.lists = kRow0Exchange, .writableGrid = Own<kTanBeta>}},
    {.use = Use::kProvides, .names = {{"SB_2_grid"}}, .unit = "-", .call = kEachSubStep,
     .held = {.lists = kBoth, .writableGrid = Own<kSB2>}},
    {.use = Use::kProvides, .names = {{"macropore_infiltration"}}, .unit = "mm", .call = kEachSubStep,
     .held = {.lists = kBoth, .writableGrid = Own<kMacroporeInfiltration>}},
    {.use = Use::kProvides, .names = {{"number_of_substeps"}}, .unit = "-", .call = kEachSubStep,
     .held = {.lists = kBoth, .writableGrid = Own<kSubsteps>}},
    {.use = Use::kProvides, .names = {{"ROOTgrid"}}, .unit = "mm", .call = kEachSubStep,
     .held = {.lists = kBoth, .writableGrid = Own<kRoot>}},
    {.use = Use::kProvides, .names = {{"groundwater_recharge"}}, .unit = "mm", .call = kEachSubStep,
     .held = {.lists = kBoth, .writableGrid = Own<kRecharge>}},
    {.use = Use::kProvides, .names = {{"Capillar_Uprise"}}, .unit = "mm", .call = kEachSubStep,
     .held = {.lists = kBoth, .writableGrid = Own<kCapillaryRise>}},
    {.use = Use::kProvides, .names = {{"Percolation"}}, .unit = "mm", .call = kEachSubStep,
     .held = {.lists = kBoth, .writableGrid = Own<kPercolation>}},
    {.use = Use::kProvides, .names = {{"directflow"}}, .unit = "mm", .call = kEachSubStep,
     .held = {.lists = kBoth, .writableGrid = Own<kDirectflow>}},
    {.use = Use::kProvides, .names = {{"interflow"}}, .unit = "mm", .call = kEachSubStep,
     .held = {.lists = kBoth, .writableGrid = Own<kInterflow>}},
    {.use = Use::kProvides, .names = {{"infiltration_excess"}}, .unit = "mm", .call = kEachSubStep,
     .held = {.lists = kBoth, .writableGrid = Own<kInfiltrationExcess>}},
    {.use = Use::kProvides, .names = {{"total_infiltration"}}, .unit = "mm", .call = kEachSubStep,
     .held = {.lists = kBoth, .writableGrid = Own<kTotalInfiltration>}},
    {.use = Use::kProvides, .names = {{"infiltration_saturation"}}, .unit = "-", .phase = Phase::kSetUp,
     .held = {.lists = kRow0Exchange, .writableGrid = Own<kSaturation>}},
    {.use = Use::kProvides, .names = {{"frozenSoilInGroundwater"}}, .unit = "m", .call = kEachSubStep,
     .held = {.lists = kBoth, .writableGrid = Own<kFrozenSoilInGroundwater>}},
    {.use = Use::kProvides, .names = {{"ThawDepthTMod"}}, .unit = "m", .call = kEachSubStep,
     .held = {.lists = kBoth, .writableGrid = Own<kThawDepth>}},
    {.use = Use::kProvides, .names = {{"drainage_flow"}}, .unit = "mm", .call = kEachSubStep,
     .held = {.lists = kBoth, .writableGrid = Own<kDrainageFlow>}},
    {.use = Use::kProvides, .names = {{"drainage_level"}}, .unit = "layer", .phase = Phase::kSetUp,
     .held = {.lists = kBoth, .writableGrid = Own<kDrainageLevel>}},
    // ---- the soil stacks; the geodetic heads are the column's geometry ----
    {.use = Use::kProvides, .names = {{"theta"}}, .unit = "-", .shape = Shape::kStack, .call = kEachSubStep,
     .held = {.lists = kBoth, .writableStack = OwnStack<kTheta>, .levels = SoilLevels}},
    {.use = Use::kProvides, .names = {{"hydraulic_heads"}}, .unit = "m", .shape = Shape::kStack,
     .call = kEachSubStep, .held = {.lists = kBoth, .writableStack = OwnStack<kHydraulicHeads>, .levels = SoilLevels}},
    {.use = Use::kProvides, .names = {{"geodetic_heads"}}, .unit = "m", .shape = Shape::kStack,
     .phase = Phase::kSetUp, .held = {.lists = kBoth, .writableStack = OwnStack<kGeodeticHeads>, .levels = SoilLevels}},
    {.use = Use::kProvides, .names = {{"q_down"}}, .unit = "m/s", .shape = Shape::kStack, .call = kEachSubStep,
     .held = {.lists = kBoth, .writableStack = OwnStack<kQDown>, .levels = SoilLevels}},
    {.use = Use::kProvides, .names = {{"Soil_Temperature_Stack"}}, .unit = "deg C", .shape = Shape::kStack,
     .call = kEachSubStep, .held = {.lists = kBoth, .writableStack = OwnStack<kSoilTemperature>, .levels = SoilLevels}},
  });
}

// The layered snow pack's grids and stacks, and the tracers' storages and concentrations.
constexpr auto SoilGridTableAccess::SnowAndTracerRows() {
  using namespace takengrids;
  return std::to_array<Row<M>>({
    // ---- the layered snow pack: its level index, the snow model's grids and the snow stacks ----
    {.use = Use::kProvides, .names = {{"upperIndexSnow"}}, .unit = "level", .call = kEachSubStep,
     .when = kLayeredSnowText, .counts = LayeredSnow,
     .held = {.lists = kBoth, .writableGrid = [](M& m, int) { return m.snowStacks.upperIndex.data(); }}},
    {.use = Use::kWritesInPlace,
     .names = {{"surftemp", kSnow}}, .unit = "deg C", .need = kOptional, .call = kEachSubStep,
     .when = kLayeredSnowText, .counts = LayeredSnow,
     .into = {.stage = kLayeredSnow},
     .held = {.lists = kRow0Exchange, .writableSlot = SnowModel<&SnowModelGrids::surfaceTemperature>}},
    {.names = {{"surftemp_onGlacier", kSnow}}, .unit = "deg C", .need = kOptional, .call = kEachSubStep,
     .when = kLayeredSnowText, .counts = LayeredSnow,
     .into = {.stage = kLayeredSnow},
     .held = {.slot = SnowModel<&SnowModelGrids::surfaceTemperatureGlacier>}},
    {.use = Use::kWritesInPlace,
     .names = {{"EnergyBalance", kSnow}}, .unit = "W/m2", .need = kOptional, .call = kEachSubStep,
     .when = kLayeredSnowText, .counts = LayeredSnow,
     .into = {.stage = kLayeredSnow},
     .held = {.lists = kBoth, .writableSlot = SnowModel<&SnowModelGrids::energyBalance>}},
    {.names = {{"EnergyBalance_onGlacier", kSnow}}, .unit = "W/m2", .need = kOptional, .call = kEachSubStep,
     .when = kLayeredSnowText, .counts = LayeredSnow,
     .into = {.stage = kLayeredSnow},
     .held = {.slot = SnowModel<&SnowModelGrids::energyBalanceGlacier>}},
    {.use = Use::kWritesInPlace,
     .names = {{"rain_fraction", kSnow}}, .unit = "mm", .need = kWhereUsed, .call = kEachSubStep,
     .when = kLayeredSnowText, .counts = LayeredSnow,
     .into = {.stage = kLayeredSnow},
     .held = {.lists = kRow0Exchange, .writableSlot = SnowModel<&SnowModelGrids::rainFraction>}},
    // Carried into row 0 as "snowstorage_solid" of the set-up's look-ups above.
    {.use = Use::kWritesInPlace,
     .names = {{"snowstorage_solid", kSnow}}, .unit = "mm", .need = kWhereUsed, .call = kEachSubStep,
     .when = kLayeredSnowText, .counts = LayeredSnow,
     .into = {.stage = kLayeredSnow},
     .held = {.lists = kResponseUnitCopy, .writableSlot = SnowModel<&SnowModelGrids::solid>}},
    {.use = Use::kWritesInPlace,
     .names = {{"snowstorage_liquid", kSnow}}, .unit = "mm", .need = kWhereUsed, .call = kEachSubStep,
     .when = kLayeredSnowText, .counts = LayeredSnow,
     .into = {.stage = kLayeredSnow},
     .held = {.lists = kBoth, .writableSlot = SnowModel<&SnowModelGrids::liquid>}},
    {.use = Use::kWritesInPlace,
     .names = {{"snow_storage_total", kSnow}}, .unit = "mm", .need = kWhereUsed, .call = kEachSubStep,
     .when = kLayeredSnowText, .counts = LayeredSnow,
     .into = {.stage = kLayeredSnow},
     .held = {.lists = kBoth, .writableSlot = SnowModel<&SnowModelGrids::total>}},
    {.use = Use::kWritesInPlace,
     .names = {{"melt_from_snowcover", kSnow}}, .unit = "mm", .need = kWhereUsed, .call = kEachSubStep,
     .when = kLayeredSnowText, .counts = LayeredSnow,
     .into = {.stage = kLayeredSnow},
     .held = {.lists = kBoth, .writableSlot = SnowModel<&SnowModelGrids::melt>}},
    {.use = Use::kProvides, .names = {{"SnowWaterEquivalentSolid"}}, .unit = "mm", .shape = Shape::kStack,
     .call = kEachSubStep, .when = kLayeredSnowText, .counts = LayeredSnow,
     .held = {.lists = kBoth, .writableStack = Snow<kSnowSolid>, .levels = SnowLevels}},
    {.use = Use::kProvides, .names = {{"SnowWaterEquivalentLiquid"}}, .unit = "mm", .shape = Shape::kStack,
     .call = kEachSubStep, .when = kLayeredSnowText, .counts = LayeredSnow,
     .held = {.lists = kBoth, .writableStack = Snow<kSnowLiquid>, .levels = SnowLevels}},
    {.use = Use::kProvides, .names = {{"Temperature_Stack_Snow"}}, .unit = "deg C", .shape = Shape::kStack,
     .call = kEachSubStep, .when = kLayeredSnowText, .counts = LayeredSnow,
     .held = {.lists = kBoth, .writableStack = Snow<kSnowTemperature>, .levels = SnowLevels}},
    {.use = Use::kProvides, .names = {{"theta_Snow"}}, .unit = "-", .shape = Shape::kStack, .call = kEachSubStep,
     .when = kLayeredSnowText, .counts = LayeredSnow,
     .held = {.lists = kBoth, .writableStack = Snow<kSnowTheta>, .levels = SnowLevels}},
    {.use = Use::kProvides, .names = {{"hydraulic_heads_Snow"}}, .unit = "m", .shape = Shape::kStack,
     .call = kEachSubStep, .when = kLayeredSnowText, .counts = LayeredSnow,
     .held = {.lists = kBoth, .writableStack = Snow<kSnowHeads>, .levels = SnowLevels}},
    {.use = Use::kProvides, .names = {{"geodetic_height_Snow"}}, .unit = "m", .shape = Shape::kStack,
     .call = kEachSubStep, .when = kLayeredSnowText, .counts = LayeredSnow,
     .held = {.lists = kBoth, .writableStack = Snow<kSnowGeodetic>, .levels = SnowLevels}},
    {.use = Use::kProvides, .names = {{"q_down_Snow"}}, .unit = "m/s", .shape = Shape::kStack,
     .call = kEachSubStep, .when = kLayeredSnowText, .counts = LayeredSnow,
     .held = {.lists = kBoth, .writableStack = Snow<kSnowQDown>, .levels = SnowLevels}},
    {.use = Use::kProvides, .names = {{"SnowLayerThickness"}}, .unit = "m", .shape = Shape::kStack,
     .call = kEachSubStep, .when = kLayeredSnowText, .counts = LayeredSnow,
     .held = {.lists = kBoth, .writableStack = Snow<kSnowThickness>, .levels = SnowLevels}},
    {.use = Use::kProvides, .names = {{"SnowDensity"}}, .unit = "-", .shape = Shape::kStack,
     .call = kEachSubStep, .when = kLayeredSnowText, .counts = LayeredSnow,
     .held = {.lists = kBoth, .writableStack = Snow<kSnowDensity>, .levels = SnowLevels}},
    // ---- per tracer: its storage in the column and the concentrations of the cell's runoff ----
    {.use = Use::kProvides, .names = {{"concstor_tracer_<t>_unsatzon_model"}}, .unit = "tracer",
     .shape = Shape::kStack, .range = Range::kTracers, .call = kEachSubStep,
     .held = {.lists = kResponseUnitCopy, .writableStack = [](M& m, int t) { return Tracer(m, t).stack.data(); },
              .levels = SoilLevels}},
    {.use = Use::kProvides, .names = {{"_CONC_QD_<t>_"}}, .unit = "tracer", .range = Range::kTracers,
     .call = kEachSubStep,
     .held = {.lists = kResponseUnitCopy,
              .writableGrid = [](M& m, int t) { return Tracer(m, t).directConcentration.data(); }}},
    {.use = Use::kProvides, .names = {{"_CONC_QI_<t>_"}}, .unit = "tracer", .range = Range::kTracers,
     .call = kEachSubStep,
     .held = {.lists = kResponseUnitCopy,
              .writableGrid = [](M& m, int t) { return Tracer(m, t).interflowConcentration.data(); }}},
    // Read by the column solve, which comes before the groundwater's sub-step: the concentration it left
    // in the sub-step before. The response-unit copy writes the master cell's into the cells of its unit.
    {.use = Use::kWritesInPlace, .names = {{"concstor_tracer_<t>_layer_1_groundwater_flow", kGroundwater}},
     .unit = "tracer", .range = Range::kTracers, .need = kWhereUsed, .phase = Phase::kPreviousStep,
     .call = kEachSubStep,
     .held = {.lists = kResponseUnitCopy,
              .writableSlot = [](M& m, int t) -> double**& { return Tracer(m, t).groundwaterConcentration; }}},
  });
}

// The grids found by the parts that use them in no list, and what the application hands on.
constexpr auto SoilGridTableAccess::OtherRows() {
  using namespace takengrids;
  return std::to_array<Row<M>>({
    // ---- found by the parts of the model that use them, in no list ----
    {.names = {{"ice_firn", kSetUp}}, .unit = "share", .need = kOptional, .phase = Phase::kSetUp,
     .when = "the glacier records", .missing = takengrids::kMeansNone},
    {.names = {{"GlacierMassBalance", kSnow}}, .unit = "mm", .need = kOptional, .phase = Phase::kSetUp,
     .when = "the glacier records (dynamic glaciers)"},
    {.names = {{"GlacierizedCellsOld", kSnow}}, .unit = "share", .need = kOptional, .phase = Phase::kPreviousStep,
     .when = "the glacier records (dynamic glaciers)"},
    {.names = {{"concflux_tracer_<t>_interception_model", kInterception},
               {"concflux_tracer_<t>_snow_model", kSnow},
               {"concflux_tracer_<t>_irrigation", kIrrigation},
               {"concflux_tracer_<t>_input", kSetUp}},
     .unit = "concentration", .range = Range::kTracers, .call = kEachSubStep},
    {.names = {{"concflux_tracer_<t>_SiltingUpModel", kSiltingUp}}, .unit = "concentration",
     .range = Range::kTracers, .need = kOptional, .call = kEachSubStep},
    {.names = {{"aquifer_thickness_1", kSetUp}}, .unit = "m", .need = kWhereUsed, .phase = Phase::kSetUp,
     .when = "the river exchange with the groundwater flow"},
    // ---- handed by the application to the sub-models that take them ----
    // The runoff of the step, at the end of the step (RunoffConcentration).
    {.use = Use::kProvides, .names = {{"Qg"}}, .unit = "mm per subbasin and tracer", .shape = Shape::kArray,
     .call = kEndOfStep, .handsOn = HandsOn<M, &M::GetQg>()},
    {.use = Use::kProvides, .names = {{"QBb"}}, .unit = "mm per subbasin", .shape = Shape::kArray,
     .call = kEndOfStep, .handsOn = HandsOn<M, &M::GetQBb>()},
    {.use = Use::kProvides, .names = {{"kelsqd"}}, .unit = "storage constant per subbasin", .shape = Shape::kArray,
     .phase = Phase::kSetUp, .handsOn = HandsOn<M, &M::GetKelsqd>()},
    {.use = Use::kProvides, .names = {{"kelsqi"}}, .unit = "storage constant per subbasin", .shape = Shape::kArray,
     .phase = Phase::kSetUp, .handsOn = HandsOn<M, &M::GetKelsqi>()},
    // The river-link cells' exchange, each sub-step.
    {.use = Use::kProvides, .names = {{"river table"}}, .unit = "river-link cells", .shape = Shape::kArray,
     .call = kEachSubStep, .handsOn = HandsOn<M, &M::GetRiverTable>()},
    // The switches the soil model and the groundwater model hand each other when both are made,
    // before the soil model's InitTracers (which reads its state) makes the river grids and table.
    {.names = {{"groundwater flow on", kGroundwater}}, .unit = "switch", .shape = Shape::kArray,
     .phase = Phase::kSetUp, .setBy = SetBy<M, &M::SetGroundwaterFlowActive>(HandOver::kBeforeState)},
    {.use = Use::kProvides, .names = {{"columns take baseflow"}}, .unit = "switch", .shape = Shape::kArray,
     .phase = Phase::kSetUp, .handsOn = HandsOn<M, &M::ColumnsTakeBaseflow>()},
    {.names = {{"surface routing on", kSurfaceRouting}}, .unit = "switch", .shape = Shape::kArray,
     .phase = Phase::kSetUp, .setBy = SetBy<M, &M::SetSurfaceRoutingActive>()},
    // For the snow model, in this order: its heat transfer, then its layered snow pack (handed when every
    // sub-model is made).
    {.use = Use::kProvides, .names = {{"heat transfer on"}}, .unit = "switch", .shape = Shape::kArray,
     .phase = Phase::kSetUp, .handsOn = HandsOn<M, &M::IsHeatTransferActive>()},
    {.use = Use::kProvides, .names = {{"layered snow"}}, .unit = "switch, snow types, offset", .shape = Shape::kArray,
     .phase = Phase::kSetUp, .handsOn = HandsOn<M, &M::LayeredSnowOfColumns>()},
    // The sums of the soil-temperature pre-spin-up, before the first step.
    {.use = Use::kProvides, .names = {{"FreezingDegreeDays"}}, .unit = "deg C days", .phase = Phase::kSetUp,
     .when = kPreSpinUpText, .counts = PreSpinUp},
    {.use = Use::kProvides, .names = {{"thawingDegreeDays"}}, .unit = "deg C days", .phase = Phase::kSetUp,
     .when = kPreSpinUpText, .counts = PreSpinUp},
    {.use = Use::kProvides, .names = {{"DailyTemperature"}}, .unit = "deg C", .phase = Phase::kSetUp,
     .when = kPreSpinUpText, .counts = PreSpinUp},
    {.use = Use::kProvides, .names = {{"AnnualTemperature"}}, .unit = "deg C", .phase = Phase::kSetUp,
     .when = kPreSpinUpText, .counts = PreSpinUp},
  });
}

// One row per grid, stack or array. A row with held.lists is carried in those
// lists of each cell, in the order of the table; a row with into.stage is
// looked up at that stage of the set-up, in the order of the table, a run of
// rows of one range layer by layer (every grid of layer 1, then of layer 2).
// What the model provides is written at the call the row names (each sub-step
// the column solve, at the end of the step the fillable pore volume and the
// runoff concentration), or only in the set-up.
std::span<const takengrids::Row<unsatzonmodellklasse>> SoilGridTableAccess::Table() {
  static constexpr auto kTable = takengrids::JoinRows(SetUpLookUps(), SingleSetUpGrids(), LateLookUps(),
                                                      OwnGridsAndStacks(), SnowAndTracerRows(), OtherRows());
  TARNWELL_CHECK_WRITES(kTable);
  return kTable;
}

}  // namespace unsatzon

using namespace unsatzon;

std::span<const takengrids::Row<unsatzonmodellklasse>> unsatzonmodellklasse::ExchangeTable() {
  return SoilGridTableAccess::Table();
}

std::pair<int, int> unsatzonmodellklasse::IndexRange(takengrids::Range range) const {
  // The layers as far as the set-up's look-up made room for them.
  const int layers = std::min(vegetationLayers, static_cast<int>(inputs.potTranspiration.size()) - 1);
  switch (range) {
    case takengrids::Range::kLayers:
      return {1, layers};
    case takengrids::Range::kLayersFrom0:
      return {0, layers};
    case takengrids::Range::kTracers:
      return {1, static_cast<int>(soilTracers.size()) - 1};
    default:
      return {0, 0};
  }
}

unsatzonmodellklasse::CellValueSet unsatzonmodellklasse::CarriedCellValues(unsigned list) {
  CellValueSet set;
  for (const takengrids::Row<unsatzonmodellklasse>& r : ExchangeTable()) {
    const takengrids::Held<unsatzonmodellklasse>& h = r.held;
    if (!(h.lists & list) || (r.counts && !r.counts(*this))) continue;
    const auto [first, last] = IndexRange(r.range);
    for (int i = first; i <= last; ++i) {
      if (h.writableStack)
        set.stacks.emplace_back(h.writableStack(*this, i), h.levels(*this));
      else
        set.grids.push_back(h.writableSlot ? h.writableSlot(*this, i) : h.writableGrid(*this, i));
    }
  }
  return set;
}

namespace {

// Whether the model registered the grid or stack of a row it provides: some only with options.
bool Made(unsatzonmodellklasse& model, const takengrids::Row<unsatzonmodellklasse>& r) {
  const takengrids::Held<unsatzonmodellklasse>& h = r.held;
  if (h.writableGrid && r.range == takengrids::Range::kOne) return h.writableGrid(model, 0) != nullptr;
  if (h.writableStack && r.range != takengrids::Range::kTracers) return h.writableStack(model, 0) != nullptr;
  if (h.writableSlot) return h.writableSlot(model, 0) != nullptr;
  return true;
}

}  // namespace

takengrids::Exchange unsatzonmodellklasse::DeclaredExchange(bool everyRow) const {
  using namespace takengrids;
  Exchange exchange;
  auto& model = const_cast<unsatzonmodellklasse&>(*this);
  const int layers = IndexRange(Range::kLayers).second;
  const int tracers = IndexRange(Range::kTracers).second;
  for (const Row<unsatzonmodellklasse>& r : ExchangeTable()) {
    const bool counts = (!r.counts || r.counts(*this)) && (r.use != Use::kProvides || Made(model, r));
    if (everyRow || counts) AddRow(exchange, ViewOf(r), layers, tracers, gridProvider);
  }
  return exchange;
}

void unsatzonmodellklasse::LookUpWhereUsed(std::string_view gridName, int index, bool required) {
  takengrids::LookUpNamed(*this, ExchangeTable(), gridName, index, [&](takengrids::Row<unsatzonmodellklasse>& row) {
    if (!takengrids::Locates(row)) return false;
    row.missing = takengrids::kMeansNone;
    if (required) row.need = takengrids::kRequired;
    return true;
  });
}

// The rows of a stage of the set-up, each into its held slot (app/takengrids.h), over the layers as far as
// the set-up's look-up made room for them.
void unsatzonmodellklasse::LookUpTableGrids(LookUpPhase phase) {
  takengrids::LookUp(*this, ExchangeTable(), static_cast<unsigned char>(phase),
                     IndexRange(takengrids::Range::kLayers).second, IndexRange(takengrids::Range::kTracers).second);
}
