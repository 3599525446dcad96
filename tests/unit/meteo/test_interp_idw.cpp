// Inverse-distance weighting: the weighting branches against a plain loop
// of the documented rule, the search radius, stations at the point, missing
// values, anisotropy and its checks, the weights kept between steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "meteo/idw.h"
#include "meteo/keptresults.h"
#include "test_found_support.h"
#include "test_interp_support.h"

namespace test_interp_idw {

using interp_test::Stations;
using meteo::IdwSettings;
using meteo::MakeIdwSettings;

constexpr double kNodata = 9999.0;
constexpr double kMissing = -kNodata - 1.0;

// The rule written as plainly as possible (pow for the general weight).
double PlainIdw(const Stations& s, const IdwSettings& p, double x, double y, bool rotated,
                std::vector<double>& weights) {
  double sw = 0.0, swv = 0.0;
  weights.assign(s.x.size(), 0.0);
  for (std::size_t i = 0; i < s.x.size(); ++i) {
    if (s.value[i] < -p.nodataValue) continue;
    const double dx = rotated ? (s.xr[i] - x) * p.anisotropyRatio : s.x[i] - x;
    const double dy = (rotated ? s.yr[i] : s.y[i]) - y;
    double sq = dx * dx + dy * dy;
    if (sq == 0.0) sq = 1.0;
    double w = 0.0;
    if (p.weightCode == 2000) {
      if (sq <= p.maxDistance) w = 1.0 / sq;
    } else {
      const double d = std::sqrt(sq);
      if (d <= p.maxDistance) w = p.weightCode == 1000 ? 1.0 / d : std::pow(d, -p.idwWeight);
    }
    weights[i] = w;
    sw += w;
    swv += w * s.value[i];
  }
  return sw == 0.0 ? -p.nodataValue - 1.0 : swv / sw;
}

Stations RandomStations(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> coord(3.5e5, 4.5e5), value(-20.0, 40.0);
  Stations s;
  for (int i = 0; i < n; ++i) s.Add(coord(gen), coord(gen), 0.0, i % 7 == 3 ? -9999.5 : value(gen));
  return s;
}

TEST(Idw, MatchesThePlainRuleForEveryWeighting) {
  // Odd station counts exercise the remainder of the vector loop.
  const Stations s = RandomStations(37, 7);
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> coord(3.4e5, 4.6e5);
  for (double weight : {2.0, 2.0005, 1.0, 2.5, 0.7, 3.3, 6.0}) {
    for (double maxDistance : {1e9, 3e4}) {
      const IdwSettings p = MakeIdwSettings(weight, maxDistance, 1.0, kNodata);
      std::vector<double> weights(s.x.size(), -1.0), expected;
      for (int k = 0; k < 200; ++k) {
        const double x = coord(gen), y = coord(gen);
        const double got = meteo::InverseDistance(s.View(), p, x, y, weights.data());
        const double want = PlainIdw(s, p, x, y, false, expected);
        const std::string where = "weight " + std::to_string(weight) + " radius " + std::to_string(maxDistance);
        if (want == kMissing) {
          EXPECT_EQ(got, kMissing) << where;
        } else {
          EXPECT_NEAR(got, want, 1e-12 * std::abs(want) + 1e-12) << where;
        }
        for (std::size_t i = 0; i < weights.size(); ++i)
          ASSERT_NEAR(weights[i], expected[i], 1e-13 * expected[i]) << where << " station " << i;
      }
    }
  }
}

TEST(Idw, SumsInFixedLanesGiveTheSameBitsOnEveryMachine) {
  // The sums are formed in four lanes (station i in lane i mod 4) whatever
  // the vector width of the machine, so a parallel run over machines of
  // different kinds gives the grid of one machine. With weight 2 every
  // weight is exactly 1/s, which fixes the expected bits.
  for (int n : {1, 3, 4, 37, 500}) {
    const Stations s = RandomStations(n, 3 + n);
    const IdwSettings p = MakeIdwSettings(2.0, 1e9, 1.0, kNodata);
    std::vector<double> weights(s.x.size());
    const double x = 4.0e5, y = 4.1e5;
    double w[4] = {}, wv[4] = {};
    for (int i = 0; i < n; ++i) {
      if (s.value[i] < -kNodata) continue;
      const double dx = s.x[i] - x, dy = s.y[i] - y;
      const double wi = 1.0 / (dx * dx + dy * dy);
      w[i % 4] += wi;
      wv[i % 4] += wi * s.value[i];
    }
    const double sw = (w[0] + w[1]) + (w[2] + w[3]);
    const double want = sw == 0.0 ? kMissing : ((wv[0] + wv[1]) + (wv[2] + wv[3])) / sw;
    EXPECT_EQ(meteo::InverseDistance(s.View(), p, x, y, weights.data()), want) << n;
  }
}

// The kernel forms the weights of eight stations at a time (one vector of
// the widest variant) and adds them to the four lanes as two blocks of four.
// Against the four-lane rule station by station, bit for bit: every count
// from 1 to 19 (the blocks of eight and four and the tail), many stations,
// each weighting, with and without a radius and missing values, plain and
// rotated, with the tests of each station and without them (the reach). The
// weights of 2 and 1 are the exact quotients; the general weight is checked
// against pow elsewhere, so its sums are formed from the kernel's weights.
TEST(Idw, BlocksOfEightStationsKeepTheFourLaneSums) {
  const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  std::vector<int> counts = {37, 283};
  for (int n = 1; n <= 19; ++n) counts.push_back(n);
  std::mt19937 gen(31);
  std::uniform_real_distribution<double> coord(3.4e5, 4.6e5);
  for (const int n : counts) {
    for (const bool missing : {false, true}) {
      Stations s = missing ? RandomStations(n, 90 + n) : Stations{};
      if (!missing) {
        std::uniform_real_distribution<double> value(-20.0, 40.0);
        for (int i = 0; i < n; ++i) s.Add(coord(gen), coord(gen), 0.0, value(gen));
      }
      s.Rotate(0.5);
      for (const bool rotated : {false, true}) {
        for (const double weight : {2.0, 1.0, 2.5}) {
          for (const double radius : {1e9, 3e4}) {
            const IdwSettings p = MakeIdwSettings(weight, radius, rotated ? 0.7 : 1.0, kNodata);
            const meteo::StationReach reach = meteo::ReachOf(s.View(), p, rotated);
            std::vector<double> weights(s.x.size());
            for (int k = 0; k < 8; ++k) {
              const double x = coord(gen), y = coord(gen);
              const double got = rotated
                                     ? meteo::InverseDistanceAnisotropic(s.View(), p, x, y, weights.data(), &reach)
                                     : meteo::InverseDistance(s.View(), p, x, y, weights.data(), &reach);
              double w[4] = {}, wv[4] = {};
              for (int i = 0; i < n; ++i) {
                const auto at = static_cast<std::size_t>(i);
                const double dx = rotated ? (s.xr[at] - x) * p.anisotropyRatio : s.x[at] - x;
                const double dy = (rotated ? s.yr[at] : s.y[at]) - y;
                double sq = dx * dx + dy * dy;
                if (sq == 0.0) sq = 1.0;
                double wi = weights[at];
                if (weight != 2.5) {
                  const bool inReach = weight == 2.0 ? sq <= p.maxDistance : std::sqrt(sq) <= p.maxDistance;
                  const bool takesPart = inReach && s.value[at] >= -kNodata;
                  wi = !takesPart ? 0.0 : weight == 2.0 ? 1.0 / sq : 1.0 / std::sqrt(sq);
                  ASSERT_TRUE(same(weights[at], wi)) << n << " stations, weight " << weight << ", station " << i;
                }
                w[i % 4] += wi;
                wv[i % 4] += wi * s.value[at];
              }
              const double sw = (w[0] + w[1]) + (w[2] + w[3]);
              const double want = sw == 0.0 ? kMissing : ((wv[0] + wv[1]) + (wv[2] + wv[3])) / sw;
              ASSERT_TRUE(same(got, want)) << n << " stations, weight " << weight << ", radius " << radius
                                           << (rotated ? ", rotated" : "") << (missing ? ", missing values" : "")
                                           << ": " << got << " against " << want;
            }
          }
        }
      }
    }
  }
}

TEST(Idw, GeneralWeightOverAWideRangeOfDistances) {
  // Squared distances from 1e-6 to 1e14 (the logarithm of arguments below
  // and above 1), against pow.
  Stations s;
  for (int k = -3; k <= 7; ++k) s.Add(std::pow(10.0, k) * 1.37, 0.0, 0.0, 1.0 + k);
  std::vector<double> weights(s.x.size()), expected;
  for (double weight : {0.5, 2.5, 3.7}) {
    const IdwSettings p = MakeIdwSettings(weight, 1e9, 1.0, kNodata);
    const double got = meteo::InverseDistance(s.View(), p, 0.0, 0.0, weights.data());
    EXPECT_NEAR(got, PlainIdw(s, p, 0.0, 0.0, false, expected), 1e-12) << weight;
    for (std::size_t i = 0; i < weights.size(); ++i)
      EXPECT_NEAR(weights[i], expected[i], 1e-14 * expected[i]) << weight << " station " << i;
  }
}

TEST(Idw, StationAtThePointWeighsAsOneUnitAway) {
  Stations s;
  s.Add(100.0, 200.0, 0.0, 10.0);
  s.Add(101.0, 200.0, 0.0, 20.0);
  double weights[2];
  for (double weight : {2.0, 1.0, 2.5, 0.3, 4.0}) {
    const IdwSettings p = MakeIdwSettings(weight, 1000.0, 1.0, kNodata);
    EXPECT_DOUBLE_EQ(meteo::InverseDistance(s.View(), p, 100.0, 200.0, weights), 15.0) << weight;
    EXPECT_DOUBLE_EQ(weights[0], 1.0);
    EXPECT_DOUBLE_EQ(weights[1], 1.0);
  }
}

TEST(Idw, SearchRadiusAndMissingValues) {
  Stations s;
  s.Add(999.0, 0.0, 0.0, 4.0);
  s.Add(-1001.0, 0.0, 0.0, 8.0);
  double weights[3];
  for (double weight : {2.0, 1.0, 2.5}) {
    const IdwSettings p = MakeIdwSettings(weight, 1000.0, 1.0, kNodata);
    EXPECT_EQ(meteo::InverseDistance(s.View(), p, 0.0, 0.0, weights), 4.0) << weight;
    // The general weight is 2^y with y = -w/2 log2(s): its relative error
    // is a few units of the last place of y, here about 25.
    EXPECT_NEAR(weights[0], std::pow(999.0, -weight), 1e-14 * std::pow(999.0, -weight)) << weight;
    EXPECT_EQ(weights[1], 0.0) << weight;
  }
  // Code 2000 holds the radius squared.
  EXPECT_EQ(MakeIdwSettings(2.0, 1000.0, 1.0, kNodata).maxDistance, 1e6);
  EXPECT_EQ(MakeIdwSettings(2.0005, 50000.0, 1.0, kNodata).maxDistance, 2.5e9);
  EXPECT_EQ(MakeIdwSettings(2.5, 1000.0, 1.0, kNodata).maxDistance, 1000.0);

  // All stations beyond reach, all missing, none at all: the missing marker.
  const IdwSettings p = MakeIdwSettings(2.0, 500.0, 1.0, kNodata);
  EXPECT_EQ(meteo::InverseDistance(s.View(), p, 0.0, 0.0, weights), kMissing);
  Stations missing;
  missing.Add(0.0, 1.0, 0.0, -10000.0);
  missing.Add(0.0, 2.0, 0.0, -10000.5);
  EXPECT_EQ(meteo::InverseDistance(missing.View(), MakeIdwSettings(2.5, 1e9, 1.0, kNodata), 0.0, 0.0, weights),
            kMissing);
  EXPECT_EQ(weights[0], 0.0);
  EXPECT_EQ(meteo::InverseDistance(Stations{}.View(), p, 0.0, 0.0, weights), kMissing);
  // -nodataValue itself is a valid value.
  missing.value[0] = -kNodata;
  EXPECT_EQ(meteo::InverseDistance(missing.View(), MakeIdwSettings(2.5, 1e9, 1.0, kNodata), 0.0, 0.0, weights),
            -kNodata);
}

// With the stations' reach the weighting skips its tests where every
// station is in reach and valid: the result and every weight keep their
// bits, for every weighting, plain and rotated, at cells far and near, on
// a station, and for search radii just at, below and above the farthest
// station.
TEST(Idw, StationReachKeepsTheBits) {
  Stations s = RandomStations(23, 5);
  for (double& v : s.value) v = v < -kNodata ? 7.5 : v;
  s.Rotate(0.4);
  // Stations at the corners of both boxes, so that the farthest corner is a
  // station and the radii below meet it exactly.
  const auto [x0, x1] = std::minmax_element(s.x.begin(), s.x.end());
  const auto [y0, y1] = std::minmax_element(s.y.begin(), s.y.end());
  const auto [xr0, xr1] = std::minmax_element(s.xr.begin(), s.xr.end());
  const auto [yr0, yr1] = std::minmax_element(s.yr.begin(), s.yr.end());
  const double plain[4][2] = {{*x0, *y0}, {*x0, *y1}, {*x1, *y0}, {*x1, *y1}};
  const double turned[4][2] = {{*xr0, *yr0}, {*xr0, *yr1}, {*xr1, *yr0}, {*xr1, *yr1}};
  for (int k = 0; k < 4; ++k) {
    s.Add(plain[k][0], plain[k][1], 0.0, 3.0 + k);
    s.xr.back() = turned[k][0];
    s.yr.back() = turned[k][1];
  }
  std::mt19937 gen(17);
  std::uniform_real_distribution<double> coord(3.3e5, 4.7e5);
  std::vector<std::pair<double, double>> cells = {{s.x[3], s.y[3]}, {4.0e5, 4.0e5}};
  for (int k = 0; k < 60; ++k) cells.emplace_back(coord(gen), coord(gen));
  std::vector<double> with(s.x.size()), without(s.x.size());
  const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (const bool rotated : {false, true}) {
    const double ratio = rotated ? 0.6 : 1.0;
    for (double weight : {2.0, 1.0, 2.5}) {
      for (const auto& cell : cells) {
        const double x = cell.first, y = cell.second;
        // The farthest station from the cell as the kernel measures it, and
        // the bound the kernel compares with: the squared distance (weight 2
        // and the general weight) or the distance (weight 1).
        double farSquared = 0;
        for (std::size_t i = 0; i < s.x.size(); ++i) {
          const double dx = rotated ? (s.xr[i] - x) * ratio : s.x[i] - x, dy = (rotated ? s.yr[i] : s.y[i]) - y;
          farSquared = std::max(farSquared, dx * dx + dy * dy);
        }
        const double far = weight == 1.0 ? std::sqrt(farSquared) : farSquared;
        for (double bound : {1e300, far, std::nextafter(far, 0.0), std::nextafter(far, 1e300), 0.25 * far}) {
          IdwSettings p = MakeIdwSettings(weight, 1e9, ratio, kNodata);
          p.maxDistance = p.maxSquaredDistance = bound;
          const meteo::StationReach reach = meteo::ReachOf(s.View(), p, rotated);
          ASSERT_TRUE(reach.allValid);
          const auto idw = [&](const meteo::StationReach* r, std::vector<double>& w) {
            return rotated ? meteo::InverseDistanceAnisotropic(s.View(), p, x, y, w.data(), r)
                           : meteo::InverseDistance(s.View(), p, x, y, w.data(), r);
          };
          const double a = idw(&reach, with), b = idw(nullptr, without);
          ASSERT_TRUE(same(a, b)) << weight << " " << bound << ": " << a << " against " << b;
          for (std::size_t i = 0; i < with.size(); ++i) ASSERT_TRUE(same(with[i], without[i])) << i;
        }
      }
    }
  }
  // A missing value or no station leaves the tests on; the box is the stations'.
  const IdwSettings p = MakeIdwSettings(2.0, 1e9, 1.0, kNodata);
  const meteo::StationReach all = meteo::ReachOf(s.View(), p, false);
  EXPECT_EQ(all.xMin, *std::min_element(s.x.begin(), s.x.end()));
  EXPECT_EQ(all.yMax, *std::max_element(s.y.begin(), s.y.end()));
  s.value[7] = -kNodata - 0.5;
  EXPECT_FALSE(meteo::ReachOf(s.View(), p, false).allValid);
  EXPECT_FALSE(meteo::ReachOf(Stations{}.View(), p, false).allValid);
}

// Steps of new values over the same stations: the cells' means from their
// kept weights are the bits of weighting the stations again, for every
// weighting, with stations out of reach, missing values (the same ones in
// each step) and anisotropy; counts of 1 to 9 cover the lanes' remainders.
TEST(Idw, KeptWeightsGiveTheBitsOfWeightingAgain) {
  const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  std::mt19937 gen(23);
  std::uniform_real_distribution<double> coord(3.4e5, 4.6e5), value(-20.0, 40.0);
  for (int n : {1, 4, 5, 9, 37}) {
    Stations s = RandomStations(n, 40 + n);
    s.Rotate(0.3);
    std::vector<std::pair<double, double>> cells = {{s.x[0], s.y[0]}};
    for (int k = 0; k < 40; ++k) cells.emplace_back(coord(gen), coord(gen));
    for (const bool rotated : {false, true}) {
      for (double weight : {2.0, 1.0, 2.5}) {
        const IdwSettings p = MakeIdwSettings(weight, 4e4, rotated ? 0.6 : 1.0, kNodata);
        meteo::KeptWeights kept;
        std::vector<double> weights(s.x.size());
        for (int step = 0; step < 4; ++step) {
          for (double& v : s.value) v = v < -kNodata ? v : value(gen);
          // Weights are kept from the second step with the same stations.
          ASSERT_EQ(kept.BeginStep(s.View(), p, cells.size()), step > 0);
          if (step == 0) continue;
          for (std::size_t c = 0; c < cells.size(); ++c) {
            const double x = cells[c].first, y = cells[c].second;
            const auto idw = [&](double* w) {
              return rotated ? meteo::InverseDistanceAnisotropic(s.View(), p, x, y, w)
                             : meteo::InverseDistance(s.View(), p, x, y, w);
            };
            const double want = idw(weights.data());
            ASSERT_EQ(kept.IsKept(c), step > 1) << n << " cell " << c;
            if (!kept.IsKept(c)) {
              ASSERT_TRUE(same(idw(kept.Weights(c)), want));
              kept.Keep(c);
            }
            ASSERT_TRUE(same(kept.Mean(c, s.value.data()), want))
                << n << " stations, weight " << weight << ", step " << step << ", cell " << c;
          }
        }
      }
    }
  }
}

// What forgets the kept weights: a value turning valid or missing, a station
// moving, other settings or cells; values alone keep them. Too many weights
// or no station keep none, and a step with other stations keeps none of its own.
TEST(Idw, KeptWeightsAreForgottenWhenTheWeightsChange) {
  Stations s = RandomStations(6, 2);
  const IdwSettings p = MakeIdwSettings(2.0, 1e9, 1.0, kNodata);
  meteo::KeptWeights kept;
  const auto keepAll = [&](std::size_t cells) {
    kept.BeginStep(s.View(), p, cells);
    EXPECT_TRUE(kept.BeginStep(s.View(), p, cells));
    for (std::size_t c = 0; c < cells; ++c) {
      meteo::InverseDistance(s.View(), p, 4e5, 4e5 + 100.0 * static_cast<double>(c), kept.Weights(c));
      kept.Keep(c);
    }
  };
  const auto keeps = [&](const IdwSettings& q, std::size_t cells) {
    const bool on = kept.BeginStep(s.View(), q, cells);
    return on && kept.IsKept(0);
  };
  keepAll(3);
  s.value[0] += 1.5;
  EXPECT_TRUE(keeps(p, 3)) << "a new valid value";
  s.value[1] = -kNodata - 1.0;
  EXPECT_FALSE(keeps(p, 3)) << "a value gone missing";
  keepAll(3);
  s.value[1] = 2.0;
  EXPECT_FALSE(keeps(p, 3)) << "a value back";
  keepAll(3);
  s.xr[2] += 1.0;
  EXPECT_FALSE(keeps(p, 3)) << "a station moved";
  keepAll(3);
  EXPECT_FALSE(keeps(MakeIdwSettings(1.0, 1e9, 1.0, kNodata), 3)) << "another weighting";
  keepAll(3);
  EXPECT_FALSE(keeps(p, 4)) << "other cells";
  s.x[3] = std::nan("");
  kept.BeginStep(s.View(), p, 4);
  EXPECT_FALSE(kept.BeginStep(s.View(), p, 4)) << "a position that is not a number";
  s.x[3] = 4e5;
  keepAll(2);
  kept.BeginStep(s.View(), p, meteo::KeptWeights::kMostDoubles / 7 + 1);
  EXPECT_FALSE(kept.BeginStep(s.View(), p, meteo::KeptWeights::kMostDoubles / 7 + 1)) << "too many weights";
  kept.BeginStep(s.View(), p, meteo::KeptWeights::kMostDoubles / 7);
  EXPECT_TRUE(kept.BeginStep(s.View(), p, meteo::KeptWeights::kMostDoubles / 7));
  EXPECT_FALSE(kept.BeginStep(Stations{}.View(), p, 3));
}

// The kept results of a cell loop: kept from the second step of the same
// inputs, taken from the third; any value or the profile changed by a bit, a
// missing value, other cells or a loop that did not end take none.
TEST(Idw, KeptResultsOnlyForTheSameInputsBitForBit) {
  using Use = meteo::KeptResults::Use;
  meteo::KeptResults kept;
  std::vector<double> values = {1.5, -2.0, 0.0};
  meteo::RegressionSet profile{};
  profile.a1 = 10;
  // Steps of the same inputs until their results are taken.
  const auto keepAll = [&](std::size_t cells) {
    Use use = kept.BeginStep(values, profile, cells);
    if (use == Use::kNone) use = kept.BeginStep(values, profile, cells);
    if (use == Use::kKeep) {
      for (std::size_t c = 0; c < cells; ++c) kept.Keep(c, 0.5 * static_cast<double>(c), c == 1);
      kept.Kept();
      use = kept.BeginStep(values, profile, cells);
    }
    ASSERT_EQ(use, Use::kTake);
    EXPECT_EQ(kept.Result(2), 1.0);
    EXPECT_TRUE(kept.WithoutStation(1));
    EXPECT_FALSE(kept.WithoutStation(2));
  };
  EXPECT_EQ(kept.BeginStep(values, profile, 3), Use::kNone);
  EXPECT_EQ(kept.BeginStep(values, profile, 3), Use::kKeep);
  keepAll(3);
  const auto changed = [&](auto&& change, const char* what) {
    keepAll(3);
    change();
    EXPECT_EQ(kept.BeginStep(values, profile, 3), Use::kNone) << what;
    EXPECT_EQ(kept.BeginStep(values, profile, 3), Use::kKeep) << what << ": kept again only once computed";
  };
  changed([&] { values[2] = -0.0; }, "0 turned -0: other bits");
  changed([&] { values[0] = std::nextafter(values[0], 2.0); }, "a value one bit up");
  changed([&] { values[1] = -kNodata - 1.0; }, "a value gone missing");
  changed([&] { values.push_back(3.0); }, "one more station");
  changed([&] { profile.b2 = std::nextafter(profile.b2, 1.0); }, "the profile's gradient one bit up");
  keepAll(3);
  EXPECT_EQ(kept.BeginStep(values, profile, 4), Use::kNone) << "other cells";
  // A loop that did not end keeps nothing to take.
  EXPECT_EQ(kept.BeginStep(values, profile, 4), Use::kKeep);
  EXPECT_EQ(kept.BeginStep(values, profile, 4), Use::kKeep);
  kept.Kept();
  EXPECT_EQ(kept.BeginStep(values, profile, 4), Use::kTake);
  kept.Forget();
  EXPECT_EQ(kept.BeginStep(values, profile, 4), Use::kNone) << "forgotten";
}

TEST(Idw, AnisotropyScalesTheRotatedXDifference) {
  // Ratio 0.5 halves the x difference: a station 2 units away along x weighs
  // like one 1 unit away along y.
  Stations s;
  s.Add(2.0, 0.0, 0.0, 10.0);
  s.Add(0.0, 1.0, 0.0, 30.0);
  double weights[2];
  const IdwSettings p = MakeIdwSettings(2.0, 1e9, 0.5, kNodata);
  EXPECT_DOUBLE_EQ(meteo::InverseDistanceAnisotropic(s.View(), p, 0.0, 0.0, weights), 20.0);
  EXPECT_DOUBLE_EQ(weights[0], weights[1]);
  // The anisotropic kernel reads the rotated coordinates, the plain one the plain ones.
  s.xr = {5.0, 0.0};
  std::vector<double> expected;
  for (double weight : {2.0, 1.0, 2.5}) {
    const IdwSettings q = MakeIdwSettings(weight, 1e9, 0.5, kNodata);
    EXPECT_NEAR(meteo::InverseDistanceAnisotropic(s.View(), q, 0.5, 0.25, weights),
                PlainIdw(s, q, 0.5, 0.25, true, expected), 1e-12);
    EXPECT_NEAR(meteo::InverseDistance(s.View(), q, 0.5, 0.25, weights), PlainIdw(s, q, 0.5, 0.25, false, expected),
                1e-12);
  }
}

TEST(Idw, RotationTurnsTheMainAxisOntoX) {
  double xr = 0.0, yr = 0.0;
  // A point on a 30-degree axis through the corner lands on the x axis.
  const double slope = 30.0 * meteo::kDegToRad;
  meteo::RotatePoint(1000.0 + 2.0 * std::cos(slope), 500.0 + 2.0 * std::sin(slope), 1000.0, 500.0, slope, xr,
                     yr);
  EXPECT_NEAR(xr, 1002.0, 1e-9);
  EXPECT_NEAR(yr, 500.0, 1e-9);
  // On the vertical through the corner: +-90 degrees by the fixed constant.
  meteo::RotatePoint(1000.0, 503.0, 1000.0, 500.0, 0.0, xr, yr);
  EXPECT_NEAR(xr, 1000.0, 1e-9);
  EXPECT_NEAR(yr, 503.0, 1e-12);
  meteo::RotatePoint(1000.0, 497.0, 1000.0, 500.0, meteo::kHalfPi, xr, yr);
  EXPECT_NEAR(xr, 997.0, 1e-9);
  EXPECT_NEAR(yr, 500.0, 1e-9);
  // The corner itself stays.
  meteo::RotatePoint(1000.0, 500.0, 1000.0, 500.0, 0.3, xr, yr);
  EXPECT_EQ(xr, 1000.0);
  EXPECT_EQ(yr, 500.0);
}

TEST(Idw, AnisotropyChecks) {
  found::ScratchDir dir;
  found::CaptureCout capture;
  diagstream diag("", 4);  // the console shows the texts without their level prefix
  struct Case {
    double slopeDegrees, ratio;
    bool fails;
    const char* text;
  } cases[] = {
      {90.0, 1.0, false, ""},
      {-90.0, 0.01, false, ""},
      {90.001, 1.0, true, "anisotropy slope has to range from -90 to +90 degree"},
      {-90.001, 1.0, true, "anisotropy slope has to range from -90 to +90 degree"},
      {0.0, 0.0, true, "ratio of anisotropy has to range from +1 to >0 liegen"},
      {0.0, 1.1, true, "ratio of anisotropy has to range from +1 to >0 liegen"},
  };
  for (const auto& c : cases) {
    const std::size_t before = capture.text().size();
    int code = 0;
    try {
      meteo::CheckAnisotropy(diag, c.slopeDegrees * meteo::kDegToRad, c.ratio);
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.fails ? 54 : 0) << c.slopeDegrees << " " << c.ratio;
    if (c.fails) {
      EXPECT_NE(capture.text().find(c.text, before), std::string::npos) << capture.text();
    }
  }
}

}  // namespace
