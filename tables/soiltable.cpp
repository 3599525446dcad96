// The soil table "[soil_table]": a count line, then per soil type either a
// block "code name { method = MultipleHorizons; key = values; ... }" or an old
// one-line entry.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "config/defltuzr.h"
#include "tables/blockparse.h"
#include "tables/soiltab.h"

using blockparse::KeyBlock;
using blockparse::ListStatus;
using blockparse::Occurrence;

namespace {

// Turns the soil section of the control file into the vector soil, where element 0 is made from
// the count and the parsed entries follow from index 1. ReadSoilTable chooses for each entry
// between ParseSoilBlock and ParseOldSoilLine, which size the layer arrays, fill them, have
// UnsoundLayer test them and build the retention tables. In the layer arrays the real layers run
// from 1 to count, with an extra slot at index 0. A bad value is logged as a FATAL entry and then
// thrown as an error code, so the parse stops where it failed.
constexpr double kMsPerHour = 3600000.0;  // mm/h -> m/s
// Stands in for the logarithm when KMinFrozenSoil is given as zero or less, where std::log has no
// finite result.
constexpr double kLnKFallback = -27.631;
constexpr double kTopLayerThickness = 0.05;  // old format: fixed top layer (m)
// Layers of one soil column. Every layer costs a row of each retention table,
// its freezing curve and a level of every soil stack of every cell, so a count
// beyond any real column is a typo, refused before anything is allocated.
constexpr long long kMaxSoilLayers = 1000;

// Splits at whitespace of any kind, so runs of blanks and tabs give no empty tokens and a blank
// line gives an empty vector.
std::vector<std::string> Tokens(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> tokens;
  for (std::string t; in >> t;) tokens.push_back(t);
  return tokens;
}

// Reads the token through the list parsers and accepts it only if the list has exactly one
// element. On failure value stays as it was.
template <class T>
bool WholeNumber(const std::string& token, T& value) {
  std::vector<T> v;
  ListStatus status;
  if constexpr (std::is_same_v<T, int>)
    status = blockparse::ParseIntList(token, v);
  else
    status = blockparse::ParseRealList(token, v);
  if (status != ListStatus::Ok || v.size() != 1) return false;
  value = v[0];
  return true;
}

}  // namespace

// ---------------------------------------------------------------- block entries

void soilentry::RejectBlock(diagstream* diag, const KeyBlock& block) const {
  *diag << "FATAL: Soil table code " << code << ": some values could not be read\n"
        << std::string(block.FromBrace()) << "[end-entry]";
  // The callers rely on this throw: they go on after RejectBlock as if it cannot return, for
  // instance by indexing with a number it has just refused.
  throw kTableEntryRejected;
}

