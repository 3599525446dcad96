// Potential evapotranspiration: its kernels against published and hand
// values (FAO-56 example 18 for Penman-Monteith, the one-line methods), and
// the sub-model on a small raster: the section and its checks, the grids it
// makes, Penman-Monteith per layer by day and night, the radiation inputs and
// the factor grid, the daily sunshine mean, daily steps with the day and night
// temperature, lakes, the other methods, hydrologic response units and
// thread counts.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/solar.h"
#include "config/spinup.h"
#include "surface/etcell.h"
#include "surface/etpetr.h"
#include "surface/submodelgrids.h"
#include "tables/mllanduse.h"
#include "test_files.h"
#include "test_teilmod_support.h"

namespace test_etpetr {

using submodeltest::SubModelTest;
using testcodes::CodeOf;

// The nodata value. In the zone grid it puts a cell outside the basin, in lake_codes it means no
// lake, and in the grid of master cells it means that the cell is no master.
constexpr double ND = -9999;

// ---------------------------------------------------------------- kernels

TEST(EtKernels, OneLineMethodsAndVapourPressure) {
  // Vapour pressures are in hPa here. The tolerance is half a unit of the last digit given.
  EXPECT_NEAR(etcell::SaturationVapourPressure(20), 23.38, 0.005);
  // The second argument is the daylight share of the step, so 0.5 of 1440 minutes stands for 12
  // hours of daylight.
  EXPECT_NEAR(etcell::Hamon(1, 0.5, 20, 1440), 2.852, 0.0005);
  // The radiation goes in as Wh/m2: 4166.7 x 3600 J is 15 MJ/m2 for the day, with an albedo of 0.2
  // at 15 deg C.
  EXPECT_NEAR(etcell::Wendling(4166.7, 0.2, 1, 15, 1440), 2.579, 0.0005);
  const double es = etcell::HaudeSaturation(20);
  // The third argument is the deficit, 1 - relative humidity, not the humidity itself: 0.3 x 23.32
  // hPa x 0.5 = 3.498 mm.
  EXPECT_NEAR(etcell::Haude(0.3, es, 0.5, 1440), 3.498, 0.0005);
  // Never more than 7 mm per day.
  EXPECT_DOUBLE_EQ(etcell::Haude(1.0, es, 1.0, 1440), 7);
  // The cap shrinks with the step. Uncapped, a factor and a deficit of 1 would give about 23.3 mm
  // per day, so both calls run into the limit, here one hour's 1/24 of 7 mm.
  EXPECT_DOUBLE_EQ(etcell::Haude(1.0, es, 1.0, 60), 7.0 / 24);
  EXPECT_LT(etcell::HaudeSaturation(-5), etcell::SaturationVapourPressure(-5)) << "over ice";
  // The deficit is 1 - vapour / saturation, held within 0..1: -1/10 would give 1.1 and 12/10 would
  // give -0.2, while 4/10 passes through as 0.6.
  EXPECT_EQ(etcell::DeficitFromVapour(-1, 10), 1);
  EXPECT_EQ(etcell::DeficitFromVapour(12, 10), 0);
  EXPECT_DOUBLE_EQ(etcell::DeficitFromVapour(4, 10), 0.6);
}

// Checks how the radiation share below which the sun counts as not shining is derived from the
// four sunshine coefficients. The degree of the polynomial decides the way: a cubic uses its
// minimum, a parabola or a line its root in 0..1.
TEST(EtKernels, QuadraticRootsAndTheSunshineThreshold) {
  double x1 = 0, x2 = 0;
  // The two numbers are p and q of x^2 + px + q = 0, and the result is the count of distinct real
  // roots: x^2 - 3x + 2 has 1 and 2, the smaller one first.
  EXPECT_EQ(etcell::SolveQuadratic(x1, x2, -3, 2), 2);
  EXPECT_DOUBLE_EQ(x1, 1);
  EXPECT_DOUBLE_EQ(x2, 2);
  // A double root counts once but fills both outputs, so a caller may read either of them.
  EXPECT_EQ(etcell::SolveQuadratic(x1, x2, -2, 1), 1);
  EXPECT_DOUBLE_EQ(x1, 1);
  EXPECT_DOUBLE_EQ(x2, 1);
  // x^2 + 1 has no real root. Both outputs are then reset to 0 and don't keep the 1 of the call
  // before.
  EXPECT_EQ(etcell::SolveQuadratic(x1, x2, 0, 1), 0);
  EXPECT_EQ(x1, 0);
  EXPECT_EQ(x2, 0);

  using Status = etcell::SunshineThreshold::Status;
  // The minimum of the published cubic.
  const etcell::SunshineThreshold cubic = etcell::FindSunshineThreshold({0.072, -0.808, 1.749, -0.239});
  // The slope -0.808 + 3.498 r - 0.717 r^2 is zero at r = (3.498 - 3.149) / 1.434 = 0.2431; the
  // other zero lies far above 1.
  EXPECT_EQ(cubic.status, Status::found);
  EXPECT_NEAR(cubic.r0, 0.2431, 5e-5);
  // At a minimum a shift of 1e-4 changes the cubic by about half its curvature times 1e-8, some
  // 1.6e-8. A slope of just 0.01 would already give 1e-6 and fail.
  EXPECT_NEAR(etcell::Cubic({0.072, -0.808, 1.749, -0.239}, cubic.r0 + 1e-4) -
                  etcell::Cubic({0.072, -0.808, 1.749, -0.239}, cubic.r0),
              0, 1e-7);
  // A parabola: its root in 0..1; a line: -CS0/CS1.
  EXPECT_NEAR(etcell::FindSunshineThreshold({-0.25, 0, 1, 0}).r0, 0.5, 1e-12);
  // -0.2 + r = 0 gives 0.2. The next case, -2 + r, has its root at 2, outside the range of a
  // relative radiation, and so counts as having none.
  EXPECT_NEAR(etcell::FindSunshineThreshold({-0.2, 1, 0, 0}).r0, 0.2, 1e-12);
  EXPECT_EQ(etcell::FindSunshineThreshold({-2, 1, 0, 0}).status, Status::noRoot);
  EXPECT_EQ(etcell::FindSunshineThreshold({1, 0, 1, 0}).status, Status::noRoot);  // no real root
  // With a constant alone there is nothing to solve, which gets a status of its own so that the
  // set-up can word a different error.
  EXPECT_EQ(etcell::FindSunshineThreshold({0.3, 0, 0, 0}).status, Status::notLinear);
}

TEST(EtKernels, SkyAndCloudiness) {
  // The a coefficients turn sunshine into relative radiation and sum to 1, so full sunshine gives
  // the clear-sky value; the cs coefficients go the other way.
  const std::array<double, 4> a{0.25, 0.5, 0.25, 0}, cs{0.072, -0.808, 1.749, -0.239};
  // Radiation above clear sky: D = 1.
  const etcell::Sky bright = etcell::SkyFromRadiation(900, 700, cs, 0.2431);
  // 900 / 700 is 1.29 and is cut to 1. The sunshine then is the cubic at 1, 0.072 - 0.808 + 1.749
  // - 0.239 = 0.774, not full sunshine.
  EXPECT_EQ(bright.relative, 1);
  EXPECT_NEAR(bright.sunshine, std::min(1.0, etcell::Cubic(cs, 1)), 1e-12);
  // Below the threshold the sun does not shine.
  EXPECT_EQ(etcell::SkyFromRadiation(100, 700, cs, 0.2431).sunshine, 0);
  // A clear-sky radiation of 0, as at night, must give 0 and not a division by zero.
  EXPECT_EQ(etcell::SkyFromRadiation(100, 0, cs, 0.2431).relative, 0);
  EXPECT_DOUBLE_EQ(etcell::SkyFromSunshine(0.5, a).relative, 0.25 + 0.25 + 0.0625);
  // The cloudiness is 0.997 + 0.4473 D - 1.4059 D^2 for the relative radiation D, cut to 0..1. D =
  // 1.1 would give -0.21 and D = 0.1 would give 1.028, so the cases below reach both limits.
  EXPECT_DOUBLE_EQ(etcell::Cloudiness(0), 0.997);
  EXPECT_DOUBLE_EQ(etcell::Cloudiness(1), 0.997 + 0.4473 - 1.4059);
  EXPECT_EQ(etcell::Cloudiness(1.1), 0);
  EXPECT_EQ(etcell::Cloudiness(0.1), 1.0) << "capped at 1";
  // A factor of 1 leaves a measured radiation as it is.
  EXPECT_DOUBLE_EQ(etcell::CorrectedRadiation(500, 0.7, 0.25, 1), 500);
  // The correction acts on the part that is not diffuse: (1 - 0.2) x 0.5 x (1.5 - 1) = 0.2 is
  // added to 1, which makes 600 of the 500.
  EXPECT_DOUBLE_EQ(etcell::CorrectedRadiation(500, 0.5, 0.2, 1.5), (0.8 * 0.5 * 0.5 + 1) * 500);
}

TEST(EtKernels, ClearSkyRadiation) {
  // One value per sub-step for the height of the sun, with the middle one highest.
  const double cz[] = {0.3, 0.6, 0.3};
  const double sum = etcell::ClearSkyRadiation(cz, 3, 0.5, 0.75, 1013);
  // Each sub-step adds 1367 x cz x 0.75^(1/cz), as the path through the air grows with 1/cz;
  // together about 411. At 1013 hPa the pressure leaves the exponent as it is.
  EXPECT_DOUBLE_EQ(sum, 0.5 * 1367 * (2 * std::pow(0.75, 1 / 0.3) * 0.3 + std::pow(0.75, 1 / 0.6) * 0.6));
  // Thinner air at altitude lets more through.
  EXPECT_GT(etcell::ClearSkyRadiation(cz, 3, 0.5, 0.75, 800), sum);
  // The middle sub-step with the sun at most 0.017 above the horizon: none.
  const double low[] = {0.3, 0.017, 0.3};
  // The middle sub-step decides for the whole step, so the 0.3 at both ends counts for nothing
  // here. No sub-steps at all give 0 as well.
  EXPECT_EQ(etcell::ClearSkyRadiation(low, 3, 0.5, 0.75, 1013), 0);
  EXPECT_EQ(etcell::ClearSkyRadiation(cz, 0, 0.5, 0.75, 1013), 0);
  EXPECT_NEAR(etcell::BarometricPressure(0, 10), 1013, 1e-12);
  // The scale height at 10 deg C is 29.33 x 10 + 7991 = 8284.3 m, so 1000 m leave about 898 hPa.
  EXPECT_NEAR(etcell::BarometricPressure(1000, 10), 1013 * std::exp(-1000 / (29.33 * 10 + 7991)), 1e-9);
}

TEST(EtKernels, MonthlyInterpolation) {
  etcell::MonthlyTable k{};
  // Months count from 1. Slots 0 and 13 stay empty until WrapMonths fills them.
  for (int m = 1; m <= 12; ++m) k[static_cast<std::size_t>(m)] = m;
  etcell::WrapMonths(k);
  // December ahead of January and January behind December let the interpolation reach over the
  // turn of the year without a special case.
  EXPECT_EQ(k[0], 12);
  EXPECT_EQ(k[13], 1);
  // A monthly value holds in the middle of its month; in a month of 31 days both the 15th and the
  // 16th count as the middle.
  EXPECT_DOUBLE_EQ(etcell::HamonFactor(k, 15, 3, 31), 3);
  EXPECT_DOUBLE_EQ(etcell::HamonFactor(k, 16, 3, 31), 3);
  // 1 March lies 16 of the 30 days from mid February to mid March: 2 + 16/30 = 2.53.
  EXPECT_DOUBLE_EQ(etcell::HamonFactor(k, 1, 3, 31), 2 + 16.0 / 30);
  // 15 of 31 days past mid December, on the way to the January value in slot 13: 12 - 11 x 15/31 =
  // 6.68.
  EXPECT_DOUBLE_EQ(etcell::HamonFactor(k, 31, 12, 31), 12 + (1 - 12) * 15.0 / 31);
  EXPECT_DOUBLE_EQ(etcell::DailyAmplitude(k, 15, 6, 30), 6);
  // The amplitude has its own mid-month rule with half days: 1 January is 16.5 of 30.5 days past
  // mid December, 12 - 11 x 16.5/30.5 = 6.05.
  EXPECT_DOUBLE_EQ(etcell::DailyAmplitude(k, 1, 1, 31), 12 + (1 - 12) * 16.5 / 30.5);
}

// FAO-56, example 18 (Uccle, 6 July): net radiation 13.28 MJ/m2/day, 16.9 deg C,
// u2 = 2.078 m/s, es - ea = 0.589 kPa, 100.1 kPa; grass reference
// with rs = 70 s/m and ra = 208/u2 gives ET0 = 3.9 mm/day. A big leaf (all
// energy absorbed) with the same resistances.
TEST(EtKernels, PenmanMonteithReproducesTheFaoExample) {
  etcell::PMConstants k;
  k.a0 = 0.25;
  k.dt = 1440;
  // The longwave constant has to cover the whole step: 24 hours for this daily step, one hour for
  // the hourly kernels further down.
  k.longwave = 24 * etcell::kStefanBoltzmann;
  k.netRadiation = true;
  const double u = 2.078;
  etcell::PMLayer grass;
  // With so large a leaf area and full cover practically no energy gets through the leaf to a
  // layer below, as the reference formula assumes.
  grass.lai = 200;
  grass.cover = 1;
  grass.rsc = 70;
  grass.rsi = 0;
  // 4.72 ln(20/z0)^2/(1 + 0.54 u) = 208/u
  grass.z0 = 20 / std::exp(std::sqrt(208 / u * (1 + 0.54 * u) / 4.72));
  grass.rse = 100;
  etcell::PMPart day;
  day.share = 1;
  day.t = 16.9;
  // FAO's es is the mean of es(Tmax) and es(Tmin); the kernel takes es(T mean): the
  // vapour pressure is set for FAO's deficit of 0.589 kPa.
  day.vapour = etcell::SaturationVapourPressure(16.9) - 5.89;
  // 100.1 kPa in hPa, the unit of the vapour pressure above.
  day.pressure = 1001;
  day.wind = u;
  // 13.28 MJ/m2 are 3689 Wh/m2. The value is taken as it is because k.netRadiation is set.
  day.netRadiation = 13.28e6 / 3600;  // Wh/m2
  etcell::PMCarry carry;
  const etcell::PMResult r = etcell::PenmanMonteith(grass, day, k, carry);
  EXPECT_NEAR(r.transpiration, 3.9, 0.05);
  // The roughness length above was solved backwards from this resistance: 208 / 2.078 = 100.1 s/m
  // needs a z0 of about 0.024.
  EXPECT_NEAR(carry.ra, 208 / u, 1e-9);
  EXPECT_NEAR(carry.energy, 0, 1e-9) << "the big leaf takes all energy";
  // The same net radiation split into a day part of 0.7 and a night part of 0.3 adds up to it.
  etcell::PMCarry c1, c2;
  // Both parts keep the radiation of the whole day; the kernel itself has to multiply it by the
  // share of the part.
  etcell::PMPart d2 = day, n2 = day;
  d2.share = 0.7;
  n2.share = 0.3;
  n2.day = false;
  grass.rsc = 0;  // the same surface resistance by day and night
  // This has to be computed anew, since r above still had a resistance of 70. Otherwise the sum of
  // the parts would be compared with a different canopy.
  const double whole = etcell::PenmanMonteith(grass, day, k, carry).transpiration;
  const double parts = etcell::PenmanMonteith(grass, d2, k, c1).transpiration +
                       etcell::PenmanMonteith(grass, n2, k, c2).transpiration;
  EXPECT_NEAR(parts, whole, 1e-9) << "each part takes its share of the net radiation";
}

// Runs the kernel for one hour at 20 deg C over a layer with a leaf area of 3 and 90 % cover. Just
// the four arguments vary, so a difference between two calls has a single cause. A fresh carry in
// each call keeps the calls independent.
etcell::PMResult Reference(double netShortwave, double wind, double vapour, double rsc) {
  etcell::PMConstants k;
  k.a0 = 0.25;
  k.dt = 60;
  k.longwave = etcell::kStefanBoltzmann;
  etcell::PMLayer l;
  l.lai = 3;
  l.cover = 0.9;
  l.rsc = rsc;
  l.rsi = 0;
  l.z0 = 0.05;
  l.rse = 150;
  etcell::PMPart p;
  p.t = 20;
  p.vapour = vapour;
  p.wind = wind;
  p.sunshine = 0.6;
  p.netShortwave = netShortwave;
  etcell::PMCarry carry;
  return etcell::PenmanMonteith(l, p, k, carry);
}

TEST(EtKernels, PenmanMonteithRespondsToItsDrivers) {
  // The reference case. Each comparison below changes one argument against it and checks the
  // direction, not a value.
  const double base = Reference(400, 2, 12, 60).transpiration;
  EXPECT_GT(base, 0.1);
  EXPECT_GT(Reference(600, 2, 12, 60).transpiration, base) << "radiation";
  EXPECT_GT(Reference(400, 4, 12, 60).transpiration, base) << "wind";
  // Less vapour in the air means a larger deficit: against 23.38 hPa at saturation it grows from
  // 11.4 to 15.4 hPa.
  EXPECT_GT(Reference(400, 2, 8, 60).transpiration, base) << "vapour deficit";
  // A resistance of 1e6 s/m must shut the transpiration off through the formula alone, without
  // becoming exactly 0.
  EXPECT_LT(Reference(400, 2, 12, 1e6).transpiration, 1e-3 * base) << "a closed canopy";
  EXPECT_GT(Reference(400, 2, 12, 60).soilEvaporation, 0);
  // Interception evaporation meets no canopy resistance.
  EXPECT_GT(Reference(400, 2, 12, 60).interception, base);
}

TEST(EtKernels, OpenWaterAndNight) {
  etcell::PMConstants k;
  k.a0 = 0.25;
  k.dt = 60;
  k.longwave = etcell::kStefanBoltzmann;
  etcell::PMLayer lake;
  lake.openWater = true;
  // A lake has no plants, so zero leaf area, cover and resistance are valid input and must not
  // lead to a division by zero.
  lake.lai = lake.cover = lake.rsc = 0;
  lake.z0 = 0.001;
  etcell::PMPart p;
  p.t = 20;
  p.vapour = 12;
  p.wind = 3;
  p.sunshine = 0.8;
  p.netShortwave = 500;
  etcell::PMCarry carry;
  const etcell::PMResult r = etcell::PenmanMonteith(lake, p, k, carry);
  // All the evaporation of open water is booked as transpiration; interception and soil
  // evaporation stay exactly 0, so a sum over the three doesn't count it twice.
  EXPECT_GT(r.transpiration, 0);
  EXPECT_EQ(r.interception, 0);
  EXPECT_EQ(r.soilEvaporation, 0);
  // At night the longwave loss leaves no energy to carry down.
  p.day = false;
  // The night part fills the whole step. The part still holds the 500 of shortwave radiation from
  // the lake, which must not count at night.
  p.share = 1;
  etcell::PMLayer grass;
  grass.lai = 2;
  grass.cover = 0.8;
  grass.rsc = 50;
  grass.z0 = 0.03;
  grass.rse = 100;
  etcell::PMCarry night;
  etcell::PenmanMonteith(grass, p, k, night);
  EXPECT_EQ(night.energy, 0);
}

// ---------------------------------------------------------------- the sub-model

struct EtSection {
  int sw = 1;
  double step = 60;
  // 1 is Penman-Monteith, 2 Hamon, 3 Wendling and 4 Haude; 5 yields no evaporation at all.
  int method = 1;
  std::string hamon = "1 1 1 1 1 1 1 1 1 1 1 1";
  std::string haude = "0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3";
  // A statistic line is a file name followed by a code, and set-up refuses the line when the code
  // is missing.
  std::string etpName = "etp.asc", etpStat = "etp.sta 0";
  // The four a coefficients must sum to 1, as 0.25 + 0.45 + 0.2 + 0.1 does, or set-up ends with
  // code 10.
  std::string a = "0.25 0.45 0.2 0.1", cs = "0.072 -0.808 1.749 -0.239";
  // Daily temperature amplitudes from January to December; the tests run in July and so use the 8.
  std::string amplitudes = "3 4 5 6 7 8 8 7 6 5 4 3";
  // The first number is the share of the amplitude added to the day temperature; the night loses
  // the rest, here 0.4.
  std::string split = "0.6 0.0";
  std::string cloudiness = "cloud.sta 0";

