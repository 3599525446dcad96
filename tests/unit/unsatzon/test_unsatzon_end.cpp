// The end of the soil model and its state: the check of a stored value, the
// soil water at the end of a run, the control point's buffered detail
// files, the section of the storage content file written and read back
// (and its mismatches), and FinishModel with and without a finished set-up.
#include <cmath>
#include <cstdio>
#include <fstream>

#include "test_soilmodel_probe.h"
#include "test_unsatzon_support.h"
#include "unsatzon/detailbuffer.h"
#include "unsatzon/soilstate.h"

namespace test_unsatzon_end {

// The model's internal state (test_soilmodel_probe.h).
using Probe = SoilModelProbe;

using unsatzontest::CodeOf;
using unsatzontest::ModelSection;
using unsatzontest::UnsatzonTest;
namespace uz = unsatzon;

// Formats with printf rules, so expected texts get the same rounding and digits as numbers the
// model prints with %g or %lf. Text beyond 999 characters is cut off.
template <class... Args>
std::string Format(const char* format, Args... args) {
  char text[1000];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

std::string ReadText(const std::string& path) { return testfiles::ReadFile(path); }
bool Exists(const std::string& path) { return std::filesystem::exists(path); }
// Binary mode keeps "\n" as one character on every platform. The temporary stream is closed at the
// end of the statement, so the file is complete before anything reads it.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Only text ended by a line break counts as a line: "a\nb" gives one line. A record that was cut
// short is therefore missing from the count.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}
int Fields(const std::string& line) {
  int n = 1;
  for (char ch : line) n += ch == '\t';
  return n;
}

TEST(StoredValue, RelativeToTheStoredValueAndZeroOnlyForZero) {
  char printed[32];
  // Prints 1234.56789 as 1234.57, as a state file would hold it. The relative error is about
  // 1.7e-6, which the comparison has to accept.
  std::snprintf(printed, sizeof printed, "%g", 1234.56789);
  // The accepted relative difference lies between 9e-6 (100 against 100.0009 passes) and 2e-5
  // (100.002 does not). A stored 0 leaves no room at all, since the tolerance scales with the
  // stored value.
  const struct {
    double stored, expected;
    bool differs;
  } cases[] = {
      {std::atof(printed), 1234.56789, false},  // six significant digits pass
      {180.0, 180.0 * 1.01, true},              // one per cent does not
      {100.0, 100.0009, false},
      {100.0, 100.002, true},
      {0.0, 0.0, false},
      {0.0, 1e-300, true},                      // a stored 0 matches only 0
      {-5.0, -5.00001, false},
  };
  for (const auto& c : cases) EXPECT_EQ(uz::StoredValueDiffers(c.stored, c.expected), c.differs) << c.stored;
}

TEST(EndSoilWater, GlaciatedShareCountsSaturatedAndBothWeightsGrow) {
  soilentry soil(2);
  soil.count = 2;
  soil.thickness = {0, 0.5, 1.0};
  soil.theta_sat = {0, 0.4, 0.3};
  // Actual water is 0.2 * 0.5 + 0.1 * 1.0 = 0.2 and saturated water 0.4 * 0.5 + 0.3 * 1.0 = 0.5.
  // Layers count from 1, so element 0 is filler.
  const double theta[] = {0, 0.2, 0.1};  // 0.2 m of water; saturated 0.5 m
  uz::SoilWaterSums s;
  uz::AddCellSoilWater(s, theta, soil, 2, 0.0, 1.0);  // only its actual water
  uz::AddCellSoilWater(s, theta, soil, 2, 1.0, 1.0);  // only its saturated water
  uz::AddCellSoilWater(s, theta, soil, 2, 1.5, 2.0);  // share clamped to 1, weight 2
  EXPECT_DOUBLE_EQ(s.unglaciated, 0.2);
  EXPECT_DOUBLE_EQ(s.glaciated, 0.5 + 2 * 0.5);
  // Each cell adds its full weight to both sums whatever its glaciated share: 1 + 1 + 2 = 4.
  // Dividing by the same 4 gives 0.2 / 4 = 0.05 and 1.5 / 4 = 0.375, and the two means can simply
  // be added to 0.425 for all cells.
  EXPECT_DOUBLE_EQ(s.weightUnglaciated, 4);
  EXPECT_DOUBLE_EQ(s.weightGlaciated, 4);
  const uz::SoilWaterMeans m = uz::MeanSoilWater(s);
  EXPECT_DOUBLE_EQ(m.unglaciated, 0.05);
  EXPECT_DOUBLE_EQ(m.glaciated, 0.375);
  EXPECT_DOUBLE_EQ(m.all, 0.425);
  // Without glaciers the all-cell mean is the unglaciated one; no cell gives 0, never NaN.
  uz::SoilWaterSums plain;
  uz::AddCellSoilWater(plain, theta, soil, 2, 0.0, 1.0);
  EXPECT_EQ(uz::MeanSoilWater(plain).all, uz::MeanSoilWater(plain).unglaciated);
  EXPECT_EQ(uz::MeanSoilWater(uz::SoilWaterSums{}).all, 0.0);
  // Layers beyond the soil type's own count nothing.
  EXPECT_DOUBLE_EQ(uz::ColumnWater(theta, soil, 5), 0.2);
}

TEST(DetailBuffer, CapacityRecordsAndLines) {
  uz::DetailBuffer etr("etr.txt", 4, 0, 3);
  // The buffer has 2 MiB, and a record takes 8 bytes per value plus 32: 2097152 / 64 = 32768
  // records. With 1 << 20 values a single record is larger than the buffer and the division gives
  // 0, so the capacity is raised to 1.
  EXPECT_EQ(etr.capacity, 2097152u / (4 * 8 + 32));
  EXPECT_EQ(uz::DetailBuffer("big", 1 << 20, 1, 1).capacity, 1u);  // at least one record
  double* v = etr.Append(2001, 6, 1, 3);
  for (int k = 0; k < 4; ++k) v[k] = k + 0.5;
  // Only one of the four values is set. The zeros expected in the second line show that Append
  // hands out cleared values.
  etr.Append(2001, 6, 1, 4)[2] = 1e-7;
  EXPECT_EQ(etr.used, 2u);
  std::FILE* f = std::tmpfile();
  ASSERT_TRUE(etr.WriteRecords(f));
  std::rewind(f);
  // Filled with zeros and read one character short of its size, so the text is terminated for the
  // string comparison.
  char text[200] = {};
  std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  EXPECT_STREQ(text, "2001\t6\t1\t3\t0.5\t1.5\t2.5\t3.5\n2001\t6\t1\t4\t0\t0\t1e-07\t0\n");
  uz::DetailBuffer one("x", 1 << 20, 1, 1);
  one.Append(1, 1, 1, 1);
  EXPECT_TRUE(one.Full());
}

// Two subbasins of two columns each over two rows; flow times give subbasin
// 1 two zones and subbasin 2 three.
class SoilEndTest : public UnsatzonTest {
 protected:
  void SetUp() override {
    UnsatzonTest::SetUp();
    // Columns 1 and 2 form subbasin 1 and columns 3 and 4 subbasin 2, in both rows.
    SoilZones(4, 2, {1, 1, 2, 2, 1, 1, 2, 2});
    seconds = More("flow_times", 0);
  }
  // The set-up turns the flow times into zone numbers in place: every model starts from the seconds.
  int Build(const std::string& text) {
    // The longest flow time sets the number of zones, each 3600 s long. Subbasin 1 reaches 3601 s
    // and needs 2 zones; subbasin 2 reaches 7201 s and needs 3.
    const double times[2][4] = {{1, 3600, 0, 7201}, {3601, 10, 100, 3600}};
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 4; ++c) seconds[r][c] = times[r - 1][c - 1];
    return UnsatzonTest::Build(text);
  }
  double** seconds = nullptr;
  ModelSection Section() {
    ModelSection s;
    s.codes = "1 2";
    // Subbasin 2 has a flussdichte of 0 and subbasin 1 a snowmelt fraction of 0, so the
    // stored-value check is also run on zeros.
    s.parameters = {"3 2", "1 1", "0.5 0", "4 4", "0.1 0.2", "0 0.4"};
    return s;
  }
  // Brings the model to the state of a finished set-up, in this order: build, InitTracers, then
  // the initialized mark. Without the last two steps FinishModel writes neither the state nor the
  // end lines.
  void Start(const ModelSection& s) {
    ASSERT_EQ(Build(s.Text()), 0) << Log();
    int e = -1;
    soil->InitTracers(e, 0, nullptr, nullptr, 0);
    ASSERT_EQ(e, 0) << Log();
    soil->SetInitialized(1);
  }
  // Distinct values in every stored record and storage outflow.
  void FillState() {
    for (int j = 1; j <= 2; ++j) {
      for (int k = 1; k <= Probe::Maxzeit(*soil)[static_cast<std::size_t>(j)]; ++k) {
        zonerecord& d = Probe::ZoneFZT_QD(*soil).Of(0, j)[k];
        zonerecord& i = Probe::ZoneFZT_QI(*soil).Of(0, j)[k];
        d.weightSum = j + k;
        // Has more digits than %g prints, so the way through the file rounds it; the 1e-7 of the
        // other queue is written with an exponent.
        d.valueSum = 0.123456789 * j * k;
        d.cellWeightSum = 2.5 * k;
        i.weightSum = 10 * j + k;
        i.valueSum = 1e-7 * k;
        i.cellWeightSum = 0.75;
      }
      Probe::QDd(*soil)(0, j) = 0.5 * j;
      Probe::QIi(*soil)(0, j) = 0.25 * j;
    }
  }
  // The stored state file with one line replaced.
  void ReplaceLine(const std::string& start, const std::string& with) {
    std::string text = ReadText("storage.ftz_0");
    const std::size_t at = text.find(start);
    // Stops when the line is not in the file; otherwise an unchanged file would be read back and
    // the mismatch never tested. Only the start of the line is needed, since the replacement runs
    // up to its line break.
    ASSERT_NE(at, std::string::npos) << start;
    text.replace(at, text.find('\n', at) - at, with);
    WriteText("storage.ftz_0", text);
  }
  int ReadBack() {
    // Read code 1 reads the state grids in the constructor; here only the section matters.
    if (Build(Section().Text()) != 0) return -1;
    soil->storageReadCode = 1;
    int e = -1;
    soil->InitTracers(e, 0, nullptr, nullptr, 0);
    return e;
  }
};

TEST_F(SoilEndTest, SectionWrittenAndReadBackIntoTheQueuesAndStorages) {
  Start(Section());
  ASSERT_EQ(Probe::Maxzeit(*soil)[1], 2);
  ASSERT_EQ(Probe::Maxzeit(*soil)[2], 3);
  FillState();
  Probe::WriteStorageContent(*soil, false);
  const std::vector<std::string> lines = Lines(ReadText("storage.ftz_0"));
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[0], "[unsatzon_model]");
  EXPECT_EQ(lines[1], "2 (number of subasins)");
  EXPECT_EQ(lines[2], "1\t2\t(code)");
  // The section stores converted values, so the inputs 3 and 2 stand here as 180 and 120 minutes.
  EXPECT_EQ(lines[3], Format("%g %g (kelsqd in min)", Probe::Kelsqd(*soil)[1], Probe::Kelsqd(*soil)[2]));
  EXPECT_EQ(lines[8], "0 0.4 (surface runoff fraction of snowmelt)");
  EXPECT_EQ(lines[9], "0 (number of tracers)");
  EXPECT_EQ(lines[10], "0 (0=runoff, 1...9 = tracers)");
  EXPECT_EQ(lines[11], "1 2 (zone 1 and maxzeit)");
  // The first record of subbasin 1 has j = k = 1, so its weight is 1 + 1 = 2 and its value
  // 0.123456789.
  EXPECT_EQ(lines[12].substr(0, 8), "2 0.1234");
  EXPECT_NE(lines[12].find("(zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)"), std::string::npos);
  EXPECT_NE(lines[13].find("(zoneFZT_QI.n/"), std::string::npos);
  EXPECT_EQ(lines[16], "0.5 (QDd[0][1])");
  EXPECT_EQ(lines[17], "0.25 (QIi[0][1])");
  EXPECT_EQ(lines.back(), "");