// Works in two ways, chosen by horizonCount. While that is below 1, the value is taken as the
// layer counts of the horizons: HorizonCount, layers and horizonCount are set and target is not
// touched, so it may be null. Afterwards the value is a list of reals that is spread over the
// layers into target, which must already have an element for each layer and index 0. Returns -1
// for an absent key, else the number of layers.
int soilentry::ReadHorizonValues(diagstream* diag, const KeyBlock& block, const std::string& key,
                                 std::vector<double>* target, int& horizonCount) {
  const auto value = block.Find(key, Occurrence::Last);
  if (!value) return -1;
  auto unreadable = [&]() {
    *diag << "FATAL: parameter \"" << key << "\" of soil type " << code << " could not be read completely: \""
          << std::string(*value) << "\"[end-entry]";
    RejectBlock(diag, block);
  };
  if (horizonCount < 1) {
    std::vector<int> counts;
    if (blockparse::ParseIntList(*value, counts) != ListStatus::Ok) unreadable();
    // Summed in a wider type so that large counts do not overflow an int before the limit is
    // tested.
    long long sum = 0;
    for (const int c : counts) {
      // A zero is accepted. Such a horizon has no layers but still uses up its place in the later
      // value lists: with "2 0 3" layers, the second value of a list goes nowhere.
      if (c < 0) unreadable();
      sum += c;
    }
    // Without any layer, element 1 of the layer arrays, which is read further on, would not exist.
    if (sum < 1) unreadable();
    if (sum > kMaxSoilLayers) {
      const std::string_view given = *value;
      // Trims the text for the message. Both searches find something, since a list with a positive
      // sum has a non-blank character.
      const std::size_t from = given.find_first_not_of(" \t\r\n"), to = given.find_last_not_of(" \t\r\n");
      *diag << "FATAL: soil type " << code << ": the layers \"" << std::string(given.substr(from, to - from + 1))
            << "\" make " << sum
            << " layers, a soil column holds at most " << kMaxSoilLayers << "[end-entry]";
      RejectBlock(diag, block);
    }
    HorizonCount = horizonCount = static_cast<int>(counts.size());
    // Element 0 is the total and element h the count of horizon h: "2 3 5" becomes {10, 2, 3, 5},
    // and 10 is returned.
    layers.assign(counts.size() + 1, 0);
    for (std::size_t h = 0; h < counts.size(); ++h) layers[h + 1] = counts[h];
    layers[0] = static_cast<int>(sum);
    return layers[0];
  }
  std::vector<double> values;
  if (blockparse::ParseRealList(*value, values) != ListStatus::Ok) unreadable();
  std::vector<double>& t = *target;
  int layer = 1;
  // With layers {10, 2, 3, 5} and the values "4 7", layers 1 and 2 get 4 and layers 3 to 10 get 7.
  // Values beyond the last horizon are ignored.
  for (int h = 1; h <= horizonCount; ++h) {
    // Fewer values than horizons: the last one fills the remaining horizons.
    const double v = values[std::min<std::size_t>(static_cast<std::size_t>(h), values.size()) - 1];
    for (int j = 0; j < layers[static_cast<std::size_t>(h)]; ++j) t[static_cast<std::size_t>(layer++)] = v;
  }
  // Index 0 takes the value of the top layer, because retention tables are made for that index
  // too.
  t[0] = t[1];
  return layer - 1;
}

// An absent key returns false and leaves target alone, so a default stored there beforehand
// survives. A value that is present but unreadable ends the parse instead of falling back to the
// default.
bool soilentry::ReadScalarValue(diagstream* diag, const KeyBlock& block, const std::string& key, double& target) {
  const auto value = block.Find(key, Occurrence::First);
  if (!value) return false;
  if (!blockparse::ParseReal(*value, target)) {
    *diag << "FATAL: parameter \"" << key << "\" of soil type " << code << " could not be read: \""
          << std::string(*value) << "\"[end-entry]";
    RejectBlock(diag, block);
  }
  return true;
}

// The key is optional, and without it none of the tests below runs. With it the whole array is
// tested, including fractions that the list did not give.
void soilentry::ReadGrainSizeDist(diagstream* diag, const KeyBlock& block) {
  const auto value = block.Find("GrainSizeDist", Occurrence::First);
  if (!value) return;
  std::vector<double> v;
  if (blockparse::ParseRealList(*value, v) != ListStatus::Ok) {
    *diag << "FATAL: parameter \"GrainSizeDist\" of soil type " << code << " could not be read completely: \""
          << std::string(*value) << "\"[end-entry]";
    RejectBlock(diag, block);
  }
  // Fractions missing at the end keep their initial values.
  for (std::size_t k = 0; k < v.size() && k < GrainSizeDist.size(); ++k) GrainSizeDist[k] = v[k];
  const std::string text(block.FromBrace());
  // Negated so that NaN is refused as well.
  if (!(GrainSizeDist[0] > 0.0)) {
    *diag << "FATAL: Grainsize distribution: fraction of sand must be > 0 \nsoil type: " << code << "\n"
          << text << "[end-entry]";
    RejectBlock(diag, block);
  }
  double sum = 0;
  for (const double f : GrainSizeDist) {
    if (f < 0.0) {
      *diag << "FATAL: Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)\nsoil type: "
            << code << "\n" << text << "[end-entry]";
      RejectBlock(diag, block);
    }
    sum += f;
  }
  // The tolerance leaves room for rounded fractions: a sum of 0.99995 passes, 0.999 is refused.
  if (std::fabs(sum - 1.0) > 0.0001) {
    *diag << "FATAL: Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be 1.0\n soil type: "
          << code << "\n" << text << "[end-entry]";
    RejectBlock(diag, block);
  }
}