  // Writes the lines in the fixed order in which they are read, with the text after # as a remark.
  // TheStatisticsOfTheSumsWeighTheGlacier searches for the three lines of the real transpiration
  // word for word, so a change there breaks that test.
  std::string Text() const {
    std::ostringstream s;
    s << "[evapotranspiration]\n" << sw << "   # switch\n" << step << "   # step\n" << method << "   # method\n"
      << hamon << "\n" << haude << "\n1.0   # fk\n"
      << etpName << "\n0\n" << etpStat << "\netr.asc\n0\netr.sta 0\nevap.asc\n0\nevap.sta 0\n"
      << "evar.asc\n0\nevar.sta 0\nsnowevap.asc\n0\nsnowevap.sta 0\neip.asc\n0\neip.sta 0\nrgex.sta 0\n"
      << a << "   # a0..a3\n" << cs << "   # CS\n0.7 0.05   # transmissivity\n3000   # elevation scale\n"
      << amplitudes << "\n" << split << "   # day fraction\n" << cloudiness << "\n";
    return s.str();
  }
};

// A raster of 4 x 3 grassland cells at 50 N, 400 m, in July: 18 deg C,
// humidity 0.6, wind 2 m/s, global radiation 500 Wh/m2 per hour.
class EtTest : public SubModelTest {
 protected:
  void SetUp() override {
    SubModelTest::SetUp();
    Basin(4, 3);
  }

