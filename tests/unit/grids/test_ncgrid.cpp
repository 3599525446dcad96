// netCDF grids: names, the writer's file structure and records, the reader's
// layout, scaling, missing values and failures.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <netcdf>

#include "grids/ncgrid.h"
#include "test_grid_fixture.h"

namespace test_ncgrid {

using namespace gridtest;
using namespace netCDF;

TEST(NcGridNames, FileAndVariableFromOutputName) {
  struct Case {
    const char* output;
    const char* file;
    const char* variable;
  };
  const Case cases[] = {
      {"out/runoff_20190507.024", "out/runoff_20190507.024.nc", "runoff"},
      {"/data/out/soil_moisture.asc", "/data/out/soil_moisture.asc.nc", "soil"},
      {"dir\\sub\\tsoil.asc", "dir\\sub\\tsoil.asc.nc", "tsoil"},
      {"plain", "plain.nc", "plain"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NetcdfFileName(c.output), c.file) << c.output;
    EXPECT_EQ(NetcdfVariableName(c.output), c.variable) << c.output;
  }
}

// Output of the text a command writes; false when it cannot run.
bool Capture(const std::string& command, std::string& output) {
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  return pclose(pipe) == 0;
}

bool HaveNcdump() { return std::system("command -v ncdump >/dev/null 2>&1") == 0; }

std::vector<double> Values(const NcVar& var, std::vector<std::size_t> start, std::vector<std::size_t> count) {
  std::size_t n = 1;
  for (const std::size_t c : count) n *= c;
  std::vector<double> v(n);
  var.getVar(start, count, v.data());
  return v;
}

class NcGridTest : public GridTest {
 protected:
  // A file with dimensions (t, y, x): records of nrows x ncols values, row
  // by row, rows in the file order; y as given.
  void MakeRowMajorFile(const std::string& name, const std::vector<std::vector<float>>& records,
                        const std::vector<double>& ys, std::size_t ncols, double scale = 1, double offset = 0,
                        bool scaled = false, bool nanMarksMissing = false) {
    NcFile file(dir + "/" + name, NcFile::replace, NcFile::nc4);
    const NcDim t = file.addDim("t");
    const NcDim y = file.addDim("y", ys.size());
    const NcDim x = file.addDim("x", ncols);
    NcVar yVar = file.addVar("y", ncDouble, y);
    yVar.putVar(ys.data());
    NcVar var = file.addVar("temp", ncFloat, {t, y, x});
    const float markers[] = {-9999.0f, std::nanf("")};
    var.putAtt("missing_value", ncFloat, nanMarksMissing ? 2 : 1, markers);
    if (scaled) {
      var.putAtt("scale_factor", ncDouble, scale);
      var.putAtt("add_offset", ncDouble, offset);
    }
    for (std::size_t k = 0; k < records.size(); ++k) var.putVar({k, 0, 0}, {1, ys.size(), ncols}, records[k].data());
  }

