// The set-up of the layered snow model: the snow-type table of
// [LayeredSnowProperties] and the snow stacks of the column.
//
// Reads [LayeredSnowProperties] (and, with the storage-grid read code 1 or 3,
// the snow stacks from their files). Registers the stacks
// "SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "theta_Snow",
// "hydraulic_heads_Snow", "geodetic_height_Snow", "q_down_Snow",
// "SnowLayerThickness", "SnowDensity" (and with heat "Temperature_Stack_Snow")
// and the grid "upperIndexSnow". Looks up the snow model's "surftemp",
// "surftemp_onGlacier", "EnergyBalance", "EnergyBalance_onGlacier" when
// present and requires "rain_fraction", "snowstorage_solid",
// "snowstorage_liquid", "snow_storage_total" and "melt_from_snowcover".
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/cellstack.h"
#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parloop.h"
#include "app/statebounds.h"
#include "unsatzon/runoffconc.h"
#include "unsatzon/unsatzon.h"

using namespace unsatzon;

namespace {
constexpr char kSnowPropertiesSection[] = "[LayeredSnowProperties]";
}  // namespace

// Fills the gaps of one snow type from the general heat settings and then builds its freezing
// curves. A negative value counts as not given, so a zero from the control file stays. Levels run
// from 1 to the type's count, and element 0 is left alone.
void unsatzonmodellklasse::PrepareTypeForHeat(soilentry& s) const {
  for (int k = 1; k <= s.count; ++k) {
    const auto u = static_cast<std::size_t>(k);
    if (s.DryDensity[u] < 0) s.DryDensity[u] = heat.dTModRhoDrySoil;
    if (s.DryHeatCapacity[u] < 0) s.DryHeatCapacity[u] = heat.dTModCDrySoil;
    if (s.DryThermalConduct[u] < 0) s.DryThermalConduct[u] = heat.dTModLamDrySoil;
  }
  // The logarithm is renewed only together with the default and only for a positive one, as zero
  // has no finite logarithm. A type that brings its own minimum keeps the logarithm it came with.
  if (s.KMinFrozenSoil < 0) {
    s.KMinFrozenSoil = heat.dTModKmin;
    // The look-ups of frozen conductivity read its logarithm.
    if (heat.dTModKmin > 0) s.lnKMinFrozenSoil = std::log(heat.dTModKmin);
  }
  // Row 0 is counted too, so a type with 3 levels needs 4 rows. Tables that are large enough are
  // kept, while the curves below are computed anew in either case.
  if (s.LiquidShareTable.Rows() < s.count + 1) s.AllocateFreezingTables();
  for (int k = 1; k <= s.count; ++k) s.MakeFreezingCurve(k, heat.dTModFactor);
}

// Fills snowTypes from the control file, with the types at 1 to entries. Element 0 is a header:
// its code holds the number of types and its count the number of levels. The method sets
// snowLevels, by which InitLayeredSnow sizes the stacks, so it has to run first.
void unsatzonmodellklasse::ReadLayeredSnowProperties() {
  ReopenControlFile();
  FindSection(kSnowPropertiesSection, true);
  int entries = 0;
  // At least one type is required because the fresh pack and the column solve read snowTypes[1]
  // without asking.
  if (!blockparse::ReadCount(controlFile, entries) || entries < 1) {
    *diag << "FATAL: error in control file, section " << kSnowPropertiesSection
          << ": the number of snow types could not be read" << "[end-entry]";
    throw kControlFileError;
  }
  snowTypes.assign(static_cast<std::size_t>(entries) + 1, soilentry{});
  snowTypes[0].code = entries;
  std::string text;
  for (int j = 1; j <= entries; ++j) {
    soilentry& entry = snowTypes[static_cast<std::size_t>(j)];
    const bool read = blockparse::ReadLine(controlFile, text);
    // One of the three marks is enough to take the line as the start of a block. CompleteBlock
    // then has to succeed on the text before it is parsed, and a failed read ends in the same
    // error.
    const bool block = read && (text.find("MultipleHorizons") != std::string::npos ||
                                text.find("method") != std::string::npos || text.find('{') != std::string::npos);
    if (!block || !blockparse::CompleteBlock(controlFile, text)) {
      *diag << "FATAL: entries in " << kSnowPropertiesSection
            << " must use the MultipleHorizons syntax, i.e. no very-old-style soil table entries are allowed here\n\n"
            << "[end-entry]";
      throw kSnowTypeNotBlock;
    }
    entry.ParseSoilBlock(diag, text, "MultipleHorizons");
    entry.code = j;  // its position, whatever code the block names
    // Comparing each type with the one before it is enough to make all counts equal: with three
    // types, 2 is held against 1 and 3 against 2.
    if (j > 1) {
      const soilentry& before = snowTypes[static_cast<std::size_t>(j) - 1];
      if (entry.count != before.count) {
        *diag << "FATAL: the numbers of snow layers has to be equal for all snow types\n(here: snow type " << entry.code
              << ": " << entry.count << " layers, but snow type " << before.code << ": " << before.count
              << " layers)\n\n" << "[end-entry]";
        throw kLayerCountMismatch;
      }
    }
  }
  CloseControlFile();
  int levels = 0;
  for (int j = 1; j <= entries; ++j) {
    soilentry& s = snowTypes[static_cast<std::size_t>(j)];
    // The heat defaults go in after the last block has been parsed and the layer counts have been
    // found equal.
    PrepareTypeForHeat(s);
    levels = std::max(levels, s.count);
  }
  snowTypes[0].count = levels;
  snowLevels = levels;
}