  // Columns come first in the arguments, while the grids are indexed by row and then column, both
  // from 1.
  void Basin(int ncols, int nrows) {
    RasterAt50North(ncols, nrows);
    int i = 2;
    const auto add = [&](const std::string& n, double v) { return AddFilled(i++, n, v); };
    dem = add("[elevation_model]", 400);
    landuse = add("landuse1", 1);
    lai = add("leaf_area_index1", 2.5);
    add("vegetation_coverage_degree1", 0.8);
    rsc = add("SurfaceCanopyResistance1", 60);
    add("SurfaceIntercepResistance1", 0);
    add("RoughnessLength1", 0.03);
    add("SurfaceEvaporationResistance", 150);
    add("albedo", 0.23);
    temperature = add("temperature", 18);
    humidity = add("air_humidity", 0.6);
    wind = add("wind_speed", 2);
    // Has to stay the last grid added here: SetUpChecks takes the radiation away by renaming the
    // entry at nextIndex - 1.
    radiation = add("global_radiation", 500);
    // Add goes on from this entry, so the inputs of a test follow these without a gap.
    nextIndex = i;
    // Entry 0 is unused. The one zone has code 1 and covers the whole area.
    records.assign(2, zonerecord{});
    records[1].code = 1;
    records[1].share = 1;
    domain.zones = records;
    domain.zoneCount = 1;
    domain.maxZoneCode = 1;
  }
  double** Add(const std::string& n, double v) { return AddFilled(nextIndex++, n, v); }
  // Writes the control file and constructs the model from it. The text in extra goes behind the
  // section, as the lake tests need, and the result is the error code, 0 for success.
  int Build(const EtSection& s, const std::string& extra = "") {
    WriteControl(s.Text() + extra);
    return Construct(model, "evapotranspiration");
  }
  // Runs the potential evapotranspiration for one date in 2001 and returns the code thrown, 0 if
  // there was none.
  int Step(int hour, int day = 15, int month = 7) {
    return CodeOf([&] { model->PotentialEvapotranspiration(Date{hour, day, month, 2001}); });
  }
  double** Grid(const std::string& n) { return GridOf(*model, n); }
  // The log holds text somewhere in an entry.
  bool Mentions(const std::string& text) const { return Log().find(diagstream::Escape(text)) != std::string::npos; }
  // The model gives up its grids before the base class clears the tables they are listed in. A
  // test that dropped its model itself leaves a null pointer, hence the check.
  void TearDown() override {
    if (model) model->DeleteModule();
    model.reset();
    SubModelTest::TearDown();
  }

