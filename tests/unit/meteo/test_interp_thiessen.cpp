// Nearest-station values: ties, missing stations, lapse rates with and
// without an inversion, and the P-type rule.
#include <gtest/gtest.h>

#include <vector>

#include "meteo/thiessen.h"
#include "test_interp_support.h"

namespace test_interp_thiessen {

using interp_test::Stations;

constexpr double kNodata = 9999.0;
// One below -kNodata, so a station value of exactly -9999 still counts as valid while -10000 is
// missing.
constexpr double kMissing = -kNodata - 1.0;
// Passed as inversion height and upper rate, it selects the single-rate case, where one lapse rate
// applies at every elevation.
constexpr double kNone = -9999.0;

TEST(Thiessen, NearestStationTiesAndMissingValues) {
  Stations s;
  s.Add(-1.0, 0.0, 0.0, 1.0);
  s.Add(1.0, 0.0, 0.0, 2.0);
  s.Add(0.0, 5.0, 0.0, 3.0);
  s.Add(0.0, 0.5, 0.0, -10000.0);  // missing: skipped though nearest
  // The -1 fill shows which slots the call writes: the missing fourth station leaves its slot
  // untouched.
  std::vector<double> distances(4, -1.0);
  // Equal distances: the later station for the plain method, the earlier
  // one with the lapse rate.
  EXPECT_EQ(meteo::NearestStation(s.View(), kNodata, 0.0, 0.0, distances.data()), 2.0);
  EXPECT_EQ(meteo::NearestStationWithLapseRate(s.View(), kNodata, 0.0, 0.0, 0.0, 0.0, kNone, kNone, false), 1.0);
  // Distances are squared: the station 5 away gives 25.
  EXPECT_EQ(distances, (std::vector<double>{1.0, 1.0, 25.0, -1.0}));
  // Squared distance to the station at (0, 5) is 0.04 + 1 = 1.04, against 16.64 for the one at (1,
  // 0). The distance buffer is optional.
  EXPECT_EQ(meteo::NearestStation(s.View(), kNodata, 0.2, 4.0, nullptr), 3.0);
  // -nodataValue is valid; below it nothing is.
  Stations missing;
  missing.Add(0.0, 0.0, 0.0, -10000.0);
  EXPECT_EQ(meteo::NearestStation(missing.View(), kNodata, 0.0, 0.0, nullptr), kMissing);
  EXPECT_EQ(meteo::NearestStationWithLapseRate(missing.View(), kNodata, 0.0, 0.0, 0.0, -0.0065, kNone, kNone, true),
            kMissing);
  // The temporary lives until the end of the full expression, so the pointers in its view stay
  // valid during the call.
  EXPECT_EQ(meteo::NearestStation(Stations{}.View(), kNodata, 0.0, 0.0, nullptr), kMissing);
  missing.value[0] = -kNodata;
  EXPECT_EQ(meteo::NearestStation(missing.View(), kNodata, 3.0, 0.0, nullptr), -kNodata);
}

TEST(Thiessen, LapseRates) {
  struct Case {
    const char* what;
    // With an inversion the shift is split there, each part using its own rate: from 500 m to 1500
    // m with the inversion at 1000 m, 2.0 + 500 * 0.005 - 500 * 0.006 = 1.5.
    double stationZ, stationValue, cellZ, lapseRate, inversion, upperRate;
    // If set, a station value of 0 is returned unshifted; 0.1 still becomes 0.1 + 1000 * 0.0004 =
    // 0.5.
    bool pType;
    double expected;
  } cases[] = {
      {"single rate", 500.0, 10.0, 1500.0, -0.0065, kNone, kNone, false, 3.5},
      {"single rate downhill", 1500.0, 3.5, 500.0, -0.0065, kNone, kNone, false, 10.0},
      {"station below, cell above the inversion", 500.0, 2.0, 1500.0, 0.005, 1000.0, -0.006, false, 1.5},
      {"station above, cell below the inversion", 1500.0, 1.5, 500.0, 0.005, 1000.0, -0.006, false, 2.0},
      {"both below the inversion", 200.0, 2.0, 800.0, 0.005, 1000.0, -0.006, false, 5.0},
      {"both above the inversion", 1200.0, 2.0, 1700.0, 0.005, 1000.0, -0.006, false, -1.0},
      {"cell at the inversion", 1500.0, 1.5, 1000.0, 0.005, 1000.0, -0.006, false, 4.5},
      {"P-type keeps a dry station dry", 500.0, 0.0, 1500.0, 0.0004, kNone, kNone, true, 0.0},
      {"P-type keeps it dry across the inversion", 500.0, 0.0, 1500.0, 0.0004, 1000.0, 0.001, true, 0.0},
      {"P-type shifts a wet station", 500.0, 0.1, 1500.0, 0.0004, kNone, kNone, true, 0.5},
      {"without P-type a dry station is shifted", 500.0, 0.0, 1500.0, 0.0004, kNone, kNone, false, 0.4},
  };
  for (const auto& c : cases) {
    Stations s;
    s.Add(100.0, 100.0, c.stationZ, c.stationValue);
    // A distant decoy: choosing it instead of the station near (120, 90) would give a result far
    // from each expected value.
    s.Add(900.0, 900.0, 0.0, 99.0);
    EXPECT_NEAR(meteo::NearestStationWithLapseRate(s.View(), kNodata, 120.0, 90.0, c.cellZ, c.lapseRate, c.inversion,
                                                   c.upperRate, c.pType),
                c.expected, 1e-12)
        << c.what;
  }
}

}  // namespace