// Takes the lowest free entry of the grid table, starting at 1, and notes its index in
// registeredIndices. The callers here pass either a grid or a stack and a null pointer for the
// other.
void unsatzonmodellklasse::RegisterAtFreeEntry(const std::string& fileName, double** grid, double*** stack, int levels,
                                               const std::string& internalName, int writeCode) {
  // The limit is tested before the entry, so the search never asks for an entry at the limit
  // itself. Reaching it means that the table is full.
  int index = 1;
  while (index < kGridTableLimit && !TableEntryFree(index)) ++index;
  if (index >= kGridTableLimit) {
    *diag << "FATAL: no more free grids in memeory, (max. " << kGridTableLimit << ")!" << "[end-entry]";
    throw kGridTableFull;
  }
  RegisterGrid(index, fileName, grid, stack, levels, internalName, writeCode, domain.firstRow, domain.lastRow);
  registeredIndices.push_back(index);
}

// Brings the snow stacks into being, either read from their files or as a fresh pack, and
// registers them last. Registration passes on raw pointers into the stacks, so a stack assigned
// after it could leave the table with an outdated pointer.
void unsatzonmodellklasse::InitLayeredSnow() {
  // The snow model's grids: the surface temperatures and energy balances
  // when present; the column writes the others every step, each must exist
  // (33 otherwise).
  LookUpTableGrids(unsatzon::LookUpPhase::kLayeredSnow);

  const int nS = snowLevels;
  const bool withHeat = heat.heatSwitch > 0;
  const NamedOutput* out = layeredSnow.outputs;
  const auto registerStack = [&](SnowStack s) {
    RegisterAtFreeEntry(out[s].file, nullptr, snowStacks.Of(s), nS, kSnowStackNames[s], out[s].code);
  };
  // The stacks that carry the state from step to step. The downward flux is missing here because
  // it is created anew in both cases below. Without heat the temperature stack is not set up,
  // which is why later code tests its pointer.
  const std::vector<SnowStack> state = [&] {
    std::vector<SnowStack> v{kSnowTheta, kSnowGeodetic, kSnowHeads, kSnowSolid, kSnowLiquid, kSnowThickness, kSnowDensity};
    if (withHeat) v.push_back(kSnowTemperature);
    return v;
  }();

  if (storageReadCode == 1 || storageReadCode == 3) {
    for (SnowStack s : state) {
      // Read aside: a stack of another level count never replaces the model's own.
      Stack read;
      const int levels = ReadStack(out[s].file, read, false);
      if (levels != nS) {
        *diag << (s == kSnowTheta ? "FATAL: wrong number of snow levels in stack " : "FATAL: wrong number of levels in stack ")
              << out[s].file << " (there are " << levels << " level, it must be " << nS << "[end-entry]";
        throw kStackLevelMismatch;
      }
      snowStacks.stacks[s] = std::move(read);
    }
    ReadGrid(out[kUpperSnowIndexOutput].file, snowStacks.upperIndex,
             GridReadOptions{.fillMode = 1, .allocate = true, .verbose = true, .fillFromNeighbours = true});
    // The check runs after the last file is in, since it goes through the index grid and the
    // stacks together.
    CheckSnowLayerState();
  } else {
    for (SnowStack s : state)
      snowStacks.stacks[s] = matrix3d(domain.firstRow, domain.lastRow, 1, domain.ncols, nS, domain.nrows);
    snowStacks.upperIndex = matrix(domain.firstRow, domain.lastRow, 0, domain.ncols, domain.nrows);
    // Needs the stacks and the index grid allocated just above, whose cells it fills.
    MakeFreshSnowPack();
    // The fresh pack leaves its temperatures at nodata. The flag records that they are still owed,
    // as InitSnowTemperatures needs air and soil temperatures for them.
    snowTemperaturesDue = withHeat;
  }
  snowStacks.stacks[kSnowQDown] = CellStack(*this, domain.firstRow, domain.lastRow, domain.ncols, nS, domain.nrows,
                                            domain.nodata, [&](int r, int c) { return IsValidCell(r, c); });

  // The order matters for the table: each call takes the first free entry, so the water contents
  // come first, and the flux and the index grid follow the state.
  for (SnowStack s : state) registerStack(s);
  registerStack(kSnowQDown);
  RegisterAtFreeEntry(out[kUpperSnowIndexOutput].file, snowStacks.upperIndex.data(), nullptr, 1, kUpperSnowIndexName,
                      out[kUpperSnowIndexOutput].code);
}