  int nextIndex = 0;
  std::vector<zonerecord> records;
  double **dem = nullptr, **landuse = nullptr, **lai = nullptr, **rsc = nullptr, **temperature = nullptr,
         **humidity = nullptr, **wind = nullptr, **radiation = nullptr;
  std::unique_ptr<verdunstungsmodellklasse> model;
};

TEST_F(EtTest, SetUpReadsTheSectionAndMakesTheGrids) {
  ASSERT_EQ(Build(EtSection{}), 0) << Log();
  EXPECT_TRUE(Logged(4, "file etpetr, compiled at "));
  // The default coefficients are those of the kernel test, so set-up must arrive at the same
  // minimum.
  EXPECT_NEAR(model->SunshineThreshold(), 0.2431, 5e-5);
  EXPECT_EQ(model->InputMask(), 128 + 32 + 16 + 4);
  EXPECT_EQ(model->CloudinessStatisticFile(), "cloud.sta");
  for (const char* g : {"pot_transpiration0", "pot_transpiration1", "real_transpiration0", "real_transpiration1",
                        "potential_InterceptionEvap0", "potential_InterceptionEvap1", "potential_evaporation",
                        "real_evaporation", "snow_evaporation", "AspectCorrectedGlobalRadiation", "cloudiness",
                        "SSDTemp"})
    EXPECT_TRUE(Grid(g)) << g;
  // The three grids of a layer in consecutive entries, layer 0 first, then the single grids.
  const int first = model->FindGrid("pot_transpiration0", false);
  EXPECT_EQ(model->FindGrid("real_transpiration0", false), first + 1);
  EXPECT_EQ(model->FindGrid("potential_InterceptionEvap0", false), first + 2);
  EXPECT_EQ(model->FindGrid("pot_transpiration1", false), first + 3);
  // Two layers with three grids each fill the offsets 0 to 5, so the single grids start at 6;
  // SSDTemp is the sixth of them and comes at 11.
  EXPECT_EQ(model->FindGrid("potential_evaporation", false), first + 6);
  EXPECT_EQ(model->FindGrid("SSDTemp", false), first + 11);
  EXPECT_EQ(table[static_cast<std::size_t>(first + 3)].fileName, "etp_Layer_1.asc");
  // A medium sunshine to start from, as the first night has no day before it to average.
  EXPECT_EQ(Grid("SSDTemp")[1][1], 0.5);
  EXPECT_EQ(Grid("pot_transpiration0")[1][1], 0);
}

TEST_F(EtTest, LayerFileNames) {
  EXPECT_EQ(submodelgrids::LayerFileName("etp.grd", 2), "etp_Layer_2.grd");
  EXPECT_EQ(submodelgrids::LayerFileName("etp", 2), "etp_Layer_2");
  // The suffix goes before the last dot of the file name. A dot in the directory part doesn't
  // count, as the next case shows.
  EXPECT_EQ(submodelgrids::LayerFileName("a.b.asc", 1), "a.b_Layer_1.asc");
  EXPECT_EQ(submodelgrids::LayerFileName("./out.d/etp", 3), "./out.d/etp_Layer_3") << "not in the directory";
}

TEST_F(EtTest, TheStatisticIsTitledByTheMethod) {
  EtSection s;
  // An absolute path into the scratch directory lets the test read the file back.
  s.etpStat = (dir / "etp.sta").string() + " 1001";
  ASSERT_EQ(Build(s), 0) << Log();
  const std::string head = testfiles::ReadFile(dir / "etp.sta");
  EXPECT_NE(head.find("pot_transpiration0(Penman/Monteith)__submodel:evapotranspiration"), std::string::npos) << head;
  const std::string layer = testfiles::ReadFile(dir / "etp_Layer_1.sta");
  EXPECT_NE(layer.find("pot_transpiration1(Penman/Monteith)__submodel:evapotranspiration"), std::string::npos);
}

TEST_F(EtTest, SetUpChecks) {
  // Each case spoils one line of a valid section and expects a return code and a piece of the log.
  struct Case {
    std::string label;
    void (*change)(EtSection&);
    int code;
    std::string text;
  } cases[] = {
      {"diffuse fraction too small", [](EtSection& s) { s.a = "0.04 0.5 0.36 0.1"; }, 10,
       "fraction of diffuse radiation is too small: 0.04 (should be 0.05 ... 0.5)\n"},
      {"diffuse fraction too large", [](EtSection& s) { s.a = "0.55 0.25 0.1 0.1"; }, 10,
       "fraction of diffuse radiation is too large: 0.55"},
      {"coefficients summing to 1.02", [](EtSection& s) { s.a = "0.25 0.45 0.22 0.1"; }, 10,
       "die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 ergeben\n derzeitige "
       "Summe: 0.25 + 0.45 + 0.22 + 0.1 = 1.02"},
      {"no sunshine relation", [](EtSection& s) { s.cs = "0.5 0 0 0"; }, 10,
       "The coefficients for sunshine duration modelling are wrong!\nThere must be at minimum a linear"},
      {"no root", [](EtSection& s) { s.cs = "0.5 1 0 0"; }, 10, "No null point (root) was found between 0 and 1!"},
      {"day fraction", [](EtSection& s) { s.split = "1.2 0"; }, 10,
       "fraction for the bright day is between 0..1\nread: amplitude_fraction_day: 1.2"},
      {"day fraction unreadable", [](EtSection& s) { s.split = "0.6"; }, 10,
       "error reading fraction for temperature amplitude for day/night\nor the annual variability\n"},
      {"incomplete coefficients", [](EtSection& s) { s.a = "0.25 0.45 0.3"; }, 10,
       "error in control file, the coefficients a0..a3 of the global radiation for evapotranspiration: 4 numbers"},
      {"incomplete amplitudes", [](EtSection& s) { s.amplitudes = "3 4 5 6 7 8 8 7 6 5 4"; }, 10,
       "the monthly temperature amplitudes for evapotranspiration: 12 numbers"},
      {"eleven HAMON factors", [](EtSection& s) { s.hamon = "1 1 1 1 1 1 1 1 1 1 1 x"; }, 45,
       "there have to be 12 (monthly) values for the PEC-parameter for \nHAMON-evaporation in the control file."},
      {"eleven HAUDE factors", [](EtSection& s) { s.haude = "0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 -"; }, 45,
       "values for the fh-parameter for \nHAUDE-evaporation"},
      {"statistic without code", [](EtSection& s) { s.etpStat = "etp.sta"; }, 17,
       "error in control file, Name of ETP-stat.file for ; evapotranspirationnot found!"},
  };
  for (const Case& c : cases) {
    // A fresh valid section for each case, so that no earlier change can trigger the error
    // instead.
    EtSection s;
    c.change(s);
    EXPECT_EQ(Build(s), c.code) << c.label;
    EXPECT_TRUE(Mentions(c.text)) << c.label << "\n" << Log();
    model.reset();
  }
  // Penman-Monteith without radiation and sunshine.
  table[static_cast<std::size_t>(nextIndex - 1)].internalName = "radiation_of_nobody";
  // With the radiation grid renamed, the method finds neither a radiation nor a sunshine grid, and
  // set-up has to stop instead of running on defaults.
  EXPECT_EQ(Build(EtSection{}), 46);
  EXPECT_TRUE(Logged(0, "\n-----------------------------------------------------------------------\nEvapotranspiration "
                        "requires at least one of the following entities\nerlative sunshine duration"));
}

TEST_F(EtTest, MethodsAndLayers) {
  // HAMON with one layer and an hourly step only warns.
  EtSection hamon;
  // The section's step is 60 minutes, while this method is meant for longer steps.
  hamon.method = 2;
  ASSERT_EQ(Build(hamon), 0) << Log();
  EXPECT_TRUE(Logged(2, "\n---------------------- error in evapotranspiration model ------------------- \n\n"
                        "Modelling evapotranspiration after HAMON, WENDLING or HAUDE should only be used"));
  model->DeleteModule();
  // With two vegetation layers it is refused.
  std::vector<multilayerlanduseentry> layered(2);
  // Every cell has land use 1, so its entry is the one that gives the model two layers.
  layered[1].LayerCount = 2;
  setup.multilayerLanduseTable = &layered;
  EXPECT_EQ(Build(hamon), 44);
  EXPECT_TRUE(Mentions("for unlayered Vegetation. Actual parameters: method: 2, number of layers: 2"));
}

TEST_F(EtTest, AShortLineAfterTheSplitGivesTheDefaultCloudinessStatistic) {
  // Each of these lines is too short for a name and a code. It may be the end of the section, so
  // set-up falls back to a default and raises no error.
  for (const char* line : {"", "x", "  "}) {
    EtSection s;
    s.cloudiness = line;
    ASSERT_EQ(Build(s), 0) << Log();
    EXPECT_EQ(model->CloudinessStatisticFile(), "cloudiness");
    EXPECT_EQ(model->CloudinessStatisticCode(), 0);
    model->DeleteModule();
  }
  EtSection s;
  s.cloudiness = "clouds.sta 2001";
  ASSERT_EQ(Build(s), 0);
  EXPECT_EQ(model->CloudinessStatisticCode(), 2001);
}

TEST_F(EtTest, PenmanMonteithWithOneLayer) {
  ASSERT_EQ(Build(EtSection{}), 0) << Log();
  ASSERT_EQ(Step(13), 0);
  double** p0 = Grid("pot_transpiration0");
  double** p1 = Grid("pot_transpiration1");
  double** e = Grid("potential_evaporation");
  double** i1 = Grid("potential_InterceptionEvap1");
  EXPECT_GT(p1[2][2], 0.1);
  EXPECT_LT(p1[2][2], 1.0);
  EXPECT_GT(e[2][2], 0);
  // Layer 0 holds the total over the vegetation layers and the soil, so with one layer it is that
  // layer plus the soil evaporation.
  EXPECT_DOUBLE_EQ(p0[2][2], p1[2][2] + e[2][2]);
  EXPECT_DOUBLE_EQ(Grid("potential_InterceptionEvap0")[2][2], i1[2][2]);
  // This step fills the potential amounts only; the real ones stay 0 until the soil side has run.
  EXPECT_EQ(Grid("real_transpiration1")[2][2], 0);
  EXPECT_DOUBLE_EQ(Grid("AspectCorrectedGlobalRadiation")[2][2], 500);
  // A closed canopy transpires nothing.
  const double open = p1[2][2];
  // The weather stays the same, so cell 1,1 can be compared with the earlier value of 2,2.
  rsc[1][1] = 1e6;
  ASSERT_EQ(Step(13), 0);
  EXPECT_LT(p1[1][1], 1e-3 * open);
  // Wind and a drier air raise it.
  wind[1][2] = 5;
  humidity[1][3] = 0.3;
  ASSERT_EQ(Step(13), 0);
  EXPECT_GT(p1[1][2], open);
  EXPECT_GT(p1[1][3], open);
  // The member of one layer and one part is the kernel's.
  double soil = 0, interception = 0, ra = 0, nightEnergy = 0, dayEnergy = 0;
  // The member returns the transpiration and hands the soil evaporation, the resistance and the
  // energies back through its arguments, which start at 0 here.
  const double t = model->PenmanMonteithLayer(1, 2, 2, 1, soil, 18, 1.0, interception, ra, nightEnergy, dayEnergy,
                                              0.5, 385, 0);
  EXPECT_GT(t, 0);
  EXPECT_GT(ra, 0);
  EXPECT_GT(soil, 0);
}

TEST_F(EtTest, RadiationInputs) {
  double** factor = Add("radiation_factor", 1.0);
  ASSERT_EQ(Build(EtSection{}), 0) << Log();
  // A factor grid of 1 changes nothing.
  model->SetRadiationCorrectionGrid(factor);
  ASSERT_EQ(Step(13), 0);
  EXPECT_DOUBLE_EQ(Grid("AspectCorrectedGlobalRadiation")[1][1], 500);
  EXPECT_DOUBLE_EQ(radiation[1][1], 500);
  // A factor above 1 raises the radiation grid itself.
  factor[1][2] = 1.5;
  // The corrected value is written back into the input grid. Running another step on the same grid
  // raises it again, so each step needs a newly filled radiation.
  ASSERT_EQ(Step(13), 0);
  EXPECT_GT(radiation[1][2], 500);
  EXPECT_DOUBLE_EQ(Grid("AspectCorrectedGlobalRadiation")[1][2], radiation[1][2]);
  // Radiation above the clear sky: D = 1, so the cloudiness of D = 1; at most 1260 Wh/m2 per daylight hour.
  radiation[2][2] = 5000;
  ASSERT_EQ(Step(13), 0);
  // D = 1 gives 0.997 + 0.4473 - 1.4059 = 0.038, an almost clear sky.
  EXPECT_DOUBLE_EQ(Grid("cloudiness")[2][2], etcell::Cloudiness(1));
  // The limit grows with the daylight in the step; 13 h is a full hour of day, so the 5000 are cut
  // to 1 x 1260.
  EXPECT_DOUBLE_EQ(Grid("AspectCorrectedGlobalRadiation")[2][2], 1260);
  // A night step: no radiation, cloudiness 0.5.
  ASSERT_EQ(Step(2), 0);
  EXPECT_EQ(Grid("AspectCorrectedGlobalRadiation")[2][2], 0);
  // No radiation at night means nothing to derive clouds from, so a medium value stands in.
  EXPECT_EQ(Grid("cloudiness")[2][2], 0.5);
}

TEST_F(EtTest, NetRadiationAndCorrectedTemperatureGoFirst) {
  // Both grids have to be registered before Build, which is when the model looks its inputs up.
  double** net = Add("net_radiation", 300);
  double** corrected = Add("corr_temperature", 25);
  ASSERT_EQ(Build(EtSection{}), 0) << Log();
  ASSERT_EQ(Step(13), 0);
  const double before = Grid("pot_transpiration1")[1][1];
  // The global radiation and the temperature are not used.
  Fill(radiation, 900);
  Fill(temperature, 0);
  ASSERT_EQ(Step(13), 0);
  // An exact comparison: any use of the changed grids, however small, would show.
  EXPECT_EQ(Grid("pot_transpiration1")[1][1], before);
  net[1][1] = 500;
  corrected[1][2] = 30;
  ASSERT_EQ(Step(13), 0);
  EXPECT_GT(Grid("pot_transpiration1")[1][1], before);
  EXPECT_GT(Grid("pot_transpiration1")[1][2], before);
}

TEST_F(EtTest, TheSunshineOfADayIsAveragedForItsNight) {
  double** ssd = Add("sunshine_duration", 0.4);
  ASSERT_EQ(Build(EtSection{}), 0) << Log();
  // Morning and afternoon differ, so a mean that leaves out or repeats a step comes out different
  // from the right one.
  const auto sunshineAt = [](int hour) { return hour >= 12 ? 0.7 : 0.1; };
  for (int hour = 1; hour <= 24; ++hour) {
    Fill(ssd, sunshineAt(hour));
    ASSERT_EQ(Step(hour), 0);
  }
  // The mean over the steps of the day with a day share above 0.05.
  const int doy = solar::DayOfYear(15, 7, 2001);
  const double decl = solar::Declination(doy), eot = solar::EquationOfTime(15, 7, 31);
  // The day is worked out here from the solar functions and not read from the model, for 50 N with
  // the site on its reference meridian.
  const solar::SunTimes sun = solar::SunriseSunset(decl, eot, 50, 15, 15);
  double sum = 0;
  int count = 0;
  for (int hour = 1; hour <= 24; ++hour)
    if (solar::DaylightFraction(sun, hour, 60, 0).dayFraction > 0.05) {
      // If the steps 5 to 20 made up the day, 7 of them at 0.1 and 9 at 0.7 would give 7.0 / 16 =
      // 0.4375.
      sum += sunshineAt(hour);
      ++count;
    }
  // Makes sure that the comparison below rests on a long summer day and doesn't divide by 0.
  EXPECT_GE(count, 15);
  EXPECT_NEAR(Grid("SSDTemp")[1][1], sum / count, 1e-12);
}

TEST_F(EtTest, DailyStepsSplitDayAndNightTemperature) {
  // Day and night both start at the daily mean of 18, which the step then spreads apart in place.
  double** night = Add("temperature_night", 18);
  Add("sunshine_duration", 0.5);
  Fill(radiation, 5000);
  EtSection s;
  s.step = 1440;
  ASSERT_EQ(Build(s), 0) << Log();
  ASSERT_EQ(Step(24), 0);
  // A_T = D amplitude exp(-z/scale) with D = a0 + a1 s + a2 s^2 + a3 s^3 and the
  // amplitude of July (8): the day warmer by f_d A_T, the night cooler by (1 - f_d) A_T.
  const double d = 0.25 + 0.45 * 0.5 + 0.2 * 0.25 + 0.1 * 0.125;
  // D is 0.5375, so the spread is 0.5375 x 8 x exp(-0.1333) = 3.76 K: the day rises by 2.26 K and
  // the night falls by 1.51 K.
  const double spread = d * 8 * std::exp(-400.0 / 3000);
  EXPECT_NEAR(temperature[2][2] - night[2][2], spread, 1e-12);
  EXPECT_NEAR(temperature[2][2] - 18, 0.6 * spread, 1e-12);
  EXPECT_NEAR(18 - night[2][2], 0.4 * spread, 1e-12);
  EXPECT_GT(Grid("pot_transpiration1")[2][2], 1);
}

TEST_F(EtTest, StepsOfSeveralDaysTakeAsManySubStepsAsTheyNeed) {
  Add("temperature_night", 18);
  Fill(radiation, 15000);
  EtSection s;
  // The number of sub-steps has to follow the length of the step, since a fixed number sized for
  // one day would be too small.
  s.step = 4320;  // three days: more daylight hours than a day has
  ASSERT_EQ(Build(s), 0) << Log();
  ASSERT_EQ(Step(24), 0);
  const double etp = Grid("pot_transpiration0")[2][2];
  EXPECT_TRUE(std::isfinite(etp));
  EXPECT_GT(etp, 1);
  EXPECT_GT(Grid("AspectCorrectedGlobalRadiation")[2][2], 0);
}

TEST_F(EtTest, LakeCellsEvaporateAsOpenWater) {
  double** lakes = Add("lake_codes", ND);
  double** pond = Add("ponding_storage", 0);
  // One lake cell with 50 mm of water on it; its neighbours stay grassland and serve for
  // comparison.
  lakes[2][2] = 1;
  pond[2][2] = 50;
  const std::string lake = "[lake_model]\n1   # switch\n1   # method\n0.08   # albedo\n0.001   # z0\n";
  ASSERT_EQ(Build(EtSection{}, lake), 0) << Log();
  // The lake set-up is a call of its own after construction and must come before the first step.
  model->InitLakeModel("[lake_model]");
  EXPECT_EQ(model->LakeSwitch(), 1);
  ASSERT_EQ(Step(13), 0);
  EXPECT_GT(Grid("pot_transpiration1")[2][2], Grid("pot_transpiration1")[1][1]);
  EXPECT_EQ(Grid("potential_InterceptionEvap1")[2][2], 0);
  EXPECT_EQ(Grid("potential_evaporation")[2][2], 0);
  model->DeleteModule();

  // Method 3 is refused; without a ponding grid lakes cannot be modelled.
  ASSERT_EQ(Build(EtSection{}, "[lake_model]\n1\n3\n0.08\n0.001\n"), 0);
  EXPECT_THROW(model->InitLakeModel("[lake_model]"), int);
  EXPECT_TRUE(Logged(0, "Error in initialization method for [lake_model].\nAllowed values are 1 (no change of grids) "
                        "or 2 (adjust DEM, SLOPE, DRAIN).\n"));
  model->DeleteModule();
  // The entry is renamed, not removed, so the table keeps no gap while the look-up by name fails.
  table[static_cast<std::size_t>(model->FindGrid("ponding_storage", false))].internalName = "pond";
  ASSERT_EQ(Build(EtSection{}, lake), 0);
  // A plain try block, because the code itself matters here and not just that something is thrown.
  try {
    model->InitLakeModel("[lake_model]");
    FAIL() << "no pond grid";
  } catch (int code) {
    EXPECT_EQ(code, 28);
  }
  EXPECT_TRUE(Mentions("\nLAKE-grid was found, but no POND-Grid. For using lakes,"));
}

TEST_F(EtTest, TheOtherMethods) {
  // Haude works with the values of 14 h. They differ from the 18 deg C and 0.6 of the other grids,
  // so using the wrong pair would show.
  Add("temperature_14", 20);
  Add("air_humidity_14", 0.5);
  for (int method : {2, 3, 4, 5}) {
    EtSection s;
    s.method = method;
    ASSERT_EQ(Build(s), 0) << method << Log();
    ASSERT_EQ(Step(13), 0);
    const double etp = Grid("pot_transpiration0")[1][1];
    // These methods know no layers, so the one value goes unchanged into the total, the layer and
    // the interception.
    EXPECT_EQ(Grid("pot_transpiration1")[1][1], etp);
    EXPECT_EQ(Grid("potential_InterceptionEvap0")[1][1], etp);
    switch (method) {
      case 2:
        EXPECT_NEAR(etp, etcell::Hamon(1, 1, 18, 60), 1e-12);
        break;
      case 3:
        EXPECT_NEAR(etp, etcell::Wendling(500, 0.23, 1, 18, 60), 1e-12);
        break;
      case 4:
        // 0.3 x 23.32 x (1 - 0.5) / 24 gives about 0.146 mm for the hour.
        EXPECT_NEAR(etp, 0.3 * etcell::HaudeSaturation(20) * 0.5 / 24, 1e-12);
        break;
      default:
        EXPECT_EQ(etp, 0);
    }
    if (method == 2 || method == 4) {
      EXPECT_EQ(Grid("AspectCorrectedGlobalRadiation")[1][1], 0);
      EXPECT_EQ(Grid("cloudiness")[1][1], 0.5);
    }
    model->DeleteModule();
  }
}

TEST_F(EtTest, UnitsThreadsAndCellsOutside) {
  zoneGrid[3][4] = ND;
  std::vector<hruentry> units(1);
  // The list says that unit 0 is computed in row 1, column 1, its master cell.
  units[0].row = 1;
  units[0].column = 1;
  double** unitGrid = Add("HydrologicResponseUnits", 0);
  double** master = Add("MasterHydrologicResponseUnits", ND);
  master[1][1] = 0;
  // A cell outside the basin belongs to no unit.
  unitGrid[3][4] = ND;
  // Builds and steps the model from the same inputs and returns four grids for five hours in one
  // row of numbers, row by row, with 12 values per grid.
  const auto run = [&](int threads, bool withUnits) {
    omp_set_num_threads(threads);
    setup.hruMode = withUnits ? 1 : 0;
    setup.hruList = withUnits ? &units : nullptr;
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) {
        // Leaf area changes by column and wind by row, so equal values with units can come only
        // from copying the master cell.
        lai[r][c] = 1 + 0.3 * c;
        wind[r][c] = 1 + 0.5 * r;
      }
    EXPECT_EQ(Build(EtSection{}), 0);
    std::vector<double> values;
    for (int hour = 5; hour <= 21; hour += 4) {
      EXPECT_EQ(Step(hour), 0);
      for (const char* g : {"pot_transpiration0", "potential_InterceptionEvap1", "potential_evaporation", "cloudiness"})
        for (int r = 1; r <= 3; ++r)
          for (int c = 1; c <= 4; ++c) values.push_back(Grid(g)[r][c]);
    }
    model->DeleteModule();
    return values;
  };
  const int threads = omp_get_max_threads();
  const std::vector<double> one = run(1, false);
  EXPECT_EQ(run(3, false), one);
  // The first grid takes the places 0 to 11, so place 11 is row 3, column 4.
  EXPECT_EQ(one[11], ND) << "outside the basin";
  const std::vector<double> units1 = run(2, true);
  // Each block of 12 starts with the master cell; the last place is left out because it lies
  // outside the basin.
  for (std::size_t k = 0; k + 12 <= units1.size(); k += 12)
    for (std::size_t i = 1; i < 11; ++i) EXPECT_EQ(units1[k + i], units1[k]) << "the master's values";
  omp_set_num_threads(threads);
}

