// Reads a water-level/discharge table file ("wq_table.NNN", "wq_tabZL.NNN")
// and checks its hydraulics from the printed numbers alone:
// - rows without flood-plain flow and a depth of at least 0.3 m: v agrees
//   with Q / (B dm) and with k R^0.66667 sqrt(S), R = B dm / (B + 2 dm),
//   within 3 %;
// - rows with flood-plain flow: dm - df equals the bank height within 2 cm,
//   and Manning's formula on the mean channel and the flood plains with the
//   printed depths gives Q within 3 %;
// - up to bank height the travel time does not grow with the discharge.
// Header-only, for the unit tests and for any test that runs the model and
// checks the tables it wrote.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace wqcheck {

struct Row {
  int number = 0;
  double qmm = 0, q = 0, Q = 0, dm = 0, df = 0, v = 0, vm = 0, vf = 0, t = 0;
  int delta = 0;
  double floodShare = 0;
};

struct TableFile {
  std::string firstLine;
  std::map<std::string, double> values;  // parameter label (before ":", trimmed) -> value
  std::vector<Row> rows;
  bool ok = false;  // the file was read and holds rows

  double Value(const std::string& labelStart) const {
    for (const auto& [label, value] : values)
      if (label.compare(0, labelStart.size(), labelStart) == 0) return value;
    return std::nan("");
  }
  double WidthMain() const { return Value("width of the mean channel"); }
  double WidthFlood() const { return Value("width of flood plains"); }
  double DepthMain() const { return Value("depth of mean channel"); }
  double ManningMain() const { return Value("Manning-coef. mean chan"); }
  double ManningFlood() const { return Value("Manning-ceof. flood pl."); }
  double Slope() const { return Value("slope angle"); }
};

inline std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

inline TableFile Read(const std::string& path) {
  TableFile file;
  std::ifstream in(path);
  if (!in || !std::getline(in, file.firstLine)) return file;
  int rulers = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 10, "----------") == 0) {
      ++rulers;
      continue;
    }
    if (rulers < 3) {
      const auto colon = line.find(':');
      if (colon != std::string::npos) file.values[Trim(line.substr(0, colon))] = std::atof(line.c_str() + colon + 1);
      continue;
    }
    Row r;
    if (std::sscanf(line.c_str(), "%d %lf %lf %lf %lf %lf %lf %lf %lf %lf %d %lf", &r.number, &r.qmm, &r.q, &r.Q,
                    &r.dm, &r.df, &r.v, &r.vm, &r.vf, &r.t, &r.delta, &r.floodShare) == 12)
      file.rows.push_back(r);
  }
  file.ok = !file.rows.empty();
  return file;
}

// Discharge of a rectangular section of width b at depth h by Manning-Strickler.
inline double ManningDischarge(double b, double h, double k, double slope) {
  if (h <= 0) return 0;
  const double radius = b * h / (b + 2 * h);
  return b * h * k * std::pow(radius, 0.66667) * std::sqrt(slope);
}

inline bool Within(double value, double expected, double relative) {
  return std::abs(value - expected) <= relative * std::abs(expected);
}

// Every violated rule, one text each; empty when the table holds.
inline std::vector<std::string> CheckHydraulics(const TableFile& f) {
  std::vector<std::string> problems;
  if (!f.ok) return {"no table rows"};
  const double bm = f.WidthMain(), bf = f.WidthFlood(), bank = f.DepthMain();
  const double km = f.ManningMain(), kf = f.ManningFlood(), slope = f.Slope();
  const auto report = [&](const Row& r, const std::string& what) {
    std::ostringstream s;
    s << "row " << r.number << ": " << what;
    problems.push_back(s.str());
  };
  const Row* previousInBanks = nullptr;
  for (const Row& r : f.rows) {
    const bool flood = r.floodShare > 0 || r.df > 0;
    if (!flood) {
      if (r.dm >= 0.3) {
        if (!Within(r.v, r.Q / (bm * r.dm), 0.03)) report(r, "v differs from Q / (B dm)");
        if (!Within(r.v, ManningDischarge(bm, r.dm, km, slope) / (bm * r.dm), 0.03))
          report(r, "v differs from Manning's formula");
      }
      if (previousInBanks && r.t > previousInBanks->t) report(r, "travel time grows with the discharge");
      previousInBanks = &r;
    } else {
      if (std::abs(r.dm - r.df - bank) > 0.02) report(r, "dm - df differs from the bank height");
      const double q = ManningDischarge(bm, r.dm, km, slope) + ManningDischarge(bf, r.df, kf, slope);
      if (!Within(q, r.Q, 0.03)) report(r, "Manning's formula on both parts does not give Q");
    }
  }
  return problems;
}

inline std::vector<std::string> CheckHydraulics(const std::string& path) { return CheckHydraulics(Read(path)); }

}  // namespace wqcheck
