// One land-use type of the land-use table: vegetation parameters at Julian-day
// fix points (or monthly values in the old one-line form) and their look-ups
// by date, with the altitude shift of the fix points and the per-cell fix
// points of the dynamic phenology.
//
// The look-ups are const and keep their work values (shifted fix points,
// month lengths) per call, so any number of threads may call them on one
// record at once. They allocate nothing and are not virtual.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "app/date.h"

class diagstream;

class landuseentry {
 public:
  // method
  static constexpr int kMonthly = 1, kVariableDayCount = 2, kDynamicPhenology1 = 3, kDynamicPhenology2 = 4,
                       kDynamicPhenology3 = 5, kDynamicPhenology4 = 6;
  // bits of useInternalParametersMask
  static constexpr int kBitZ0 = 128, kBitRootDepth = 64, kBitVCF = 32, kBitLAI = 16, kBitRsInterception = 8,
                       kBitRsc = 4, kBitRsEvaporation = 2, kBitAlbedo = 1;
  // marker of a frozen-soil n-factor that is not given
  static constexpr double kNFactorNotGiven = -9999.9;
  // element 0: the December before January
  static constexpr std::array<int, 13> MonthLength{31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

  landuseentry() = default;
  explicit landuseentry(int code_) : code(code_) {}

  // ---- readers (tables/landusetable.cpp); each throws 29 when the entry is rejected ----
  void ParseLanduseBlock(diagstream* diag, const std::string& blockText, const std::string& methodName);
  void ParseOldLanduseLine(diagstream* diag, const std::string& line, int modelMode);
  // The first value of the entry that no vegetation can have (an albedo or a
  // vegetation cover fraction outside 0 to 1, a negative leaf area index or
  // root depth, fix-point days that go back), described for the log; empty
  // when all are sound.
  std::string UnsoundValue() const;
  // Values that the vegetation grids replace (a roughness length not above 0,
  // a negative canopy resistance), one note per key for a WARNING.
  std::vector<std::string> LimitedValues() const;
  // Reads count reals of key into target[1..count] and copies element count to
  // element 0; false when the key is missing or its value is not a list of
  // exactly count numbers (then why, when given, receives the reason).
  bool ReadFixPointValues(const std::string& blockText, const std::string& key, std::vector<double>& target,
                          int count, std::string* why = nullptr);
  // false when the key's list cannot be read completely (JulDays: or is missing)
  bool ReadJulDays(diagstream* diag, const std::string& blockText);
  bool ReadSoilTillage(diagstream* diag, const std::string& blockText);

  // ---- dates ----
  // Day of year with the Gregorian month lengths of year; 150 outside 0..366.
  static int GetDayOfYear(int day, int month, int year);
  static int MonthLengthOf(int month, int year) { return month == 0 ? MonthLength[0] : DaysInMonth(year, month); }
  // Index of the first altitude-shifted fix point at or after day; n + 1 after
  // the last one. Throws 152 when a shifted fix point leaves -1..366.
  int ShiftJulianDays(diagstream* diag, int day, int startDay, double elevation) const;
  // The shifted fix points [0..n] into shifted (no search).
  void ShiftJulianDaysOnly(diagstream* diag, int startDay, double elevation, std::vector<int>& shifted) const;
  // Methods 3, 4 and 6: sets UseDP1Rule and DefaultPhenoStart for a run starting at the date.
  void PresetDynamicStart(int day, int month, int year);

  // ---- look-ups by date and by day of year ----
  double GetRsc(diagstream* d, int day, int month, int year, int layer, double elevation, int row, int col) const;
  double GetRscByDay(diagstream* d, int doy, int layer, int row, int col, double elevation) const;
  double GetRsInterception(diagstream* d, int day, int month, int year, int layer, double elevation, int row,
                           int col) const;
  double GetRsInterceptionByDay(diagstream* d, int doy, int layer, int row, int col, double elevation) const;
  double GetRsEvaporation(diagstream* d, int day, int month, int year, int layer, double elevation, int row,
                          int col) const;
  double GetRsEvaporationByDay(diagstream* d, int doy, int layer, int row, int col, double elevation) const;
  double GetZ0(diagstream* d, int day, int month, int year, int layer, double elevation, int row, int col) const;
  double GetZ0ByDay(diagstream* d, int doy, int layer, int row, int col, double elevation) const;
  double GetLAI(diagstream* d, int day, int month, int year, int layer, double elevation, int row, int col) const;
  double GetLAIByDay(diagstream* d, int doy, int layer, int row, int col, double elevation) const;
  double GetVCF(diagstream* d, int day, int month, int year, int layer, double elevation, int row, int col) const;
  double GetVCFByDay(diagstream* d, int doy, int layer, int row, int col, double elevation) const;
  double GetRootDepth(diagstream* d, int day, int month, int year, int layer, double elevation, int row,
                      int col) const;
  double GetRootDepthByDay(diagstream* d, int doy, int layer, int row, int col, double elevation) const;
  double GetAlbedo(diagstream* d, int day, int month, int year, int layer, double elevation, int row,
                   int col) const;
  double GetAlbedoByDay(diagstream* d, int doy, int layer, int row, int col, double elevation) const;
  double GetSR_StemDiameter(diagstream* d, int day, int month, int year, int layer, double elevation, int row,
                            int col) const;
  double GetSR_StemDiameterByDay(diagstream* d, int doy, int layer, int row, int col, double elevation) const;
  double GetSR_ResidCovrg(diagstream* d, int day, int month, int year, int layer, double elevation, int row,
                          int col) const;
  double GetSR_ResidCovrgByDay(diagstream* d, int doy, int layer, int row, int col, double elevation) const;
  // The day when it is a fix-point day of the balance vegetation period, else
  // -1; 0 when the entry has no such period.
  int CheckVegetationPeriod(diagstream* d, int day, int month, int year, int layer, double elevation, int row,
                            int col) const;
  int CheckVegetationPeriodByDay(diagstream* d, int doy, int layer, int row, int col, double elevation) const;
  // The day when it is the last fix-point day of that period, else -1; 0 without one.
  int CheckVegetationPeriodEnd(diagstream* d, int day, int month, int year, int layer, double elevation, int row,
                               int col) const;
  int CheckVegetationPeriodEndByDay(diagstream* d, int doy, int layer, int row, int col, double elevation) const;
  // Frozen-soil n-factor; kNFactorNotGiven when the entry does not give it.
  double GetNFactor(diagstream* d, int day, int month, int year) const;
  double GetNFactorByDay(diagstream* d, int doy) const;

  // The fix points around one day at one cell. Several fix-point parameters
  // on that day then cost one interpolation each (ValueAtDay) instead of a
  // fix-point search each.
  struct DayPoint {
    std::size_t i0 = 0, i1 = 0;
    double x0 = 0, x1 = 0, x = 0;
    bool hold = false;  // the value before a dynamic fix point holds
  };
  DayPoint FixPointsOfDay(diagstream* diag, int day, int layer, int row, int col, double elevation) const;
  double ValueAtDay(diagstream* diag, const std::vector<double>& v, const DayPoint& p) const {
    RequireFixPoints(diag, v);
    return p.hold ? v[p.i0] : InterpolateLinear(p.x0, v[p.i0], p.x1, v[p.i1], p.x);
  }

  static double InterpolateLinear(double x0, double y0, double x1, double y1, double x) {
    return x1 == x0 ? y0 : y0 * (x1 - x) / (x1 - x0) + y1 * (x - x0) / (x1 - x0);
  }

  // ---- plain accessors ----
  const std::string& GetName() const { return name; }
  int GetCode() const { return code; }
  double GetRootDist() const { return RootDist; }
  double GetHReduDry() const { return HReduDry; }
  double GetTReduWet() const { return TReduWet; }
  double GetLimitReduWet() const { return LimitReduWet; }
  double GetNfFreezing() const { return nf_freezing; }
  double GetNfThawing() const { return nf_thawing; }
  void SetNfThawing(double v) { nf_thawing = v; }
  double GetIntercepCap() const { return IntercepCap; }
  // count and days[0..count]; days[0] = days[count] - 366, or -9999 without days
  void GetSoilTillageDates(int& count, const int*& days) const {
    count = SoilTillageCount;
    days = SoilTillage.data();
  }
  int GetSR_cultivation() const { return SR_cultivation; }
  double GetSR_CropDistX() const { return SR_CropDistX; }
  double GetSR_CropDistY() const { return SR_CropDistY; }
  double GetSR_K_ST() const { return SR_K_ST; }
  double GetSR_C_WR() const { return SR_C_WR; }
  void GetSR_rough_coeff1(double& a, double& b, double& c) const {
    a = SR_rough_coeff1[0], b = SR_rough_coeff1[1], c = SR_rough_coeff1[2];
  }
  void GetSR_rough_coeff2(double& a, double& b, double& c) const {
    a = SR_rough_coeff2[0], b = SR_rough_coeff2[1], c = SR_rough_coeff2[2];
  }

  int GetMethod() const { return method; }
  void SetMethod(int m) { method = m; }
  int GetJulDaysCount() const { return JulDaysCount; }
  const std::vector<int>& GetJulDays() const { return JulDays; }
  int GetJulDay(int i) const { return i >= 0 && i <= JulDaysCount ? JulDays[Index(i)] : -1; }
  double GetAltDep(int i) const { return i >= 0 && i <= JulDaysCount ? AltDep[Index(i)] : 0; }
  double GetForcingThreshold(int i) const {
    return method == kDynamicPhenology3 && i >= 0 && i <= JulDaysCount ? ForcingThreshold[Index(i)] : -1;
  }
  int GetMaxJulDaysCount() const { return MaxJulDaysCount; }
  void SetMaxJulDaysCount(int n) { MaxJulDaysCount = n; }
  double GetStressFactorDynPhen() const { return StressFactorDynPhen; }
  double GetFStar() const { return FStar; }
  int GetJDReset_TStart() const { return JDReset_TStart; }
  int GetDP1_t1_dorm() const { return DP1_t1_dorm; }
  double GetDP1_T_Bf() const { return DP1_T_Bf; }
  int GetDP2_t0_dorm() const { return DP2_t0_dorm; }
  int GetDP2_t1_dorm() const { return DP2_t1_dorm; }
  double GetDP2_T_Bc() const { return DP2_T_Bc; }
  double GetDP2_T_Bf() const { return DP2_T_Bf; }
  double GetDP2_Par_a() const { return DP2_Par_a; }
  double GetDP2_Par_b() const { return DP2_Par_b; }
  double GetDP2_Offset_1() const { return DP2_Offset_1; }
  double GetDP2_Offset_2() const { return DP2_Offset_2; }
  int GetDP4_t0_dorm() const { return DP4_t0_dorm; }
  int GetDP4_t1_dorm() const { return DP4_t1_dorm; }
  double GetDP4_T0() const { return DP4_T0; }
  double GetDP4_T1() const { return DP4_T1; }
  double GetDP4_Par_a() const { return DP4_Par_a; }
  double GetDP4_Par_b() const { return DP4_Par_b; }
  double GetDP4_T_xylstop() const { return DP4_T_xylstop; }
  int GetDP4_t_xs1() const { return DP4_t_xs1; }
  int GetDP4_SPSLF() const { return DP4_SPSLF; }
  int GetmaxStartJDforDP1() const { return maxStartJDforDP1; }
  int GetDefaultPhenoStart() const { return DefaultPhenoStart; }
  void SetDefaultPhenoStart(int d) { DefaultPhenoStart = d; }
  int GetDynFixPoint() const { return DynFixPoint; }
  bool GetUseDP1Rule() const { return UseDP1Rule; }
  void SetUseDP1Rule(bool b) { UseDP1Rule = b; }
  int GetStartVegetationPeriodForBalance() const { return StartVegetationPeriodForBalance; }
  int GetStopVegetationPeriodForBalance() const { return StopVegetationPeriodForBalance; }
  int GetJDVegetationResetForBalance() const { return JDVegetationResetForBalance; }
  int GetJDVegetationWriteForBalance() const { return JDVegetationWriteForBalance; }
  void SetJDVegetationResetForBalance(int d) { JDVegetationResetForBalance = d; }
  void SetJDVegetationWriteForBalance(int d) { JDVegetationWriteForBalance = d; }
  int GetUseInternalParametersMask() const { return useInternalParametersMask; }
  bool UsesInternalParameter(int bit) const { return (useInternalParametersMask & bit) != 0; }
  std::string GetUseInternalParameters() const { return useInternalParameters; }

  // Per-cell references of the dynamic phenology, indexed by vegetation layer
  // (1-based; element 0 unused), not owned. An empty list: not set.
  void SetPhenoFixDays(std::vector<double***> stacks) { PhenoFixDays = std::move(stacks); }
  void SetPhenoStartDay(std::vector<double**> grids) { PhenoStartDay = std::move(grids); }
  void SetPhenoForcingThreshold(std::vector<double**> grids) { PhenoForcingThreshold = std::move(grids); }
  void SetPhenoForcingSum(std::vector<double**> grids) { PhenoForcingSum = std::move(grids); }
  const std::vector<double***>& GetPhenoFixDays() const { return PhenoFixDays; }
  const std::vector<double**>& GetPhenoStartDay() const { return PhenoStartDay; }
  const std::vector<double**>& GetPhenoForcingThreshold() const { return PhenoForcingThreshold; }
  const std::vector<double**>& GetPhenoForcingSum() const { return PhenoForcingSum; }

  // ---- fields ----
  std::string name;
  int code = 0;
  int method = 0;
  int JulDaysCount = 0;
  int MaxJulDaysCount = 0;
  int StartVegetationPeriodForBalance = 0;
  int StopVegetationPeriodForBalance = 1000;
  int JDVegetationResetForBalance = 1;
  int JDVegetationWriteForBalance = 0;
  int useInternalParametersMask = 255;
  std::string useInternalParameters = "11111111";
  std::vector<double***> PhenoFixDays;
  std::vector<double**> PhenoStartDay;
  std::vector<double**> PhenoForcingThreshold;
  std::vector<double**> PhenoForcingSum;
  int DefaultPhenoStart = 0;
  int DynFixPoint = 0;
  std::vector<int> JulDays;         // [0..n], element 0 = JulDays[n] - 366
  std::vector<int> ShiftedJulDays;  // [0..n], the days as read; the look-ups shift per call
  std::vector<double> rsc;          // [0..n]; monthly form [0..13]
  std::vector<double> rs_interception;
  std::vector<double> rs_evaporation;
  std::vector<double> Albedo, LAI, Z0, VCF, RootDepth, AltDep;  // [0..n]
  std::vector<double> ForcingThreshold;                           // [0..n], method 5 only
  double RootDist = 0, HReduDry = 0, TReduWet = 0, LimitReduWet = 0;
  double FStar = 0;
  int JDReset_TStart = 0;
  int DP1_t1_dorm = 0;
  double DP1_T_Bf = 0;
  int DP2_t0_dorm = 0, DP2_t1_dorm = 0;
  double DP2_T_Bc = 0, DP2_T_Bf = 0, DP2_Par_a = 0, DP2_Par_b = 0, DP2_Offset_1 = 0, DP2_Offset_2 = 0;
  int DP4_t0_dorm = 0, DP4_t1_dorm = 0;
  double DP4_T0 = 0, DP4_T1 = 0, DP4_Par_a = 0, DP4_Par_b = 0, DP4_T_xylstop = 0;
  int DP4_t_xs1 = 0, DP4_SPSLF = 0;
  int maxStartJDforDP1 = 0;
  bool UseDP1Rule = false;
  double StressFactorDynPhen = 0;
  double IntercepCap = -1;
  std::vector<int> SoilTillage;  // [0..count]
  int SoilTillageCount = 0;
  int SR_cultivation = 0;
  std::vector<double> SR_StemDiameter, SR_ResidCovrg;  // [0..n]
  double SR_CropDistX = 0, SR_CropDistY = 0, SR_K_ST = 0, SR_C_WR = 0;
  std::array<double, 4> SR_rough_coeff1{}, SR_rough_coeff2{};  // three used
  std::vector<double> n_factor;                                // [0..n]
  double nf_freezing = kNFactorNotGiven, nf_thawing = kNFactorNotGiven;

 private:
  static std::size_t Index(int i) { return static_cast<std::size_t>(i); }
  // Ends the run (kAltitudeShiftRange) for fix point i, whose day shifted
  // lies outside -1..366, naming the entry and what gave the day.
  [[noreturn]] void RefuseShiftedDay(diagstream* diag, int i, double shifted, int startDay, double elevation) const;
  // The fix-point days that go back: "JulDays" and the pair, or empty.
  std::string DescendingJulDays() const;
  bool IsDynamicStartMethod() const {
    return method == kDynamicPhenology1 || method == kDynamicPhenology2 || method == kDynamicPhenology4;
  }
  // Shifted day of fix point i (0..n) as a real; no range check.
  double ShiftedDay(int i, int startDay, double elevation) const;
  // Shifted day of fix point i, after ShiftJulianDays has checked the range.
  int Shifted(int i, int startDay, double elevation) const {
    return static_cast<int>(ShiftedDay(i, startDay, elevation));
  }
  // The cell's fix-point days of methods 5 and 6, null when not set.
  const double* CellFixDays(int layer, int row, int col) const;
  static bool CellValue(const std::vector<double**>& grids, int layer, int row, int col, double& value);
  int CellStartDay(int layer, int row, int col) const;
  // First segment end e of the cell's fix days at day a (3.1 of the look-up).
  int CellSegment(const double* q, int day) const;
  // Wrap-around aware segment r and day a' of a fix-point search at day.
  struct Segment {
    int r;
    int day;
    int startDay;
  };
  Segment FindSegment(diagstream* diag, int day, int layer, int row, int col, double elevation) const;
  double ValueByDay(diagstream* diag, const std::vector<double>& v, int day, int layer, int row, int col,
                    double elevation) const;
  double MonthlyValue(const std::vector<double>& v, int day, int month, int year) const;
  double MonthlyValueByDay(const std::vector<double>& v, int doy) const;
  double MonthlyOrFixPoints(diagstream* d, const std::vector<double>& v, int day, int month, int year, int layer,
                            double elevation, int row, int col) const;
  double MonthlyOrFixPointsByDay(diagstream* d, const std::vector<double>& v, int doy, int layer, int row,
                                 int col, double elevation) const;
  void RequireFixPoints(diagstream* diag, const std::vector<double>& v) const;
  [[noreturn]] void FixPointGuard(diagstream* diag, int r) const;
};
