// Writer of netCDF grids: one file per output name, one time record per call.
#include <algorithm>
#include <cerrno>
#include <netcdf>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/safeopen.h"
#include "grids/ncgrid.h"

namespace {

using namespace netCDF;

// The highest level the deflate filter offers: smallest files, slowest writing.
constexpr int kDeflateLevel = 9;

// A failure found here travels as the library's own failures do.
[[noreturn]] void Fail(const std::string& complaint) {
  throw exceptions::NcException(complaint.c_str(), __FILE__, __LINE__);
}

// Shuffle is off and deflate on, so values are compressed in their plain byte order.
NcVar AddCompressed(NcFile& file, const std::string& name, const NcType& type, const std::vector<NcDim>& dims) {
  NcVar var = file.addVar(name, type, dims);
  var.setCompression(false, true, kDeflateLevel);
  return var;
}

// Dimensions are defined before the variables that use them; WriteField and DefineData later fetch
// them back from the file by name.
void DefineCoordinates(NcFile& file, int nrows, int ncols, double originX, double originY, double cellSize) {
  const NcDim x = file.addDim("x", static_cast<std::size_t>(ncols));
  const NcDim y = file.addDim("y", static_cast<std::size_t>(nrows));
  // A dimension added without a length is unlimited, which lets later calls append records.
  const NcDim t = file.addDim("t");
  NcVar xVar = AddCompressed(file, "x", ncDouble, {x});
  xVar.putAtt("units", "m East of reference point");
  NcVar yVar = AddCompressed(file, "y", ncDouble, {y});
  yVar.putAtt("units", "m North of reference point");
  NcVar tVar = file.addVar("t", ncDouble, t);

  std::vector<double> xs(static_cast<std::size_t>(ncols));
  for (int i = 0; i < ncols; ++i) xs[static_cast<std::size_t>(i)] = originX + i * cellSize;
  std::vector<double> ys(static_cast<std::size_t>(nrows));
  // The y axis runs downwards: with 3 rows, origin 100 and cell size 10 it holds 120, 110, 100.
  // Buffers must order their rows to match.
  for (int j = 0; j < nrows; ++j) ys[static_cast<std::size_t>(j)] = originY + (nrows - 1 - j) * cellSize;
  xVar.putVar(xs.data());
  yVar.putVar(ys.data());
  const double first = 0;
  // Writing t = 0 gives the unlimited dimension its first record, so the next append finds a size
  // of 1.
  tVar.putVar({0}, {1}, &first);
}

void WriteField(NcFile& file, const std::string& name, const char* units, const std::vector<double>& values,
                int nrows, int ncols) {
  // putVar gets a bare pointer and would read past a short vector, so the size is checked first.
  // Both factors are widened before multiplying to keep the product from overflowing int.
  if (values.size() != static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols))
    Fail("the " + name + " field holds " + std::to_string(values.size()) + " values, the grid " +
         std::to_string(ncols) + " x " + std::to_string(nrows));
  NcVar var = AddCompressed(file, name, ncDouble, {file.getDim("x"), file.getDim("y")});
  var.putAtt("units", units);
  // With x as the outer dimension, the cell at column i and y index j is element i * nrows + j of
  // the buffer.
  var.putVar({0, 0}, {static_cast<std::size_t>(ncols), static_cast<std::size_t>(nrows)}, values.data());
}

NcVar DefineData(NcFile& file, const std::string& name, bool doubleValues, double nodata) {
  const NcType type = doubleValues ? NcType(ncDouble) : NcType(ncFloat);
  NcVar var = AddCompressed(file, name, type,
                            {file.getDim("t"), file.getDim("x"), file.getDim("y")});
  var.putAtt("missing_value", ncDouble, nodata);
  return var;
}

// Only the pointer that matches doubleValues is read; the other may be null. The buffer must hold
// ncols * nrows values with y varying fastest, as in WriteField.
void PutRecord(NcVar& var, std::size_t record, bool doubleValues, const double* doubles, const float* floats,
               int nrows, int ncols) {
  const std::vector<std::size_t> start{record, 0, 0};
  const std::vector<std::size_t> count{1, static_cast<std::size_t>(ncols), static_cast<std::size_t>(nrows)};
  if (doubleValues)
    var.putVar(start, count, doubles);
  else
    var.putVar(start, count, floats);
}

// The coordinate variables a later definition relies on.
void RequireCoordinates(const NcFile& file) {
  for (const char* name : {"t", "x", "y"})
    if (file.getVar(name).isNull())
      Fail(std::string("variable ") + name + " missing");
}

}  // namespace

std::string NetcdfFileName(const std::string& outputName) { return outputName + ".nc"; }