// Needs count to be set. It overwrites every array with zeros, so it has to run before the first
// list is spread over the layers.
void soilentry::AllocateLayerArrays() {
  const std::size_t n = static_cast<std::size_t>(count) + 1;
  for (std::vector<double>* a : {&ksat, &thickness, &theta_sat, &theta_res, &Par_n, &Par_m, &alpha, &Par_tau,
                                 &k_recession, &DryHeatCapacity, &DryDensity, &DryThermalConduct})
    a->assign(n, 0.0);
}

// Multiplies the ksat of a layer by k_recession to the power of e, the distance in metres from the
// top of its horizon to the middle of the layer. The distance d is measured from the soil surface
// instead and decides where to stop. As e restarts in each horizon, the given ksat holds at the
// top of that horizon. It changes ksat in place, so a second call would apply the factor twice.
void soilentry::ApplyConductivityRecession() {
  double d = 0, above = 0;
  int layer = 1;
  for (int h = 1; h <= HorizonCount; ++h) {
    double e = 0;
    for (int j = 0; j < layers[static_cast<std::size_t>(h)]; ++j, ++layer) {
      const double th = thickness[static_cast<std::size_t>(layer)];
      // From the middle of the layer above to the middle of this one. Layers of 0.1, 0.2 and 0.4 m
      // in a single horizon give steps of 0.15 and 0.3, so d and e are 0.05, 0.2 and 0.5.
      const double step = above / 2 + th / 2;
      d = layer == 1 ? th / 2 : d + step;
      e = j == 0 ? th / 2 : e + step;
      if (d > MaxInterflowDepth) return;  // this layer and all deeper ones keep their ksat
      ksat[static_cast<std::size_t>(layer)] *= std::pow(k_recession[static_cast<std::size_t>(layer)], e);
      above = th;
    }
  }
}

// Describes the first failed test of the uppermost layer that has one, or returns an empty string
// when layers 1 to count pass. Index 0 is not tested. Logging and throwing are left to the
// callers.
std::string soilentry::UnsoundLayer() const {
  for (int i = 1; i <= count; ++i) {
    const auto u = static_cast<std::size_t>(i);
    std::ostringstream why;
    why << "soil type " << code << ", layer " << i << ": ";
    // Negated tests, so that a NaN (a negative k_recession makes one) fails too.
    if (!(thickness[u] > 0.0 && std::isfinite(thickness[u])))
      why << "the thickness " << thickness[u] << " m is not positive";
    else if (!(theta_res[u] < theta_sat[u]))
      why << "theta_res " << theta_res[u] << " is not below theta_sat " << theta_sat[u];
    else if (!(theta_res[u] >= 0.0) || !(theta_sat[u] <= 1.0))
      why << "theta_res " << theta_res[u] << " and theta_sat " << theta_sat[u]
          << " must lie within 0 to 1 (a share of the soil volume)";
    else if (!(ksat[u] >= 0.0))
      why << "ksat " << ksat[u] << " m/s is negative";
    else if (!(alpha[u] > 0.0))
      why << "the van Genuchten alpha " << alpha[u] << " is not above 0 (the soil would never drain)";
    else if (!(Par_n[u] > 1.0))
      why << "the van Genuchten n " << Par_n[u] << " is not above 1 (the soil would never drain)";
    else
      continue;
    return why.str();
  }
  return {};
}

