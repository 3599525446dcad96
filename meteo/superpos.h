// Regional superposition of interpolated grids ("RegionalSuperposition").
// This build has no superposition entities: a switch other than 0 ends the
// set-up as not available.
#pragma once

#include <cstdint>
#include <string>

#include "app/teilmod.h"

struct stattableentry;

class RegionalSuperposition : public teilmodellklasse {
 public:
  // A missing section leaves the module off. Every failure is thrown (the
  // code is also stored in error).
  RegionalSuperposition(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                        const std::string& sectionName, const SubModelSetup& setup);

  // RunTimeStep: the base's (nothing while off).
  virtual void WriteOutputs() {}
  virtual void FlushStatistics() {}
  void DeleteModule() override;
};
