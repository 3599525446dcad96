// Steps of the staged set-up whose work is built later. Each is called from
// its place in the set-up order and does nothing yet; a step moves out of
// this file when it is built.
#include "config/defltuzr.h"

void defaultini::MakeCellSizeGrids() {}                        // cell-size and relative-area grids: filled later
void defaultini::MakeCoordinateGrids() {}                      // "CoordX"/"CoordY": filled later
void defaultini::check_landuse_Codes(double**) {}              // land-use code check: filled later
void defaultini::MakeLanduseLayerGrids() {}                    // multilayer land-use layer grids: filled later
void defaultini::generateMultiLayerParameterGrids(int) {}      // vegetation parameter grids: filled later
void defaultini::check_irrig_Codes(double**) {}                // irrigation code check: filled later
void defaultini::check_SOIL_Codes(double**) {}                 // soil code check: filled later
void defaultini::make_nFK_kWert_and_Na() {}                    // TOPMODEL soil grids: filled later
void defaultini::make_Slope_and_Aspect() {}                    // slope and aspect: filled later
void defaultini::check_ice_firn_grid() {}                      // ice/firn grid check: filled later
void defaultini::MakeRegionWeightGrids() {}                    // region weight grids: filled later
void defaultini::GetCouplingParameters() {}                    // external coupling settings: filled later