// The order of the steps matters. The key "layers" gives count, count sizes the arrays, and only
// then can lists be spread over them. The mandatory lists come before the optional values because
// some defaults are taken from them.
void soilentry::ParseSoilBlock(diagstream* diag, const std::string& text, const std::string& methodName) {
  // Looks for the name anywhere in the text. It throws by itself because RejectBlock needs a
  // KeyBlock, which is not built yet.
  if (text.find(methodName) == std::string::npos) {
    *diag << "FATAL: soil table definition method unknown " << text << "[end-entry]";
    throw kTableEntryRejected;
  }
  const KeyBlock block(text);
  if (!block.HeadValid()) RejectBlock(diag, block);
  code = block.Code();
  name = block.Name();
  method = 0;

  auto missing = [&](const std::string& key) {
    *diag << "FATAL: parameter \"" << key << "\" not found for soil type " << code << "[end-entry]";
    RejectBlock(diag, block);
  };
  int horizons = 0;
  // Passing horizons as 0 selects the reading of layer counts. The call sets it, so the later
  // calls through perHorizon spread values.
  const int n = ReadHorizonValues(diag, block, "layers", nullptr, horizons);
  if (n < 0) missing("layers");
  count = n;
  AllocateLayerArrays();

  auto perHorizon = [&](const char* key, std::vector<double>& target) {
    return ReadHorizonValues(diag, block, key, &target, horizons) >= 0;
  };
  const std::pair<const char*, std::vector<double>*> mandatory[] = {
      {"ksat", &ksat},   {"theta_sat", &theta_sat}, {"theta_res", &theta_res},
      {"alpha", &alpha}, {"Par_n", &Par_n},         {"thickness", &thickness}};
  for (const auto& [key, target] : mandatory)
    if (!perHorizon(key, *target)) missing(key);

  // A scalar of the block, else its default.
  const auto scalarOr = [&](const std::string& key, double& target, double fallback) {
    // Stored first, since ReadScalarValue does not touch target for an absent key. The result
    // tells whether the block gave the value.
    target = fallback;
    return ReadScalarValue(diag, block, key, target);
  };
  // The default is the top layer's thickness as the table gives it, because the scaling comes
  // further down.
  scalarOr("EvapMaxDepth", EvapMaxDepth, thickness[1]);
  if (scalarOr("ThicknessScaling", ThicknessScaling, 1.0) && ThicknessScaling != 1.0)
    *diag << "INFO: Soil layers for soil type " << code << " will be scaled by a factor of " << ThicknessScaling
          << "[end-entry]";
  TotalThickness = 0;
  // Index 0 is scaled along with the layer it mirrors, but would count that layer twice in the
  // total.
  for (int i = 0; i <= count; ++i) {
    thickness[static_cast<std::size_t>(i)] *= ThicknessScaling;
    if (i > 0) TotalThickness += thickness[static_cast<std::size_t>(i)];
  }

  ReadGrainSizeDist(diag, block);
  for (int k = 0; k < SiltingUpParameters; ++k) {
    // Pads the number to two digits: 3 gives "SU_PAR03".
    const std::string key = (k < 10 ? "SU_PAR0" : "SU_PAR") + std::to_string(k);
    scalarOr(key, SU_PAR[static_cast<std::size_t>(k)], 0);
  }

  std::fill(Par_tau.begin(), Par_tau.end(), 0.5);
  perHorizon("Par_tau", Par_tau);
  if (!perHorizon("k_recession", k_recession)) std::fill(k_recession.begin() + 1, k_recession.end(), 1.0);
  scalarOr("PMacroThresh", PMacroThresh, 1000);
  scalarOr("MacroCapacity", MacroCapacity, 0);
  scalarOr("CapacityRedu", CapacityRedu, 1.0);
  scalarOr("MacroDepth", MacroDepth, 1.0);
  for (const auto& [key, target] : {std::pair{"DryHeatCapacity", &DryHeatCapacity}, std::pair{"DryDensity", &DryDensity},
                                    std::pair{"DryThermalConduct", &DryThermalConduct}}) {
    // The fill of -1.0 marks a property that the block does not give; a list in the block
    // overwrites it in every layer.
    std::fill(target->begin(), target->end(), -1.0);
    perHorizon(key, *target);
  }
  // Without the key, neither the conductivity nor its logarithm is changed.
  if (ReadScalarValue(diag, block, "KMinFrozenSoil", KMinFrozenSoil))
    lnKMinFrozenSoil = KMinFrozenSoil > 0.0 ? std::log(KMinFrozenSoil) : kLnKFallback;
  scalarOr("maxratio", maxratio, 1000);
  scalarOr("FCap", FCap, 25);
  scalarOr("mSB", mSB, 35);
  scalarOr("ksat_topmodel", ksat_topmodel, 0.00001);
  scalarOr("suction", suction, 300);
  // The default is 1 - 1/n per layer, so an n of 1.25 gives 0.2. An n of 0 gets 0 to avoid the
  // division, and UnsoundLayer refuses the entry later because n must exceed 1.
  if (!perHorizon("Par_m", Par_m))
    for (std::size_t i = 0; i < Par_m.size(); ++i) Par_m[i] = Par_n[i] != 0.0 ? 1.0 - 1.0 / Par_n[i] : 0.0;
  scalarOr("MaxInterflowDepth", MaxInterflowDepth, 2.0);

  // Converted after the defaults are in place, which are therefore in mm/h too: the default
  // threshold of 1000 becomes about 0.000278 m/s.
  PMacroThresh /= kMsPerHour;
  MacroCapacity /= kMsPerHour;
  // Volume percent to a share: the defaults 35 and 25 give 0.1.
  FCapRange = (mSB - FCap) * 0.01;

  AllocateFreezingTables();
  for (int i = 0; i <= count; ++i) MakeRetentionTables(i);
  // Comes after the scaling and after MaxInterflowDepth has been read, since both decide how many
  // layers the recession reaches.
  ApplyConductivityRecession();
  // Tests the final values, with scaled thicknesses and ksat after the recession, so an unsuitable
  // ThicknessScaling or k_recession shows up here too.
  if (const std::string why = UnsoundLayer(); !why.empty()) {
    *diag << "FATAL: " << why << "[end-entry]";
    RejectBlock(diag, block);
  }
}

