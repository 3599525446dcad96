// The set-up object: compiles and reads the control file, holds the model
// time, output settings, standard and variable grids, derived grids, the zone
// table and the parameter tables, and hands them to every other model object.
#pragma once

#include <string>
#include <vector>

#include "app/modelobj.h"
#include "tables/irrigtab.h"
#include "tables/landuse.h"
#include "tables/mllanduse.h"
#include "tables/soiltab.h"

class defaultini : public modelobject {
 public:
  defaultini(diagstream* diag, const std::string& controlFilePath);
  ~defaultini() override;

  // ---- control-file preprocessor (config/preproc.cpp) ----
  // Writes the working copy "<path>.$$$" and its name into workingCopyName.
  virtual void CompileSymbols(const std::string& path, std::string& workingCopyName);
  virtual std::string& SubstituteSymbols(std::string& line, int lineNumber, const std::vector<std::string>& names,
                                         const std::vector<std::string>& values, int count);

  // ---- parameter tables (tables/) ----
  virtual void ReadMultilayerLanduse(int modelMode);
  virtual void ReadLanduseTable(int modelMode);
  virtual void ReadSoilTable(int modelMode);
  virtual void ReadIrrigationTableIfNeeded(int modelMode);
  virtual void ReadIrrigationTable(int modelMode);

  // Tables: entry 0 holds the entry count in its code field.
  std::vector<landuseentry> landuse;
  std::vector<multilayerlanduseentry> multilayerLanduse;  // empty: single-layer land use
  std::vector<soilentry> soil;
  std::vector<irrigationentry> irrigation;
  int irrigationSwitch = 0;
};
