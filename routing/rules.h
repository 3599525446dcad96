// Operating rules of reservoirs and abstractions: the grammar of a rule
// section ([abstraction_rule_reservoir_<code>], [abstraction_rule_abstraction_<code>]),
// the seasonal choice of a table pair, weekday and hour switches, the
// table look-ups of one outflow sub-step and the flow of a hydraulic
// connection. Plain functions of their inputs (the section search reads the
// open control file): no log, no globals.
//
// Units: volumes in m3, discharges in m3/s, levels and lengths in m, times in s.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "app/funcref.h"

namespace routing {

// J tables of N rows over one index column (all arrays from 1; entry 0 unused).
// Normal form: index = volume (reservoirs) or available discharge
// (abstractions), tables = outflow or abstraction rates. Flow-indexed: the
// tables hold volumes over the outflows of the index column.
struct ruletables {
  int nRows = 0;    // N
  int nTables = 0;  // J
  std::vector<std::int64_t> weekDays;      // digits 1 (Monday) .. 7 (Sunday); -1 not given
  std::vector<int> startDay;               // day of the year from which the table applies
  std::vector<int> startHour, stopHour;    // -1 not given
  std::vector<double> index;               // 1..N
  std::vector<std::vector<double>> table;  // [1..J][1..N]
  std::vector<std::vector<double>> slope;  // [1..J][1..N], row N 0
  std::vector<double> targetCap;           // m3/s; -1 not given
  bool flowIndexed = false;
};

// The channel of a hydraulic connection to another lake.
struct hydraulicconnection {
  int targetReservoir = 0;
  double channelWidth = 0;    // m
  double channelBottom = 0;   // m a.s.l.
  double channelLength = 0;   // m
  double roughnessCoeff = 0;  // Strickler, m^(1/3)/s
};

enum class RuleError {
  None,
  CountLine,         // the count line is missing or holds other characters than numbers
  NoTables,          // a count below 1 without a hydraulic connection (or for an abstraction)
  TableLine,         // a table line with fewer than J + 1 numbers, or the section ended before N lines
  KeywordValues,     // TargetCap, WeekDays, start_hour or stop_hour with fewer than J whole values
  ConnectionValues,  // a key of the hydraulic connection missing or not a number
  Descending,        // a row whose index (flow-indexed: whose volume) lies below that of the row before
};

struct ruleparse {
  ruletables tables;
  bool connection = false;
  hydraulicconnection channel;
  std::string connectionText;  // the collected lines of the connection
  RuleError error = RuleError::None;
  std::string errorLine;  // the line that could not be read
  std::string countLine;  // the count line, for the messages about the table lines
  int rowsRead = 0;       // table rows read before the error
  // Descending: the row (from 1) below the one before it, and the column (0 the index, j table j).
  int descendingRow = 0;
  int descendingColumn = 0;
  double previousValue = 0;
};

// Lines of a rule section after its header, each with its line feed; false
// at the end of the file.
using LineSource = FunctionRef<bool(std::string&)>;

// Reads a rule section: the count line ("N", "N x" or "N d1 .. dJ"), N table
// lines of the index and J values, then keyword lines up to a line with "[",
// an empty line or the end. A count below 1 introduces a hydraulic connection
// when connectionAllowed. The look-ups search the index column (flow-indexed:
// the volumes of the tables), so it must not descend. The slopes are computed.
ruleparse ParseRuleSection(const LineSource& next, bool connectionAllowed);
// What is wrong with a section of the errors CountLine to KeywordValues, for
// the FATAL entry; empty for None and ConnectionValues.
std::string RuleErrorText(const ruleparse& p);
// Rewinds the file and moves it behind the first line whose first word is
// sectionName; false when the file ends first.
bool SeekSection(std::FILE* file, const std::string& sectionName);

// Slopes of every table row: (value(j+1) - value(j)) / (index(j+1) - index(j)),
// the inverse when flow-indexed; 0 for a zero divisor and for row N.
void ComputeSlopes(ruletables& r);

// The table of a day: table g with weight w, and, when paired, table g - 1
// with weight 1 - w (w exceeds 1 after the last table's day: the pair
// extrapolates).
struct tablechoice {
  int g = 1;
  double w = 1;
  bool paired = false;
};
tablechoice ChooseTables(const ruletables& r, int dayOfYear);

// Day of the year (Gregorian calendar) and weekday, 1 Monday .. 7 Sunday, of
// the date at hour - 1 (hour 0 belongs to the day before).
int DayOfYear(int year, int month, int day);
int Weekday(int year, int month, int day, int hour);
// Whether the decimal digits of weekDays hold the weekday.
bool WeekdayListed(std::int64_t weekDays, int weekday);

// A reservoir table: inactive before the first month (initial routing),
// always active without WeekDays, else on its weekdays from start_hour to
// stop_hour inclusive.
bool ReservoirTableActive(const ruletables& r, int g, int month, int weekday, int hour);

// Value k of a column (table, slope) of the chosen pair, weighted.
double Weighted(const std::vector<std::vector<double>>& column, const tablechoice& c, int k);

// Outflow (m3/s) of one sub-step of a reservoir by its tables, for the volume
// t after the sub-step's inflow Qin. Above the table the inflow passes
// (without lakes), or with lakes at least the inflow once t exceeds
// spillVolume. Limited by TargetCap of table g; not yet limited to the volume.
double ReservoirRuleRate(const ruletables& r, const tablechoice& c, bool active, bool lakeModel, double spillVolume,
                         double t, double Qin);

// An abstraction's rate (m3/s) of the tables at x (the available discharge
// in m3/s, or the volume in m3). Normal form: above the last index the last
// value of table g alone; flow-indexed: the index interpolated at x among the
// weighted volumes of rows 1..N-1. 0 at or below the first row.
double AbstractionRuleRate(const ruletables& r, const tablechoice& c, double x);

// One outflow sub-step of dTmin seconds: the rate u (at least 0) takes the
// volume t down, never below 0; V receives the volume left. Returns u.
double ReleaseSubStep(double u, double t, double dTmin, double& V);

// Flow (m3/s, negative into the lake) of one sub-step through a hydraulic
// connection: V (m3) and the own level W (m a.s.l.) of a lake of area A (m2)
// take the inflow Qin, then the channel's Manning flow to a lake at
// targetLevel; the level stops at the channel bottom and the volume at 0.
// A lake without area exchanges nothing.
double HydraulicSubStep(const hydraulicconnection& h, double targetLevel, double A, double Qin, double dTmin,
                        double& V, double& W);

}  // namespace routing