// ---------------------------------------------------------------- old one-line entries

void soilentry::ParseOldSoilLine(diagstream* diag, const std::string& line, int modelMode) {
  const std::vector<std::string> tokens = Tokens(line);
  // Values are told apart by their position alone. The index moves on only after a token has been
  // read, and tokens left over at the end of the line are ignored.
  std::size_t next = 0;
  // Also called after a more specific message, to log the whole line and to throw.
  auto unreadable = [&]() {
    *diag << "FATAL: soil table code " << code << ": some values could not be read\n" << line << "[end-entry]";
    throw kOldSoilLineRejected;
  };
  auto readInt = [&](int& v) {
    if (next >= tokens.size() || !WholeNumber(tokens[next], v)) unreadable();
    ++next;
  };
  auto readReal = [&](double& v) {
    if (next >= tokens.size() || !WholeNumber(tokens[next], v)) unreadable();
    ++next;
  };

  int c = 0;
  readInt(c);
  code = c;
  if (next >= tokens.size()) unreadable();
  name = tokens[next++];
  readReal(FCap);
  readReal(mSB);
  readReal(ksat_topmodel);
  readReal(suction);
  FCapRange = (mSB - FCap) * 0.01;
  method = 0;
  // Mode 1 needs no more than the values so far. The rest of the line is not read, and the layer
  // arrays are not allocated.
  if (modelMode == 1) return;

  readInt(method);
  if (method != 1) {
    *diag << "FATAL: error reading soil parameters for soil type " << code
          << ": only old method 1 (van-Genuchten Parameter) is supported in Tarnwell newer than 6.4.\n"
          << "Use the new soil type table format instead." << "[end-entry]";
    unreadable();
  }
  double ts = 0, tr = 0, a = 0, n = 0, m = 0;
  int layerCount = 0;
  readReal(ts);
  readReal(tr);
  readReal(a);
  readReal(n);
  readInt(layerCount);
  readReal(m);
  readReal(maxratio);
  readReal(KReduction);
  if (layerCount < 1) unreadable();
  if (layerCount > kMaxSoilLayers) {
    *diag << "FATAL: soil type " << code << ": " << layerCount << " layers, a soil column holds at most "
          << kMaxSoilLayers << "[end-entry]";
    unreadable();
  }
  // The top layer is cut out of the first m metres. An m of 0.1 gives two layers of 0.05 m; a
  // smaller one would make the second layer thinner than the first.
  if (m < 0.1) {
    *diag << "FATAL: \nerror soil type " << code << ":\nthickness of single layers (here " << m
          << " m)\nhas to be at minimum twice as thick as the\nthickness of the top layer (here " << kTopLayerThickness
          << " m)" << "[end-entry]";
    unreadable();
  }

  count = layerCount;
  HorizonCount = 1;
  // One horizon with all the layers: the total at index 0 and the same number for horizon 1, as in
  // a block entry.
  layers = {count, count};
  AllocateLayerArrays();
  for (int i = 0; i <= count; ++i) {
    const auto u = static_cast<std::size_t>(i);
    theta_sat[u] = ts;
    theta_res[u] = tr;
    alpha[u] = a;
    Par_n[u] = n;
    Par_m[u] = n != 0.0 ? 1.0 - 1.0 / n : 0.0;
    Par_tau[u] = 0.5;
    // With m = 0.3 the layers are 0.05, 0.25, 0.3, 0.3 and so on. The first two together make m,
    // so the deeper boundaries fall on multiples of m.
    thickness[u] = i == 1 ? kTopLayerThickness : i == 2 ? m - kTopLayerThickness : m;
    // The old format has no thermal or recession values: the defaults of a
    // block without those keys, so the soil model fills in its own settings.
    k_recession[u] = 1.0;
    DryHeatCapacity[u] = DryDensity[u] = DryThermalConduct[u] = -1.0;
  }
  const double k0 = ksat_topmodel, kr = KReduction;
  TotalThickness = 0;
  for (int i = 1; i <= count; ++i) {
    const auto u = static_cast<std::size_t>(i);
    TotalThickness += thickness[u];
    if (i == 1) {
      // The exponent is the depth of the middle of the 0.05 m top layer.
      ksat[u] = k0 * std::pow(kr, 0.025);
    } else if (i == 2) {
      ksat[u] = k0 * std::pow(kr, (thickness[2] - kTopLayerThickness) / 2 + kTopLayerThickness);
    } else {
      // The middle of layer i: layer 3 reaches from m to 2m, so its middle lies at 1.5 times m.
      const double depth = (i - 1.5) * m;
      // Below 2 m the ksat of the layer above is carried on. With m = 0.5, layer 5 at 1.75 m is
      // the last one computed, and layer 6 at 2.25 m copies it.
      ksat[u] = depth <= 2.0 ? k0 * std::pow(kr, depth) : ksat[u - 1];
    }
  }
  if (const std::string why = UnsoundLayer(); !why.empty()) {
    *diag << "FATAL: " << why << "[end-entry]";
    unreadable();
  }
  AllocateFreezingTables();
  for (int i = 0; i <= count; ++i) MakeRetentionTables(i);
}

