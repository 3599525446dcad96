// Reader and writer of netCDF grids.
//
// Values handed to the writer and returned by the reader are one grid of
// ncols x nrows values, column after column; within a column the rows run
// from the northernmost model row to the last. Model row r and column c (both
// from 1) stand at index (c - 1) * nrows + (r - 1).
#pragma once

#include <cstddef>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace netCDF {
class NcFile;
}
class diagstream;

// Output file name with ".nc" appended (the extension of the name stays).
std::string NetcdfFileName(const std::string& outputName);
// Variable of an output name: the part after the last slash or backslash,
// cut before its first "." and then before its first "_".
std::string NetcdfVariableName(const std::string& outputName);

// The text of a netCDF library failure without the source file and line that threw it.
std::string NetcdfMessage(const std::exception& e);

// Index of model row r, column c (both from 1) in the value layout above.
inline std::size_t NetcdfIndex(int r, int c, int nrows) {
  return static_cast<std::size_t>(c - 1) * static_cast<std::size_t>(nrows) + static_cast<std::size_t>(r - 1);
}

// Where a record's grid lies by the file's coordinate variables: for each
// axis the coordinate of its first and last column (west to east) or row
// (north to south), when the axis has a coordinate variable of its length.
// storage: the type the coordinate variable holds, whose rounding is all a
// check of its values may allow for.
enum class NetcdfCoordinateStorage { Double, Float, Integer };
struct NetcdfAxisCoordinates {
  bool known = false;
  std::string variable;
  double first = 0, last = 0;
  NetcdfCoordinateStorage storage = NetcdfCoordinateStorage::Double;
};
struct NetcdfCoordinates {
  NetcdfAxisCoordinates x, y;
};

// Writes one time record per call into netCDF-4 files (deflate level 9).
class ncgridwriter {
 public:
  explicit ncgridwriter(diagstream* d) : diag(d) {}

  void SetGeometry(double x, double y, double size);
  // The writer keeps its own copy of the values, in the layout above.
  void SetLatitudes(std::vector<double> values);
  void SetLongitudes(std::vector<double> values);

  // Exactly one of the value arrays is used, chosen by doubleValues. Any
  // netCDF failure ends with a FATAL entry and code 26.
  void WriteGrid(bool doubleValues, const double* doubles, const float* floats, const std::string& fileName,
                 const std::string& variableName, double nodata, int nrows, int ncols);

  double originX = 0;
  double originY = 0;
  double cellSize = 1;
  diagstream* diag;
  bool hasLatitudes = false;
  bool hasLongitudes = false;
  std::vector<double> latitudes;
  std::vector<double> longitudes;
  std::vector<std::string> createdFiles;
  std::vector<std::string> variableFiles, variableNames;

 private:
  bool Created(const std::string& fileName) const;
  bool Known(const std::string& fileName, const std::string& variableName) const;
  void Write(bool doubleValues, const double* doubles, const float* floats, const std::string& fileName,
             const std::string& variableName, double nodata, int nrows, int ncols);
};

// Reads one time record of one variable, named "filename<varname>timestep".
// Files stay open until Close (at most 200 at a time).
class ncgridreader {
 public:
  static constexpr std::size_t kMaxOpenFiles = 200;

  explicit ncgridreader(diagstream* d);
  ~ncgridreader();
  ncgridreader(const ncgridreader&) = delete;
  ncgridreader& operator=(const ncgridreader&) = delete;

  // Fills values in the layout above and sets the sizes, taken from the
  // variable's own dimensions: (t, x, y) or (t, y, x) as the names or the
  // coordinate variables tell (x, lon, longitude, easting; y, lat, latitude,
  // northing; the "axis" and "standard_name" attributes), (t, y, x) where
  // neither does; rows and columns turned to run north to south and west to
  // east as the coordinate variables tell. Cells equal to the variable's
  // "missing_value" or "_FillValue" (NaN when a marker is NaN) become missing;
  // every other cell is raw * scale_factor + add_offset, a value that is no
  // finite number included (the grid reader refuses it inside the basin).
  // Codes: 50 malformed name, 1100 too many open files, 26 any other failure
  // (two dimensions along one axis, a coordinate that cannot place its rows).
  // coordinates, when given, receives where the grid lies by the file.
  void ReadGrid(bool unused, std::vector<double>& values, const std::string& name, int& nrows, int& ncols,
                double missing = -9999.0, NetcdfCoordinates* coordinates = nullptr);
  void Close();

  std::map<std::string, std::unique_ptr<netCDF::NcFile>> openFiles;
  std::string currentFile;
  diagstream* diag;

 private:
  netCDF::NcFile& Open(const std::string& fileName);
};
