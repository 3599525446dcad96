// Channels of a routing subbasin: their values, water-level/discharge tables,
// sub-channels and storage elements, the row look-up, the area check against
// the zone grid and the table files.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>
#include <sstream>
#include <string>

#include "app/cfile.h"
#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/safeopen.h"
#include "routing/routingclass.h"

namespace {

// Sizes a table column; a failed allocation logs the numbered text and throws
// kMemoryError (the columns are sized by the count of table intervals).
template <class T>
void AllocateColumn(diagstream* diag, std::vector<T>& column, std::size_t n, int number) {
  try {
    column.assign(n, T{});
  } catch (const std::bad_alloc&) {
    *diag << "FATAL: memory allocation error " << number << " " << "[end-entry]";
    throw kMemoryError;
  }
}

// A number as the log writes it ("inf", "1e+140", ...).
std::string Text(double value) {
  std::ostringstream s;
  s << value;
  return s.str();
}

// "<stem>.<n>" with n of at least three digits.
std::string TableFileName(const char* stem, int n) {
  std::array<char, 48> name{};
  std::snprintf(name.data(), name.size(), "%s.%.3d", stem, n);
  return name.data();
}

// Counts are worked out as double and compared with this limit first, because converting a double
// beyond INT_MAX to int is undefined.
constexpr double kIntLimit = INT_MAX;

}  // namespace

// Takes over the values of channel i, builds its table and returns the number of storage elements.
// dt, areaFactor, nOL and nTrib must be set before the call, since the table and the kind of
// channel depend on them.
int routingclass::SetChannelParams(int i, int code, std::span<const int> members, int count, int observedStart,
                                   const std::array<double, 10>& values, double qMinValue, double qMaxValue,
                                   double intervals, int ownChannel) {
  channelCode[i] = code;
  tribList[i].clear();
  // members[0] announces how many codes follow, but the copy stays within the span: {5, 12, 13}
  // gives n = min(3, 6) = 3. Other channels keep an empty list.
  if (i > nOL && i <= nOL + nTrib && !members.empty()) {
    const std::size_t n = std::min(members.size(), static_cast<std::size_t>(std::max(members[0], 0)) + 1);
    tribList[i].assign(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(n));
    // Slot 0 is set to the number of codes really copied, 2 in the example, so count and list
    // agree.
    tribList[i][0] = static_cast<int>(n) - 1;
  }
  const routing::ChannelParameters p = routing::ChannelParametersWithDefaults(values);
  storConstMain[i] = p.storConstMain;
  storConstFlood[i] = p.storConstFlood;
  widthMain[i] = p.widthMain;
  widthFlood[i] = p.widthFlood;
  depthMain[i] = p.depthMain;
  manningMain[i] = p.manningMain;
  manningFlood[i] = p.manningFlood;
  slopeRoot[i] = p.slopeRoot;
  channelLength[i] = p.channelLength;
  channelArea[i] = p.channelArea;
  qMin[i] = qMinValue;
  qMax[i] = qMaxValue;
  nIntervals[i] = intervals;
  subIntervals = count;
  initFromObserved = observedStart;
  if (i == 1) AllocateSubOutflow("FATAL: memory allocation error in SetChannelParams()");

  const routing::TableSettings settings{qMinValue, qMaxValue, intervals, dt};
  logStep[i] = routing::LogStep(settings);
  BuildTable(i, p, settings, ownChannel ? areaFactor : 1.0);
  // From here on the members hold recession factors instead of the constants read in. WriteWQTable
  // turns them back with StorageConstant, so the two conversions must stay a pair.
  storConstMain[i] = routing::RecessionFactor(storConstMain[i]);
  storConstFlood[i] = routing::RecessionFactor(storConstFlood[i]);
  return wqtab[i].nElements;
}