// ---------------------------------------------------------------- the section

namespace {

// The next line that holds anything: a blank line is no entry. False at the
// end of the file.
bool NextEntryLine(std::FILE* file, std::string& text) {
  while (blockparse::ReadLine(file, text))
    if (text.find_first_not_of(" \t\r") != std::string::npos) return true;
  return false;
}

}  // namespace

// Returns the reason for the first test that fails, or an empty string. The tests are negated so
// that NaN fails them.
std::string soilentry::UnsoundTopmodelValue() const {
  // Field capacity and maximum soil storage are volume percent; the storage
  // holds some water, and no conductivity is negative.
  std::ostringstream why;
  if (!(FCap >= 0 && FCap <= 100))
    why << "FCap " << FCap << " (field capacity, volume percent) lies outside 0 to 100";
  else if (!(mSB > 0 && mSB <= 100))
    why << "mSB " << mSB << " (maximum soil storage, volume percent) is not above 0 and at most 100";
  else if (!(ksat_topmodel >= 0))
    why << "ksat_topmodel " << ksat_topmodel << " is negative";
  return why.str();
}

// The caller supplies the code to throw, so that a refused value ends with the code that belongs
// to the form of the entry.
void defaultini::RefuseUnsoundTopmodelValue(const soilentry& entry, int code) {
  const std::string why = entry.UnsoundTopmodelValue();
  if (why.empty()) return;
  *diag << "FATAL: [soil_table], soil type " << entry.code << " (" << entry.name << "): " << why << "[end-entry]";
  throw code;
}

