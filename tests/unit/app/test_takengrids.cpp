#include "app/takengrids.h"
#include "test_found_support.h"

namespace test_takengrids {

using namespace takengrids;
using found::ThrownCode;

class TakenGridsTest : public ::testing::Test {
 protected:
  TakenGridsTest() : grid(obj.matrix(1, 3, 1, 4, 3)), stack(obj.matrix3d(1, 3, 1, 4, 2, 3)) {
    // A stack registered without a grid ahead of the grids of later models, as the soil model does.
    obj.RegisterGrid(1, "zones.asc", grid.data(), nullptr, 1, "zones", 0, 1, 3);
    obj.RegisterGrid(2, "theta.stk", nullptr, stack.data(), 2, "theta", 0, 1, 3);
    obj.RegisterGrid(3, "", nullptr, nullptr, 1, "name_only", 0, 1, 3);
    obj.RegisterGrid(4, "qd.asc", grid.data(), nullptr, 1, "directflow", 0, 1, 3);
  }
  std::string Console() const { return capture.text(); }

  found::ScratchDir dir;
  found::CaptureCout capture;
  diagstream diag{"", 4};
  found::TestObject obj{&diag};
  Matrix grid;
  Stack stack;
};

TEST_F(TakenGridsTest, PresentGridsPassQuietly) {
  const TakenGrids grids{Named("directflow", kRequired, kSoil), Named("theta", kRequired, kSoil),
                         AnyOf({"throughfall0", "directflow"}, kRequired, kInterception),
                         Named("zones", kOptional, kSetUp)};
  EXPECT_EQ(ThrownCode([&] { CheckTakenGrids(obj, grids); }), -1);
  EXPECT_EQ(Console().find("goes on without"), std::string::npos) << Console();
}

TEST_F(TakenGridsTest, AbsentOptionalGridIsLoggedAtDebugLevel) {
  const TakenGrids grids{Named("SurfaceRoutingWeights", kOptional, kSurfaceRouting),
                         AnyOf({"GlacierizedCells", "ice_firn"}, kOptional, kSetUp)};
  EXPECT_EQ(ThrownCode([&] { CheckTakenGrids(obj, grids); }), -1);
  EXPECT_NE(Console().find("testobject goes on without the optional grid \"SurfaceRoutingWeights\" "
                           "(SurfaceRoutingModel)\n"),
            std::string::npos)
      << Console();
  EXPECT_NE(Console().find("the optional grid \"GlacierizedCells\" or \"ice_firn\" (set-up)\n"), std::string::npos)
      << Console();
  // A DEBUG entry: in the diagnostics file only at that level.
  for (const int level : {4, 3}) {
    {
      diagstream file{"diag.xml", level};
      obj.diag = &file;
      CheckTakenGrids(obj, grids);
    }
    const std::string xml = found::ReadWholeFile("diag.xml");
    EXPECT_EQ(xml.find("level=\"4\" description= \"testobject goes on without the optional grid") != std::string::npos,
              level == 4)
        << xml;
  }
  obj.diag = &diag;
}

TEST_F(TakenGridsTest, MissingRequiredGridEndsTheSetUpNamingModelAndGrid) {
  struct Case {
    TakenGrid grid;
    const char* text;
  };
  const Case cases[] = {
      {Named("SurfStorSiltingUp", kRequired, kSetUp),
       "testobject needs the grid \"SurfStorSiltingUp\" (set-up), but no model registered it"},
      // Registered by name only: no grid to take.
      {Named("name_only", kRequired, kSoil),
       "testobject needs the grid \"name_only\" (unsatzon_model), but no model registered it"},
      {AnyOf({"throughfall0", "snowcover_outflow", "precipitation"}, kRequired, "interception or input"),
       "needs the grid \"throughfall0\", \"snowcover_outflow\" or \"precipitation\" (interception or input)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThrownCode([&] { CheckTakenGrids(obj, {Named("zones", kRequired, kSetUp), c.grid}); }), 33)
        << c.text;
    EXPECT_NE(Console().find(c.text), std::string::npos) << Console();
  }
}

}  // namespace test_takengrids
