// Inflows of a routing subbasin (ZL entries): constant, internal (fed by an
// abstraction) or read from a dated series; and the queues of the channel
// members that the network's inputs fill at the start of the initial routing.
#include <new>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/units.h"
#include "routing/routingclass.h"

namespace {

constexpr unsigned long kInflowBlockBytes = 100000;
constexpr double kMissingLimit = -9998;  // a value at or below is missing and counts as 0
using units::kCenturyOffset;
using units::kTwoDigitYearLimit;

double InflowValue(double v) { return v <= kMissingLimit ? 0.0 : v; }

// Why a series ended early: its row that could not be read.
std::string FaultNote(const timeseriesfile& reader) {
  return reader.FaultyLine() > 0 ? "\nthe series ends at its " + reader.FaultDescription() : std::string();
}

// Date of the reader's current row; years below 1000 are read as 1900 + year.
Date RowDate(const timeseriesfile& reader) {
  Date d = reader.GetDate();
  if (d.year < kTwoDigitYearLimit) d.year += kCenturyOffset;
  return d;
}

}  // namespace

void routingclass::SetInflow(int i, int code, int mode, const std::string& fileName, int startRow, double constant,
                             int column, const Date& start) {
  const int k = i - nOL - nTrib;
  zlCode.at(k) = code;
  zlMode.at(k) = mode;
  zlColumn[k] = column;
  if (mode != kInflowExtern) {
    zlValue[0][k] = mode == kInflowConstant ? constant : 0.0;
    return;
  }
  PositionInflow(k, fileName, startRow, start);
  timeseriesfile& reader = zlReader[k];
  if (reader.ValueCount() < column - 4 + nTracers) {
    *diag << "FATAL: there is not the required number of columns in " << fileName << " for reading ZL[" << k
          << "] and the follwoing " << nTracers << " tracer values starting from column " << column
          << "[end-entry]";
    throw kInflowStartNotFound;
  }
  for (int t = 0; t <= nTracers; ++t) zlValue[t][k] = InflowValue(reader.GetValue(column - 5 + t));
}

void routingclass::PositionInflow(int k, const std::string& fileName, int startRow, const Date& start) {
  timeseriesfile& reader = zlReader[k];
  const int headerLines = reader.Open(fileName, 0, kInflowBlockBytes);
  if (reader.state == timeseriesfile::kNotFound) {
    *diag << "FATAL: error opening " << fileName << " for inflow " << k << "[end-entry]";
    throw kRoutingFileOpenError;
  }
  // File line of the current row: the first data row follows the header lines.
  int line = headerLines + 1;
  while (line < startRow) {
    reader.NextRow();
    if (reader.state == timeseriesfile::kPassedEnd) {
      *diag << "FATAL: error searching in " << fileName << " for row " << startRow << "\nactual reached row: "
            << line - 1 << FaultNote(reader) << "[end-entry]";
      throw kInflowStartNotFound;
    }
    ++line;
  }
  reader.MoveRow(-1);
  rowDate = {};
  while (rowDate != start) {
    reader.NextRow();
    if (reader.state == timeseriesfile::kPassedEnd) {
      *diag << "FATAL: starting date " << start.day << "." << start.month << "." << start.year << ", " << start.hour
            << ". h in " << fileName << " not found ("
            << "search started at row " << startRow << ")" << FaultNote(reader)
            << "[end-entry]";
      throw kInflowStartNotFound;
    }
    rowDate = RowDate(reader);
  }
}