// A count below 1 leaves the table with element 0 alone. An entry's index follows from its
// position in the file; the code written in the entry is stored but not compared with it.
void defaultini::ReadSoilTable(int modelMode) {
  FindSection("[soil_table]", true);
  int entries = 0;
  if (!blockparse::ReadCount(controlFile, entries)) {
    *diag << "FATAL: error in control file, section [soil_table]: the number of soil types could not be read"
          << "[end-entry]";
    throw kControlFileError;
  }
  // The table grows by the entries read: a count beyond them allocates nothing.
  soil.clear();
  soil.emplace_back(entries);
  blockparse::ReportingMemory(diag, "[soil_table]", [&] {
    std::string text;
    for (int i = 1; i <= entries; ++i) {
      // The reference holds for this round only, since the next emplace_back may move the
      // elements.
      soilentry& entry = soil.emplace_back(i);
      if (!NextEntryLine(controlFile, text)) {
        *diag << "FATAL: soil table: " << entries << " soil types announced, but the control file ends after "
              << i - 1 << " of them" << "[end-entry]";
        throw kTableEntryRejected;
      }
      // A section header where an entry is due: the count exceeds the entries.
      if (const std::size_t first = text.find_first_not_of(" \t"); first != std::string::npos && text[first] == '[') {
        *diag << "FATAL: soil table: " << entries << " soil types announced, but entry " << i
              << " is the section header " << text.substr(first) << "[end-entry]";
        throw kTableEntryRejected;
      }
      // Decided from the first line of the entry, before CompleteBlock runs. An old entry whose
      // name contained "method" would be taken for a block.
      const bool block = text.find("MultipleHorizons") != std::string::npos ||
                         text.find("method") != std::string::npos || text.find('{') != std::string::npos;
      if (!block) {
        entry.ParseOldSoilLine(diag, text, modelMode);
      } else {
        if (!blockparse::CompleteBlock(controlFile, text)) {
          *diag << "FATAL: Soil table code " << entry.code
                << ": the block has no closing \"}\" before the end of the control file\n" << text << "[end-entry]";
          throw kTableEntryRejected;
        }
        entry.ParseSoilBlock(diag, text, "MultipleHorizons");
      }
      if (modelMode == 1) RefuseUnsoundTopmodelValue(entry, block ? kTableEntryRejected : kOldSoilLineRejected);
      if (i > 1) {
        const soilentry& before = soil[static_cast<std::size_t>(i) - 1];
        // Comparing with the entry before is enough: equality carries over from one entry to the
        // next, so all counts are equal at the end.
        if (entry.count != before.count) {
          *diag << "FATAL: the numbers of soil layers has to be equal for all soil types\n(here: soil type "
                << entry.code << ": " << entry.count << " layers, but soil type " << before.code << ": "
                << before.count << " layers)\n\n" << "[end-entry]";
          throw kLayerCountMismatch;
        }
      }
    }
  });
}
