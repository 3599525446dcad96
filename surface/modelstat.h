// A zonal statistics table kept by a sub-model: its file and code from the
// control file, its own copy of the zone records of the sub-model's zone
// table (the table keeps their address) and the statistic itself.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "grids/zonestat.h"

class modelobject;

struct ModelStatistic {
  std::string file;
  int code = 0;
  std::vector<zonerecord> zones;  // 0..zone count
  zonerecord* zoneArray = nullptr;
  std::unique_ptr<zonalstatistic> table;

  bool Active() const { return table && table->IsActive(); }
  // Reads the statistics line of the owner's section from file: the file
  // name, then its code on the same line ("irrig_gw.sta 2001"); a line
  // without a whole number after the name ends the set-up with the control
  // file's error naming label.
  void Read(modelobject& owner, std::FILE* file, const std::string& label);
  // Builds the statistic over the owner's zone table (weight grid "RelCellArea",
  // output list and directory of the owner) and writes its head with the
  // title and the sub-model label; a failure of the statistic is thrown as its code.
  void Open(modelobject& owner, stattableentry* statTable, int statTableCount, int precision,
            const std::string& title, const std::string& label);
  // Writes the rows still buffered and frees the statistic.
  void Close();
};