// ---------------------------------------------------------------- snow evaporation and real sums

TEST(EtKernels, SnowTakesAndTheSoilGives) {
  double potential = 2, snow = 5;
  // The snow gives the smaller of the demand and its store, and both are lowered by that amount.
  EXPECT_EQ(etcell::SnowTakes(potential, snow), 2);
  EXPECT_EQ(potential, 0);
  EXPECT_EQ(snow, 3);
  potential = 4;
  // A demand of 4 meets 3 mm of snow: the snow is used up and 1 mm is left for plants and soil.
  EXPECT_EQ(etcell::SnowTakes(potential, snow), 3);
  EXPECT_EQ(potential, 1);
  EXPECT_EQ(snow, 0);
  // Up to a relative moisture of 0.6 the limit is linear, 2 x 0.3 / 0.6 = 1; above it there is
  // none.
  EXPECT_DOUBLE_EQ(etcell::MoistureLimited(2, 0.3), 1) << "0.3 halves it";
  EXPECT_DOUBLE_EQ(etcell::MoistureLimited(2, 0.6), 2);
  EXPECT_DOUBLE_EQ(etcell::MoistureLimited(2, 0.9), 2);
  double relative = 0.5;
  // 10 mm out of a capacity of 100 mm lower the relative storage by 0.1.
  EXPECT_DOUBLE_EQ(etcell::WithdrawFromSoil(10, relative, 100), 10);
  EXPECT_DOUBLE_EQ(relative, 0.4);
  // 0.4 x 100 = 40 mm are left, less than the 60 asked for, so the storage ends at 0 and never
  // below it.
  EXPECT_DOUBLE_EQ(etcell::WithdrawFromSoil(60, relative, 100), 40) << "only what the soil holds";
  EXPECT_EQ(relative, 0);
  EXPECT_DOUBLE_EQ(etcell::WithdrawFromSoil(3, relative, 0), 3) << "no capacity: not drawn on";
}

