#include "topmodel/paramtable.h"

#include <cmath>
#include <limits>

#include "app/cfile.h"
#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/modelobj.h"

namespace topmodel {

const char* const kParameterTableHelp =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first AND the last "
    "subbasin code have\nto be specified with all their parameters like this:\n(if the smallest code is 1 and the "
    "largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all "
    "subcatchments with zone-codes ranging from 1 to 7 the \nparameters of subbasin 1 will be assigned!";

namespace {

constexpr int kUnlisted = -1;

const char* const kErrorHead = "FATAL: \n-----------------error------------\n";

bool ReadInt(std::FILE* file, int& value) { return std::fscanf(file, "%d", &value) == 1; }
void SkipLine(std::FILE* file) {
  std::string rest;
  ReadLineWithFeed(file, rest);
}

constexpr double kNoBound = std::numeric_limits<double>::infinity();

// One parameter line: its name in the messages, its conversion and the
// values it may take as read (the storage constants, below 0.001 h taken as
// an hour, take any value).
struct ParameterLine {
  const char* name;
  double SubbasinParameters::*field;
  double (*convert)(double value, double dt);
  double low = -kNoBound, high = kNoBound;
  const char* meaning = "";
};

double Unchanged(double v, double) { return v; }
double Millimetres(double v, double) { return v * 1000; }
double Minutes(double v, double) { return StorageConstantMinutes(v); }
double Retention(double v, double dt) { return RetentionFactor(dt, StorageConstantMinutes(v)); }
double PerStep(double v, double dt) { return v * dt / 60; }
double Threshold(double v, double dt) { return MacroporeThreshold(v, dt); }

// The recession parameter is the water deficit (m) over which the
// transmissivity falls by e: usual values lie between 0.005 and 0.1 m, and
// 10 m of water lie beyond any soil and aquifer of the model.
constexpr double kLongestRecession = 10;

const ParameterLine kLines[] = {
    {"m", &SubbasinParameters::m, Millimetres, -kNoBound, kLongestRecession, "a water deficit in m"},
    {"Tkorr", &SubbasinParameters::Tkorr, Unchanged, 0, kNoBound, "a transmissivity scaling"},
    {"Kkorr", &SubbasinParameters::Kkorr, Unchanged, 0, kNoBound, "a conductivity scaling"},
    {"k_ELS_QD", &SubbasinParameters::kQD, Minutes},
    {"SHmax", &SubbasinParameters::SHmax, Unchanged, 0, kNoBound, "a storage capacity in mm"},
    {"k_ELS_QI", &SubbasinParameters::kQI, Retention},
    {"k_ELS_QBB", &SubbasinParameters::kQBB, Minutes},
    {"alpha", &SubbasinParameters::alpha, PerStep, 0, kNoBound, "a flow in mm/h"},
    {"QBBini", &SubbasinParameters::QBBini, Unchanged, 0, kNoBound, "a storage content in mm"},
    {"SUZini", &SubbasinParameters::SUZini, Unchanged, 0, kNoBound, "a storage content in mm"},
    {"SDini", &SubbasinParameters::SDini, Unchanged, 0, kNoBound, "a share of the available soil moisture"},
    {"Pgrenz", &SubbasinParameters::Pgrenz, Threshold, 0, kNoBound, "a water input in mm/h"},
    {"Rrueck", &SubbasinParameters::Rrueck, Unchanged, 0, 1, "a fraction"},
    {"QDsnow", &SubbasinParameters::QDsnow, Unchanged, 0, 1, "a share"},
};

// A listed value outside what its line may hold.
void ValueOutOfDomain(const TableContext& context, const ParameterLine& line, int code, double value) {
  context.diag << kErrorHead << line.name << "[" << code << "] for " << context.moduleName << " is " << value
               << ": as " << line.meaning << " it must lie ";
  if (line.high == kNoBound)
    context.diag << "at 0 or above";
  else if (line.low == -kNoBound)
    context.diag << "at " << line.high << " or below";
  else
    context.diag << "within " << line.low << " to " << line.high;
  context.diag << "[end-entry]";
  throw kSubbasinTableError;
}

void RecessionNotPositive(const TableContext& context, int code, double value, bool withHelp) {
  context.diag << "FATAL: recession parameter m for subbasin " << code << " is negative! (" << value << ")"
               << (withHelp ? kParameterTableHelp : "") << "[end-entry]";
  throw kRecessionNotPositive;
}

// The code line: marks the listed subbasins with their code and those
// between two listed ones as unlisted.
std::vector<int> ReadCodeLine(std::FILE* file, const SubbasinCodes& codes, const TableContext& context) {
  std::vector<int> listed(static_cast<std::size_t>(codes.count) + 1, 0);
  const int smallest = codes.codeOf[1];
  int previous = smallest;
  int lastRead = codes.count + 1;
  for (;;) {
    int c = 0;
    if (!ReadInt(file, c)) {
      context.diag << kErrorHead << "error reading code[" << lastRead << "] for " << context.moduleName
                   << kParameterTableHelp << "[end-entry]";
      throw kSubbasinTableError;
    }
    if (c < 1 || c > codes.maxCode || codes.indexOf[static_cast<std::size_t>(c)] == 0) {
      context.diag << kErrorHead << "error! there is no code " << c << " (from " << context.controlFile
                   << ") for a subbasin in " << context.moduleName << kParameterTableHelp << "[end-entry]";
      throw kSubbasinTableError;
    }
    lastRead = c;
    const int i = codes.indexOf[static_cast<std::size_t>(c)];
    listed[static_cast<std::size_t>(i)] = c;
    const int previousIndex = codes.indexOf[static_cast<std::size_t>(previous)];
    if (i > previousIndex + 1) {
      // A first code above the smallest one: subbasin 1 is listed as well.
      if (previous == smallest && listed[1] <= 0) listed[1] = smallest;
      for (int k = previousIndex + 1; k < i; ++k) listed[static_cast<std::size_t>(k)] = kUnlisted;
    }
    previous = c;
    if (c >= codes.maxCode) break;
  }
  SkipLine(file);
  return listed;
}

}  // namespace

std::vector<SubbasinParameters> ReadParameterTable(std::FILE* file, const SubbasinCodes& codes, double dt,
                                                   const TableContext& context) {
  const std::vector<int> listed = ReadCodeLine(file, codes, context);
  std::vector<int> listedCodes;
  for (int i = 1; i <= codes.count; ++i)
    if (listed[static_cast<std::size_t>(i)] > 0) listedCodes.push_back(listed[static_cast<std::size_t>(i)]);
  std::vector<SubbasinParameters> table(static_cast<std::size_t>(codes.count) + 1);
  // The last line whose list went on into the next line and left numbers
  // there: a value short on it shifts every line after it by one line.
  std::string runOn;
  for (const ParameterLine& line : kLines) {
    const bool isRecession = line.field == &SubbasinParameters::m;
    // All values of a parameter stand on its own line.
    const valueline values = ReadValueLine(file, listedCodes.size());
    if (!values.Complete(listedCodes.size())) {
      context.diag << kErrorHead << "error reading " << line.name << "[" << listedCodes[values.values.size()]
                   << "] for " << context.moduleName;
      if (values.endsEarly) context.diag << ": " << values.Shortfall(line.name, listedCodes.size());
      if (!runOn.empty()) context.diag << "; " << runOn;
      context.diag << kParameterTableHelp << (isRecession ? "\n" : "") << "[end-entry]";
      throw kSubbasinTableError;
    }
    if (values.leftOver > 0)
      runOn = std::string("the values may have run on from the line of ") + line.name +
              ", whose list went on into the next line and left " + std::to_string(values.leftOver) +
              " of its numbers: \"" + values.text + "\"";
    std::size_t next = 0;
    for (int i = 1; i <= codes.count; ++i) {
      const auto k = static_cast<std::size_t>(i);
      if (listed[k] <= 0) {
        // Left out: the converted value of the subbasin before (0 for subbasin 1).
        table[k].*line.field = table[k - 1].*line.field;
        continue;
      }
      const double value = values.values[next++];
      if (isRecession && value <= 0) RecessionNotPositive(context, listed[k], value, false);
      if (!(value >= line.low && value <= line.high)) ValueOutOfDomain(context, line, listed[k], value);
      table[k].*line.field = line.convert(value, dt);
    }
  }
  // A subbasin left out before the first listed code has no recession
  // parameter: its deficit would divide by zero.
  for (int i = 1; i <= codes.count; ++i) {
    const double m = table[static_cast<std::size_t>(i)].m;
    if (!(m > 0)) RecessionNotPositive(context, codes.codeOf[static_cast<std::size_t>(i)], m / 1000, true);
  }
  return table;
}

}  // namespace topmodel
