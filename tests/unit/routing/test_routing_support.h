// A routing model on a small zone table in a temporary directory, made from
// a control file of [output_interval] and [routing_model], for the tests of
// the routing's set-up and of its steps.
#pragma once

#include <unistd.h>

#include <fstream>
#include <functional>

#include "routing/abfluss.h"
#include "unsatzon/rivertable.h"
#include "test_teilmod_support.h"

namespace routingtest {

// Ten channel values after their "=" signs.
inline const std::string kChannel = "(kh=2, kv=6, Bm=3, Bv=20, Tm=0.5, Mm=25, Mv=12, I=0.01, L=2000, AE=4)";

class RoutingNetworkTest : public submodeltest::SubModelTest {
 protected:
  void SetUp() override {
    SubModelTest::SetUp();
    previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    // Subbasins of the codes 1, 2, 3, 4, 5 and 7 (index 6) over 20 km2.
    domain.zoneIndex = {0, 1, 2, 3, 4, 5, 0, 6};
    domain.zones.assign(7, zonerecord{});
    const double shares[] = {20, .3, .2, .1, .1, .1, .2};
    const int codes[] = {0, 1, 2, 3, 4, 5, 7};
    for (int i = 0; i <= 6; ++i) {
      domain.zones[i].share = shares[i];
      domain.zones[i].code = codes[i];
    }
    domain.zoneCount = 6;
    domain.maxZoneCode = 7;
  }
  void TearDown() override {
    models.clear();
    routing.reset();
    std::filesystem::current_path(previous);
    SubModelTest::TearDown();
  }

  // The control file: [output_interval] with the unit, the head of
  // [routing_model] and the descriptions behind it.
  void Control(const std::string& descriptions, const std::string& descriptors = "0\n", int unit = 1,
               const std::string& tableLine = "1 1000 3 2", int moduleSwitch = 1) {
    WriteControl("[output_interval]\n1 log\n1 warnings\n" + std::to_string(unit) + " unit\n0 min\n\n" +
                 "[routing_model]\n" + std::to_string(moduleSwitch) + " switch\n60 minutes\n" + tableLine +
                 " table\nqstat.txt 2001\nobserved.txt\n" + descriptors + std::to_string(offset) +
                 " offset\n" + descriptions +
                 "\nend of control file\n");
  }
  int Make() {
    int error = -1;
    routing = std::make_unique<abflussmodellklasse>(error, diag.get(), statTable.data(), kStatTableCount,
                                                    "routing_model", setup, ZoneTable{}, Date{0, 1, 1, 2000},
                                                    0, nullptr, storageReadCode);
    return error;
  }
  // Wires the routing as the application does, with the runoff of the
  // subbasins 1..6 in mm per step.
  void Wire(const std::vector<double>& runoff) {
    qg = memory.matrix(0, 0, 0, 6, 0);
    SetRunoff(runoff);
    routing->SetQg(qg.data());
    routing->InitLakeModel(false);
    routing->InitRouting();
    routing->SetIrrigationDemand(nullptr);
    routing->SetRiverTable(river.empty() ? nullptr : river.data());
    routing->SetInitialized(1);
  }
  void SetRunoff(const std::vector<double>& runoff) {
    for (std::size_t i = 0; i < runoff.size(); ++i) qg[0][i + 1] = runoff[i];
  }
  // The next step, hourly from 1.1.2000 0 h on.
  void Step() {
    routing->RunTimeStep(MakeDate(stepHour % 24, 1 + stepHour / 24, 1, 2000));
    ++stepHour;
  }
  // Routed discharge of subbasin index i in the step just routed (mm per step).
  double Outflow(int i) const { return routing->flowInputs[0][i]; }
  void WriteFile(const std::string& fileName, const std::string& text) { std::ofstream(dir / fileName) << text; }

  std::filesystem::path previous;
  std::vector<stattableentry> statTable = std::vector<stattableentry>(kStatTableSize);
  std::vector<rivertableentry> river;  // empty: no river table
  int offset = 0;
  int storageReadCode = 0;
  Matrix qg;
  int stepHour = 0;
  std::unique_ptr<abflussmodellklasse> routing;
};

}  // namespace routingtest