  int ReaderCode(const std::string& name) {
    std::vector<double> values;
    int rows = 0, cols = 0;
    return CodeOf([&] { object->ncReader->ReadGrid(false, values, name, rows, cols, -9999); });
  }
};

TEST_F(NcGridTest, WrittenGridHasItsStructureAppendsRecordsAndReadsBack) {
  object->writeNetcdfGrids = 1;
  WriteFile(dir + "/runoff_2019.asc.nc", "left over from an earlier run");
  Matrix first = MakeGrid({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  Matrix second = MakeGrid({0.5, -1.25, 3e5, -9999, 5, 6, 7, 8, 9, 10, 11, 1.0 / 3});
  object->WriteGrid("runoff_2019.asc", first.data(),
                    GridFormats{.ascii = true, .netcdf = object->writeNetcdfGrids != 0});
  object->WriteGrid("runoff_2019.asc", second.data(),
                    GridFormats{.ascii = true, .netcdf = object->writeNetcdfGrids != 0});
  EXPECT_FALSE(Exists("runoff_2019.asc"));  // netCDF wins over ASCII

  {
    NcFile file(dir + "/runoff_2019.asc.nc", NcFile::read);
    EXPECT_EQ(file.getDim("x").getSize(), 4u);
    EXPECT_EQ(file.getDim("y").getSize(), 3u);
    EXPECT_TRUE(file.getDim("t").isUnlimited());
    EXPECT_EQ(file.getDim("t").getSize(), 2u);
    EXPECT_EQ(Values(file.getVar("t"), {0}, {2}), (std::vector<double>{0, 1}));
    EXPECT_EQ(Values(file.getVar("x"), {0}, {4}), (std::vector<double>{100, 125, 150, 175}));
    EXPECT_EQ(Values(file.getVar("y"), {0}, {3}), (std::vector<double>{250, 225, 200}));
    const NcVar data = file.getVar("runoff");
    ASSERT_FALSE(data.isNull());
    EXPECT_EQ(data.getType(), ncFloat);
    ASSERT_EQ(data.getDimCount(), 3);
    EXPECT_EQ(data.getDim(0).getName(), "t");
    EXPECT_EQ(data.getDim(1).getName(), "x");
    EXPECT_EQ(data.getDim(2).getName(), "y");
    double missing = 0;
    const NcVarAtt att = data.getAtt("missing_value");
    EXPECT_EQ(att.getType(), ncDouble);
    att.getValues(&missing);
    EXPECT_EQ(missing, -9999);
    EXPECT_EQ(data.getAttCount(), 1);
    for (const char* name : {"runoff", "x", "y"}) {
      bool shuffle = true, deflate = false;
      int level = 0;
      file.getVar(name).getCompressionParameters(shuffle, deflate, level);
      EXPECT_FALSE(shuffle) << name;
      EXPECT_TRUE(deflate) << name;
      EXPECT_EQ(level, 9) << name;
    }
    // Record 1, column 2 (x outer): rows 1..3 of the second grid.
    EXPECT_EQ(Values(data, {1, 1, 0}, {1, 1, 3}), (std::vector<double>{-1.25, 6, 10}));
  }

  Matrix back = Read("runoff_2019.asc.nc<runoff>1");
  const std::vector<double> expected = Cells(second);
  const std::vector<double> got = Cells(back);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], static_cast<double>(static_cast<float>(expected[i])));
  EXPECT_EQ(Cells(Read("runoff_2019.asc.nc<runoff>0")), Cells(first));

  if (!HaveNcdump()) GTEST_SKIP() << "ncdump is not installed";
  std::string header;
  ASSERT_TRUE(Capture("ncdump -hs " + dir + "/runoff_2019.asc.nc", header));
  for (const char* line :
       {"x = 4 ;", "y = 3 ;", "t = UNLIMITED ; // (2 currently)", "double x(x) ;", "double y(y) ;", "double t(t) ;",
        "float runoff(t, x, y) ;", "runoff:missing_value = -9999. ;", "runoff:_DeflateLevel = 9 ;",
        "x:units = \"m East of reference point\" ;", "y:units = \"m North of reference point\" ;"})
    EXPECT_NE(header.find(line), std::string::npos) << line << "\n" << header;
  EXPECT_EQ(header.find("runoff:_Shuffle = \"true\""), std::string::npos);
}

TEST_F(NcGridTest, StackLevelsBecomeRecordsAndLatitudesAreWritten) {
  Stack stack = object->matrix3d(1, 3, 1, 4, 2, 3);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c)
      for (int l = 0; l <= 2; ++l) stack[r][c][l] = 100 * l + 10 * r + c;
  Matrix latitude = MakeGrid({52, 52, 52, 52, 51.5, 51.5, 51.5, 51.5, 51, 51, 51, 51});
  object->RegisterGrid(2, "lat.asc", latitude.data(), nullptr, 0, "latitude", 0, 1, 3);
  table[1].latitudeFlag = true;
  table[1].latitudeIndex = 2;
  object->WriteStack("out_snow.stack", stack.data(), 2, GridFormats{.doublePrecision = true, .netcdf = true});

