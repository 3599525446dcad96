// An abstraction of a routing subbasin (one AL entry, "AL <code> (<key> =
// <mode> ...)"): water taken from the discharge that leaves the routing
// subbasin, or from its last reservoir. The external modes take it out of
// the system and write their amounts to a table; the internal ones hand it
// to the internal inflow ZL of the same code (linked by the routing's
// initialisation). Modes: "intern" (3) and "extern" (4) take a fraction of
// the water above a threshold, up to a maximum; "from_file" (5) a series of
// m3/s; "intern_with_rule" (6) and "extern_with_rule" (7) a rate from rule
// tables over the available discharge; "intern_with_rule_from_reservoir" (8)
// a rate from rule tables over the reservoir's volume, switched by weekday
// and hour ([abstraction_rule_abstraction_<code>], routing/rules.h).
//
// Amounts are in mm per step over the routing area (area / areaFactor),
// rates in m3/s. Files: the table of modes 4, 5 and 7 (routing/tablewriter.h);
// mode 5 reads its series (a time-series table).
#pragma once

#include <array>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "app/date.h"
#include "grids/timeser.h"
#include "routing/cascade.h"
#include "routing/rules.h"
#include "routing/tablewriter.h"

class diagstream;
struct tracerentry;

inline constexpr int kAbstractionIntern = 3;
inline constexpr int kAbstractionExtern = 4;
inline constexpr int kAbstractionFromFile = 5;
inline constexpr int kAbstractionInternWithRule = 6;
inline constexpr int kAbstractionExternWithRule = 7;
inline constexpr int kAbstractionFromReservoir = 8;

class AL_class {
 public:
  // Takes the log, the tracers, the routing subbasin's code, area and area
  // factor and the step length; sizes value (zeroed).
  void SetParameters(diagstream* diag, tracerentry* tracers, int nTracers, int subbasinCode, double area,
                     double areaFactor, double timeStep, const std::string* defaultOutputDirectory,
                     const std::string* initialStateDirectory);
  void PrependDirectory(const std::string* directory, std::string& fileName) const;

  // ---- set-up ----
  // The entry from the stream's position to the next keyword: the mode word
  // after the next "=" and what the mode needs (44 for an unknown mode, 17
  // for a missing value, 37/38 for the series of "from_file" and the table).
  // The stream moves behind the entry.
  void ReadEntry(int code, std::istringstream& entry, const Date& start);
  // Modes 6 to 8: the rule section (34).
  void ReadRules(std::FILE* controlFile);
  // The routing subbasin's area has become newArea (old area / newArea =
  // factor): the amounts held in mm per step are multiplied by factor, so that
  // they stand for the same discharge over the new area.
  void AdjustToArea(double factor, double newArea);
  // Internal modes (3, 6, 8) hand their water to the internal inflow of
  // their number.
  bool IsInternal() const {
    return mode == kAbstractionIntern || mode == kAbstractionInternWithRule || mode == kAbstractionFromReservoir;
  }
  bool HasFile() const {
    return mode == kAbstractionExtern || mode == kAbstractionFromFile || mode == kAbstractionExternWithRule;
  }
  bool IsLinked() const { return receivingIndex > 0; }
  // Links an internal abstraction: the flow index of the routing subbasin
  // whose inflow receives its water, the flow index of that routing
  // subbasin's first tributary (the control point; 0: none), its area and
  // area factor, and the area of the control point's discharge.
  void SetLink(int receivingIndex, int controlIndex, double receivingArea, double receivingAreaFactor,
               double controlArea);
  // WARNING for a linked rule abstraction whose tables lack TargetCap: it
  // takes nothing while a control point exists.
  void WarnAboutControlPoint() const;

  // ---- a step ----
  // The abstraction of the step (mm per step) of the water available (mm
  // per step) of which the abstractions before took `taken`; adds it to taken.
  double ComputeAbstraction(const double* const* flowInputs, double& taken, double available, int year, int month,
                            int day, int hour);
  // Modes 6 and 7: the rule's abstraction (mm per step) of the available
  // discharge (m3/s), limited at the control point.
  double RuleFromFlow(const double* const* flowInputs, int year, int month, int day, int hour, double available);
  // Mode 8: the rule's rate (m3/s) at the reservoir's volume (m3); 0 outside
  // the table's weekdays and hours and in the initial routing.
  double RuleFromReservoir(cascadetable* context, int year, int month, int day, int hour, double volume);
  double RateToDepth(double rate, double areaKm2, double timeStep) const;
  double DepthToRate(double depth, double areaKm2, double timeStep) const;

  // ---- output ----
  // The rate (m3/s) and the tracer values of the step; modes with a table only.
  void AppendOutputRow(int year, int month, int day, int hour, const double* values);
  void FlushOutput(int flag);

  diagstream* diag = nullptr;
  std::array<int, 13> monthLength{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  tracerentry* tracers = nullptr;
  int nTracers = 0;
  int subbasinCode = 0;
  int alCode = 0;
  int mode = 0;
  double fraction = 0;
  double threshold = 0;  // mm per step
  double maximum = 0;    // mm per step
  double area = 0;       // km2
  double areaFactor = 1;
  double timeStep = 0;  // minutes
  int year = 0, month = 0, day = 0, hour = 0;  // of the last call
  std::vector<double> value;  // per tracer; [0] the rate of the step, m3/s (mode 8)
  // ---- link of an internal abstraction ----
  int receivingIndex = -1;       // -1: not linked
  double receivingArea = -1;     // km2
  double receivingAreaFactor = 1;
  int controlIndex = 0;          // 0: no control point
  double controlArea = 0;        // km2
  // ---- series of "from_file" ----
  std::string inputFileName;
  std::unique_ptr<timeseriesfile> input;
  int inputColumn = 0;  // value column after the date, from 0
  Date inputDate;  // of the reader's current row
  // ---- rules and table ----
  routing::ruletables rules;
  bool flowIndexed = false;
  std::string outputFileName;
  routing::tablewriter output;
  const std::string* defaultOutputDirectory = nullptr;
  const std::string* initialStateDirectory = nullptr;

 private:
  [[noreturn]] void EntryError(const std::string& what) const;
  void OpenSeries(const Date& start);
  // The control-point limit of a rule's result (m3/s) with the control
  // point's discharge (m3/s).
  double LimitAtControlPoint(double result, const routing::tablechoice& c, double controlDischarge) const;
};
