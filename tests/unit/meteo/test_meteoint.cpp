// The interpolator object: its section as read, the day weighting of the
// scenarios, the value at a point and the elevation regression of the step.
#include <cmath>
#include <cstring>
#include <fstream>

#include "meteo/meteoint.h"
#include "test_teilmod_support.h"

namespace test_meteoint {

using submodeltest::SubModelTest;

constexpr double kMissing = -10000;  // the missing marker with nodata value 9999

// The lines of a section after the method-specific line, with the values the
// tests vary.
std::string Tail(const std::string& weight = "2", const std::string& scenario = "0\n") {
  return "result.asc\n0\n1.0\nresult.sta 0\n9999\n" + weight + "\n0.5\n50000\n0\n1\n-100\n-100\n100\n100\n" +
         scenario;
}

class MeteoSection : public SubModelTest {
 protected:
  void SetUp() override {
    SubModelTest::SetUp();
    AddGrid(2, "dem", "dem.asc");
    AddGrid(3, "RelCellArea", "");
    AddGrid(4, "CoordX", "");
    AddGrid(5, "CoordY", "");
    std::ofstream(dir / "stations.txt") << "title\nx x x x 410 520\nx x x x 100 200\nx x x x 50 60\nnames\n"
                                        << "2000 1 1 0 1 2\n2000 1 1 1 3 4\n";
    std::ofstream(dir / "regression.txt") << "jr mo dy hr\n2000 1 1 0 12 -0.01 0 12 -0.01 1000 12 -0.01 -10000 0 0\n";
  }

  // Builds the interpolator of the section; the error code (0 on success).
  int Make(const std::string& sectionBody) {
    // the files of the section lie in the test's directory
    std::string body = sectionBody;
    for (const std::string file : {"stations.txt", "regression.txt"}) {
      const std::string path = (dir / file).string();
      for (auto at = body.find(file); at != std::string::npos; at = body.find(file, at + path.size()))
        body.replace(at, file.size(), path);
    }
    WriteControl("[temperature]\n" + body);
    int error = -1;
    try {
      input = std::make_unique<meteointerpol>(error, diag.get(), nullptr, 0, "temperature", setup,
                                              Date{0, 1, 1, 2000}, 6);
    } catch (int code) {
      EXPECT_EQ(code, error);
    }
    return error;
  }
  const meteo::MeteoSettings& Settings() const { return input->Settings(); }