  NcFile file(dir + "/out_snow.stack.nc", NcFile::read);
  EXPECT_EQ(file.getDim("t").getSize(), 3u);
  EXPECT_EQ(Values(file.getVar("t"), {0}, {3}), (std::vector<double>{0, 1, 2}));
  const NcVar data = file.getVar("out");
  ASSERT_FALSE(data.isNull());
  EXPECT_EQ(data.getType(), ncDouble);
  // Level 2, column 3: rows 1..3.
  EXPECT_EQ(Values(data, {2, 2, 0}, {1, 1, 3}), (std::vector<double>{213, 223, 233}));
  const NcVar lat = file.getVar("lat");
  ASSERT_FALSE(lat.isNull());
  EXPECT_TRUE(file.getVar("lon").isNull());
  EXPECT_EQ(Values(lat, {1, 0}, {1, 3}), (std::vector<double>{52, 51.5, 51}));
  std::string units;
  lat.getAtt("units").getValues(units);
  EXPECT_EQ(units, "degrees north");
}

TEST_F(NcGridTest, RowMajorFileIsReturnedNorthFirstScaledWithMissingKept) {
  // y increases: the file's first row is the southernmost.
  MakeRowMajorFile("f.nc",
                   {std::vector<float>(12, 0.0f),
                    {100, 200, 300, 400, 500, -9999, 700, 800, 900, 1000, 1100, 1200}},
                   {200, 225, 250}, 4, 0.01, 273.15, true);
  std::vector<double> values;
  int rows = 0, cols = 0;
  object->ncReader->ReadGrid(false, values, dir + "/f.nc<temp>1", rows, cols, -1234);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(cols, 4);
  ASSERT_EQ(values.size(), 12u);
  auto expect = [](double raw) { return raw * 0.01 + 273.15; };
  // Column 1, north row first: the file's rows 3, 2, 1.
  EXPECT_DOUBLE_EQ(values[0], expect(900));
  EXPECT_DOUBLE_EQ(values[1], expect(500));
  EXPECT_DOUBLE_EQ(values[2], expect(100));
  // Column 2, middle row: the file's missing cell, unscaled and marked missing.
  EXPECT_EQ(values[NetcdfIndex(2, 2, 3)], -1234);
  EXPECT_DOUBLE_EQ(values[NetcdfIndex(1, 4, 3)], expect(1200));

  // Through the grid reader, with the directory of initial states in front.
  const Matrix g = Read("f.nc<temp>1");
  EXPECT_DOUBLE_EQ(g[1][1], expect(900));
  EXPECT_DOUBLE_EQ(g[3][4], expect(400));
  EXPECT_EQ(g[2][2], -9999);
  // Decreasing y keeps the file's rows.
  MakeRowMajorFile("g.nc", {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}, {250, 225, 200}, 4);
  const Matrix h = Read("g.nc<temp>0");
  EXPECT_EQ(h[1][1], 1);
  EXPECT_EQ(h[3][4], 12);
}

// NaN is a missing cell where a marker of the variable says so. Any other
// value that is no finite number, as read or once scaled, is refused inside
// the basin and is nodata outside it.
TEST_F(NcGridTest, NonFiniteValuesAreRefusedInsideTheBasinUnlessTheyMarkMissing) {
  std::vector<float> record(12, 1.0f);
  record[5] = std::nanf("");  // file row 2 of 3 (y rising), column 2: model row 2
  MakeRowMajorFile("nan.nc", {record}, {200, 225, 250}, 4);
  MakeRowMajorFile("marked.nc", {record}, {200, 225, 250}, 4, 1, 0, false, true);
  record[5] = 1.0f;
  record[0] = HUGE_VALF;  // file row 1, column 1: model row 3
  MakeRowMajorFile("inf.nc", {record}, {200, 225, 250}, 4);
  record[0] = 1e30f;
  MakeRowMajorFile("scaled.nc", {record}, {200, 225, 250}, 4, 1e300, 0, true);
  const struct {
    const char* name;
    int r, c;
    const char* entry;
  } cases[] = {
      {"nan.nc<temp>0", 2, 2, "the value nan in row 2, col 2 is not a number"},
      {"inf.nc<temp>0", 3, 1, "the value inf in row 3, col 1 is not a number"},
      {"scaled.nc<temp>0", 3, 1, "the value inf in row 3, col 1 is not a number"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodeOf([&] { Read(c.name); }), 22) << c.name;
    EXPECT_TRUE(Logged(std::string("error reading netCDF grid ") + c.name + ": " + c.entry)) << c.name << "\n"
                                                                                            << Diag();
    zone[c.r][c.c] = -9999;
    EXPECT_EQ(Read(c.name)[c.r][c.c], -9999) << c.name;
    zone[c.r][c.c] = 1;
  }
  const Matrix g = Read("marked.nc<temp>0");
  EXPECT_EQ(g[2][2], -9999);
  EXPECT_EQ(g[2][1], 1);
}

