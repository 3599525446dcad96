// The control point's detail files: per sub-step one record per file in a
// buffer, appended to the text files when a buffer is full, on a flush and at
// the end. Only the process that owns the control cell holds buffers.
#include <algorithm>
#include <cstdio>

#include "app/cfile.h"
#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/safeopen.h"
#include "app/tablefiles.h"
#include "config/tracer.h"
#include "grids/gridfile.h"
#include "unsatzon/unsatzon.h"

using namespace unsatzon;

namespace {

// A concentration where the layer holds (almost) no water.
constexpr double kDryLayerConcentration = 1e9;
// At or below this water content a layer gets the fixed concentration above instead of a quotient
// with a divisor near zero.
constexpr double kDryTheta = 0.00001;

// The value of a grid at a cell; the domain.nodata value without the grid.
double At(double** grid, int r, int c, double nodata) { return grid ? grid[r][c] : nodata; }

}  // namespace

// Appends one record to the buffers for other data, evapotranspiration and interflow. It does not
// test whether they are full: RecordControlPoint does that for all buffers, so it has to follow
// before the next solve is recorded.
void unsatzonmodellklasse::RecordControlCellSolve(const CellOutput* out, const SoilColumn* column, int gridRow,
                                                  int gridColumn) {
  if (detailBuffers.empty()) return;
  // A negative gridRow selects the control cell for both indices, and gridColumn is then ignored.
  const int r = gridRow < 0 ? settings.controlRow : gridRow, c = gridRow < 0 ? settings.controlColumn : gridColumn;
  const Date d = CurrentDate();
  const auto append = [&](DetailFile kind) {
    return detailBuffers[static_cast<std::size_t>(kind)].Append(d.year, d.month, d.day, d.hour);
  };
  // All three records are appended even without out or column, so the files stay in step, with one
  // record per call.
  double* other = append(kDetailOther);
  double* etr = append(kDetailEvapotranspiration);
  double* interflow = append(kDetailInterflow);
  if (out) {
    // Turns a rate per second into an amount per inner step, scaled by 1000: a rate of 1e-6 over
    // 600 seconds gives 0.6.
    const double f = out->innerStepSeconds * 1000.0;
    // These eleven values fill places 1 to 11, and the grids continue at 12. Inserting one here
    // would overwrite place 12 and shift the columns. The sign of the surface flux is turned
    // round.
    const double v[] = {out->directflow, out->interflow, out->baseflow, -out->surfaceFlux * f,
                        out->riverInfiltration, out->riverExfiltration, out->recharge, out->capillaryRise,
                        out->percolation, out->macropores, out->drainage};
    std::copy(std::begin(v), std::end(v), other + 1);
  }
  const auto grid = [&](SoilGrid g) { return At(Grid(g), r, c, domain.nodata); };
  other[12] = grid(kPonding);
  other[13] = grid(kInfiltrationExcess);
  other[14] = grid(kGwDistance);
  other[15] = grid(kGwLevel);
  other[16] = grid(kRoot);
  other[17] = At(inputs.albedo, r, c, domain.nodata);
  other[18] = At(inputs.evaporationResistance, r, c, domain.nodata);
  for (int v = 1; v <= vegetationLayers; ++v) {
    const auto l = static_cast<std::size_t>(v);
    // Each vegetation layer takes six places after the first 18: layer 1 fills 19 to 24, layer 2
    // fills 25 to 30. The record has to be wide enough for 18 + 6 * vegetationLayers.
    double* x = other + 18 + 6 * (v - 1);
    x[1] = At(inputs.leafAreaIndex[l], r, c, domain.nodata);
    x[2] = At(inputs.coverage[l], r, c, domain.nodata);
    x[3] = At(inputs.canopyResistance[l], r, c, domain.nodata);
    x[4] = At(inputs.intercepResistance[l], r, c, domain.nodata);
    x[5] = At(inputs.rootDepth[l], r, c, domain.nodata);
    x[6] = At(inputs.roughness[l], r, c, domain.nodata);
  }
  if (out && column) {
    const double f = out->innerStepSeconds * 1000.0;
    // The column may have more layers than the record has places for, so the smaller number
    // counts.
    const int n = std::min(column->SoilLayers(), soilLayers);
    // Extraction starts at index 0, while the interflow starts at layer 1.
    for (int k = 0; k <= n; ++k) etr[k] = column->extraction[k] * f;
    for (int k = 1; k <= n; ++k) interflow[k] = column->Iflow[k] * f;
  }
}

