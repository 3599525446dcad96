// Settings and state of the exchange with an external model ([ExternalCoupling]):
// the grids read from and written for the coupled model, the statistics
// written for it and the semaphore files. The operations are members of the
// set-up object (config/coupling.cpp); the cell and file rules are plain
// functions here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/date.h"
#include "app/memhandl.h"

struct stattableentry;

// How an output grid or statistic is written at an exchange.
enum class CouplingWriteCode {
  Current,   // the value of the exchange step
  Sum,       // "Sum": sum over the steps since the last exchange
  Mean,      // "Mean": mean over the steps since the last exchange
  SumTotal,  // a code beginning with "SumTotal": running total since the start
};

// "Sum" and "Mean" match exactly, "SumTotal" by its first eight characters.
CouplingWriteCode ClassifyCouplingCode(const std::string& code);

struct ExternalInputGrid {
  std::string fileName, internalName;
  int fillCode = 0;
  int renameCode = 0;  // 0 delete the file after reading, 1 rename it, other codes keep it
  int gridIndex = 0;   // grid-table entry of the internal grid (ResolveExternalNames)
};

struct ExternalOutputGrid {
  std::string fileName, internalName, writeCode;
  CouplingWriteCode kind = CouplingWriteCode::Current;
  int gridIndex = 0;  // grid-table entry of the internal grid (ResolveExternalNames)
  Matrix accumulator;  // full raster, for Sum, Mean and running totals only
};

struct ExternalStatOutput {
  std::string fileName, entityName, writeCode;
  CouplingWriteCode kind = CouplingWriteCode::Current;
  const stattableentry* entry = nullptr;  // the resolved statistic (not owned)
};

struct couplingsettings {
  int stepsSinceExchange = 0;
  int couplingSwitch = 0;  // 1: on; other values read the settings but leave it off
  std::string semaphoreFileName;
  long waitInterval = 100;  // ms
  char mode = 'I';          // I every step; H, D, M, Y at a new hour, day, month, year
  int externalTimeStep = 0;  // minutes
  std::vector<ExternalInputGrid> inputs;
  std::vector<ExternalOutputGrid> outputs;
  std::vector<ExternalStatOutput> statistics;
  stattableentry* statTable = nullptr;
  int statCount = 0;
  std::string informSemaphoreName, informSemaphoreContent;
};

// The name an input grid file is given after reading with rename code 1.
std::string RenamedExternalGridName(const std::string& fileName, const Date& date, long clockTicks);

// Which parts of the date ended at an exchange.
struct PeriodEnds {
  bool day = false, month = false, year = false;
};

// Names of the end-of-period copies of a running total written under fileName
// with the given code ("SumTotal_D", "SumTotal_DM", ...), for the date passed.
std::vector<std::string> EndOfPeriodCopyNames(const std::string& fileName, const std::string& code, const Date& date,
                                              PeriodEnds ended);

// One cell of a Sum or Mean accumulator or a running total taking in a step:
// nodata outside the zone grid, in cells of other processes and where the
// value or the accumulator is missing; otherwise the sum.
inline double AccumulateCell(double accumulator, double value, bool zoneCell, bool ownCell, double nodata) {
  if (!zoneCell || !ownCell || value == nodata || accumulator == nodata) return nodata;
  return accumulator + value;
}

// Writes the statistics file of one output for the coupled model from the
// resolved entry and updates the entry's sums (reset for Sum and Mean, kept
// for running totals). steps is the number of steps since the last exchange.
void WriteCouplingStatistics(std::FILE* file, const stattableentry& entry, CouplingWriteCode kind, int steps,
                             int zoneCount, const Date& date);