// Grids of other tools: dimensions named otherwise than x and y, in either
// order, rows north or south first and columns east first, are placed by
// their names and coordinate variables; a grid whose axes cannot be told
// apart or whose coordinate cannot place its rows is refused.
TEST_F(NcGridTest, DimensionsArePlacedByTheirNamesAndCoordinates) {
  Build(3, 3);  // square: a transposed grid would fit too
  // Model cell (r, c) holds 10 r + c.
  const auto write = [&](const std::string& name, const std::string& first, const std::string& second,
                         bool columnsOuter, const std::vector<double>& firstValues,
                         const std::vector<double>& secondValues, bool coordinates = true) {
    NcFile file(dir + "/" + name, NcFile::replace, NcFile::nc4);
    const NcDim t = file.addDim("time");
    const NcDim a = file.addDim(first, 3);
    const NcDim b = file.addDim(second, 3);
    if (coordinates) {
      file.addVar(first, ncDouble, a).putVar(firstValues.data());
      file.addVar(second, ncDouble, b).putVar(secondValues.data());
    }
    NcVar var = file.addVar("dem", ncDouble, {t, a, b});
    std::vector<double> v(9);
    // Which model row and column a file position stands for, from the coordinates' directions.
    const auto rowOf = [](const std::vector<double>& ys, std::size_t k) { return ys[1] < ys[0] ? k : 2 - k; };
    const auto colOf = [](const std::vector<double>& xs, std::size_t k) { return xs[1] > xs[0] ? k : 2 - k; };
    for (std::size_t i = 0; i < 3; ++i)
      for (std::size_t j = 0; j < 3; ++j) {
        const std::size_t row = columnsOuter ? rowOf(secondValues, j) : rowOf(firstValues, i);
        const std::size_t col = columnsOuter ? colOf(firstValues, i) : colOf(secondValues, j);
        v[i * 3 + j] = 10.0 * static_cast<double>(row + 1) + static_cast<double>(col + 1);
      }
    var.putVar({0, 0, 0}, {1, 3, 3}, v.data());
  };
  // The centres of the model's cells (corner 100, 200, cell size 25).
  const std::vector<double> north{262.5, 237.5, 212.5}, south{212.5, 237.5, 262.5}, east{112.5, 137.5, 162.5},
      west{162.5, 137.5, 112.5};
  write("lat_lon_north.nc", "lat", "lon", false, north, east);
  write("lat_lon_south.nc", "latitude", "longitude", false, south, east);
  write("lon_lat.nc", "lon", "lat", true, east, north);
  write("x_y_west.nc", "x", "y", true, west, south);
  write("rows_cols.nc", "rows", "cols", false, north, east);  // unnamed: (t, y, x)
  std::vector<double> expected;
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) expected.push_back(10.0 * r + c);
  for (const char* name : {"lat_lon_north.nc", "lat_lon_south.nc", "lon_lat.nc", "x_y_west.nc", "rows_cols.nc"})
    EXPECT_EQ(Cells(Read(std::string(name) + "<dem>0")), expected) << name;

  write("lat_lat.nc", "lat", "latitude", false, north, north);
  write("flat.nc", "lat", "lon", false, {212.5, 212.5, 237.5}, east);
  const struct {
    const char* name;
    const char* entry;
  } refused[] = {
      {"lat_lat.nc", "variable dem has two dimensions along one axis (lat, latitude): its grid cannot be placed"},
      {"flat.nc", "the coordinate lat of variable dem begins with two equal values"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(CodeOf([&] { Read(std::string(c.name) + "<dem>0"); }), 26) << c.name;
    EXPECT_TRUE(Logged(c.entry)) << c.name << "\n" << Diag();
  }
  // The library's messages carry no source file of the build.
  EXPECT_EQ(Diag().find(".cpp"), std::string::npos);
}

