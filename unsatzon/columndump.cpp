/*
 * Writes the state of a soil column to disk, once as raw binary values and once as labelled text,
 * under a name built from the defects found. The binary dump holds the saved snapshot, while the
 * text dump sets saved and current values one below the other. Heat and snow parts appear only
 * when their pointers in the context are set. The binary file has no labels, array lengths or
 * flags for these parts, so a reader must know the layer counts and follow the write order
 * exactly.
 */
#include "unsatzon/columndump.h"

#include <cstdint>
#include <cstdio>

#include "app/safeopen.h"

namespace unsatzon {

namespace {

// Marks a defect that did not occur; any other number, 0 included, puts its part into the file
// name.
constexpr int kNone = -9999;

std::string TwoDigits(int v) {
  // Zero padding keeps month, day and hour at a fixed width, so that the digits run together in
  // the name stay readable. The buffer has room for any 32-bit int.
  char text[16];
  std::snprintf(text, sizeof text, "%02d", v);
  return text;
}

class BinaryOut {
 public:
  explicit BinaryOut(const std::string& path) : out_(path, safeopen::How::kTruncate) {}
  bool Good() const { return static_cast<bool>(out_); }
  void Int(int v) {
    // Fixes the width at 4 bytes whatever the size of int; the byte order is that of the machine
    // that writes.
    const std::int32_t x = v;
    out_.write(reinterpret_cast<const char*>(&x), sizeof x);
  }
  void Double(double v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
  // Indices first..last of a layer array.
  void Array(const LayerArray& a, int first, int last) {
    for (int k = first; k <= last; ++k) Double(a[k]);
  }
  void Values(const double* v, int count) {
    for (int k = 0; k < count; ++k) Double(v[k]);
  }
  bool Close() { return out_.Close(); }

 private:
  safeopen::OutFile out_;
};

// The 14 water arrays of a dump, in file order.
const LayerArray* WaterArrays(const SoilColumn& c, std::size_t i) {
  // The order of this list is the file format, so moving an entry changes the meaning of the dump.
  // The index i must stay below kWaterArrays, which has to change along with the list. The
  // pointers lead into c and are valid only as long as it is.
  const LayerArray* arrays[] = {&c.X,  &c.R,  &c.ks, &c.theta0,   &c.thetaM, &c.H,        &c.z,
                                &c.q,  &c.Iflow, &c.thetaMax, &c.dz, &c.thetaFc, &c.thetaMin, &c.theta};
  return arrays[i];
}
constexpr std::size_t kWaterArrays = 14;

const LayerArray* HeatArrays(const SoilColumn& c, std::size_t i) {
  const LayerArray* arrays[] = {&c.liquidShare, &c.temperature, &c.heatConductivity, &c.latentHeat,
                                &c.heatCapacity, &c.heatFlux,   &c.temperatureStep};
  return arrays[i];
}
constexpr std::size_t kHeatArrays = 7;

}  // namespace

std::string DumpFileName(int rank, const Defects& d, int row, int column, int innerStep, const DumpDate& date,
                         const std::string& extension) {
  std::string name = "MPI_" + std::to_string(rank) + "_";
  // Rank 0 with heat = 3, baseflow set and the others at kNone begins with
  // "MPI_0_heat(3)_dgw_dump_row_".
  if (d.heat != kNone) name += "heat(" + std::to_string(d.heat) + ")_";
  if (d.theta != kNone) name += "theta(" + std::to_string(d.theta) + ")_";
  if (d.baseflow) name += "dgw_";
  if (d.snow != kNone) name += "thetasnow(" + std::to_string(d.snow) + ")_";
  name += "dump_row_" + std::to_string(row) + "_col_" + std::to_string(column) + "_substep_" +
          std::to_string(innerStep) + "_" + std::to_string(date.year) + TwoDigits(date.month) +
          TwoDigits(date.day) + TwoDigits(date.hour) + extension;
  return name;
}

bool WriteBinaryDump(const std::string& path, const DumpContext& context, const DumpDate& date) {
  const HeatDump* heat = context.heat;
  const SnowDump* snow = context.snow;
  BinaryOut out(path);
  if (!out.Good()) return false;
  const ColumnSnapshot& s = *context.saved;
  const SoilColumn& c = s.column;
  // Two snow layers and ten soil layers give indices -2 to 10, that is 13 values per array. The
  // text dump starts one index later, at 1 - SnowLayers().
  const int first = -c.SnowLayers(), last = c.SoilLayers();
  out.Int(s.rootLayers);
  out.Double(s.meanSuction);
  out.Double(s.inputRate);
  out.Double(s.baseflow);
  out.Values(s.transpiration.data(), static_cast<int>(s.transpiration.size()));
  for (std::size_t i = 0; i < kWaterArrays; ++i) out.Array(*WaterArrays(c, i), first, last);
  if (heat) {
    for (std::size_t i = 0; i < kHeatArrays; ++i) out.Array(*HeatArrays(c, i), first, last);
    out.Double(heat->heatStepSeconds);
  }
  if (snow) {
    const SnowLevelValues& levels = *snow->saved;
    // Each vector is written in full, element 0 included, whereas the text dump begins at element
    // 1.
    for (const std::vector<double>* v : {&levels.solid, &levels.liquid, &levels.density, &levels.thickness})
      out.Values(v->data(), static_cast<int>(v->size()));
    out.Double(snow->upperIndex);
    out.Double(snow->solidTotal);
    out.Double(snow->liquidTotal);
    out.Double(snow->total);
  }
  out.Int(static_cast<int>(context.soilCode));
  // The number of vegetation entries is not written, so a reader must know it to find the date
  // that follows.
  for (const VegetationInput& v : context.vegetation) out.Double(v.landuseCode);
  out.Int(date.hour);
  out.Int(date.day);
  out.Int(date.month);
  out.Int(date.year);
  out.Double(context.innerSteps);
  out.Double(context.dt);
  out.Int(c.top);
  // The rest of the heat values stands here, apart from the heat arrays and step length above;
  // both blocks depend on the same pointer.
  if (heat) {
    out.Double(heat->heatSteps);
    out.Int(heat->heatPerWater);
    out.Double(heat->airTemperature);
    out.Double(heat->surfaceTemperature);
  }
  return out.Close();
}

bool WriteTextDump(const std::string& path, const DumpContext& context, const SoilColumn& now) {
  const HeatDump* heat = context.heat;
  const SnowDump* snow = context.snow;
  safeopen::OutFile out(path, safeopen::How::kTruncate);
  if (!out) return false;
  const SoilColumn& saved = context.saved->column;
  out << "this file contains some values in human readabel format for layered snow model and heat transfer model\n";
  // Prints first to last inclusive. For layer arrays first can be negative, which is why they are
  // passed by origin() and not by their first stored element.
  const auto values = [&](const char* label, const double* v, int first, int last) {
    out << label;
    for (int k = first; k <= last; ++k) out << v[k] << '\t';
    out << '\n';
  };
  if (snow) {
    // The current snow layer count bounds both lines of a pair, so the saved vectors must reach
    // index S as well.
    const int S = now.SnowLayers();
    const struct {
      const char* current;
      const char* dump;
      std::vector<double> SnowLevelValues::*levels;
    } pairs[] = {{"     swes ", "dump.swes ", &SnowLevelValues::solid},
                 {"     swel ", "dump.swel ", &SnowLevelValues::liquid},
                 {"     thickSnow ", "dump.thickSnow ", &SnowLevelValues::thickness},
                 {"     densSnow ", "dump.densSnow ", &SnowLevelValues::density}};
    for (const auto& p : pairs) {
      values(p.current, ((*snow->now).*p.levels).data(), 1, S);
      values(p.dump, ((*snow->saved).*p.levels).data(), 1, S);
    }
  }
  if (heat) {
    // These bounds also come from the current column and are applied to the saved one; the range
    // runs from the uppermost snow layer down to the last soil layer.
    const int first = 1 - now.SnowLayers(), last = now.SoilLayers();
    const struct {
      const char* current;
      const char* dump;
      LayerArray SoilColumn::*array;
    } pairs[] = {{"     theta_sl ", "dump.theta_sl ", &SoilColumn::theta},
                 {"     SE_sl ", "dump.SE_sl ", &SoilColumn::liquidShare},
                 {"     temper_sl ", "dump.temper_sl ", &SoilColumn::temperature},
                 {"     lambda_sl ", "dump.lambda_sl ", &SoilColumn::heatConductivity},
                 {"     dEOverdT_sl ", "dump.dEOverdT_sl ", &SoilColumn::latentHeat},
                 {"     heatcap_sl ", "dump.heatcap_sl ", &SoilColumn::heatCapacity}};
    for (const auto& p : pairs) {
      values(p.current, (now.*p.array).origin(), first, last);
      values(p.dump, (saved.*p.array).origin(), first, last);
    }
    out << "    Tsurf " << heat->surfaceTemperature << '\t' << '\n';
    out << "dump.Tsurf " << heat->savedSurfaceTemperature << '\t' << '\n';
  }
  return out.Close();
}

}  // namespace unsatzon