  // Collects all that the section holds per subbasin. It asks for the current model on each call,
  // so the same lambda serves before and after ReadBack builds a new one.
  const auto written = [&] {
    std::vector<double> v;
    for (int j = 1; j <= 2; ++j) {
      for (int k = 1; k <= Probe::Maxzeit(*soil)[static_cast<std::size_t>(j)]; ++k)
        for (auto* q : {&Probe::ZoneFZT_QD(*soil), &Probe::ZoneFZT_QI(*soil)}) {
          const zonerecord& z = q->Of(0, j)[k];
          v.insert(v.end(), {z.weightSum, z.valueSum, z.code, z.share, z.cellWeightSum});
        }
      v.insert(v.end(), {Probe::QDd(*soil)(0, j), Probe::QIi(*soil)(0, j)});
    }
    return v;
  };
  const std::vector<double> before = written();
  ASSERT_EQ(ReadBack(), 0) << Log();
  const std::vector<double> after = written();
  ASSERT_EQ(after.size(), before.size());
  // Six significant digits round by at most 5e-6 of the value. For a value of 0 the tolerance is 0
  // as well, so zeros must come back exactly.
  for (std::size_t i = 0; i < before.size(); ++i)
    EXPECT_NEAR(after[i], before[i], 5e-6 * std::fabs(before[i])) << i;
}