TEST_F(NcGridTest, ReaderFailuresEndWithTheirCodes) {
  MakeRowMajorFile("f.nc", {std::vector<float>(12, 1.0f), std::vector<float>(12, 2.0f)}, {200, 225, 250}, 4);
  const std::string f = dir + "/f.nc";
  struct Case {
    std::string name;
    int code;
    std::string entry;
  };
  const Case cases[] = {
      {f, 50, "Give netcdf input files as filename<varname>timestep."},
      {f + "<temp", 50, "Give netcdf input files as filename<varname>timestep."},
      {"<temp>0", 50, "Give netcdf input files as filename<varname>timestep."},
      {f + "<>0", 26, "No variable name given for reading from netCDF."},
      {f + "<rain>0", 26, "cannot find variable rain in file " + f + " for reading from netCDF."},
      {f + "<temp>2", 26, "exception occured when reading from netCDF file " + f + ". Internal message is: "},
      {f + "<temp>-1", 26, "exception occured when reading from netCDF file " + f + ". Internal message is: "},
      {f + "<y>0", 26, "exception occured when reading from netCDF file " + f + ". Internal message is: "},
      {dir + "/none.nc<temp>0", 26,
       "exception occured when reading from netCDF file " + dir + "/none.nc. Internal message is: "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReaderCode(c.name), c.code) << c.name;
    EXPECT_TRUE(Logged(c.entry)) << c.name;
  }
  EXPECT_TRUE(Logged("record 2 of variable temp requested, there are 2"));
  EXPECT_EQ(ReaderCode(f + "<temp>1"), 0);
}

// A classic file that ends before the values its header places is refused:
// the library would read the missing values as fill values. Every classic
// format, with the time as the record dimension (one or two record
// variables, the second padded) or as a fixed one, reads whole.
TEST_F(NcGridTest, TruncatedClassicFilesAreRefused) {
  struct Kind {
    const char* name;
    int flags;
    bool records, second;
  };
  const Kind kinds[] = {
      {"cdf1", NC_CLASSIC_MODEL, true, false}, {"cdf1_two", NC_CLASSIC_MODEL, true, true},
      {"cdf1_fixed", NC_CLASSIC_MODEL, false, true}, {"cdf2", NC_64BIT_OFFSET, true, true},
      {"cdf5", NC_64BIT_DATA, true, true}, {"cdf5_fixed", NC_64BIT_DATA, false, false},
      {"nc4", NC_NETCDF4, true, true},
  };
  // the values take most of a file: half of it cuts them
  constexpr std::size_t kRecords = 40;
  for (const Kind& k : kinds) {
    const std::string path = dir + "/" + k.name + ".nc";
    {
      NcFile file;
      file.create(path, NC_CLOBBER | k.flags);
      const NcDim t = k.records ? file.addDim("t") : file.addDim("t", kRecords);
      const NcDim y = file.addDim("y", 3), x = file.addDim("x", 4);
      const double ys[] = {200, 225, 250};
      NcVar yVar = file.addVar("y", ncDouble, y);
      NcVar flag = k.second ? file.addVar("flag", ncShort, {t, y}) : NcVar();
      NcVar temp = file.addVar("temp", ncFloat, {t, y, x});
      yVar.putVar(ys);
      for (std::size_t r = 0; r < kRecords; ++r) {
        const std::vector<float> values(12, static_cast<float>(r + 1));
        temp.putVar({r, 0, 0}, {1, 3, 4}, values.data());
        const short flags[] = {1, 2, 3};
        if (k.second) flag.putVar({r, 0}, {1, 3}, flags);
      }
    }
    const auto size = std::filesystem::file_size(path);
    std::vector<double> values;
    int rows = 0, cols = 0;
    object->ncReader->ReadGrid(false, values, path + "<temp>39", rows, cols, -9999);
    EXPECT_EQ(values, std::vector<double>(12, 40.0)) << k.name;
    object->ncReader->Close();

    for (const auto cut : {size - 1, size / 2}) {
      const std::string cutPath = dir + "/" + k.name + "_" + std::to_string(cut) + ".nc";
      std::filesystem::copy_file(path, cutPath);
      std::filesystem::resize_file(cutPath, cut);
      EXPECT_EQ(ReaderCode(cutPath + "<temp>0"), 26) << cutPath;
      if (k.flags != NC_NETCDF4) {  // the library refuses a cut HDF5 file itself
        EXPECT_TRUE(Logged("the netCDF file " + cutPath + " is shorter than its header declares: it holds " +
                           std::to_string(cut) + " bytes"))
            << cutPath;
      }
    }
  }
}