class EtSnowTest : public EtTest {
 protected:
  void SetUp() override {
    EtTest::SetUp();
    snow = Add("snowstorage_solid", 0);
  }
  // Puts round numbers in place of the computed potentials. It has to run after Step, which would
  // overwrite them.
  void Potentials(double layer1, double soil) {
    Fill(Grid("pot_transpiration1"), layer1);
    Fill(Grid("potential_evaporation"), soil);
  }
  void Snow(int hour = 13) { model->SnowEvaporation(Date{hour, 15, 7, 2001}); }
  double** snow = nullptr;
};

TEST_F(EtSnowTest, TheSnowCoverEvaporatesFirst) {
  ASSERT_EQ(Build(EtSection{}), 0);
  model->SetSnowStorageGrid(snow);
  ASSERT_EQ(Step(13), 0);
  Potentials(0.4, 0.1);
  snow[1][1] = 5;    // more than the whole potential
  snow[1][2] = 0.3;  // less than the transpiration
  Snow();
  double** evaporation = Grid("snow_evaporation");
  // The 5 mm of snow cover the whole demand of 0.4 + 0.1.
  EXPECT_DOUBLE_EQ(evaporation[1][1], 0.5);
  EXPECT_EQ(Grid("pot_transpiration1")[1][1], 0);
  EXPECT_EQ(Grid("potential_evaporation")[1][1], 0);
  EXPECT_DOUBLE_EQ(snow[1][1], 4.5);
  EXPECT_DOUBLE_EQ(evaporation[1][2], 0.3);
  // The transpiration is served first: 0.3 mm of snow lower it from 0.4 to 0.1, and nothing is
  // left to lower the soil evaporation.
  EXPECT_DOUBLE_EQ(Grid("pot_transpiration1")[1][2], 0.1);
  EXPECT_DOUBLE_EQ(Grid("potential_evaporation")[1][2], 0.1);
  EXPECT_EQ(snow[1][2], 0);
  EXPECT_EQ(evaporation[1][3], 0) << "no snow";
  EXPECT_DOUBLE_EQ(Grid("pot_transpiration1")[1][3], 0.4);
}

