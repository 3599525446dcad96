// Interception per vegetation layer ([interception_model]). Not part of this
// build: a switch other than 0 ends the set-up as not available.
#pragma once

#include <string>

#include "app/teilmod.h"

struct stattableentry;

class interzeptionsmodellklasse : public teilmodellklasse {
 public:
  // method (base member) above 10: interception runs before snow.
  interzeptionsmodellklasse(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                            const std::string& sectionName, const SubModelSetup& setup);

  // RunTimeStep, InitTracers, ClearTracers: the base's.
  virtual void FlushStatistics() {}
  void DeleteModule() override;
};
