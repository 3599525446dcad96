// The sub-models as this build has them: switched off they do nothing and
// hand out nothing; a missing section is fatal where it is mandatory.
#include <functional>

#include "lateral/groundwater/gwflow.h"
#include "lateral/surfrout/surfrout.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "routing/abfluss.h"
#include "snow/snowmod.h"
#include "surface/etpetr.h"
#include "surface/expokorr.h"
#include "surface/interzep.h"
#include "surface/irrigate.h"
#include "surface/siltingup.h"
#include "test_teilmod_support.h"
#include "unsatzon/unsatzon.h"

namespace test_submodels {

using submodeltest::SubModelTest;
using Factory = std::function<std::unique_ptr<teilmodellklasse>(int&, diagstream*, const SubModelSetup&)>;

// One sub-model: its section, whether a missing section is fatal (17) or
// leaves it off, whether its failures are thrown, and how it is made.
struct SubModelCase {
  // Must equal the name written out again in the factory: the captureless lambdas cannot read this
  // field, and the tests write the control file from it.
  std::string section;
  // True expects code 17 and a level 0 log entry when the section is absent; false expects code 0
  // and an inactive model.
  bool sectionMandatory;
  // Checked in one direction: a throw from a case marked false fails the test, while a case marked
  // true may also store its code.
  bool throwsFailures;
  Factory make;
};

// At namespace scope so that the captureless factories can name it, and so that it outlives every
// model built with it. It stands for the zone table a switched-off soil model hands on.
const ZoneTable kNoSoilZones{};

// Each call builds the list afresh. A further entry is picked up by both looping tests without
// other changes.
std::vector<SubModelCase> Cases() {
  return {
      {"radiation_correction", true, false,
       [](int& e, diagstream* d, const SubModelSetup& s) {
         return std::make_unique<expokorrklasse>(e, d, nullptr, 0, "radiation_correction", s);
       }},
      {"evapotranspiration", true, false,
       [](int& e, diagstream* d, const SubModelSetup& s) {
         return std::make_unique<verdunstungsmodellklasse>(e, d, nullptr, 0, "evapotranspiration", s);
       }},
      {"snow_model", true, true,
       [](int& e, diagstream* d, const SubModelSetup& s) {
         return std::make_unique<schneemodellklasse>(e, d, nullptr, 0, "snow_model", s);
       }},
      {"interception_model", true, false,
       [](int& e, diagstream* d, const SubModelSetup& s) {
         return std::make_unique<interzeptionsmodellklasse>(e, d, nullptr, 0, "interception_model", s);
       }},
      {"SiltingUpModel", true, false,
       [](int& e, diagstream* d, const SubModelSetup& s) {
         return std::make_unique<siltingupclass>(e, d, nullptr, 0, "SiltingUpModel", s);
       }},
      {"unsatzon_model", true, false,
       [](int& e, diagstream* d, const SubModelSetup& s) {
         return std::make_unique<unsatzonmodellklasse>(e, d, nullptr, 0, "unsatzon_model", s, nullptr, nullptr,
                                                       nullptr, 2);
       }},
      {"SurfaceRoutingModel", false, false,
       [](int& e, diagstream* d, const SubModelSetup& s) {
         return std::make_unique<surfaceroutingclass>(e, d, nullptr, 0, "SurfaceRoutingModel", s, 2);
       }},
      {"irrigation", true, false,
       [](int& e, diagstream* d, const SubModelSetup& s) {
         return std::make_unique<irrigationclass>(e, d, nullptr, 0, "irrigation", s, kNoSoilZones, nullptr);
       }},
      {"groundwater_flow", false, false,
       [](int& e, diagstream* d, const SubModelSetup& s) {
         return std::make_unique<gwflowclass>(e, d, nullptr, 0, "groundwater_flow", s, 2, kNoSoilZones);
       }},
  };
}

class SubModelsTest : public SubModelTest {
 protected:
  // Constructs the case; returns its code, whether stored or thrown.
  int Build(const SubModelCase& c, std::unique_ptr<teilmodellklasse>& out) {
    // No case expects -1, so a constructor that never stores a code cannot pass for a success.
    int error = -1;
    try {
      // The assignment happens only if the constructor returns. After a throw `out` stays null, so
      // callers look at the code before they use the model.
      out = c.make(error, diag.get(), setup);
    } catch (int code) {
      // A non-fatal check, so an unexpected throw is reported and its code still reaches the
      // caller for comparison.
      EXPECT_TRUE(c.throwsFailures) << c.section << " threw " << code;
      return code;
    }
    // On this path `out` holds an object even if the code is not 0.
    return error;
  }

