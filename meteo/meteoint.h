// The meteorological inputs: one interpolator per input, and the correction
// of the precipitation for wind and snow. This build reads no station data:
// an input ends the set-up as not available, and a correction that is
// switched on does the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/modelobj.h"
#include "app/teilmod.h"

struct stattableentry;

// One meteorological input; its section is named after the input.
class meteointerpol : public modelobject {
 public:
  // The input's section must exist (17 otherwise); the interpolation itself
  // is not part of this build, so construction ends with kNotAvailableInThisBuild.
  // A failure is stored in error and thrown.
  meteointerpol(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                const std::string& inputName, const SubModelSetup& setup, std::int64_t startHour,
                std::int64_t startDay, std::int64_t startMonth, std::int64_t startYear, int resultGridIndex);

  virtual void SetSearchRadiusWarning(int on) { searchRadiusWarning = on; }
  virtual void SetTimeStep(double hours) { recordShiftHours = hours; }
  virtual void GetDate(long& hour, long& day, long& month, long& year);
  virtual void CalcElevationRegression(int row);
  virtual void Interpolate(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
  virtual void WriteResultGrid();
  // Without station data the period has no record: the end is reached at once.
  virtual void NextRecord();
  virtual int IsEndOfData() { return endOfData ? 1 : 0; }
  virtual void SetEndToCurrentDate();
  virtual void Rewind() { endOfData = false; }
  virtual void FlushStatistics() {}
  void DeleteModule() override;

  int ResultGridIndex() const { return resultGridIndex; }

  // Read by the application.
  int method = 0;
  // GIF pixel-class laws of method 9.
  double gifFactorLow = 0, gifExponentLow = 0, gifFactorHigh = 0, gifExponentHigh = 0;
  int gifClassLimit = 0;

 protected:
  // For inputs that bring their own records and override the record
  // methods: sets up the object base and the name only.
  meteointerpol(diagstream* diag, const std::string& inputName, const SubModelSetup& setup);

 private:
  void Construct(const std::string& inputName, const SubModelSetup& setup);

  int searchRadiusWarning = 1;
  double recordShiftHours = 0;
  int resultGridIndex = 0;
  bool endOfData = true;
  long currentHour = 0, currentDay = 0, currentMonth = 0, currentYear = 0;
};
