// The grids a sub-model takes from the table of named grids that other model
// objects register. Each sub-model declares them once (GridsTaken of
// teilmodellklasse, for the settings of the run) and the application checks
// them at the end of the set-up, when every object has registered its grids:
// a required grid that nobody registered ends the set-up with 33 and a FATAL
// entry naming the sub-model and the grid; an optional one that is absent is
// logged at the DEBUG level, so that a sub-model going on without it does so
// visibly. docs/grid-exchange.md lists the declarations.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

class modelobject;

namespace takengrids {

enum class Need : unsigned char { kRequired, kOptional };
inline constexpr Need kRequired = Need::kRequired;
inline constexpr Need kOptional = Need::kOptional;

// Who registers a grid: the set-up object (standard, variable and derived
// grids of the control file), a meteorological input, or the sub-model of
// that section.
inline constexpr char kSetUp[] = "set-up";
inline constexpr char kInput[] = "meteorological input";
inline constexpr char kRadiation[] = "radiation_correction";
inline constexpr char kEvapotranspiration[] = "evapotranspiration";
inline constexpr char kSnow[] = "snow_model";
inline constexpr char kInterception[] = "interception_model";
inline constexpr char kSiltingUp[] = "SiltingUpModel";
inline constexpr char kSoil[] = "unsatzon_model";
inline constexpr char kSurfaceRouting[] = "SurfaceRoutingModel";
inline constexpr char kGroundwater[] = "groundwater_flow";
inline constexpr char kTopmodelSoil[] = "soil_model";
inline constexpr char kInfiltration[] = "infiltration_model";

// One grid, or one of several names of which the first present is taken.
struct TakenGrid {
  std::vector<std::string> names;
  Need need;
  std::string provider;
};
using TakenGrids = std::vector<TakenGrid>;

// A grid of one name.
inline TakenGrid Named(std::string name, Need need, std::string provider) {
  return {{std::move(name)}, need, std::move(provider)};
}
// The first present of several names.
TakenGrid AnyOf(std::initializer_list<const char*> names, Need need, std::string provider);
// stem + n for n = first..last (one grid per vegetation layer).
void AddLayers(TakenGrids& list, const std::string& stem, int first, int last, Need need, const std::string& provider);
// The hydrologic-response-unit grids of the set-up (when units are in use).
void AddResponseUnits(TakenGrids& list);
// The glacier share of a cell: "GlacierizedCells" (which the dynamic glacier
// model updates), else "ice_firn".
TakenGrid GlacierShares();

// Whether one of the grid's names is registered with a grid or a stack.
bool IsPresent(modelobject& model, const TakenGrid& grid);
// The check of the end of the set-up for one model object (see above).
void CheckTakenGrids(modelobject& model, const TakenGrids& grids);
// "a", "a or b", "a, b or c".
std::string NameList(const std::vector<std::string>& names);

}  // namespace takengrids
