// Reader of netCDF grids named "filename<varname>timestep".
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <netcdf>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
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

// True when the file's rows run from south to north: the second y value is
// at least the first, or there is no y to tell.
bool SouthToNorth(const NcFile& file) {
  const NcVar y = file.getVar("y");
  if (y.isNull() || y.getDimCount() != 1 || y.getDim(0).getSize() < 2) return true;
  double first[2] = {0, 0};
  y.getVar({0}, {2}, first);
  return first[1] >= first[0];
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

}  // namespace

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
  auto file = std::make_unique<NcFile>(fileName, NcFile::read);
  NcFile& opened = *file;
  openFiles.emplace(fileName, std::move(file));
  currentFile = fileName;
  return opened;
}

void ncgridreader::ReadGrid(bool /*unused*/, std::vector<double>& values, const std::string& name, int& nrows,
                            int& ncols, double missing) {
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

    // (t, x, y) holds the grid column by column, any other order row by row.
    const bool columnsOuter = dims[1].getName() == "x";
    const std::size_t outer = dims[1].getSize(), inner = dims[2].getSize();
    const std::size_t columns = columnsOuter ? outer : inner, rows = columnsOuter ? inner : outer;
    const double factor = AttributeContaining(var, "scale_factor", 1.0);
    const double offset = AttributeContaining(var, "add_offset", 0.0);
    const bool asDouble = var.getType() == ncDouble;
    const std::vector<double> markers = MissingMarkers(var, asDouble);
    const bool flip = SouthToNorth(file);

    // NaN marks a missing cell only where a marker says so (a NaN _FillValue).
    const bool nanMarks = std::any_of(markers.begin(), markers.end(), [](double m) { return std::isnan(m); });

    const std::vector<double> raw = ReadRecord(var, static_cast<std::size_t>(parsed.timestep), outer, inner);
    values.assign(raw.size(), missing);
    for (std::size_t a = 0; a < outer; ++a) {
      for (std::size_t b = 0; b < inner; ++b) {
        const double v = raw[a * inner + b];
        const std::size_t column = columnsOuter ? a : b;
        const std::size_t fileRow = columnsOuter ? b : a;
        const std::size_t row = flip ? rows - 1 - fileRow : fileRow;
        const bool isMissing =
            std::isnan(v) ? nanMarks : std::find(markers.begin(), markers.end(), v) != markers.end();
        if (isMissing) continue;
        const double value = v * factor + offset;
        if (!std::isfinite(value)) {
          *diag << "FATAL: error reading netCDF file " << parsed.file << ": the value " << value << " of variable "
                << parsed.variable << ", record " << parsed.timestep << ", in row " << row + 1 << ", col "
                << column + 1 << " is not a number" << "[end-entry]";
          throw kGridFormatError;
        }
        values[column * rows + row] = value;
      }
    }
    ncols = static_cast<int>(columns);
    nrows = static_cast<int>(rows);
  } catch (const exceptions::NcException& e) {
    *diag << "FATAL: exception occured when reading from netCDF file " << parsed.file
          << ". Internal message is: " << e.what() << "[end-entry]";
    throw kNetcdfReadError;
  }
}