  // The switch comes before the time step, and nothing follows them: ("snow_model", 0) gives the
  // heading, "0 switch" and "60 time step". A switched-on model that asks for more finds its
  // section at an end.
  std::string Section(const std::string& name, int moduleSwitch) {
    return "[" + name + "]\n" + std::to_string(moduleSwitch) + " switch\n60 time step\n";
  }
};

TEST_F(SubModelsTest, SwitchedOffTheyConstructAndDoNothing) {
  for (const SubModelCase& c : Cases()) {
    SCOPED_TRACE(c.section);
    // The foreign section comes first and holds a 1, so a model that read the first section
    // instead of its own would come out switched on.
    WriteControl("[other]\n1\n" + Section(c.section, 0));
    std::unique_ptr<teilmodellklasse> m;
    // Has to be fatal, since the lines below dereference the model.
    ASSERT_EQ(Build(c, m), 0);
    EXPECT_EQ(m->IsActive(), 0);
    // The time step is read from the section even when the switch is 0.
    EXPECT_EQ(m->GetTimeStep(), 60);
    m->RunTimeStep(Date{24, 1, 1, 2000});
    m->DeleteModule();
  }
  // Level 0 is where the fatal messages go. One look after the loop covers all the cases.
  EXPECT_EQ(Log().find("level=\"0\""), std::string::npos);
  // A switched-off module writes no progress line.
  EXPECT_EQ(Log().find("(time of meteo data)"), std::string::npos);
}

TEST_F(SubModelsTest, AMissingSectionIsFatalUnlessTheModuleIsOptional) {
  // The only section has its switch on, so an optional module that mistook it for its own would be
  // active below.
  WriteControl("[other]\n1 switch\n60 time step\n");
  for (const SubModelCase& c : Cases()) {
    SCOPED_TRACE(c.section);
    std::unique_ptr<teilmodellklasse> m;
    const int code = Build(c, m);
    if (c.sectionMandatory) {
      EXPECT_EQ(code, 17);
      // The section name is part of the text, so the entry of an earlier case cannot satisfy a
      // later one. The model is not touched here: one that throws leaves the pointer null.
      EXPECT_TRUE(Logged(0, "error in control file, [" + c.section + "]; (EOF)not found!"));
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(m->IsActive(), 0);
    }
  }
}

TEST_F(SubModelsTest, SwitchedOffTheyHandOutNothing) {
  WriteControl(Section("unsatzon_model", 0) + Section("radiation_correction", 0) + Section("snow_model", 0) +
               Section("irrigation", 0) + Section("routing_model", 0) + Section("SurfaceRoutingModel", 0));
  int e = -1;
  // Built before the irrigation and the routing, which take its zone table, and the routing its
  // read code as well. Being declared first, it is also destroyed last.
  unsatzonmodellklasse soil(e, diag.get(), nullptr, 0, "unsatzon_model", setup, nullptr, nullptr, nullptr, 1);
  ASSERT_EQ(e, 0);
  // Even with groundwater flow reported as active, the getters below must answer null, because the
  // soil model's own switch is off.
  soil.SetGroundwaterFlowActive(true);
  // Null without a throw is the answer of a switched-off model; a switched-on one without the
  // array throws 57.
  EXPECT_EQ(soil.GetQg(), nullptr);
  EXPECT_EQ(soil.GetQBb(), nullptr);
  EXPECT_EQ(soil.GetKelsqd(), nullptr);
  EXPECT_EQ(soil.GetKelsqi(), nullptr);
  EXPECT_EQ(soil.GetRiverTable(), nullptr);
  EXPECT_EQ(soil.GetStorageFileName(), nullptr);
  EXPECT_FALSE(soil.IsHeatTransferActive());
  EXPECT_FALSE(soil.IsLayeredSnowActive());
  EXPECT_EQ(soil.GetLayeredSnowProperties(), nullptr);
  // The same empty table that the other tests pass as kNoSoilZones.
  EXPECT_EQ(soil.GetZoneTable().zoneIndex, nullptr);
  // Finishing a switched-off model must not leave a state file in the test's directory.
  soil.FinishModel(false);
  EXPECT_FALSE(std::filesystem::exists(dir / "storage.ini"));

  expokorrklasse radiation(e, diag.get(), nullptr, 0, "radiation_correction", setup);
  ASSERT_EQ(e, 0);
  EXPECT_EQ(radiation.GetRadiationCorrectionGrid(), nullptr);

  schneemodellklasse snow(e, diag.get(), nullptr, 0, "snow_model", setup);
  ASSERT_EQ(e, 0);
  // Set by hand to show that GetMethod goes by the switch: it answers 0 although the field holds
  // 3.
  snow.method = 3;
  EXPECT_EQ(snow.GetMethod(), 0);
  EXPECT_EQ(snow.GetSnowStorageSolid(), nullptr);

  double water[3] = {};
  // Entry 0 is a real array, so when Qg stays null below, the switch is the reason and not an
  // unusable argument.
  double* arrays[1] = {water};
  irrigationclass irrigation(e, diag.get(), nullptr, 0, "irrigation", setup, soil.GetZoneTable(), nullptr);
  ASSERT_EQ(e, 0);
  EXPECT_EQ(irrigation.GetIrrigationDemand(), nullptr);
  // Wiring a missing routing is no error while the irrigation is off.
  irrigation.SetMaxIrrigation(nullptr, nullptr);
  irrigation.SetRoutingTarget(nullptr);
  irrigation.SetAbfrel(nullptr);
  irrigation.SetQg(arrays);
  EXPECT_EQ(irrigation.Qg, nullptr);

  abflussmodellklasse routing(e, diag.get(), nullptr, 0, "routing_model", setup, soil.GetZoneTable(),
                              Date{1, 1, 1, 2000}, 0, nullptr, soil.storageReadCode);
  ASSERT_EQ(e, 0);
  EXPECT_EQ(routing.GetMaxIrrig(), nullptr);
  EXPECT_EQ(routing.GetMaxIrrigFromReservoirs(), nullptr);
  EXPECT_EQ(routing.GetRoutingTarget(), nullptr);
  EXPECT_EQ(routing.GetAbfrel(), nullptr);
  // The same call on a switched-on routing ends with code 43.
  EXPECT_NO_THROW(routing.SetQg(nullptr));

  surfaceroutingclass surface(e, diag.get(), nullptr, 0, "SurfaceRoutingModel", setup, 1);
  ASSERT_EQ(e, 0);
  EXPECT_EQ(surface.GetQg(), nullptr);
  EXPECT_EQ(Log().find("level=\"0\""), std::string::npos);
}

TEST_F(SubModelsTest, PreSpinUpNeedsHeatTransfer) {
  WriteControl(Section("unsatzon_model", 0));
  int e = -1;
  unsatzonmodellklasse soil(e, diag.get(), nullptr, 0, "unsatzon_model", setup, nullptr, nullptr, nullptr, 1);
  ASSERT_EQ(e, 0);
  try {
    // Unlike RunTimeStep, this call does not return quietly when the model is off: without heat
    // transfer it throws.
    soil.PreSpinUpStep(Date{24, 1, 1, 2000});
    FAIL() << "no throw";
  } catch (int code) {
    EXPECT_EQ(code, 1040);
  }
  EXPECT_TRUE(Logged(0, "heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!", true));
}

// The guards of an active module, on objects whose switch is set after construction.
TEST_F(SubModelsTest, ActiveModulesRefuseMissingArrays) {
  WriteControl(Section("unsatzon_model", 0) + Section("irrigation", 0) + Section("routing_model", 0) +
               Section("SurfaceRoutingModel", 0));
  int e = -1;
  unsatzonmodellklasse soil(e, diag.get(), nullptr, 0, "unsatzon_model", setup, nullptr, nullptr, nullptr, 1);
  irrigationclass irrigation(e, diag.get(), nullptr, 0, "irrigation", setup, kNoSoilZones, nullptr);
  abflussmodellklasse routing(e, diag.get(), nullptr, 0, "routing_model", setup, kNoSoilZones, Date{1, 1, 1, 2000}, 0,
                              nullptr, 0);
  surfaceroutingclass surface(e, diag.get(), nullptr, 0, "SurfaceRoutingModel", setup, 1);
  // Built with switch 0, the models got through their constructors on two-line sections and hold
  // no arrays. Switching them on now reaches the guards without a full set-up.
  soil.moduleSwitch = irrigation.moduleSwitch = routing.moduleSwitch = surface.moduleSwitch = 1;

  // Turns a thrown code into a return value. 0 means no throw and matches no guard's code;
  // exceptions of other types pass through.
  const auto codeOf = [](const std::function<void()>& call) {
    try {
      call();
    } catch (int code) {
      return code;
    }
    return 0;
  };
  double water[3] = {};
  double* arrays[1] = {water};
  routingtargettable target;
  const std::string noRouting = "if irrigation is modelled, also routing has to be modelled!";
  struct Guard {
    std::function<void()> call;
    int code;
    std::string text;
  };
  // The lambdas hold references to the locals above and must run within this test. The two
  // SetMaxIrrigation rows each leave out one argument, so the text shows which one was missed.
  const std::vector<Guard> guards = {
      {[&] { irrigation.SetMaxIrrigation(nullptr, arrays); }, 60,
       noRouting + "\n(Adress of array maxirrig[] is NULL\n"},
      {[&] { irrigation.SetMaxIrrigation(arrays, nullptr); }, 60,
       noRouting + "\n(Adress of array maxirrigFromReservoirs[] is NULL\n"},
      {[&] { irrigation.SetRoutingTarget(nullptr); }, 60, noRouting + " \n(Adress of array routing-target is NULL)\n"},
      {[&] { irrigation.SetAbfrel(nullptr); }, 60, noRouting + " \n(Adress of array abfrel is NULL)\n"},
      {[&] { routing.SetQg(nullptr); }, 43,
       "No valid discharges for discharge routing!\nYou have to run the model including at least precipitation "
       "interpolation and soil model\nif discharges are wished."},
      {[&] { soil.GetQg(); }, 57, "Qg not initialized (may be, tracer module not linked? -> programmers error!)"},
      {[&] { soil.GetQBb(); }, 57, "QBb not initialized (may be, tracer module not linked? -> programmers error!)"},
      {[&] { surface.GetQg(); }, 57, "Qg not initialized (may be, tracer module not linked? -> programmers error!)"},
  };
  for (const Guard& g : guards) {
    SCOPED_TRACE(g.text);
    EXPECT_EQ(codeOf(g.call), g.code);
    EXPECT_TRUE(Logged(0, g.text, true));
  }

  // Given arrays are kept.
  irrigation.SetMaxIrrigation(arrays, arrays);
  irrigation.SetRoutingTarget(&target);
  irrigation.SetAbfrel(arrays);
  // Comparing addresses shows that the setters keep the caller's pointer and do not copy, so the
  // arrays must outlive their use by the model.
  EXPECT_EQ(irrigation.maxirrig, arrays);
  EXPECT_EQ(irrigation.routingTarget, &target);
  EXPECT_EQ(irrigation.abfrel, arrays);
  routing.SetQg(arrays);
  EXPECT_EQ(routing.Qg, arrays);
  // A switched-on routing hands out the address of its own member, valid only as long as the
  // routing itself.
  EXPECT_EQ(routing.GetRoutingTarget(), &routing.routingTarget);
}

TEST_F(SubModelsTest, QgWithoutItsWaterArrayIsReported) {
  // The outer array exists but its entry 0 is null, a different case from a null Qg: the message
  // then names "Qg[0]" instead of "Qg".
  double* tracersOnly[2] = {nullptr, nullptr};
  // Makes sure that the entry found at the end comes from the call below.
  EXPECT_EQ(submodeltest::CountOf(Log(), "Qg[0]"), 0);
  try {
    RequireRunoffArray(diag.get(), tracersOnly, "Qg");
    FAIL() << "no throw";
  } catch (int code) {
    EXPECT_EQ(code, 57);
  }
  EXPECT_TRUE(Logged(0, "Qg[0] not initialized (may be, tracer module not linked? -> programmers error!)", true));
}

// With the soil model off its zone table is empty; the modules that take it
// still read their switch, so a switched-on one is not silently off.
TEST_F(SubModelsTest, ModulesOnTheSoilZoneTableStillReadTheirSwitch) {
  WriteControl(Section("groundwater_flow", 1));
  int e = -1;
  // A switched-off model would store 0, so the 17 below proves that the switch was read despite
  // the empty zone table.
  gwflowclass gw(e, diag.get(), nullptr, 0, "groundwater_flow", setup, 1, kNoSoilZones);
  // Switched on, it goes on to the method, which this section lacks.
  EXPECT_EQ(e, 17);
  EXPECT_TRUE(Logged(0, "error in control file, method in ; groundwater_flownot found!"));
}

// An interpolator needs the cell areas before it reads its section, and
// then its section in full.
TEST_F(SubModelsTest, MeteorologicalInputNeedsCellAreasAndItsSection) {
  // The section stops after the station file, so reading it fails at the next item, the regression
  // file.
  WriteControl("[temperature]\n1 method\nstations.txt\n");
  const auto make = [&](const std::string& inputName) {
    int e = -1;
    try {
      meteointerpol m(e, diag.get(), nullptr, 0, inputName, setup, Date{1, 1, 1, 2000}, 6);
      // FAIL() would not compile here: it returns without a value, and this lambda returns an int.
      ADD_FAILURE() << "no throw";
    } catch (int code) {
      // The constructor both stores its code and throws it, and the two must agree.
      EXPECT_EQ(code, e);
    }
    return e;
  };
  // The section is in the file, yet the code is 74 and not 17: the grid check comes before the
  // reading.
  EXPECT_EQ(make("temperature"), 74);
  EXPECT_TRUE(Logged(0, "\n-----------------------------------------------------------\nTarnwell-Olm no longer works "
                        "without a RelCellArea-Grid."));

  // Entries 2 to 5 are now taken, which makes 6 the one to look at for a leftover at the end.
  AddGrid(2, "dem", "dem.asc");
  AddGrid(3, "RelCellArea", "");
  AddGrid(4, "CoordX", "");
  AddGrid(5, "CoordY", "");
  EXPECT_EQ(make("temperature"), 17);
  EXPECT_TRUE(Logged(0, "error in control file, name of the regression file in ; temperaturenot found!"));
  // This name has no section at all. The code is 17 as for the incomplete section, so only the
  // logged text tells them apart.
  EXPECT_EQ(make("wind_speed"), 17);
  EXPECT_TRUE(Logged(0, "error in control file, [wind_speed]; (EOF)not found!"));
  // A failed set-up leaves no grid of its own in the table.
  EXPECT_TRUE(table[6].IsFree());
}

}  // namespace