  std::unique_ptr<meteointerpol> input;
};

TEST_F(MeteoSection, ValuesInTheirOrder) {
  ASSERT_EQ(Make("2\nstations.txt AdditionalColumns=2 comment\nregression.txt\n" + Tail()), 0) << Log();
  EXPECT_EQ(Settings().method, 2);
  EXPECT_EQ(Settings().stationFile[0], (dir / "stations.txt").string());
  EXPECT_EQ(Settings().additionalColumns[0], 2);
  EXPECT_EQ(Settings().resultGrid, "result.asc");
  EXPECT_DOUBLE_EQ(Settings().nodataValue, 9999);
  // the weighting 1/d^2 holds the distance squared
  EXPECT_DOUBLE_EQ(Settings().maxDistance, 2.5e9);
  EXPECT_DOUBLE_EQ(Settings().maxDistanceAsRead, 50000);
  EXPECT_DOUBLE_EQ(Settings().lowerLimit, -100);
  EXPECT_DOUBLE_EQ(Settings().upperReplacement, 100);
  EXPECT_EQ(Settings().SzenUse, 0);
  // the result grid is registered under the input's name
  EXPECT_EQ(table[6].internalName, "temperature");
  EXPECT_EQ(table[6].grid, input->ResultGrid());
  const Date t = input->GetDate();
  EXPECT_EQ(t.year * 1000000 + t.month * 10000 + t.day * 100 + t.hour, 2000010100);
  input->DeleteModule();
  EXPECT_TRUE(table[6].IsFree());

  ASSERT_EQ(Make("2\nstations.txt\nregression.txt\n" + Tail("2.0005")), 0) << Log();
  EXPECT_DOUBLE_EQ(Settings().maxDistance, 2.5e9);
  input->DeleteModule();
  ASSERT_EQ(Make("2\nstations.txt\nregression.txt\n" + Tail("1")), 0) << Log();
  EXPECT_DOUBLE_EQ(Settings().maxDistance, 50000);
}

TEST_F(MeteoSection, MethodLines) {
  struct Case {
    int method;
    std::string line;
    int code;
    double lapseOrLimit, inversion, fixUpper;
    bool pType;
  };
  const std::vector<Case> cases = {
      {12, "-0.0065 # lapse rate only", 0, -0.0065, -9999, -9999, false},
      {12, "-0.0065 900", 49, 0, 0, 0, false},
      {12, "-0.0065 900 -0.003 P-type", 0, -0.0065, 900, -0.003, true},
      {12, "lapse", 49, 0, 0, 0, false},
      {10, "600 900 100 0 50", 0, -9999, 0, 0, false},
      {11, "600 900 100 0 50 -0.004", 0, -0.004, 0, 0, false},
      {11, "600 900 100 0", 49, 0, 0, 0, false},
      {9, "8.9e-5 0.0767 127 6e-6", 49, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const int code = Make(std::to_string(c.method) + "\nstations.txt\n" + c.line + "\n" + Tail());
    EXPECT_EQ(code, c.code) << Log();
    if (code != 0) continue;
    if (c.method == 12) {
      EXPECT_DOUBLE_EQ(Settings().lapseRate, c.lapseOrLimit);
      EXPECT_DOUBLE_EQ(Settings().inversionHeight, c.inversion);
      EXPECT_DOUBLE_EQ(Settings().fixUpperLapseRate, c.fixUpper);
      EXPECT_EQ(Settings().pType, c.pType);
    } else {
      EXPECT_DOUBLE_EQ(Settings().lapseRateAboveUpperInversion, c.lapseOrLimit);
      EXPECT_DOUBLE_EQ(Settings().lowerInversion, 600);
      EXPECT_EQ(Settings().overlap, 0);
    }
    input->DeleteModule();
  }
  EXPECT_TRUE(Logged(0, "error reading the required parameter \"lapse rate\" and/or optional parameters "
                        "inversion_hight and fix upper lapse rate for interpolation of temperature",
                     true));
}

TEST_F(MeteoSection, BadMethodIsRejectedAfterTheGridIsRegistered) {
  EXPECT_EQ(Make("13\nstations.txt\nregression.txt\n" + Tail()), 53);
  EXPECT_TRUE(Logged(0, "error! interpolation method has to range from 1..12 (here: 13)\n", true));
  // the failed object takes its grid out of the table again
  EXPECT_TRUE(table[6].IsFree());
  EXPECT_EQ(Make("1\n\nregression.txt\n" + Tail()), 49);
  EXPECT_TRUE(Logged(0, "error reading station data file name nr. 0 for interpolation of temperature", true));
}

TEST_F(MeteoSection, Scenarios) {
  // SzenMeth 3: percentages become factors
  const std::string row = "1 2 10 20 30 40 50 60 70 80 90 100 110 120\n";
  ASSERT_EQ(Make("2\nstations.txt\nregression.txt\n" + Tail("2", "1\n3\n1\n" + row)), 0) << Log();
  ASSERT_EQ(Settings().scenarioTable.size(), 1u);
  EXPECT_DOUBLE_EQ(Settings().scenarioTable[0][0], 1);
  EXPECT_DOUBLE_EQ(Settings().scenarioTable[0][2], 1.1);
  EXPECT_DOUBLE_EQ(Settings().scenarioTable[0][13], 2.2);
  input->DeleteModule();
  // an unreadable number names its row and column
  EXPECT_EQ(Make("2\nstations.txt\nregression.txt\n" + Tail("2", "1\n3\n1\n1 2 10 x\n")), 48);
  EXPECT_TRUE(Logged(0, "error! scenario-data row 1, column 4 in temperature: read error!", true));
  // A row count beyond the lines of the section names the count.
  EXPECT_EQ(Make("2\nstations.txt\nregression.txt\n" + Tail("2", "1\n3\n1000\n" + row + "[next]\n")), 48);
  EXPECT_TRUE(Logged(0, "error in control file, [temperature]: the number of scenario-data rows (SzenNum) is more "
                        "than the 1 lines that follow it in the section (given: 1000)", true));
  // SzenMeth 5 with eleven grid names
  std::string names;
  for (int m = 1; m <= 11; ++m) names += "month" + std::to_string(m) + ".asc\n";
  EXPECT_EQ(Make("2\nstations.txt\nregression.txt\n" + Tail("2", "1\n5\n" + names)), 17);
  EXPECT_TRUE(Logged(0, "error in control file: scenario grid for month 12 in temperature not found!"));
}

TEST(MeteoScenario, DayWeightingBetweenMonths) {
  double monthly[12];
  for (int m = 0; m < 12; ++m) monthly[m] = 10.0 * (m + 1);
  // 16 March: (31 - 16 + 15)/31 March + (16 - 15)/31 April
  EXPECT_DOUBLE_EQ(meteo::DayWeightedScenario(monthly, 16, 3, 2001), 30.0 / 31 * 30 + 1.0 / 31 * 40);
  // 1 March: (28 - 16 + 1)/28 March + (16 - 1)/28 February, with February of the year itself
  EXPECT_DOUBLE_EQ(meteo::DayWeightedScenario(monthly, 1, 3, 2001), 13.0 / 28 * 30 + 15.0 / 28 * 20);
  EXPECT_DOUBLE_EQ(meteo::DayWeightedScenario(monthly, 1, 3, 2004), 14.0 / 29 * 30 + 15.0 / 29 * 20);
  EXPECT_DOUBLE_EQ(meteo::DayWeightedScenario(monthly, 1, 3, 2000), 14.0 / 29 * 30 + 15.0 / 29 * 20);
  EXPECT_DOUBLE_EQ(meteo::DayWeightedScenario(monthly, 1, 3, 1900), 13.0 / 28 * 30 + 15.0 / 28 * 20);
  // 20 February: (D - 20 + 15)/D February + (20 - 15)/D March
  EXPECT_DOUBLE_EQ(meteo::DayWeightedScenario(monthly, 20, 2, 2004), 24.0 / 29 * 20 + 5.0 / 29 * 30);
  // January's previous month is December, December's next is January
  EXPECT_DOUBLE_EQ(meteo::DayWeightedScenario(monthly, 1, 1, 2001), 16.0 / 31 * 10 + 15.0 / 31 * 120);
  EXPECT_DOUBLE_EQ(meteo::DayWeightedScenario(monthly, 31, 12, 2001), 15.0 / 31 * 120 + 16.0 / 31 * 10);
}

// An input with stations set directly, on a 10 x 10 raster of 100 m cells.
class PointInput : public meteointerpol {
 public:
  PointInput(diagstream* d, const SubModelSetup& s) : meteointerpol(d, "temperature", s) {}
  using meteointerpol::regression;
  using meteointerpol::RefreshDerivedSettings;
  using meteointerpol::SetStationsForTest;
  using meteointerpol::settings;
};

class MeteoPoint : public SubModelTest {
 protected:
  PointInput& Input() {
    if (!input) {
      domain.ncols = domain.nrows = 10;
      domain.cellsize = 100;
      domain.firstRow = 1;
      domain.lastRow = 10;
      input = std::make_unique<PointInput>(diag.get(), setup);
    }
    return *input;
  }
  std::unique_ptr<PointInput> input;
  std::vector<double> weights = std::vector<double>(8, 0.0);
};

TEST_F(MeteoPoint, RegressionAtNodataCoordinatesIsThePureProfile) {
  PointInput& p = Input();
  p.SetStationsForTest(1, {0, 1000}, {0, 0}, {200, 400}, {10, 8}, 9999, 10);
  // 12 - 0.01 z with a trend plane that would add 1000
  p.regression = {12, -0.01, 0, 12, -0.01, 1e6, 12, -0.01, 1000, 0, 0};
  EXPECT_DOUBLE_EQ(p.InterpolateAtPoint(weights.data(), -9999, -9999, 300), 9.0);
  EXPECT_DOUBLE_EQ(p.InterpolateAtPoint(weights.data(), 50, 50, 300), 1000 + 9.0 - 12);
}

TEST_F(MeteoPoint, ScalingLimitsAndMissingResults) {
  PointInput& p = Input();
  p.SetStationsForTest(1, {0}, {0}, {500}, {48}, 9999, 4);
  p.settings.scalingFactor = 1.1;
  p.settings.upperLimit = p.settings.upperReplacement = 50;
  p.settings.lowerLimit = p.settings.lowerReplacement = 0;
  EXPECT_DOUBLE_EQ(p.InterpolateAtPoint(weights.data(), 10, 10, 0), 50);
  // a missing result comes back unscaled and unlimited
  p.SetStationsForTest(1, {0}, {0}, {500}, {kMissing}, 9999, 4);
  EXPECT_DOUBLE_EQ(p.InterpolateAtPoint(weights.data(), 10, 10, 0), kMissing);
}

TEST_F(MeteoPoint, IdwAndRegressionMix) {
  PointInput& p = Input();
  p.settings.idwWeight = 2;
  p.settings.maxDistanceAsRead = 1000;
  p.settings.idwFraction = 0.25;
  p.SetStationsForTest(1, {0, 1}, {0, 0}, {0, 0}, {10, 20}, 9999, 3);
  p.regression = {12, 0, 0, 12, 0, 1e6, 12, 0, -10000, 0, 0};
  // a station at the point and one at distance 1 give their mean
  EXPECT_DOUBLE_EQ(p.InterpolateAtPoint(weights.data(), 0, 0, 0), 0.25 * 15 + 0.75 * 12);
  // beyond the search radius the regression alone
  EXPECT_DOUBLE_EQ(p.InterpolateAtPoint(weights.data(), 5000, 0, 0), 12);
  // without a profile the IDW alone
  p.regression.a1 = kMissing;
  EXPECT_DOUBLE_EQ(p.InterpolateAtPoint(weights.data(), 0, 0, 0), 15);
  EXPECT_DOUBLE_EQ(p.InterpolateAtPoint(weights.data(), 5000, 0, 0), kMissing);
}

TEST_F(MeteoPoint, ThiessenWithLapseRate) {
  PointInput& p = Input();
  p.settings.lapseRate = -0.0065;
  p.SetStationsForTest(1, {0, 2000}, {0, 0}, {500, 500}, {10, 0}, 9999, 12);
  EXPECT_NEAR(p.InterpolateAtPoint(weights.data(), 100, 0, 1500), 3.5, 1e-12);
  p.settings.pType = true;
  EXPECT_DOUBLE_EQ(p.InterpolateAtPoint(weights.data(), 1900, 0, 1500), 0);
}

TEST_F(MeteoPoint, RegressionParametersOfTheCorrection) {
  PointInput& p = Input();
  p.SetStationsForTest(1, {0}, {0}, {0}, {1}, 9999, 10);
  p.regression = {1, 2, 300, 3, 4, 600, 5, 6, -10000, 0, 0};
  double lim1 = 0, lim2 = 0, a[4], b[4];
  EXPECT_DOUBLE_EQ(p.GetRegressionParameters(1, lim1, lim2, a, b), 6);
  EXPECT_EQ(std::vector<double>(a, a + 4), (std::vector<double>{0, 1, 3, 5}));
  EXPECT_EQ(std::vector<double>(b, b + 4), (std::vector<double>{0, 2, 4, 6}));
  EXPECT_DOUBLE_EQ(lim1, 300);
  const double a2[4] = {0, 7, 8, 9}, b2[4] = {0, -1, -2, -3};
  p.SetRegressionParameters(1, a2, b2, 700);
  EXPECT_DOUBLE_EQ(p.GetRegressionParameters(1, lim1, lim2, a, b), -3);
  EXPECT_DOUBLE_EQ(a[2], 8);
  EXPECT_DOUBLE_EQ(lim1, 300);
  EXPECT_DOUBLE_EQ(lim2, 700);
  // methods without a profile report the missing marker
  p.SetStationsForTest(1, {0}, {0}, {0}, {1}, 9999, 1);
  EXPECT_DOUBLE_EQ(p.GetRegressionParameters(1, lim1, lim2, a, b), kMissing);
  EXPECT_DOUBLE_EQ(a[0], kMissing);
  EXPECT_DOUBLE_EQ(lim2, kMissing);
}

TEST_F(MeteoPoint, ElevationRegressionKeepsTheLastValidProfile) {
  PointInput& p = Input();
  p.settings.lowerInversion = 1000;
  p.settings.upperInversion = 1500;
  p.settings.tolerance = 100;
  p.settings.clusterrange = 50;
  p.settings.lapseRateAboveUpperInversion = -9999;
  // three stations below the inversion: 12 - 0.01 z
  p.SetStationsForTest(1, {0, 100, 200}, {0, 0, 0}, {200, 400, 600}, {10, 8, 6}, 9999, 10);
  p.CalcElevationRegression(1);
  EXPECT_NEAR(p.InterpolateAtPoint(weights.data(), -9999, -9999, 300), 9.0, 1e-9);
  EXPECT_NEAR(p.InterpolateAtPoint(weights.data(), -9999, -9999, -100), 12.0, 1e-9);
  // a single lower station exactly at the inversion, whose neighbour above is
  // missing: the fit divides by zero, the profile stays and a WARNING says so
  p.SetStationsForTest(1, {0, 100, 200, 300}, {0, 0, 0, 0}, {1000, 1200, 2000, 2500}, {5, kMissing, 1, 0}, 9999, 10);
  const meteo::RegressionSet before = p.regression;
  p.CalcElevationRegression(1);
  EXPECT_EQ(std::memcmp(&before, &p.regression, sizeof before), 0);
  EXPECT_TRUE(Logged(2, "the elevation regression of temperature is undefined"));
  EXPECT_FALSE(std::isnan(p.InterpolateAtPoint(weights.data(), -9999, -9999, 1200)));
}

}  // namespace