// Runs after RecordControlCellSolve in a sub-step, since it also writes out the buffers filled
// there.
void unsatzonmodellklasse::RecordControlPoint() {
  if (detailBuffers.empty()) return;
  const int r = settings.controlRow, c = settings.controlColumn;
  const int n = soilLayers;
  const Date date = CurrentDate();
  const auto record = [&](DetailBuffer& b, const double* values) {
    double* v = b.Append(date.year, date.month, date.day, date.hour);
    std::copy(values + 1, values + n + 1, v + 1);
  };
  const bool temperatures = heat.heatSwitch > 0 && heat.method > 0 && StackOf(kSoilTemperature);
  record(detailBuffers[kDetailQBottom], StackOf(kQDown)[r][c]);
  record(detailBuffers[kDetailTheta], StackOf(kTheta)[r][c]);
  record(detailBuffers[kDetailHead], StackOf(kHydraulicHeads)[r][c]);
  // The temperature buffer may be absent, so its index is tested against the number of buffers
  // first.
  if (temperatures && detailBuffers.size() > kDetailTemperature)
    record(detailBuffers[kDetailTemperature], StackOf(kSoilTemperature)[r][c]);
  for (int kind : {int{kDetailQBottom}, int{kDetailTheta}, int{kDetailHead}, kDetailTemperature, int{kDetailOther},
                   int{kDetailEvapotranspiration}, int{kDetailInterflow}})
    if (kind < static_cast<int>(detailBuffers.size()) && detailBuffers[static_cast<std::size_t>(kind)].Full())
      WriteDetailFile(detailBuffers[static_cast<std::size_t>(kind)]);
  const double* theta = StackOf(kTheta)[r][c];
  const soilentry& soil = SoilOf(r, c);
  for (int t = 1; t < static_cast<int>(soilTracers.size()); ++t) {
    SoilTracer& tr = soilTracers[static_cast<std::size_t>(t)];
    if (tr.point.capacity == 0) continue;
    const bool evaporating = tracers[t].evaporating != 0;
    double* v = tr.point.Append(date.year, date.month, date.day, date.hour);
    for (int k = 1; k <= std::min(n, soil.count); ++k) {
      const double s = tr.stack[r][c][k];
      // Water content times thickness times 1000: 0.3 in a layer of 0.1 gives 30, so a stored
      // amount of 60 becomes a concentration of 2. For evaporating tracers the stack value is
      // recorded undivided.
      const double water = theta[k] * soil.thickness[static_cast<std::size_t>(k)] * 1000.0;
      v[k] = evaporating ? s : theta[k] > kDryTheta ? s / water : kDryLayerConcentration;
    }
    if (tr.point.Full()) WriteDetailFile(tr.point);
  }
}

// An empty buffer is skipped, so a flush without new records does not open the file.
void unsatzonmodellklasse::FlushDetailFile(DetailBuffer& b) {
  if (b.used > 0) WriteDetailFile(b);
}

void unsatzonmodellklasse::WriteDetailFile(DetailBuffer& b) {
  // A Ctrl-C during the write would leave a cut line; the handler is armed again afterwards.
  const gridfile::SigintPause pause(gridfile::SigintPause::After::Rearm);
  *diag << "write " << b.file << "[end-entry]";
  CFile out = safeopen::OpenStream(tablefiles::OpenName(b.file, false), "a+");
  // Closing belongs to the test, because buffered output may fail only when it is flushed at the
  // close.
  if (!out || !b.WriteRecords(out) || !out.close()) {
    *diag << "FATAL: \nerror opening file " << b.file << "[end-entry]";
    throw kAppendOpenError;
  }
  *diag << "(" << static_cast<long long>(soilLayers + 4) * 8 * static_cast<long long>(b.used) << " of "
        << kDetailBufferBytes << " buffer-bytes)" << "[end-entry]";
  // Reset only after a successful write. After an error the exception leaves the records in the
  // buffer.
  b.used = 0;
}

// Writes partly filled buffers too, unlike the test for full ones in RecordControlPoint. Without
// this call at the end, the records since the last write would be lost.
void unsatzonmodellklasse::FlushDetailFiles() {
  for (int kind : {int{kDetailQBottom}, int{kDetailTheta}, int{kDetailHead}, int{kDetailOther},
                   int{kDetailEvapotranspiration}, int{kDetailInterflow}, kDetailTemperature})
    if (kind < static_cast<int>(detailBuffers.size())) FlushDetailFile(detailBuffers[static_cast<std::size_t>(kind)]);
  for (int t = 1; t < static_cast<int>(soilTracers.size()); ++t) {
    DetailBuffer& b = soilTracers[static_cast<std::size_t>(t)].point;
    // A capacity of 0 marks a tracer without a point buffer.
    if (b.capacity > 0) FlushDetailFile(b);
  }
}