// The directory goes first, so a dot or underscore in it cannot cut the name; then everything from
// the first dot and from the first underscore is dropped. "run.1/depth_02.asc" gives "depth". A
// missing separator leaves the name whole, since find then returns npos.
std::string NetcdfVariableName(const std::string& outputName) {
  const std::size_t slash = outputName.find_last_of("/\\");
  std::string name = slash == std::string::npos ? outputName : outputName.substr(slash + 1);
  name = name.substr(0, name.find('.'));
  return name.substr(0, name.find('_'));
}

// These values are read only when a file is created; a later change does not touch files already
// begun.
void ncgridwriter::SetGeometry(double x, double y, double size) {
  originX = x;
  originY = y;
  cellSize = size;
}

// The length is not checked here but in WriteField, against the grid of the call that creates a
// file.
void ncgridwriter::SetLatitudes(std::vector<double> values) {
  latitudes = std::move(values);
  hasLatitudes = true;
}

void ncgridwriter::SetLongitudes(std::vector<double> values) {
  longitudes = std::move(values);
  hasLongitudes = true;
}

bool ncgridwriter::Created(const std::string& fileName) const {
  return std::find(createdFiles.begin(), createdFiles.end(), fileName) != createdFiles.end();
}

// variableFiles and variableNames run in parallel: entry i of both describes one variable, so they
// must always grow together.
bool ncgridwriter::Known(const std::string& fileName, const std::string& variableName) const {
  for (std::size_t i = 0; i < variableFiles.size(); ++i)
    if (variableFiles[i] == fileName && variableNames[i] == variableName) return true;
  return false;
}

void ncgridwriter::WriteGrid(bool doubleValues, const double* doubles, const float* floats,
                             const std::string& fileName, const std::string& variableName, double nodata, int nrows,
                             int ncols) {
  // The library creates and opens the file by its name and follows a link
  // there; a link found under the name is refused, though it could still be
  // planted between this check and the library's open.
  if (safeopen::IsSymbolicLink(fileName)) {
    *diag << "FATAL: error creating " << fileName << " for writing in netCDF: " << safeopen::FailureText(ELOOP)
          << "[end-entry]";
    throw kGridCreateError;
  }
  // Library errors and those from Fail both end up here as one diagnostic and one error code, also
  // when the failure came while appending. Other exceptions pass through.
  try {
    Write(doubleValues, doubles, floats, fileName, variableName, nodata, nrows, ncols);
  } catch (const exceptions::NcException& e) {
    *diag << "FATAL: error creating " << fileName << " for writing in netCDF: " << NetcdfMessage(e) << "[end-entry]";
    throw kGridCreateError;
  }
}

// Chooses among three cases by what this object has written so far: a new file, a new variable in
// a file it began, or a further record of a known variable. The file is opened anew in each call
// and closed when the NcFile leaves scope.
void ncgridwriter::Write(bool doubleValues, const double* doubles, const float* floats, const std::string& fileName,
                         const std::string& variableName, double nodata, int nrows, int ncols) {
  if (!Created(fileName)) {
    // The names are noted before the file is opened, so after a failure here a later call with the
    // same names appends instead of replacing.
    createdFiles.push_back(fileName);
    variableFiles.push_back(fileName);
    variableNames.push_back(variableName);
    // A file left under this name by an earlier run is overwritten.
    NcFile file(fileName, NcFile::replace, NcFile::nc4);
    DefineCoordinates(file, nrows, ncols, originX, originY, cellSize);
    if (hasLatitudes) WriteField(file, "lat", "degrees north", latitudes, nrows, ncols);
    if (hasLongitudes) WriteField(file, "lon", "degrees east", longitudes, nrows, ncols);
    NcVar data = DefineData(file, variableName, doubleValues, nodata);
    PutRecord(data, 0, doubleValues, doubles, floats, nrows, ncols);
    return;
  }
  if (!Known(fileName, variableName)) {
    variableFiles.push_back(fileName);
    variableNames.push_back(variableName);
    NcFile file(fileName, NcFile::write);
    RequireCoordinates(file);
    NcVar data = DefineData(file, variableName, doubleValues, nodata);
    // A variable added later also starts at record 0, whose t value exists since the file was
    // created.
    PutRecord(data, 0, doubleValues, doubles, floats, nrows, ncols);
    return;
  }
  NcFile file(fileName, NcFile::write);
  RequireCoordinates(file);
  // The size must be read before t is written, because that write extends the dimension. On the
  // second call for a file with one variable it is 1, so both the stamp and the data go to record
  // 1.
  const std::size_t record = file.getDim("t").getSize();
  const double stamp = static_cast<double>(record);
  file.getVar("t").putVar({record}, {1}, &stamp);
  NcVar data = file.getVar(variableName);
  if (data.isNull()) Fail("variable " + variableName + " missing");
  PutRecord(data, record, doubleValues, doubles, floats, nrows, ncols);
}