TEST_F(NcGridTest, GridReaderHandsRecognisedFilesToTheNetcdfReader) {
  WriteFile("a.nc", std::string("\x89HDF\r\n\x1a\n", 8) + std::string(100, '\0'));
  WriteFile("b.nc", std::string("CDF\x01", 4) + std::string(100, '\0'));
  EXPECT_EQ(CodeOf([&] { Read("a.nc<var>1"); }), 26);
  EXPECT_TRUE(Logged("exception occured when reading from netCDF file " + prefix + "a.nc. Internal message is: "));
  EXPECT_EQ(CodeOf([&] { Read("b.nc"); }), 50);
}

TEST_F(NcGridTest, GridOfAnotherSizeEndsWith22) {
  MakeRowMajorFile("small.nc", {std::vector<float>(6, 1.0f)}, {200, 225}, 3);
  EXPECT_EQ(CodeOf([&] { Read("small.nc<temp>0"); }), 22);
  EXPECT_TRUE(Logged("number of columns (3) and/or rows (2) in nc-file not matching those in Tarnwell (4 and 3 resp.)"));
}

// Coordinate variables place a grid read cell by cell: on the model grid as
// cell centres or as the lower-left corners this program's writer gives;
// shifted (by less than a tenth of a cell as well) or of another cell size it
// is refused (24) with the file named. A file without them is read as it is.
TEST_F(NcGridTest, CoordinatesMustPlaceTheGridOnTheModelGrid) {
  // Model grid: 4 columns, 3 rows, corner 100, 200, cell size 25.
  const auto write = [&](const std::string& name, const char* xName, const char* yName, std::vector<double> xs,
                         std::vector<double> ys) {
    NcFile file(dir + "/" + name, NcFile::replace, NcFile::nc4);
    const NcDim t = file.addDim("time");
    const NcDim y = file.addDim(yName, 3);
    const NcDim x = file.addDim(xName, 4);
    if (!xs.empty()) file.addVar(xName, ncDouble, x).putVar(xs.data());
    if (!ys.empty()) file.addVar(yName, ncFloat, y).putVar(std::vector<float>(ys.begin(), ys.end()).data());
    std::vector<double> v(12);
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = static_cast<double>(k + 1);
    file.addVar("dem", ncDouble, {t, y, x}).putVar({0, 0, 0}, {1, 3, 4}, v.data());
  };
  const std::vector<double> centresX{112.5, 137.5, 162.5, 187.5}, centresYDown{262.5, 237.5, 212.5};
  const std::vector<double> centresYUp{212.5, 237.5, 262.5}, cornersX{100, 125, 150, 175}, cornersYUp{200, 225, 250};
  const auto shifted = [](std::vector<double> v, double by) {
    for (double& x : v) x += by;
    return v;
  };
  struct Case {
    const char* name;
    const char* xName;
    const char* yName;
    std::vector<double> xs, ys;
    int code;
    const char* entry;
  };
  const std::vector<Case> cases{
      {"centres.nc", "x", "y", centresX, centresYDown, 0, nullptr},
      {"centres_up.nc", "lon", "lat", centresX, centresYUp, 0, nullptr},
      {"corners.nc", "x", "y", cornersX, cornersYUp, 0, nullptr},
      {"no_coordinates.nc", "x", "y", {}, {}, 0, nullptr},
      {"only_y.nc", "x", "y", {}, centresYDown, 0, nullptr},
      {"east.nc", "x", "y", shifted(centresX, 10000), centresYDown, 24,
       "its coordinate variable x places the columns (west to east) from 10112.5 to 10187.5"},
      {"near.nc", "x", "y", shifted(centresX, 2), centresYDown, 24,
       "its coordinate variable x places the columns (west to east) from 114.5 to 189.5"},
      {"third.nc", "x", "y", centresX, shifted(centresYUp, 8), 24,
       "its coordinate variable y places the rows (north to south) from 270.5 to 220.5"},
      {"half_cells.nc", "x", "y", {106.25, 118.75, 131.25, 143.75}, centresYDown, 24,
       "the cells of the zone grid"},
      {"lat_lon_degrees.nc", "lon", "lat", {10, 10.5, 11, 11.5}, {52, 51.5, 51}, 24,
       "its coordinate variable lon places the columns"},
  };
  for (const Case& c : cases) {
    write(c.name, c.xName, c.yName, c.xs, c.ys);
    const std::string name = std::string(c.name) + "<dem>0";
    if (c.code == 0) {
      const Matrix g = Read(name);
      // Rows run north to south: a file of rising y holds the south row first.
      // Without a row coordinate the rows run south to north.
      const bool southFirst = c.ys.empty() || c.ys[1] > c.ys[0];
      EXPECT_EQ(g[1][1], southFirst ? 9 : 1) << c.name;
      EXPECT_EQ(g[3][4], southFirst ? 4 : 12) << c.name;
      continue;
    }
    EXPECT_EQ(CodeOf([&] { Read(name); }), c.code) << c.name;
    EXPECT_TRUE(Logged(name + " has not the specified grid measures (in gridtest): ")) << c.name << "\n" << Diag();
    EXPECT_TRUE(Logged(c.entry)) << c.name << "\n" << Diag();
  }
}