TEST_F(SoilEndTest, MismatchesAndUnreadableNumbersEndWith71) {
  Start(Section());
  Probe::WriteStorageContent(*soil, false);
  const std::string good = ReadText("storage.ftz_0");
  const std::string kelsqd = Format("%g %g (kelsqd in min)", Probe::Kelsqd(*soil)[1] * 1.01, Probe::Kelsqd(*soil)[2]);
  const std::string expectedKelsqd = "value in actual control is:   " + Format("%g", Probe::Kelsqd(*soil)[1]);
  // Each entry holds the start of a stored line, its replacement, the name the error must give and
  // a part of the report. The changed kelsqd is one per cent higher, 181.8 instead of 180, well
  // beyond what rounding can cause.
  const struct {
    std::string line, replacement, label, report;
  } cases[] = {
      {"1\t2\t(code)", "1\t3\t(code)", "subbasin code", "but value in storage file is: 3"},
      {Format("%g %g (kelsqd", Probe::Kelsqd(*soil)[1], Probe::Kelsqd(*soil)[2]), kelsqd, "kelsqd", expectedKelsqd},
      // The configured 0 of flussdichte in subbasin 2 against a stored value.
      {"0.5 0 (drainage", "0.5 0.001 (drainage density)", "flussdichte", "but value in storage file is: 0.001"},
      {"1 2 (zone 1", "1 3 (zone 1 and maxzeit)", "maxzeit of actual subbasin", "but value in storage file is: 3"},
      {"0 (number of tracers)", "1 (number of tracers)", "number of tracers", "but value in storage file is: 1"},
      {"0.1 0.2 (max", "0.1 x (max. baseflow)", "Q0", "no number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Restores the good file first, so each round has a single mismatch and the reported label
    // belongs to it.
    WriteText("storage.ftz_0", good);
    ReplaceLine(c.line, c.replacement);
    EXPECT_EQ(ReadBack(), 71);
    EXPECT_TRUE(Logged(0, "error in storage file content reading " + c.label + ":\n")) << Log();
    EXPECT_NE(Log().find(diagstream::Escape(c.report)), std::string::npos) << Log();
  }
  // A stored 0 matching the configured 0 passes, as the other values do.
  WriteText("storage.ftz_0", good);
  EXPECT_EQ(ReadBack(), 0) << Log();

  // The file opens but lacks the section. That gives 71 like a mismatch, while a file that cannot
  // be opened gives 64.
  WriteText("storage.ftz_0", "[routing_model]\n1 2 3\n");
  EXPECT_EQ(ReadBack(), 71);
  EXPECT_TRUE(Logged(0, "error locking for the section [unsatzon_model] in storage.ftz_0"));
}

TEST_F(SoilEndTest, SectionAppendedAfterTheRoutingsIsFound) {
  Start(Section());
  FillState();
  WriteText("storage.ftz_0", "[routing_model]\n3 (number of routings)\n1 2 3 4\n\n");
  Probe::WriteStorageContent(*soil, true);
  const std::string text = ReadText("storage.ftz_0");
  EXPECT_EQ(text.find("[routing_model]\n"), 0u);
  EXPECT_NE(text.find("\n[unsatzon_model]\n2 (number of subasins)\n"), std::string::npos);
  // The model's section is no longer first in the file, so the reader must search for its header
  // and skip the routing data. The outflow checked next was stored as 0.5 * 2 = 1.
  ASSERT_EQ(ReadBack(), 0) << Log();
  EXPECT_NEAR(Probe::QDd(*soil)(0, 2), 1.0, 1e-12);
  // Append false starts the file afresh.
  Start(Section());
  Probe::WriteStorageContent(*soil, false);
  EXPECT_EQ(ReadText("storage.ftz_0").find("[unsatzon_model]\n"), 0u);
}

TEST_F(SoilEndTest, UnwritableStateFileIsFatal64) {
  ModelSection s = Section();
  // Opening a file does not create its directory, so the write fails at the open.
  s.storageName = "missing/storage.ftz";
  ASSERT_EQ(Build(s.Text()), 0);
  EXPECT_EQ(CodeOf([&] { Probe::WriteStorageContent(*soil, false); }), 64);
  EXPECT_TRUE(Logged(0, "error opening storage content file missing/storage.ftz_0 for writing"));
}

TEST_F(SoilEndTest, FinishModelOfAnUnfinishedSetUpWritesNothing) {
  // Only built: InitTracers and the initialized mark are left out, so there is no complete state
  // worth saving.
  ASSERT_EQ(Build(Section().Text()), 0);
  soil->FinishModel(false);
  EXPECT_FALSE(Exists("storage.ftz_0"));
  EXPECT_EQ(ReadText("modell_0.log").find("at model-end"), std::string::npos);
  EXPECT_EQ(GridNamed("theta"), nullptr);  // freed all the same
}

TEST_F(SoilEndTest, FinishModelWritesTheSectionAndTheEndLines) {
  ModelSection s = Section();
  s.controlPoint = "2 3";
  Start(s);
  // The expected means are worked out before FinishModel, which releases the theta grid. The
  // columns have three layers of 0.5 m, and the eight cells count equally.
  double column = 0, all = 0;
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 4; ++c) {
      double w = 0;
      for (int k = 1; k <= 3; ++k) w += Probe::StackOf(*soil, uz::kTheta)[r][c][k] * 0.5;
      all += w / 8;
      if (r == 2 && c == 3) column = w;
    }
  soil->FinishModel(false);
  EXPECT_EQ(ReadText("storage.ftz_0").find("[unsatzon_model]\n2 (number of subasins)\n"), 0u);
  const std::string log = ReadText("modell_0.log");
  // The control point is reported in mm, hence the factor 1000, and the means in m. No cell has
  // ice, so the mean of all cells equals the unglaciated one and the last is 0.
  EXPECT_NE(log.find(Format("(mpi_rank 0) soil water content (control point r=2 c=3) at model-end: %lf mm\n",
                            column * 1000)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(Format("mean soil water content for all cells at model-end: %lf m^3/m^2\n"
                            "mean soil water content for unglacierized or only partly unglacierized cells at "
                            "model-end: %lf m^3/m^2\n"
                            "mean soil water content for partly or completely glacierized cells at model-end: "
                            "%lf m^3/m^2\n",
                            all, all, 0.0)),
            std::string::npos)
      << log;
  EXPECT_EQ(GridNamed("theta"), nullptr);  // released
}

TEST_F(SoilEndTest, ControlPointRecordsBufferedFlushedAndWrittenWhenFull) {
  ModelSection s = Section();
  s.controlPoint = "2 3";
  Start(s);
  // One sub-step as the model would record it: the date first, as it goes into the record, then
  // the solve of the control cell, then the control point.
  const auto subStep = [&](int hour) {
    soil->currentYear = 2001;
    soil->currentMonth = 6;
    soil->currentDay = 1;
    soil->currentHour = hour;
    Probe::RecordControlCellSolve(*soil, nullptr, nullptr);
    Probe::RecordControlPoint(*soil);
  };
  // theta.txt's buffer holds two records: the second sub-step writes it.
  Probe::DetailBuffers(*soil)[uz::kDetailTheta].capacity = 2;
  subStep(1);
  // One line is the header. The first record is still in memory, and the second fills the buffer
  // of two and sends both to the file.
  EXPECT_EQ(Lines(ReadText("theta.txt")).size(), 1u);
  subStep(2);
  const std::vector<std::string> theta = Lines(ReadText("theta.txt"));
  ASSERT_EQ(theta.size(), 3u);
  EXPECT_EQ(theta[2].substr(0, 11), "2001\t6\t1\t2\t");
  EXPECT_EQ(Fields(theta[2]), 4 + 3);
  // The file holds %g text, so the model's value takes the same rounding before the comparison.
  // The last field is layer 3 of the cell in row 2, column 3.
  EXPECT_EQ(std::stod(theta[2].substr(theta[2].rfind('\t') + 1)), std::stod(Format("%g", Probe::StackOf(*soil, uz::kTheta)[2][3][3])));
  EXPECT_EQ(Lines(ReadText("hhyd.txt")).size(), 1u);  // still buffered

  subStep(3);
  // Writes what is still buffered. For theta.txt that is just the third record, for the other
  // files all three, so each ends with a header and three records.
  soil->FlushStatistics();
  const struct {
    const char* file;
    int values;
    std::size_t lines;
  } files[] = {{"qbottom.txt", 3, 4}, {"theta.txt", 3, 4}, {"hhyd.txt", 3, 4},
               {"other.txt", 6 + 18, 4}, {"etr.txt", 4, 4}, {"interflow.txt", 3, 4}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    const std::vector<std::string> lines = Lines(ReadText(f.file));
    ASSERT_EQ(lines.size(), f.lines);
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(Fields(lines[i]), 4 + f.values);
  }
  // A second flush writes nothing, and a file without records is not opened.
  std::filesystem::remove("etr.txt");
  const std::string other = ReadText("other.txt");
  soil->FlushStatistics();
  EXPECT_FALSE(Exists("etr.txt"));
  EXPECT_EQ(ReadText("other.txt"), other);
  // The end writes what the last sub-step left.
  subStep(4);
  soil->FinishModel(false);
  EXPECT_EQ(Lines(ReadText("hhyd.txt")).size(), 5u);
  // The removed file comes back with the last record alone, because the header is not written
  // again at a flush.
  EXPECT_EQ(Lines(ReadText("etr.txt")).size(), 1u);
}

TEST_F(SoilEndTest, DetailFileThatCannotBeOpenedIsFatal65) {
  ModelSection s = Section();
  s.controlPoint = "1 1";
  Start(s);
  Probe::DetailBuffers(*soil)[uz::kDetailTheta].file = "missing/theta.txt";
  Probe::RecordControlCellSolve(*soil, nullptr, nullptr);
  Probe::RecordControlPoint(*soil);
  EXPECT_EQ(CodeOf([&] { soil->FlushStatistics(); }), 65);
  EXPECT_NE(Log().find("error opening file missing/theta.txt"), std::string::npos);
  // A failed open must not empty the buffer: the record counts as written only once it has reached
  // the file.
  EXPECT_EQ(Probe::DetailBuffers(*soil)[uz::kDetailTheta].used, 1u);  // kept
}

TEST_F(SoilEndTest, WithoutAControlPointOnlyTheStatisticsAreFlushed) {
  Start(Section());
  // No buffers exist without a control point, so recording and flushing must both return without
  // touching one.
  EXPECT_TRUE(Probe::DetailBuffers(*soil).empty());
  Probe::RecordControlPoint(*soil);
  soil->FlushStatistics();
  for (const char* f : {"theta.txt", "other.txt"}) EXPECT_FALSE(Exists(f)) << f;
}

}  // namespace