TEST_F(EtSnowTest, EnergyBalanceSnowMethodsSublimateThemselves) {
  ASSERT_EQ(Build(EtSection{}), 0);
  model->SetSnowStorageGrid(snow);
  // With this method the snow model has already booked its sublimation. The step then just clears
  // the potentials under snow, as taking water here as well would count it twice.
  model->SetSnowMethod(6);
  ASSERT_EQ(Step(13), 0);
  Potentials(0.4, 0.1);
  Fill(Grid("snow_evaporation"), 0.07);  // the snow model's own sublimation
  snow[1][1] = 2;
  Snow();
  EXPECT_EQ(Grid("pot_transpiration1")[1][1], 0);
  EXPECT_EQ(Grid("potential_evaporation")[1][1], 0);
  EXPECT_EQ(Grid("snow_evaporation")[1][1], 0.07);
  EXPECT_EQ(snow[1][1], 2);
  EXPECT_DOUBLE_EQ(Grid("pot_transpiration1")[1][2], 0.4) << "no snow, no change";
}

TEST_F(EtSnowTest, HalfAGlacierComputesBothPartsFromTheSamePotential) {
  double** share = Add("GlacierizedCells", 0.5);
  double** onGlacier = Add("SnowEvaporation_onGlacier", 0);
  Add("TotalSnowStorage_onGlacier", 3);
  double** glacierSnow = Add("SolidSnowStorage_onGlacier", 3);
  ASSERT_EQ(Build(EtSection{}), 0);
  model->SetSnowStorageGrid(snow);
  ASSERT_EQ(Step(13), 0);
  Potentials(0.4, 0.1);
  Fill(snow, 0.2);
  share[1][4] = 1;  // all glacier: only the glacier part
  Snow();
  // Each part is an amount over its own area and isn't scaled by the share: the ice-free part
  // gives its 0.2 mm, the glacier the full 0.5.
  EXPECT_DOUBLE_EQ(Grid("snow_evaporation")[1][1], 0.2);
  EXPECT_DOUBLE_EQ(onGlacier[1][1], 0.5) << "from the potentials before the snow took its part";
  EXPECT_DOUBLE_EQ(glacierSnow[1][1], 2.5);
  EXPECT_DOUBLE_EQ(Grid("pot_transpiration1")[1][1], 0.2);
  EXPECT_EQ(Grid("snow_evaporation")[1][4], 0);
  EXPECT_DOUBLE_EQ(onGlacier[1][4], 0.5);
  // In a cell that is all glacier the ice-free part is skipped, so the potential stays at 0.4.
  EXPECT_DOUBLE_EQ(Grid("pot_transpiration1")[1][4], 0.4);
}