// The order is fixed by what depends on what: the rows give the travel times, these the number of
// sub-channels, that the delays, and the largest delay the number of storage elements.
void routingclass::BuildTable(int i, const routing::ChannelParameters& p, const routing::TableSettings& settings,
                              double dischargeDivisor) {
  routing::wqtable& w = wqtab[i];
  // 50 intervals give 51 rows; with slot 0 unused the columns need 52 entries.
  const int rows = static_cast<int>(settings.nIntervals) + 1;
  if (rows < 1) RejectChannel(i, "the w-q table has no row (" + Text(settings.nIntervals) + " intervals)");
  const auto n = static_cast<std::size_t>(rows) + 1;
  // The eleven columns of the loop log the numbers 1017 to 1027 in list order, so one more column
  // would collide with the 1028 of delta.
  int number = 1017;
  for (auto* column : {&w.q, &w.qmm, &w.Q, &w.v, &w.vm, &w.vf, &w.t, &w.Rm, &w.Rf, &w.dm, &w.df})
    AllocateColumn(diag, *column, n, number++);
  AllocateColumn(diag, w.delta, n, 1028);
  AllocateColumn(diag, w.floodShare, n, 1029);

  // The travel times are checked right after filling, because an infinite one or one that is not a
  // number would spoil the counts below and their conversion to int.
  routing::FillTableRows(p, settings, dischargeDivisor, w);
  for (int r = 1; r <= rows; ++r)
    if (!std::isfinite(w.t[r]))
      RejectChannel(i, "the travel time of row " + std::to_string(r) + " of the w-q table is not finite (" +
                           (std::isnan(w.t[r]) ? std::string("not a number") : Text(w.t[r]) + " h") + ")");

  const double subChannels = routing::SubChannelCount(w.t[1], w.t[rows], dt);
  double largestDelay = 0;
  for (int r = 1; r <= rows; ++r)
    largestDelay = std::max(largestDelay, routing::StorageDelay(w.t[r], subChannels, dt, subIntervals));
  const double elements = routing::StorageElementCount(largestDelay, subIntervals, subChannels);
  // The sum with subIntervals is tested as well, since WriteWQTable adds the two as int.
  if (subChannels > kIntLimit || largestDelay > kIntLimit || elements + subIntervals > kIntLimit)
    RejectChannel(i, "travel times of up to " + Text(std::max(w.t[1], w.t[rows])) +
                         " h need more sub-channels or storage elements than can be held");

  w.nSubChannels = subChannels;
  const int s = static_cast<int>(subChannels);
  w.Qaus = matrix(0, s + 1, 0, subIntervals + 1, 0);
  AllocateColumn(diag, w.qvzuq, static_cast<std::size_t>(s) + 2, 1031);
  AllocateColumn(diag, w.fillPos, static_cast<std::size_t>(s) + 2, 1032);
  for (int r = 1; r <= rows; ++r)
    w.delta[r] = static_cast<int>(routing::StorageDelay(w.t[r], subChannels, dt, subIntervals));
  w.nElements = static_cast<int>(elements);
  // RunCascade and InitChannelStorage place the sub-channels K + maxDelta apart in the queue: with
  // K = 4 and maxDelta = 3, sub-channel 2 begins at base 7.
  w.maxDelta = static_cast<int>(largestDelay);
}

// Ends in a throw, and BuildTable relies on that: it has no exit of its own after a failed check.
void routingclass::RejectChannel(int i, const std::string& reason) {
  *diag << "FATAL: routing subbasin " << tgCode << ", channel " << i << " ("
        << (IsInflowChannel(i) ? "inflow " : "subbasin ") << channelCode[i] << "): " << reason
        << ";\ncheck the values of the channel and the min./max. specific discharge and the number of intervals "
           "in [routing_model]"
        << "[end-entry]";
  throw kControlFileError;
}

// dt, qMin, logStep and nIntervals must still be those the table was built with, or the row does
// not fit the discharge. RunCascade looks up twice per sub-channel: for the delay before the shift
// and for the flood share after it.
int routingclass::GetTableRow(int i, double q) {
  return routing::TableRow(q, dt, qMin[i], logStep[i], nIntervals[i]);
}

void routingclass::CheckArea() {
  double* s = abfrel[0];
  const int own = FlowIndex(tgCode);
  const int channels = nOL + nTrib;
  std::vector<double> share(static_cast<std::size_t>(channels) + 1, 0.0);
  share[0] = s[FlowIndex(channelCode[0])];
  double sum = share[0];
  for (int i = 1; i <= nOL; ++i) {
    // A channel with the code tgCode counts as zero, so that area does not enter the sum through
    // this loop.
    share[i] = channelCode[i] == tgCode ? 0.0 : s[FlowIndex(channelCode[i])];
    sum += share[i];
  }
  for (int i = nOL + 1; i <= channels; ++i) {
    share[i] = s[FlowIndex(channelCode[i])];
    const std::vector<int>& members = tribList[i];
    // Slot 0 holds the count, hence the start at 1. The member codes come on top of
    // channelCode[i], so the channel carries the area of its whole group.
    for (std::size_t m = 1; m < members.size(); ++m) share[i] += s[FlowIndex(members[m])];
    sum += share[i];
  }
  // A routing subbasin whose subbasins have no area gets no channel shares
  // (rather than shares that are not numbers).
  for (int k = 0; k <= channels; ++k) channelShare[k] = sum > 0 ? share[k] / sum * areaFactor : 0.0;
  s[own] = sum;
  abfrel[1][own] = areaFactor;

  // s[0] scales the summed share to an area: 400 and 0.24 give 96. An area of 100 differs by more
  // than the tolerance and is replaced by 96; without a positive s[0] it stays as it is.
  const double zoneArea = s[0] * s[own];
  if (s[0] > 0 && std::abs(area - zoneArea) > .001) {
    *diag << "INFO: Basin " << tgCode << ": area in contr.file: " << area << " <-> zone-grid " << zoneArea
          << " (adjusted to the latter)" << "[end-entry]";
    const double factor = area / zoneArea;
    for (int k = 1; k <= nAL; ++k) abstractions[k].AdjustToArea(factor, zoneArea);
    area = zoneArea;
  }
}