void routingclass::ReadInflows(double** inputs, const Date& date) {
  for (int k = 1; k <= nZL; ++k) {
    if (zlMode[k] != kInflowExtern) continue;
    timeseriesfile& reader = zlReader[k];
    if (reader.state == timeseriesfile::kPassedEnd) {
      *diag << "FATAL: error reading from " << reader.FileName() << " (or from its buffer) for inflow " << zlCode[k]
            << "\nreached end of file!" << FaultNote(reader) << "[end-entry]";
      throw kInflowEndOfFile;
    }
    rowDate = RowDate(reader);
    if (rowDate != date) {
      *diag << "FATAL: error comparing dates in " << reader.FileName() << ":\n     read: " << rowDate.year << "."
            << rowDate.month << "." << rowDate.day << ", " << rowDate.hour << ". h,\nshould be: " << date.year << "."
            << date.month << "." << date.day << ", " << date.hour << ". h.\n"
            << "[end-entry]";
      throw kInflowDateMismatch;
    }
    const int e = nSubbasins + zlCode[k];
    const int c = zlColumn[k];
    const double water = InflowValue(reader.GetValue(c - 5));
    for (int t = 1; t <= nTracers; ++t) inputs[t][e] = InflowValue(reader.GetValue(c - 5 + t));
    inputs[0][e] = RateToDepth(water, channelArea[nOL + nTrib + k], dt);
    reader.NextRow();
  }
}

void routingclass::MakeQueue(int e, int n, const double* fill) {
  try {
    std::vector<std::vector<double>> member(static_cast<std::size_t>(nTracers) + 1,
                                            std::vector<double>(static_cast<std::size_t>(n) + 1, 0.0));
    for (int t = 0; t <= nTracers; ++t) {
      const double value = t == 0 ? *fill : flowInputs[t][e];
      for (int p = 1; p <= n; ++p) member[t][p] = value;
      (*cascade)[t][e] = member[t].data();
    }
    queues.push_back(std::move(member));
  } catch (const std::bad_alloc&) {
    *diag << "FATAL: error allocating memory for flow-arrays" << "[end-entry]";
    throw kMemoryError;
  }
}

void routingclass::SetFlowInputs(double** inputs, double*** subFlowTable, cascadetable& cascadeTable,
                                 const observedlink& link) {
  flowInputs = inputs;
  subFlow = subFlowTable;
  cascade = &cascadeTable;
  observed = link;
  for (int k = 1; k <= nZL; ++k)
    flowInputs[0][nSubbasins + zlCode[k]] = RateToDepth(zlValue[0][k], channelArea[nOL + nTrib + k], dt);
  // A routing subbasin without channels and entries still passes its runoff on.
  if (subOutflow.empty()) AllocateSubOutflow("FATAL: error allocating memory for flow-arrays");
  channelFlow.assign(static_cast<std::size_t>(ChannelCount()) + 1, 0);
  unrouted.assign(static_cast<std::size_t>(ChannelCount()) + 1, 0);
  for (int m = 1; m <= ChannelCount(); ++m) {
    channelFlow[m] = IsInflowChannel(m) ? nSubbasins + zlCode[m - nOL - nTrib] : FlowIndex(channelCode[m]);
    // The reservoir of a subbasin connected to the river takes its channel's flow as it comes.
    if (!IsInflowChannel(m) && subbasinFlags) {
      const auto flag = subbasinFlags->find(channelCode[m]);
      unrouted[m] = flag != subbasinFlags->end() && flag->second != 0;
    }
  }

  // A member starts from the observed discharge of its subbasin when the
  // routing starts from observed discharge and the window holds a value for
  // it; the tracers start from their inputs.
  const auto startValue = [this](int e) {
    const int c = observed.window && observed.column ? observed.column[e] : 0;
    if (initFromObserved == 1 && c > 0 && observed.window[10][c] > domain.nodata)
      return observed.window[10][c] * observed.toDepth[e];
    return flowInputs[0][e];
  };
  for (int i = 1; i <= nOL + nTrib; ++i) {
    const int n = subIntervals + wqtab[i].nElements;
    const std::vector<int>& members = tribList[i];
    for (std::size_t m = 1; m < members.size(); ++m) {
      const int e = FlowIndex(members[m]);
      const double value = startValue(e);
      MakeQueue(e, n, &value);
    }
    const int e = FlowIndex(channelCode[i]);
    const double value = startValue(e);
    MakeQueue(e, n, &value);
  }
  for (int k = 1; k <= nZL; ++k) {
    const int i = nOL + nTrib + k;
    const int e = nSubbasins + zlCode[k];
    MakeQueue(e, subIntervals + wqtab[i].nElements, &flowInputs[0][e]);
  }
}