TEST_F(EtSnowTest, RealEvapotranspirationSumsUp) {
  double** share = Add("GlacierizedCells", 0);
  EtSection s;
  s.etpStat = "etp.sta 0";
  ASSERT_EQ(Build(s, ""), 0);
  model->SetSnowStorageGrid(snow);
  ASSERT_EQ(Step(13), 0);
  // Without an interception model: real transpiration, soil and snow evaporation. The soil model
  // writes the amounts of each sub-step; the step holds their sums.
  model->BeginRealEvapotranspiration(Date{13, 15, 7, 2001});
  Fill(Grid("snow_evaporation"), 0.02);
  // Plays the soil model: each sub-step overwrites the two grids with its own amounts, and the
  // call after it has to collect them before the next one replaces them.
  const auto subStep = [&](double transpiration, double evaporation, const Date& date) {
    Fill(Grid("real_transpiration1"), transpiration);
    Fill(Grid("real_evaporation"), evaporation);
    model->EvapotranspirationSubStep(date);
  };
  subStep(0.1, 0.01, Date{13, 15, 7, 2001});
  subStep(0.2, 0.04, Date{13, 15, 7, 2001});
  model->SumRealEvapotranspiration(Date{13, 15, 7, 2001});
  EXPECT_DOUBLE_EQ(Grid("real_transpiration1")[1][1], 0.1 + 0.2);
  EXPECT_DOUBLE_EQ(Grid("real_evaporation")[1][1], 0.01 + 0.04);
  // 0.3 transpiration + 0.05 soil + 0.02 snow evaporation = 0.37.
  EXPECT_DOUBLE_EQ(Grid("real_transpiration0")[1][1], 0.37);
  // With one: its evaporation as well; the sums start anew with the step.
  double** intercepted = Add("interception_evaporation0", 0.1);
  // Without this reset the 0.3 and 0.05 of the hour before would be added to the new sums.
  model->BeginRealEvapotranspiration(Date{14, 15, 7, 2001});
  subStep(0.3, 0.05, Date{14, 15, 7, 2001});
  model->SumRealEvapotranspiration(Date{14, 15, 7, 2001});
  EXPECT_DOUBLE_EQ(Grid("real_transpiration0")[1][1], 0.47);
  intercepted[1][2] = 0;
  share[1][3] = 1;
  model->BeginRealEvapotranspiration(Date{15, 15, 7, 2001});
  subStep(0.3, 0.05, Date{15, 15, 7, 2001});
  model->SumRealEvapotranspiration(Date{15, 15, 7, 2001});
  EXPECT_DOUBLE_EQ(Grid("real_transpiration0")[1][2], 0.37);
}

TEST_F(EtSnowTest, TheStatisticsOfTheSumsWeighTheGlacier) {
  double** share = Add("GlacierizedCells", 0);
  EtSection s;
  s.etpStat = "etp.sta 0";
  WriteControl(s.Text());
  // The statistics of layer 0 and 1 of the real transpiration, written to the directory.
  std::string text = s.Text();
  // This must match the section's text exactly, or the replacement finds nothing to replace.
  const std::string etr = "etr.asc\n0\netr.sta 0";
  text.replace(text.find(etr), etr.size(), "etr.asc\n0\n" + (dir / "etr.sta").string() + " 1001");
  WriteControl(text);
  ASSERT_EQ(Construct(model, "evapotranspiration"), 0) << Log();
  ASSERT_EQ(Step(13), 0);
  // Eleven cells become half glacier. Layer 1 then averages (0.4 + 11 x 0.2) / 12 = 0.217, and the
  // total (0.6 + 11 x 0.4) / 12 = 0.417, because the glacier half adds snow evaporation alone.
  Fill(share, 0.5);
  share[1][1] = 0;
  model->BeginRealEvapotranspiration(Date{13, 15, 7, 2001});
  Fill(Grid("real_transpiration1"), 0.4);
  Fill(Grid("real_evaporation"), 0);
  Fill(Grid("snow_evaporation"), 0.2);
  model->EvapotranspirationSubStep(Date{13, 15, 7, 2001});
  model->SumRealEvapotranspiration(Date{13, 15, 7, 2001});
  // The values have to be in the files before they are read back.
  model->FlushStatistics();
  // Takes the last line that starts with the year and reads the number after its last tab, the
  // mean over the basin.
  const auto lastMean = [&](const std::string& name) {
    std::istringstream in(testfiles::ReadFile(dir / name));
    std::string line, last;
    while (std::getline(in, line))
      if (line.rfind("2001", 0) == 0) last = line;
    return std::stod(last.substr(last.find_last_of('\t') + 1));
  };
  // 12 cells: one without glacier; layer 1: 0.4 with weight 1 - g, 0 with weight g.
  EXPECT_NEAR(lastMean("etr_Layer_1.sta"), (0.4 + 11 * 0.5 * 0.4) / 12, 1e-5);
  // layer 0: g * snow evaporation + (1 - g) * (0.4 + 0.2), weight 1.
  EXPECT_NEAR(lastMean("etr.sta"), (0.6 + 11 * (0.5 * 0.2 + 0.5 * 0.6)) / 12, 1e-5);
}

TEST_F(EtSnowTest, TheTopmodelProgramDrawsOnTheSoilStorage) {
  double** relative = Add("soil_storage", 0.3);
  double** capacity = Add("available_soil_moisture", 100);
  double** lakes = Add("lake_codes", ND);
  double** pond = Add("ponding_storage", 0);
  const std::string lake = "[lake_model]\n1\n1\n0.08\n0.001\n";
  ASSERT_EQ(Build(EtSection{}, lake), 0);
  // The storage grids are looked up by this separate call, which must come before the real
  // evapotranspiration draws on them.
  model->FindSoilStorageGrids();
  model->InitLakeModel("[lake_model]");
  ASSERT_EQ(Step(13), 0);
  Potentials(0.4, 0.1);
  Fill(Grid("snow_evaporation"), 0);
  relative[1][2] = 0.8;
  lakes[1][3] = 1;
  // A lake cell with too little water is treated like land, so it is limited by its soil moisture
  // of 0.3.
  pond[1][3] = 0.5;  // too little water: the soil branch
  lakes[1][4] = 1;
  pond[1][4] = 5;
  model->RealEvapotranspiration(Date{13, 15, 7, 2001});
  double** real = Grid("real_transpiration1");
  EXPECT_DOUBLE_EQ(real[1][1], 0.2) << "moisture 0.3 halves it";
  EXPECT_DOUBLE_EQ(real[1][2], 0.4) << "0.6 and more: the whole potential";
  EXPECT_DOUBLE_EQ(real[1][3], 0.2) << "a pond of 0.5 mm: soil";
  EXPECT_DOUBLE_EQ(real[1][4], 0.4) << "the lake's pond";
  // The lake takes its 0.4 mm from the pond, 5 - 0.4, and has no soil evaporation.
  EXPECT_DOUBLE_EQ(pond[1][4], 4.6);
  EXPECT_EQ(Grid("real_evaporation")[1][4], 0);
  // The soil evaporation isn't cut by the moisture as the transpiration is: it keeps its full 0.1
  // at 0.3.
  EXPECT_DOUBLE_EQ(Grid("real_evaporation")[1][1], 0.1);
  // Both amounts come out of the soil: 0.3 mm of 100 mm lower the relative storage to 0.297.
  EXPECT_NEAR(relative[1][1], 0.3 - (0.2 + 0.1) / 100, 1e-15);
  EXPECT_DOUBLE_EQ(Grid("real_transpiration0")[1][1], 0.3);
  (void)capacity;
}

}  // namespace