void routingclass::WriteWQTables() {
  for (int i = 1; i <= ChannelCount(); ++i) WriteWQTable(i);
}

// A file that cannot be opened is logged and skipped without a throw, so the loop in WriteWQTables
// goes on to the next channel.
void routingclass::WriteWQTable(int i) {
  const bool inflow = IsInflowChannel(i);
  // The two stems keep inflow codes and subbasin indices apart, which may be equal: inflow 7 goes
  // to wq_tabZL.007, index 7 to wq_table.007.
  const std::string fileName =
      inflow ? TableFileName("wq_tabZL", channelCode[i]) : TableFileName("wq_table", FlowIndex(channelCode[i]));
  CFile file = safeopen::OpenStream(fileName, "wt");
  if (!file) {
    *diag << "FATAL: error opening file " << fileName << " (check user rights or disk space)" << "[end-entry]";
    return;
  }
  std::FILE* f = file;
  const char* head = "waterlevel-discharge-table for the channel of";
  const std::vector<int>& members = tribList[i];
  if (inflow) {
    std::fprintf(f, "%s inflow %d to the outlet of subbasin %d\n", head, channelCode[i], tgCode);
  } else if (i <= nOL) {
    std::fprintf(f, "%s subbasin %d to the outlet of subbasin %d\n", head, channelCode[i], tgCode);
  } else {
    std::fprintf(f, "%s subbasins %d", head, channelCode[i]);
    // With channelCode 11 and members {2, 12, 13} last is 2, and the line reads "subbasins 11, 12
    // and 13". The test for an empty list keeps the unsigned size from wrapping around.
    const std::size_t last = members.size() - (members.empty() ? 0 : 1);
    for (std::size_t m = 1; m < last; ++m) std::fprintf(f, ", %d", members[m]);
    // A SUMTRIB entry whose list holds only its first code names that one alone.
    if (last >= 1) std::fprintf(f, " and %d", members[last]);
    std::fprintf(f, " to the outlet of subbasin %d\n", tgCode);
  }
  const routing::wqtable& w = wqtab[i];
  std::fprintf(f, "input parameters from the control file:\n");
  std::fprintf(f, "------------------------------------------\n");
  std::fprintf(f, "storage constant mean channel [h] : %7.2f\n", routing::StorageConstant(storConstMain[i]));
  std::fprintf(f, "storage constant flood plain [h]  : %7.2f\n", routing::StorageConstant(storConstFlood[i]));
  std::fprintf(f, "width of the mean channel [m]     : %7.2f\n", widthMain[i]);
  std::fprintf(f, "width of flood plains  [m]        : %7.2f\n", widthFlood[i]);
  std::fprintf(f, "depth of mean channel  [m]        : %7.2f\n", depthMain[i]);
  std::fprintf(f, "Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n", manningMain[i]);
  std::fprintf(f, "Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n", manningFlood[i]);
  std::fprintf(f, "slope angle            [1/1]      : %7.4f\n", slopeRoot[i] * slopeRoot[i]);
  std::fprintf(f, "channel length         [m]        : %7.1f\n", channelLength[i]);
  std::fprintf(f, "catchment area         [km^2]     : %7.2f\n", channelArea[i]);
  std::fprintf(f, "min. spec. discharge   [l/s/km^2] : %7.1f\n", qMin[i]);
  std::fprintf(f, "max. spec. discharge   [l/s/km^2] : %7.1f\n", qMax[i]);
  std::fprintf(f, "intervals for w-q-table[-]        : %7.0f\n", nIntervals[i] + 1);
  std::fprintf(f, "sub-intervals (time)   [-]        : %7d  \n", subIntervals);
  std::fprintf(f, "number of sub-channels            : %7.0f\n", w.nSubChannels);
  std::fprintf(f, "total number of storage elements  : %7d  \n", subIntervals + w.nElements);
  std::fprintf(f,
               "-------------------------------------------------------------------------------\n"
               "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n"
               "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n"
               "-------------------------------------------------------------------------------\n");
  for (int r = 1; r <= w.Rows(); ++r)
    std::fprintf(f, "%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n", r, w.qmm[r],
                 w.q[r], w.Q[r], w.dm[r], w.df[r], w.v[r], w.vm[r], w.vf[r], w.t[r], w.delta[r], w.floodShare[r]);
}
