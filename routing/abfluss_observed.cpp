// The observed discharge of the routing: the file is opened at set-up, the
// reader placed on the start date of the run, and a window of 21 rows (time
// shifts -10..+10, row 10 the current step) filled for the comparison.
#include <string>

#include "app/diagstrm.h"
#include "app/progressline.h"
#include "app/errorcodes.h"
#include "app/units.h"
#include "grids/routstat.h"
#include "routing/abfluss.h"

namespace {

constexpr unsigned long kObservedBlockBytes = 1000000;
using units::kCenturyOffset;
using units::kTwoDigitYearLimit;
constexpr int kNoObservedFile = 10;
constexpr const char* kNoFileName = "none";
constexpr int kCurrentRow = 10;
constexpr int kLastRow = 20;

std::string DateText(const Date& d) {
  return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + " " +
         std::to_string(d.hour) + "h";
}

}  // namespace

void abflussmodellklasse::OpenObservedDischarge() {
  observedFile = std::make_unique<timeseriesfile>();
  bool unreadable = false;
  try {
    observedFile->Open(observedFileName, 0, kObservedBlockBytes);
  } catch (int) {
    unreadable = true;
  }
  if (!unreadable && observedFile->state == timeseriesfile::kNotFound) {
    // A name "none" that is no file says that there is none: no failure to report.
    if (observedFileName == kNoFileName)
      *diag << "INFO: no observed discharge file (" << kNoFileName << ")";
    else
      *diag << "INFO: error opening " << observedFileName;
    *diag << "\nRouting will be done without comparison to observed discharge data!" << "[end-entry]";
    observedState = kNoObservedFile;
    initFromObserved = 0;
    return;
  }
  if (unreadable || observedFile->state == timeseriesfile::kNoData) {
    if (observedFile->FaultyLine() > 0)
      *diag << "FATAL: error analysing or reading " << observedFileName << ": " << observedFile->FaultDescription()
            << "[end-entry]";
    else
      *diag << "FATAL: error analysing or reading " << observedFileName << " at row " << observedFile->CurrentRow()
            << " or before \n(e.g. due to wrong formatting or wrong number of columns or start date not found)"
            << "[end-entry]";
    throw kObservedFileError;
  }
  *diag << "INFO: looking for starting date in " << observedFileName << "[end-entry]";
  nObservedColumns = static_cast<int>(observedFile->ValueCount());
  CheckObservedColumns();
  observedWindow = matrix(0, kLastRow, 0, nObservedColumns, 0);
  observedState = 0;
  observedFile->SetRow(-1);
  SearchObservedStart();
  for (int j = kCurrentRow; j <= kLastRow; ++j) {
    ReadObservedRow(j);
    if (observedFile->state == timeseriesfile::kPassedEnd) ++observedState;
    observedFile->NextRow();
  }
  for (int j = 0; j < kCurrentRow; ++j) {
    for (int c = 1; c <= nObservedColumns; ++c) observedWindow[j][c] = observedWindow[kCurrentRow][c];
    observedRowDates[j] = observedRowDates[kCurrentRow];
  }
}

// A column the file does not have (an operational file may have lost a
// gauge) gives the subbasin no observed discharge: it is routed without
// comparison, and the run goes on. Column 0 is no column.
void abflussmodellklasse::CheckObservedColumns() {
  for (int i = 1; i <= zoneTable.zoneCount; ++i) {
    int& c = observedColumn[static_cast<std::size_t>(i)];
    if (c >= 0 && c <= nObservedColumns) continue;
    *diag << "WARNING: " << sectionBuffer << ": the observed discharge of subbasin " << Zone(i).code
          << " is to come from column " << c << " of " << observedFileName << ", which has " << nObservedColumns
          << " columns of values: the subbasin is routed without observed discharge" << "[end-entry]";
    c = 0;
  }
}

// Subbasins with an observed column whose comparison gave no fit: fewer than
// three values above 0 in the time of the comparison, or values that never
// vary. Their fit values are printed as the nodata marker.
void abflussmodellklasse::WarnOfFitsWithoutComparison() const {
  constexpr std::size_t kShiftZero = kFitMaxShift;
  for (int i = 1; i <= zoneTable.zoneCount; ++i) {
    const auto k = static_cast<std::size_t>(i);
    const int c = observedColumn[k];
    if (c <= 0 || k >= fitSumsLin[kShiftZero].size() || FitRSquare(fitSumsLin[kShiftZero][k])) continue;
    *diag << "WARNING: the routed discharge of subbasin " << Zone(i).code << " was compared with nothing: ";
    if (observedStartMissing)
      *diag << observedFileName << " holds no row of the start date " << DateText(StartDate());
    else
      *diag << "column " << c << " of " << observedFileName << " holds fewer than three values above 0 in the time "
            << "compared, or values that never vary";
    *diag << "; its goodness of fit is written as -9999" << "[end-entry]";
  }
}

void abflussmodellklasse::SearchObservedStart() {
  const Date start = StartDate();
  Date date, first;
  bool dots = false;
  ProgressLine progress(*diag);
  while (date != start) {
    observedFile->NextRow();
    if (observedFile->state == timeseriesfile::kPassedEnd) {
      ++observedState;
      break;
    }
    const int previousDay = date.day;
    date = observedFile->GetDate();
    if (date.year < kTwoDigitYearLimit) date.year += kCenturyOffset;
    if (first.year == 0) first = date;
    // One dot per month passed.
    if (date.day < previousDay) {
      progress.Dot();
      dots = true;
    }
  }
  if (dots) progress.End();
  observedDate = date;
  if (date == start) return;
  // The rows after the start date's are taken one a step: without it no row
  // can be matched, whatever the file holds later.
  observedStartMissing = true;
  *diag << "WARNING: " << observedFileName << " holds no row of the start date " << DateText(start);
  if (first.year != 0) *diag << " (its rows run from " << DateText(first) << " to " << DateText(date) << ")";
  *diag << ": the routed discharge is compared with no observed discharge (the file must hold a row of the start "
        << "date, and its later rows are taken one a step)" << "[end-entry]";
}

void abflussmodellklasse::ReadObservedRow(int row) {
  for (int c = 1; c <= nObservedColumns; ++c) observedWindow[row][c] = observedFile->GetValue(c - 1);
  Date& date = observedRowDates[row];
  date = {};
  if (observedFile->state == timeseriesfile::kPassedEnd) return;
  date = observedFile->GetDate();
  if (date.year != 0 && date.year < kTwoDigitYearLimit) date.year += kCenturyOffset;
}