// Checks a state read from files against its physical limits. One pass over the own cells gathers
// the findings per grid, and they are reported only after the pass is complete.
void unsatzonmodellklasse::CheckSnowLayerState() {
  using statebounds::Findings;
  const int nS = snowLevels;
  const NamedOutput* out = layeredSnow.outputs;
  double*** solid = snowStacks.Of(kSnowSolid);
  double*** liquid = snowStacks.Of(kSnowLiquid);
  double*** temperature = snowStacks.Of(kSnowTemperature);
  const double nd = domain.nodata;
  Findings upper, ice, water, warm;
  for (int r = domain.firstRow; r <= domain.lastRow; ++r)
    for (int c = 1; c <= domain.ncols; ++c) {
      if (!IsValidCell(r, c)) continue;
      // The index must be a whole number from 1 to one past the last layer; with 3 layers, 1 to 4,
      // where 4 stands for a pack without snow.
      upper.CheckWhole(r, c, 0, snowStacks.upperIndex[r][c], nd, 1.0, nS + 1);
      // Level 0 belongs to the water stores as well, so it is checked here, whereas the
      // temperatures below start at level 1.
      for (int k = 0; k <= nS; ++k) {
        ice.Check(r, c, k, solid[r][c][k], nd, 0.0, statebounds::kMostWaterDepthMm);
        water.Check(r, c, k, liquid[r][c][k], nd, 0.0, statebounds::kMostWaterDepthMm);
      }
      // A level without snow holds the marker (nodata) as its temperature.
      if (temperature)
        for (int k = 1; k <= nS; ++k)
          if (temperature[r][c][k] != nd)
            warm.Check(r, c, k, temperature[r][c][k], nd, statebounds::kLowestTemperature,
                       statebounds::kHighestTemperature);
    }
  // The file name is taken by value, so the directory is put before a copy and the name in the
  // output settings stays as it was.
  const auto report = [&](const Findings& found, std::string file, const char* grid, const statebounds::Names& names) {
    PrependDirectory(initialStateDirectory, file);
    statebounds::Report(*diag, found, file, grid, names, kGridFormatError);
  };
  const statebounds::Names waterNames{.lowest = "a store holds no negative water",
                                      .highest = statebounds::kMostWaterDepthName};
  report(upper, out[kUpperSnowIndexOutput].file, kUpperSnowIndexName,
         {.lowest = "the first layer", .highest = "one above the snow layers (no layer holds snow)"});
  report(ice, out[kSnowSolid].file, kSnowStackNames[kSnowSolid], waterNames);
  report(water, out[kSnowLiquid].file, kSnowStackNames[kSnowLiquid], waterNames);
  if (temperature)
    report(warm, out[kSnowTemperature].file, kSnowStackNames[kSnowTemperature],
           {.lowest = statebounds::kLowestTemperatureName, .highest = statebounds::kHighestTemperatureName});
}

