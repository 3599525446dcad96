// The soil table reader: blocks, old one-line entries, defaults and rejections.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "test_soil_support.h"

namespace test_soil_table {

using tabletest::Logged;
using tabletest::ReaderRun;
using tabletest::RunReader;

// A block of soil code `code` with three horizons (2, 3 and 5 layers) and extra items.
std::string Block(int code, const std::string& extra = "", const std::string& layers = "2 3 5") {
  // The default layers give 2 + 3 + 5 = 10. The extra items come last, so they can override a list
  // given above them, and the block must end in exactly a brace and a line break, because the test
  // without a closing brace cuts off two characters.
  return std::to_string(code) + " loam {method = MultipleHorizons;\n  layers = " + layers +
         ";\n  ksat = 1e-4 1e-5 1e-6; theta_sat = 0.45 0.40; theta_res = 0.05;\n"
         "  alpha = 2.0; Par_n = 1.6; thickness = 0.1;\n" +
         extra + "}\n";
}

// A foreign section stands on either side, so the reader has to find its own header and stop at
// the next one. The count is independent of the entries, which lets a test announce more types
// than it supplies.
std::string Table(const std::string& entries, int count) {
  return "[other]\n1\n[soil_table]\n" + std::to_string(count) + " soil types\n" + entries + "[next_section]\n";
}

// The int thrown by the reader ends up in the result's code, 0 if it returns normally. Mode 2
// reads the layer data; mode 1 is passed for the short one-line entry.
ReaderRun Read(const std::string& text, const std::string& tag, int mode = 2,
               const std::function<void(defaultini&)>& inspect = {}) {
  return RunReader(text, tag, [mode](defaultini& d) { d.ReadSoilTable(mode); }, inspect);
}

TEST(SoilTable, HorizonsFillTheirLayers) {
  const ReaderRun run = Read(Table(Block(7, "  ThicknessScaling = 2;\n  KMinFrozenSoil = 0; SU_PAR03 = 2.5; SU_PAR10 = 1;\n"), 1), "horizons", 2,
                             [](defaultini& d) {
                               // Element 0 is not a table entry, the first soil type is at index
                               // 1. The assertion leaves the lambda before soil[1] could be read
                               // out of range.
                               ASSERT_EQ(d.soil.size(), 2u);
                               EXPECT_EQ(d.soil[0].code, 1);
                               const soilentry& s = d.soil[1];
                               EXPECT_EQ(s.code, 7);
                               EXPECT_EQ(s.name, "loam");
                               EXPECT_EQ(s.count, 10);
                               EXPECT_EQ(s.HorizonCount, 3);
                               // Element 0 holds the total, the horizons' own layer counts follow
                               // from index 1.
                               EXPECT_EQ(s.layers, (std::vector<int>{10, 2, 3, 5}));
                               // Index 0 repeats the value of layer 1; then layers 1-2, 3-5 and
                               // 6-10 take the values of horizons 1, 2 and 3.
                               const double ksat[] = {1e-4, 1e-4, 1e-4, 1e-5, 1e-5, 1e-5, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6};
                               for (int i = 0; i <= 10; ++i) {
                                 EXPECT_EQ(s.ksat[i], ksat[i]) << i;
                                 // Fewer values than horizons: the last one fills the rest.
                                 EXPECT_EQ(s.theta_sat[i], i <= 2 ? 0.45 : 0.40) << i;
                                 EXPECT_EQ(s.theta_res[i], 0.05) << i;
                                 // The given 0.1 m times ThicknessScaling 2, which makes 10 * 0.2
                                 // = 2.0 m in total.
                                 EXPECT_DOUBLE_EQ(s.thickness[i], 0.2) << i;
                                 EXPECT_DOUBLE_EQ(s.Par_m[i], 1 - 1 / 1.6) << i;
                                 EXPECT_EQ(s.Par_tau[i], 0.5) << i;
                                 EXPECT_EQ(s.DryDensity[i], -1.0) << i;
                                 EXPECT_EQ(s.RetentionThetaTable[i][30], 0.05) << i;
                               }
                               EXPECT_EQ(s.k_recession[0], 0.0);
                               // A recession factor of 1 leaves ksat unchanged at any depth, which
                               // is why the ksat values above come out exactly as given.
                               EXPECT_EQ(s.k_recession[10], 1.0);
                               EXPECT_DOUBLE_EQ(s.TotalThickness, 2.0);
                               EXPECT_DOUBLE_EQ(s.EvapMaxDepth, 0.1);  // unscaled top layer
                               // KMinFrozenSoil = 0 has no finite logarithm, so a finite floor is
                               // stored instead.
                               EXPECT_EQ(s.lnKMinFrozenSoil, -27.631);
                               EXPECT_DOUBLE_EQ(s.PMacroThresh, 1000 / 3600000.0);
                               EXPECT_EQ(s.MacroCapacity, 0.0);
                               EXPECT_EQ(s.maxratio, 1000.0);
                               EXPECT_DOUBLE_EQ(s.FCapRange, 0.1);
                               EXPECT_EQ(s.ksat_topmodel, 0.00001);
                               EXPECT_EQ(s.suction, 300.0);
                               EXPECT_EQ(s.MaxInterflowDepth, 2.0);
                               EXPECT_EQ(s.GrainSizeDist[2], 0.3334);
                               // The two digits of the key are the index: SU_PAR03 sets element 3,
                               // and elements without a key stay 0.
                               EXPECT_EQ(s.SU_PAR[3], 2.5);
                               EXPECT_EQ(s.SU_PAR[10], 1.0);
                               EXPECT_EQ(s.SU_PAR[0], 0.0);
                               // The columns run from 0 to FreezeSteps with both ends included,
                               // the rows from 0 to the 10 layers.
                               EXPECT_EQ(s.LiquidShareTable.Columns(), s.FreezeSteps + 1);
                               EXPECT_EQ(s.LiquidShareTable.Rows(), 11);
                             });
  EXPECT_EQ(run.code, 0) << run.log;
  EXPECT_NE(run.log.find("Soil layers for soil type 7 will be scaled by a factor of 2"), std::string::npos);
}

TEST(SoilTable, KeysMatchAsWholeKeys) {
  // "ksat" and "layers" stand inside longer keys after their own items.
  const std::string extra =
      "  ksat_topmodel = 0.003;\n  ksat_extra = 9 9 9;\n  layers_note = 1;\n  myksat = 7;\n  FCapX = 1; FCap = 30;\n";
  const ReaderRun run = Read(Table(Block(1, extra), 1), "wholekeys", 2, [](defaultini& d) {
    const soilentry& s = d.soil[1];
    EXPECT_EQ(s.count, 10);
    // A match on part of a key would bring in 0.003, 9 or 7 from the longer keys.
    EXPECT_EQ(s.ksat[1], 1e-4);
    EXPECT_EQ(s.ksat[10], 1e-6);
    EXPECT_EQ(s.ksat_topmodel, 0.003);
    // Here the longer key comes first: taking FCapX for FCap would give 1.
    EXPECT_EQ(s.FCap, 30.0);
  });
  EXPECT_EQ(run.code, 0) << run.log;
}

TEST(SoilTable, ListsWithCommasAreReadFullyOrRejected) {
  // Commas are tried with and without blanks after them. A reader stopping at the first comma
  // would find 2 layers, not 10.
  const ReaderRun ok = Read(Table(Block(1, "  k_recession = 1,1,1;\n", "2, 3, 5"), 1), "commas", 2,
                            [](defaultini& d) { EXPECT_EQ(d.soil[1].count, 10); });
  EXPECT_EQ(ok.code, 0) << ok.log;
  // One value would be enough, since the last one fills the remaining horizons, but text left over
  // after it still rejects the entry.
  const ReaderRun bad = Read(Table(Block(4, "  Par_tau = 0.5 x;\n"), 1), "badlist");
  EXPECT_EQ(bad.code, 29);
  EXPECT_NE(bad.log.find(Logged("parameter \"Par_tau\" of soil type 4 could not be read completely")),
            std::string::npos)
      << bad.log;
  EXPECT_NE(bad.log.find("Soil table code 4: some values could not be read"), std::string::npos);
}

TEST(SoilTable, GrainSizeDistribution) {
  struct Case {
    const char* values;
    int code;
    const char* message;
  };
  // The first row sums to 0.4 + 0.4 + 0.2 = 1. The second gives 0.5 + 0.5 + 0.3334 = 1.3334. The
  // last two have listed values that sum to 1, so it is the rules on sand and on negative
  // fractions that reject them.
  const Case cases[] = {
      {"0.4 0.4 0.2 0 0 0 0", 0, ""},
      {"0.5 0.5", 29, "sum of all fractions (sand, silt, clay, stones1..4) must be 1.0"},  // clay stays 0.3334
      {"0 0.5 0.5", 29, "fraction of sand must be &gt; 0"},
      {"0.5 -0.1 0.6", 29, "all grain size fractions must be &gt;= 0"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const ReaderRun run =
        Read(Table(Block(3, std::string("  GrainSizeDist = ") + c.values + ";\n"), 1), "grain" + std::to_string(n++));
    EXPECT_EQ(run.code, c.code) << c.values;
    if (c.code) {
      // The expected texts spell the greater-than sign as an entity because the diagnostics file
      // holds escaped text.
      EXPECT_NE(run.log.find(c.message), std::string::npos) << c.values << run.log;
      EXPECT_NE(run.log.find("Soil table code 3: some values could not be read"), std::string::npos);
    }
  }
}

TEST(SoilTable, ConductivityRecessionWithinHorizons) {
  // Two horizons of 0.1 m layers; the walk stops below 0.3 m.
  const std::string block =
      "1 s {method = MultipleHorizons; layers = 2 3; ksat = 1; theta_sat = 0.4; theta_res = 0.05; alpha = 2;"
      " Par_n = 1.5; thickness = 0.1; k_recession = 0.5 0.25; MaxInterflowDepth = 0.3;}\n";
  const ReaderRun run = Read(Table(block, 1), "recession", 2, [](defaultini& d) {
    const soilentry& s = d.soil[1];
    // ksat is multiplied by k_recession raised to the depth of the layer's centre in metres. With
    // ksat = 1 the results are the factors themselves: 0.5^0.05 is about 0.966 for layer 1 and
    // 0.5^0.15 about 0.901 for layer 2.
    EXPECT_NEAR(s.ksat[1], std::pow(0.5, 0.05), 1e-15);
    EXPECT_NEAR(s.ksat[2], std::pow(0.5, 0.15), 1e-15);
    // The centre lies 0.25 m below the surface but 0.05 m below the top of its horizon, and the
    // latter is the exponent.
    EXPECT_NEAR(s.ksat[3], std::pow(0.25, 0.05), 1e-15);  // e restarts in the second horizon
    EXPECT_EQ(s.ksat[4], 1.0);                             // centre at 0.35 m > 0.3 m
    EXPECT_EQ(s.ksat[5], 1.0);
  });
  EXPECT_EQ(run.code, 0) << run.log;
}

TEST(SoilTable, RejectedEntries) {
  struct Case {
    const char* tag;
    std::string text;
    int code;
    std::string message;
  };
  // ksat_topmodel is there on purpose: a search by prefix would take it for the missing ksat and
  // report nothing.
  const std::string noKsat =
      "5 s {method = MultipleHorizons; layers = 2; theta_sat = 0.4; theta_res = 0.05; alpha = 2; Par_n = 1.5;"
      " thickness = 0.1; ksat_topmodel = 1e-5;}\n";
  // Errors in a block give 29, in an old one-line entry 30, as do unequal layer counts; a missing
  // section gives 17. A second horizon starts at layer 3, hence that number in the messages. Equal
  // theta_res and theta_sat are refused too. The recession -0.5 raised to a fraction is NaN, which
  // a plain test for a negative ksat would let through. The two layer counts sum to 4000000000,
  // more than a 32-bit int holds, and the message must still show the true sum.
  const Case cases[] = {
      {"nokey", Table(noKsat, 1), 29, Logged("parameter \"ksat\" not found for soil type 5")},
      {"nokey2", Table(noKsat, 1), 29, "Soil table code 5: some values could not be read"},
      {"nobrace", Table(Block(1).substr(0, Block(1).size() - 2) + "\n", 1), 29, Logged("no closing \"}\"")},
      {"toomany", Table(Block(1) + Block(2), 3), 29, "3 soil types announced, but entry 3 is the section header [next_section]"},
      {"toomany_eof", "[soil_table]\n3\n" + Block(1) + Block(2), 29, "3 soil types announced, but the control file ends after 2"},
      {"method", Table("1 s { layers = 2; }\n", 1), 29, "soil table definition method unknown"},
      {"nolayers", Table(Block(6, "", "0 0"), 1), 29, Logged("parameter \"layers\" of soil type 6")},
      {"counts", Table(Block(1) + Block(2, "", "2 3 7"), 2), 30,
       Logged("the numbers of soil layers has to be equal for all soil types\n(here: soil type 2: 12 layers, but "
              "soil type 1: 10 layers)")},
      {"nosection", "[soil]\n1\n", 17, "[soil_table]"},
      // Layers no column can be built of; the per-horizon items added last win.
      {"thin", Table(Block(8, "  thickness = 0.1 0;\n"), 1), 29, "soil type 8, layer 3: the thickness 0 m is not positive"},
      {"thin_block", Table(Block(8, "  thickness = 0.1 0;\n"), 1), 29, "Soil table code 8: some values could not be read"},
      {"scaled", Table(Block(8, "  ThicknessScaling = 0;\n"), 1), 29, "soil type 8, layer 1: the thickness 0 m"},
      {"pores", Table(Block(8, "  theta_res = 0.05 0.40;\n"), 1), 29,
       "soil type 8, layer 3: theta_res 0.4 is not below theta_sat 0.4"},
      {"ksat", Table(Block(8, "  ksat = 1e-4 -1e-5;\n"), 1), 29, "soil type 8, layer 3: ksat -1e-05 m/s is negative"},
      {"recession", Table(Block(8, "  k_recession = -0.5;\n"), 1), 29, "soil type 8, layer 1: ksat"},
      {"oldpores", Table("3 sand 20 40 0.0002 250 1 0.4 0.45 2 1.5 5 0.5 1000 0.1\n", 1), 30,
       "soil type 3, layer 1: theta_res 0.45 is not below theta_sat 0.4"},
      {"oldksat", Table("3 sand 20 40 -0.0002 250 1 0.4 0.05 2 1.5 5 0.5 1000 0.1\n", 1), 30,
       "soil type 3, layer 1: ksat"},
      // Counts refused before they allocate.
      {"layers", Table(Block(8, "", "2000000000"), 1), 29,
       Logged("soil type 8: the layers \"2000000000\" make 2000000000 layers, a soil column holds at most 1000")},
      {"layersum", Table(Block(8, "", "2000000000 2000000000"), 1), 29, "make 4000000000 layers"},
      {"oldlayers", Table("3 sand 20 40 0.0002 250 1 0.4 0.05 2 1.5 2000000000 0.5 1000 0.1\n", 1), 30,
       "soil type 3: 2000000000 layers, a soil column holds at most 1000"},
      {"types", Table(Block(1), 2000000000), 29,
       "2000000000 soil types announced, but entry 2 is the section header [next_section]"},
  };
  // The limit is 2 GiB and must stay in scope for the whole loop: 2000000000 doubles would need 16
  // GB. The shift is done in size_t because 2 << 30 does not fit a 32-bit int.
  const scratch::AddressSpaceCap cap(std::size_t{2} << 30);
  for (const auto& c : cases) {
    const ReaderRun run = Read(c.text, c.tag);
    // Code and message are both compared, since many cases share a code and the text alone tells
    // which check rejected the entry.
    EXPECT_EQ(run.code, c.code) << c.tag << run.log;
    EXPECT_NE(run.log.find(c.message), std::string::npos) << c.tag << "\n" << c.message << "\n" << run.log;
  }
}

TEST(SoilTable, OldOneLineEntries) {
  // Mode 1: the six leading values are complete.
  const ReaderRun topmodel = Read(Table("3 sand 20 40 0.0002 250\n", 1), "old1", 1, [](defaultini& d) {
    const soilentry& s = d.soil[1];
    EXPECT_EQ(s.code, 3);
    EXPECT_EQ(s.method, 0);
    // Mode 1 sets up no layers, so the entry is complete without any soil column data.
    EXPECT_EQ(s.count, 0);
    EXPECT_DOUBLE_EQ(s.FCapRange, 0.2);
    EXPECT_EQ(s.suction, 250.0);
  });
  EXPECT_EQ(topmodel.code, 0) << topmodel.log;

  // Mode 2, method 1: layers of 0.05, m - 0.05 and m; ksat falling with depth.
  const ReaderRun richards =
      Read(Table("3 sand 20 40 0.0002 250 1 0.4 0.05 2 1.5 5 0.5 1000 0.1\n", 1), "old2", 2, [](defaultini& d) {
        const soilentry& s = d.soil[1];
        EXPECT_EQ(s.method, 1);
        EXPECT_EQ(s.count, 5);
        // The 5 and 0.5 of the entry are the layer count and the regular thickness m. The first
        // regular layer is split in two, so the column is 0.05 + 0.45 + 3 * 0.5 = 2.0 m deep,
        // which is 4 * m and not 5 * m.
        EXPECT_EQ(s.thickness[1], 0.05);
        EXPECT_DOUBLE_EQ(s.thickness[2], 0.45);
        EXPECT_EQ(s.thickness[3], 0.5);
        EXPECT_DOUBLE_EQ(s.TotalThickness, 2.0);
        EXPECT_DOUBLE_EQ(s.ksat[1], 0.0002 * std::pow(0.1, 0.025));
        // The exponents are depths below the surface. Layers 1, 3 and 5 use their centres, 0.025,
        // 0.75 and 1.75 m; layer 2 uses 0.25, the middle of the whole top 0.5 m, and not its own
        // centre at 0.275 m.
        EXPECT_DOUBLE_EQ(s.ksat[2], 0.0002 * std::pow(0.1, 0.25));
        EXPECT_DOUBLE_EQ(s.ksat[3], 0.0002 * std::pow(0.1, 0.75));
        EXPECT_DOUBLE_EQ(s.ksat[5], 0.0002 * std::pow(0.1, 1.75));
        EXPECT_DOUBLE_EQ(s.Par_m[3], 1 - 1 / 1.5);
        EXPECT_EQ(s.RetentionThetaTable[5][30], 0.05);
      });
  EXPECT_EQ(richards.code, 0) << richards.log;

  // The same line as before except for the method number after 250, so the method alone causes the
  // rejection.
  const ReaderRun method2 = Read(Table("3 sand 20 40 0.0002 250 2 0.4 0.05 2 1.5 5 0.5 1000 0.1\n", 1), "old3");
  EXPECT_EQ(method2.code, 30);
  EXPECT_NE(method2.log.find("error reading soil parameters for soil type 3: only old method 1 (van-Genuchten "
                             "Parameter) is supported in Tarnwell newer than 6.4.;Use the new soil type table "
                             "format instead."),
            std::string::npos)
      << method2.log;
  // Old entries report this line with a small first letter, blocks with a capital one, and the
  // search is case-sensitive.
  EXPECT_NE(method2.log.find("soil table code 3: some values could not be read"), std::string::npos);

  // Taking 0.05 m off for the top layer would leave just 0.03 m for the second.
  const ReaderRun thin = Read(Table("3 sand 20 40 0.0002 250 1 0.4 0.05 2 1.5 5 0.08 1000 0.1\n", 1), "old4");
  EXPECT_EQ(thin.code, 30);
  EXPECT_NE(thin.log.find("thickness of single layers (here 0.08 m)"), std::string::npos) << thin.log;

  // The line breaks off after theta_sat. In mode 2 the missing values are an error, while mode 1
  // accepts a line that ends even earlier, after the 250.
  const ReaderRun shortLine = Read(Table("3 sand 20 40 0.0002 250 1 0.4\n", 1), "old5");
  EXPECT_EQ(shortLine.code, 30);
}

}  // namespace
