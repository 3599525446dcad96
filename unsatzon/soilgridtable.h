// What the soil model's table of grids (unsatzonmodellklasse::ExchangeTable,
// unsatzon_gridtable.cpp) numbers beside the common row format: the stages
// of the set-up that look a row up, and the soil model's per-cell lists that
// carry a row's grids. The lists of the river-link exchange into row 0 and of
// the copy to the cells of a hydrologic response unit, and the look-ups of
// the set-up, are made from that one table, so that a grid added to the model
// is added to all of them in one place.
#pragma once

namespace unsatzon {

// The stage of the set-up that looks a row up (the row's into.stage): the
// first or the second look-up of the set-up (before and with heat transfer),
// or after the other sub-models are made, and the water input, once the
// program has told the order of the interception and the snow
// (SetInfiltrationInput), and the snow model's grids of the layered snow
// pack, when its set-up begins. kElsewhere: found by the part of the model
// that uses it, or not looked up.
enum class LookUpPhase : unsigned char { kElsewhere, kSetUp, kSetUpHeat, kLate, kWaterInput, kLayeredSnow };

// The per-cell lists a row's grids are carried in (the row's held.lists).
enum CarriedIn : unsigned {
  kRow0Exchange = 1u,       // moved with a river-link cell into row 0 of its link's process and back
  kResponseUnitCopy = 2u,   // copied from a master cell to the other cells of its response unit
};

// Holds the table with its locators and conditions (unsatzon_gridtable.cpp),
// which reach the model's private grids: a friend of the model.
struct SoilGridTableAccess;

}  // namespace unsatzon
