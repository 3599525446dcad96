// The table of every grid and stack a soil column reads or writes: its name
// in the table of named grids, unit, use, who makes it and which of the
// soil model's per-cell lists carry it. The lists of the river-link
// exchange into row 0 and of the copy to the cells of a hydrologic response
// unit, and the look-ups of the set-up, are made from this one table, so
// that a grid added to the model is added to all of them in one place.
#pragma once

#include <span>
#include <utility>

class unsatzonmodellklasse;

namespace unsatzon {

// What the soil model does with the grid.
enum class GridUse : unsigned char { kRead, kWritten, kReadWritten };

// Where the grid comes from.
enum class GridOrigin : unsigned char {
  kRegistered,  // made and registered by the soil model
  kLookedUp,    // registered by another sub-model, found by name
  kStandard,    // a standard grid of the set-up or the division
};

// How one record expands to grids or stacks of a cell.
enum class GridShape : unsigned char {
  kSingle,
  kVegetationLayers,     // per vegetation layer 1..V: name + layer number
  kTranspirationLayers,  // layers 0..V: name + layer number
  kSoilStack,            // levels 0..n of the soil column
  kSnowStack,            // levels 0..nS of the layered snow pack
  kTracerGrid,           // per tracer 1..T
  kTracerStack,          // per tracer 1..T, levels 0..n
};

// When a looked-up grid is found: the first or the second look-up of the
// set-up (before and with heat transfer), or after the other sub-models are
// made. kElsewhere: found by the part of the model that uses it.
enum class LookUpPhase : unsigned char { kElsewhere, kSetUp, kSetUpHeat, kLate };

// The per-cell lists a grid is carried in.
enum CarriedIn : unsigned {
  kRow0Exchange = 1u,       // moved with a river-link cell into row 0 of its link's process and back
  kResponseUnitCopy = 2u,   // copied from a master cell to the other cells of its response unit
};

struct SoilGridRecord {
  const char* name;  // internal name (per layer its stem); null: found by position or among several names
  const char* unit;
  GridUse use;
  GridOrigin origin;
  bool optional;     // the run goes on without it (a looked-up grid; an option's grid)
  unsigned carried;  // CarriedIn flags
  GridShape shape;
  LookUpPhase lookUp;
  // Null: always; else whether the record counts in this run (look-up and lists).
  bool (*when)(unsatzonmodellklasse&);
  // Exactly one of these locates the grid or stack (index: layer or tracer).
  double** (*grid)(unsatzonmodellklasse&, int);
  double**& (*slot)(unsatzonmodellklasse&, int);  // a pointer the look-up sets
  double*** (*stack)(unsatzonmodellklasse&, int);
};

std::span<const SoilGridRecord> SoilGridTable();
// The conditions of the records with their texts (for the documentation).
std::span<const std::pair<bool (*)(unsatzonmodellklasse&), const char*>> SoilGridWhenTexts();

// Holds the table with its locators and conditions (unsatzon_gridtable.cpp),
// which reach the model's private grids: a friend of the model.
struct SoilGridTableAccess;

}  // namespace unsatzon
