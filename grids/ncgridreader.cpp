// Reader of netCDF grids named "filename<varname>timestep".
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <cstdlib>
#include <netcdf>
#include <string>
#include <vector>

#include "app/cfile.h"
#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "grids/ncclassic.h"
#include "grids/ncgrid.h"

namespace {

using namespace netCDF;

constexpr std::size_t kTimestepDigits = 10;

[[noreturn]] void Fail(const std::string& complaint) {
  throw exceptions::NcException(complaint.c_str(), __FILE__, __LINE__);
}

struct NetcdfName {
  std::string file;
  std::string variable;
  long timestep = 0;
};

bool ParseName(const std::string& name, NetcdfName& parsed) {
  const std::size_t open = name.find('<', 1);
  if (open == std::string::npos) return false;
  const std::size_t close = name.find('>', open + 1);
  if (close == std::string::npos) return false;
  parsed.file = name.substr(0, open);
  parsed.variable = name.substr(open + 1, close - open - 1);
  const std::string digits = name.substr(close + 1, kTimestepDigits);
  parsed.timestep = std::strtol(digits.c_str(), nullptr, 10);
  return true;
}

// Values of the variable's attribute whose name contains key; fallback when
// there is none.
double AttributeContaining(const NcVar& var, const std::string& key, double fallback) {
  for (const auto& [name, att] : var.getAtts()) {
    if (name.find(key) == std::string::npos || att.getAttLength() == 0) continue;
    std::vector<double> values(att.getAttLength());
    att.getValues(values.data());
    return values.front();
  }
  return fallback;
}

// Raw values that mark missing cells, at the precision the values are read in.
std::vector<double> MissingMarkers(const NcVar& var, bool asDouble) {
  std::vector<double> markers;
  const auto atts = var.getAtts();
  for (const char* key : {"missing_value", "_FillValue"}) {
    const auto found = atts.find(key);
    if (found == atts.end() || found->second.getAttLength() == 0) continue;
    std::vector<double> values(found->second.getAttLength());
    found->second.getValues(values.data());
    for (const double v : values) markers.push_back(asDouble ? v : static_cast<double>(static_cast<float>(v)));
  }
  return markers;
}

enum class Axis { Unknown, X, Y };

bool NameIs(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    const std::string_view candidate(n);
    if (name.size() == candidate.size() &&
        std::equal(name.begin(), name.end(), candidate.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
      return true;
  }
  return false;
}

// The coordinate variable of a dimension: the variable of its name over that dimension alone.
NcVar CoordinateOf(const NcFile& file, const NcDim& dim) {
  const NcVar var = file.getVar(dim.getName());
  if (var.isNull() || var.getDimCount() != 1 || var.getDim(0).getName() != dim.getName()) return NcVar();
  return var;
}

std::string TextAttribute(const NcVar& var, const char* name) {
  const auto atts = var.getAtts();
  const auto found = atts.find(name);
  if (found == atts.end() || found->second.getType() != ncChar) return {};
  std::string text;
  found->second.getValues(text);
  return text;
}

// Which axis of the grid a dimension runs along: by its name (x, lon,
// longitude, easting; y, lat, latitude, northing) or by its coordinate
// variable's "axis" or "standard_name" attribute.
Axis AxisOf(const NcFile& file, const NcDim& dim) {
  const std::string name = dim.getName();
  if (NameIs(name, {"x", "lon", "longitude", "easting"})) return Axis::X;
  if (NameIs(name, {"y", "lat", "latitude", "northing"})) return Axis::Y;
  const NcVar coordinate = CoordinateOf(file, dim);
  if (coordinate.isNull()) return Axis::Unknown;
  const std::string axis = TextAttribute(coordinate, "axis");
  const std::string standard = TextAttribute(coordinate, "standard_name");
  if (NameIs(axis, {"x"}) || NameIs(standard, {"longitude", "projection_x_coordinate", "grid_longitude"}))
    return Axis::X;
  if (NameIs(axis, {"y"}) || NameIs(standard, {"latitude", "projection_y_coordinate", "grid_latitude"}))
    return Axis::Y;
  return Axis::Unknown;
}

enum class Direction { Rising, Falling, Unknown };

// The direction of a coordinate variable's first two values; a variable of
// equal first values cannot place the rows or columns it stands for.
Direction DirectionOf(const NcVar& coordinate, const std::string& variable) {
  if (coordinate.isNull() || coordinate.getDim(0).getSize() < 2) return Direction::Unknown;
  double first[2] = {0, 0};
  coordinate.getVar({0}, {2}, first);
  if (!(first[1] != first[0]))
    Fail("the coordinate " + coordinate.getName() + " of variable " + variable + " begins with two equal values (" +
         std::to_string(first[0]) + "): its rows or columns cannot be placed");
  return first[1] > first[0] ? Direction::Rising : Direction::Falling;
}

// How a record's values are placed into the model grid.
struct Placement {
  bool columnsOuter = false;  // (t, x, y): the grid column by column
  bool southFirst = true;     // the file's rows run from south to north
  bool eastFirst = false;     // the file's columns run from east to west
  NcVar rowCoordinate, columnCoordinate;
};

// The variable's second and third dimensions are the grid's columns and rows
// in the order their names or coordinates tell: (t, x, y) as this program
// writes them, or (t, y, x) as most tools do (also where neither tells). The
// direction of the rows comes from the row dimension's coordinate variable
// (the variable "y" when it has none; south to north without either), that
// of the columns from the column dimension's coordinate variable.
Placement PlacementOf(const NcFile& file, const NcVar& var, const std::vector<NcDim>& dims) {
  const Axis second = AxisOf(file, dims[1]), third = AxisOf(file, dims[2]);
  if (second != Axis::Unknown && second == third)
    Fail("variable " + var.getName() + " has two dimensions along one axis (" + dims[1].getName() + ", " +
         dims[2].getName() + "): its grid cannot be placed");
  Placement p;
  p.columnsOuter = second == Axis::X || third == Axis::Y;
  const NcDim& rowDim = p.columnsOuter ? dims[2] : dims[1];
  const NcDim& columnDim = p.columnsOuter ? dims[1] : dims[2];
  NcVar rows = CoordinateOf(file, rowDim);
  if (rows.isNull()) {
    const NcVar y = file.getVar("y");
    if (!y.isNull() && y.getDimCount() == 1 && y.getDim(0).getSize() == rowDim.getSize()) rows = y;
  }
  p.southFirst = DirectionOf(rows, var.getName()) != Direction::Falling;
  p.columnCoordinate = CoordinateOf(file, columnDim);
  p.eastFirst = DirectionOf(p.columnCoordinate, var.getName()) == Direction::Falling;
  p.rowCoordinate = rows;
  return p;
}

// The coordinates of an axis's first and last cell in the model's order;
// reversed: the file holds them the other way round.
NetcdfAxisCoordinates AxisEnds(const NcVar& coordinate, std::size_t count, bool reversed) {
  NetcdfAxisCoordinates axis;
  if (coordinate.isNull() || count == 0 || coordinate.getDim(0).getSize() != count) return axis;
  double ends[2] = {0, 0};
  coordinate.getVar({0}, {1}, &ends[0]);
  coordinate.getVar({count - 1}, {1}, &ends[1]);
  axis.known = true;
  axis.variable = coordinate.getName();
  axis.first = reversed ? ends[1] : ends[0];
  axis.last = reversed ? ends[0] : ends[1];
  const NcType::ncType type = coordinate.getType().getTypeClass();
  axis.storage = type == NcType::nc_DOUBLE  ? NetcdfCoordinateStorage::Double
                 : type == NcType::nc_FLOAT ? NetcdfCoordinateStorage::Float
                                            : NetcdfCoordinateStorage::Integer;
  return axis;
}

std::vector<double> ReadRecord(const NcVar& var, std::size_t record, std::size_t n1, std::size_t n2) {
  const std::vector<std::size_t> start{record, 0, 0};
  const std::vector<std::size_t> count{1, n1, n2};
  std::vector<double> raw(n1 * n2);
  if (var.getType() == ncDouble) {
    var.getVar(start, count, raw.data());
  } else {
    std::vector<float> narrow(raw.size());
    var.getVar(start, count, narrow.data());
    std::copy(narrow.begin(), narrow.end(), raw.begin());
  }
  return raw;
}

// The library reads the values missing from a classic file that ends early
// as fill values: such a file is refused before it is opened.
void RefuseTruncatedClassicFile(diagstream* diag, const std::string& fileName) {
  CFile file(fileName.c_str(), "rb");
  if (!file) return;  // the library says why it cannot be opened
  const std::optional<std::uint64_t> declared = ncclassic::DeclaredSize(file);
  if (!declared || std::fseek(file, 0, SEEK_END) != 0) return;
  const long size = std::ftell(file);
  if (size < 0 || static_cast<std::uint64_t>(size) >= *declared) return;
  *diag << "FATAL: the netCDF file " << fileName << " is shorter than its header declares: it holds " << size
        << " bytes, its header places values up to byte " << *declared << " (the file is cut off)" << "[end-entry]";
  throw kNetcdfReadError;
}

}  // namespace

std::string NetcdfMessage(const std::exception& e) {
  // The library's text ends with the source file and line that threw: no
  // business of a user's, and a path of the build machine.
  std::string text = e.what();
  const std::size_t at = text.find("\nfile:");
  if (at != std::string::npos) text.resize(at);
  return text;
}

ncgridreader::ncgridreader(diagstream* d) : diag(d) {}

ncgridreader::~ncgridreader() { Close(); }

void ncgridreader::Close() {
  openFiles.clear();
  currentFile.clear();
}

NcFile& ncgridreader::Open(const std::string& fileName) {
  const auto found = openFiles.find(fileName);
  if (found != openFiles.end()) {
    currentFile = fileName;
    return *found->second;
  }
  if (openFiles.size() >= kMaxOpenFiles) {
    *diag << "FATAL: more than 200 different netCDF files can not be hold open at the same time. If you read time "
             "series of input grids from netCDF, please put all the single nc files into one large file or into "
             "some groups of files"
          << "[end-entry]";
    throw kTooManyNetcdfFiles;
  }
  RefuseTruncatedClassicFile(diag, fileName);
  auto file = std::make_unique<NcFile>(fileName, NcFile::read);
  NcFile& opened = *file;
  openFiles.emplace(fileName, std::move(file));
  currentFile = fileName;
  return opened;
}

void ncgridreader::ReadGrid(bool /*unused*/, std::vector<double>& values, const std::string& name, int& nrows,
                            int& ncols, double missing, NetcdfCoordinates* coordinates) {
  NetcdfName parsed;
  if (!ParseName(name, parsed)) {
    *diag << "FATAL: Give netcdf input files as filename<varname>timestep." << "[end-entry]";
    throw kNetcdfNameError;
  }
  try {
    NcFile& file = Open(parsed.file);
    if (parsed.variable.empty()) {
      *diag << "FATAL: No variable name given for reading from netCDF." << "[end-entry]";
      throw kNetcdfReadError;
    }
    const NcVar var = file.getVar(parsed.variable);
    if (var.isNull()) {
      *diag << "FATAL: cannot find variable " << parsed.variable << " in file " << parsed.file
            << " for reading from netCDF." << "[end-entry]";
      throw kNetcdfReadError;
    }
    const std::vector<NcDim> dims = var.getDims();
    if (dims.size() != 3)
      Fail("variable " + parsed.variable + " has " + std::to_string(dims.size()) +
           " dimensions, three (time and the two of the grid) are needed");
    const std::size_t records = dims[0].getSize();
    if (parsed.timestep < 0 || static_cast<std::size_t>(parsed.timestep) >= records)
      Fail("record " + std::to_string(parsed.timestep) + " of variable " + parsed.variable + " requested, there are " +
           std::to_string(records));

    const Placement place = PlacementOf(file, var, dims);
    const std::size_t outer = dims[1].getSize(), inner = dims[2].getSize();
    const std::size_t columns = place.columnsOuter ? outer : inner, rows = place.columnsOuter ? inner : outer;
    const double factor = AttributeContaining(var, "scale_factor", 1.0);
    const double offset = AttributeContaining(var, "add_offset", 0.0);
    const bool asDouble = var.getType() == ncDouble;
    const std::vector<double> markers = MissingMarkers(var, asDouble);

    // NaN marks a missing cell only where a marker says so (a NaN _FillValue);
    // any other value that is no finite number is handed on as it is, for the
    // grid reader to refuse inside the basin.
    const bool nanMarks = std::any_of(markers.begin(), markers.end(), [](double m) { return std::isnan(m); });

    const std::vector<double> raw = ReadRecord(var, static_cast<std::size_t>(parsed.timestep), outer, inner);
    values.assign(raw.size(), missing);
    for (std::size_t a = 0; a < outer; ++a) {
      for (std::size_t b = 0; b < inner; ++b) {
        const double v = raw[a * inner + b];
        const std::size_t fileColumn = place.columnsOuter ? a : b;
        const std::size_t fileRow = place.columnsOuter ? b : a;
        const std::size_t row = place.southFirst ? rows - 1 - fileRow : fileRow;
        const std::size_t column = place.eastFirst ? columns - 1 - fileColumn : fileColumn;
        const bool isMissing =
            std::isnan(v) ? nanMarks : std::find(markers.begin(), markers.end(), v) != markers.end();
        if (isMissing) continue;
        values[column * rows + row] = v * factor + offset;
      }
    }
    ncols = static_cast<int>(columns);
    nrows = static_cast<int>(rows);
    if (coordinates) {
      coordinates->x = AxisEnds(place.columnCoordinate, columns, place.eastFirst);
      coordinates->y = AxisEnds(place.rowCoordinate, rows, place.southFirst);
    }
  } catch (const exceptions::NcException& e) {
    *diag << "FATAL: exception occured when reading from netCDF file " << parsed.file
          << ". Internal message is: " << NetcdfMessage(e) << "[end-entry]";
    throw kNetcdfReadError;
  }
}