// A fresh pack on every own cell: no snow, the levels stacked on the ground
// surface by the snow type's thicknesses at its residual water content.
void unsatzonmodellklasse::MakeFreshSnowPack() {
  const int nS = snowLevels;
  // The first type serves the whole domain, as it does in the column solve.
  const soilentry& type = snowTypes[1];
  const double nodata = domain.nodata;
  double*** hgeo = snowStacks.Of(kSnowGeodetic);
  double*** theta = snowStacks.Of(kSnowTheta);
  double*** heads = snowStacks.Of(kSnowHeads);
  // Level 0 of the soil's geodetic heights is the ground surface, so these must be filled before
  // the pack is made.
  double*** soilHeights = StackOf(kGeodeticHeads);
  for (int r = domain.firstRow; r <= domain.lastRow; ++r)
    for (int c = 1; c <= domain.ncols; ++c) {
      const bool own = IsValidCell(r, c);
      // Clears levels 0 to nS in every column first. Cells outside the process's own stay that
      // way; in own cells thickness, density and temperature also keep nodata. The temperature
      // stack is skipped when it does not exist.
      for (SnowStack s : {kSnowSolid, kSnowLiquid, kSnowTheta, kSnowHeads, kSnowGeodetic, kSnowThickness, kSnowDensity,
                          kSnowTemperature})
        if (double*** st = snowStacks.Of(s)) std::fill(st[r][c], st[r][c] + nS + 1, nodata);
      snowStacks.upperIndex[r][c] = own ? nS : nodata;
      if (!own) continue;
      snowStacks.Of(kSnowSolid)[r][c][0] = snowStacks.Of(kSnowLiquid)[r][c][0] = 0.0;
      // Runs from the ground upwards, because the base of a level builds on the level beneath it.
      for (int i = nS; i >= 1; --i) {
        const std::size_t u = static_cast<std::size_t>(i);
        // This is the lower edge of the level. With three levels of 0.1 on a surface at 500,
        // levels 3, 2 and 1 start at 500, 500.1 and 500.2. The lowest level takes the other
        // branch, so u + 1 never passes nS.
        hgeo[r][c][i] = i == nS ? soilHeights[r][c][0] : hgeo[r][c][i + 1] + type.thickness[u + 1];
        theta[r][c][i] = type.theta_res[u];
        const double centre = hgeo[r][c][i] + type.thickness[u] / 2.0;
        // Hydraulic head is the height of the level's centre less its suction: a centre at 500.05
        // with a suction of 2 gives 498.05.
        heads[r][c][i] = centre - type.SuctionFromTheta(i, theta[r][c][i]);
        snowStacks.Of(kSnowSolid)[r][c][i] = snowStacks.Of(kSnowLiquid)[r][c][i] = 0.0;
      }
      // Level 0 is the top edge of the pack, half a thickness above the centre of level 1, so it
      // can be set only after the loop has reached level 1.
      heads[r][c][0] = heads[r][c][1] + type.thickness[1] / 2.0;
    }
}

// Supplies the temperatures that the fresh pack left open. If a stack or input it depends on is
// absent, it returns without touching anything.
void unsatzonmodellklasse::InitSnowTemperatures() {
  double*** temperature = snowStacks.Of(kSnowTemperature);
  double*** soilTemperature = StackOf(kSoilTemperature);
  if (!temperature || !soilTemperature || !inputs.temperature || !snowStacks.upperIndex) return;
  const int S = snowLevels;
  double*** solid = snowStacks.Of(kSnowSolid);
  double*** thickness = snowStacks.Of(kSnowThickness);
  double*** hgeo = snowStacks.Of(kSnowGeodetic);
  // Each pass writes only to its own row, so the threads need no lock.
  ParallelRows(domain.firstRow, domain.lastRow, [&](int r) {
    for (int c = 1; c <= domain.ncols; ++c) {
      if (!IsValidCell(r, c)) {
        snowStacks.upperIndex[r][c] = domain.nodata;
        std::fill(temperature[r][c], temperature[r][c] + S + 1, domain.nodata);
        continue;
      }
      // One call receives the temperature column to fill and returns the index of the upper layer,
      // which replaces the nS set by the fresh pack. The air above and the first soil layer below
      // give the two outer temperatures.
      snowStacks.upperIndex[r][c] =
          InitialSnowTemperatures(solid[r][c], thickness[r][c], hgeo[r][c], S, inputs.temperature[r][c],
                                  soilTemperature[r][c][1], domain.nodata, temperature[r][c]);
    }
  });
}
