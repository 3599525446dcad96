// The tracers of a solved cell: their surface stores and column values go
// into the column solve and their results come back.
//
// Reads per tracer: the storage stack "concstor_tracer_<i>_unsatzon_model"
// (levels 0..n, level 0 the surface store), the input concentration grid of
// the model above, with groundwater flow
// "concstor_tracer_<i>_layer_1_groundwater_flow" and "aquifer_thickness_1".
// Writes: the stack, "_CONC_QD_<i>_" and "_CONC_QI_<i>_" (amounts of the
// sub-step for a tracer of amounts, concentrations for one that evaporates)
// and the groundwater concentration.
#include <algorithm>

#include "config/tracer.h"
#include "unsatzon/unsatzon.h"

using namespace unsatzon;

void unsatzonmodellklasse::GatherCellTracers(int r, int c, ColumnWorkspace& work, CellInput& in) const {
  in.tracers = {};
  in.solutes = {};
  const int T = tracerCount;
  if (T <= 0 || static_cast<int>(soilTracers.size()) <= T) return;
  const std::size_t levels = static_cast<std::size_t>(soilLayers) + 1;
  const std::size_t count = static_cast<std::size_t>(T);
  if (work.surfaceTracers.size() < count) {
    work.surfaceTracers.resize(count);
    work.solutes.resize(count);
  }
  if (work.soluteEntry.size() < count * levels) work.soluteEntry.resize(count * levels);
  for (int i = 1; i <= T; ++i) {
    const std::size_t at = static_cast<std::size_t>(i - 1);
    const tracerentry& d = tracers[i];
    const SoilTracer& t = soilTracers[static_cast<std::size_t>(i)];
    double* values = t.stack[r][c];
    SurfaceTracer& s = work.surfaceTracers[at];
    s = SurfaceTracer{};
    s.storage = values[0];
    s.input = t.inputConcentration ? t.inputConcentration[r][c] : 0.0;
    s.maxConc = d.max_conc;
    s.evaporating = d.evaporating != 0;
    // The column's transport decays the surface store with the layers.
    s.radioactive = false;
    SoluteTracer& m = work.solutes[at];
    m = SoluteTracer{};
    m.concentration = s.evaporating;
    m.radioactive = d.radioactive == 1;
    m.maxConcentration = d.max_conc;
    m.decay = TracerDecayFactor(i);
    m.value = values;
    m.entry = work.soluteEntry.data() + at * levels;
    m.groundwater = t.groundwaterConcentration ? t.groundwaterConcentration[r][c] : 0.0;
  }
  in.tracers = std::span<SurfaceTracer>(work.surfaceTracers.data(), count);
  in.solutes = std::span<SoluteTracer>(work.solutes.data(), count);
  in.aquiferThickness = groundwaterFlowActive && aquiferThickness ? aquiferThickness[r][c] : 0.0;
}

void unsatzonmodellklasse::ScatterCellTracers(int r, int c, const CellInput& in, const CellOutput& out) const {
  for (std::size_t at = 0; at < in.solutes.size(); ++at) {
    const SoilTracer& t = soilTracers[at + 1];
    t.stack[r][c][0] = in.tracers[at].storage;
    if (t.groundwaterConcentration) t.groundwaterConcentration[r][c] = in.solutes[at].groundwater;
    t.directConcentration[r][c] = out.tracers[at].direct;
    t.interflowConcentration[r][c] = out.tracers[at].interflow;
  }
}