// At projected coordinates of millions of metres the coordinates may be off
// by what their stored type rounds, no more: a float holds 3500000.8 as
// 3500000.75, which reads, the same value stored as a double does not, nor
// does a grid one small cell or a ninth of a large cell away. The writer's
// own files read back at such coordinates.
TEST_F(NcGridTest, ProjectedCoordinatesAllowOnlyTheRoundingOfTheirType) {
  const auto write = [&](const std::string& name, const std::vector<double>& xs, const std::vector<double>& ys,
                         bool floats) {
    NcFile file(dir + "/" + name, NcFile::replace, NcFile::nc4);
    const NcDim t = file.addDim("t");
    const NcDim y = file.addDim("y", ys.size());
    const NcDim x = file.addDim("x", xs.size());
    if (floats) {
      file.addVar("x", ncFloat, x).putVar(std::vector<float>(xs.begin(), xs.end()).data());
      file.addVar("y", ncFloat, y).putVar(std::vector<float>(ys.begin(), ys.end()).data());
    } else {
      file.addVar("x", ncDouble, x).putVar(xs.data());
      file.addVar("y", ncDouble, y).putVar(ys.data());
    }
    file.addVar("dem", ncDouble, {t, y, x}).putVar({0, 0, 0}, {1, ys.size(), xs.size()}, std::vector<double>(12, 1).data());
  };
  // Centres (or corners: offset 0) of the 4 columns and of the 3 rows north first.
  const auto axis = [](double low, double cell, int n, double offset, bool down) {
    std::vector<double> v;
    for (int k = 0; k < n; ++k) v.push_back(low + ((down ? n - 1 - k : k) + offset) * cell);
    return v;
  };
  struct Case {
    const char* name;
    double xll, yll, cell;    // the model grid
    double fileX, fileY;      // the lower-left corner the file's coordinates give
    double offset;            // 0.5: centres, 0: corners
    bool floats;
    int code;
  };
  const Case cases[] = {
      {"float_centres.nc", 3.5e6, 5.5e6, 1, 3.5e6, 5.5e6, 0.5, true, 0},
      {"double_corners.nc", 3.5e6, 5.5e6, 1, 3.5e6, 5.5e6, 0, false, 0},
      {"float_rounded.nc", 3500000.3, 5500000.3, 1, 3500000.3, 5500000.3, 0.5, true, 0},
      {"x_one_cell_double.nc", 3.5e6, 5.5e6, 1, 3.5e6 + 1, 5.5e6, 0.5, false, 24},
      {"y_one_cell_float.nc", 3.5e6, 5.5e6, 1, 3.5e6, 5.5e6 - 1, 0.5, true, 24},
      {"rounded_as_double.nc", 3500000.3, 5500000.3, 1, 3500000.25, 5500000.25, 0.5, false, 24},
      {"eleven_metres.nc", 3.5e6, 5.5e6, 100, 3.5e6 + 11, 5.5e6, 0.5, true, 24},
  };
  for (const Case& c : cases) {
    domain.SetRaster(4, 3, c.cell);
    domain.xll = c.xll;
    domain.yll = c.yll;
    write(c.name, axis(c.fileX, c.cell, 4, c.offset, false), axis(c.fileY, c.cell, 3, c.offset, true), c.floats);
    const std::string name = std::string(c.name) + "<dem>0";
    if (c.code == 0) {
      EXPECT_EQ(Cells(Read(name)), std::vector<double>(12, 1)) << c.name << "\n" << Diag();
    } else {
      EXPECT_EQ(CodeOf([&] { Read(name); }), c.code) << c.name;
      EXPECT_TRUE(Logged(name + " has not the specified grid measures")) << c.name << "\n" << Diag();
    }
  }

  object->writeNetcdfGrids = 1;
  for (const double cell : {1.0, 0.7, 30.0}) {
    domain.SetRaster(4, 3, cell);
    domain.xll = 3512345.3;
    domain.yll = 5598765.9;
    const std::string output = "own_" + std::to_string(static_cast<int>(cell * 10)) + ".asc";
    Matrix g = MakeGrid({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    object->WriteGrid(output, g.data(), GridFormats{.netcdf = true});
    EXPECT_EQ(Cells(Read(output + ".nc<own>0")), Cells(g)) << cell << "\n" << Diag();
  }
}

TEST_F(NcGridTest, TwoHundredFilesStayOpenAndTheNextOneFails) {
  MakeRowMajorFile("f0.nc", {std::vector<float>(12, 1.0f)}, {200, 225, 250}, 4);
  for (int i = 1; i <= 200; ++i)
    std::filesystem::copy_file(dir + "/f0.nc", dir + "/f" + std::to_string(i) + ".nc");
  for (int i = 0; i < 200; ++i) ASSERT_EQ(ReaderCode(dir + "/f" + std::to_string(i) + ".nc<temp>0"), 0) << i;
  EXPECT_EQ(object->ncReader->openFiles.size(), 200u);
  EXPECT_EQ(ReaderCode(dir + "/f7.nc<temp>0"), 0);  // already open
  EXPECT_EQ(ReaderCode(dir + "/f200.nc<temp>0"), 1100);
  EXPECT_TRUE(Logged("more than 200 different netCDF files can not be hold open at the same time."));
  object->ncReader->Close();
  EXPECT_TRUE(object->ncReader->openFiles.empty());
  EXPECT_EQ(ReaderCode(dir + "/f200.nc<temp>0"), 0);
}

TEST_F(NcGridTest, WriterFailureEndsWith26) {
  Matrix g = MakeGrid(std::vector<double>(12, 1));
  EXPECT_EQ(CodeOf([&] { object->WriteGrid("nodir/runoff.asc", g.data(), GridFormats{.netcdf = true}); }), 26);
  EXPECT_TRUE(Logged("error creating " + dir + "/nodir/runoff.asc.nc for writing in netCDF: "));
}

}  // namespace
