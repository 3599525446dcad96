// Silting-up of the soil surface ([SiltingUpModel]). Not part of this build:
// a switch other than 0 ends the set-up as not available.
#pragma once

#include <string>

#include "app/teilmod.h"

struct stattableentry;

class siltingupclass : public teilmodellklasse {
 public:
  siltingupclass(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                 const std::string& sectionName, const SubModelSetup& setup);

  virtual void SetInfiltrationInput(bool interceptionBeforeSnow) { (void)interceptionBeforeSnow; }
  // RunTimeStep, InitTracers, ClearTracers: the base's.
  virtual void FlushStatistics() {}
  void DeleteModule() override;
};
