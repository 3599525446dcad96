// The input files of an interpolator: opening them at the start date,
// preparing the methods from the station positions, advancing, rewinding.
// The file formats themselves are read by meteo/stationfile.cpp.
#include <algorithm>
#include <cmath>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "meteo/idw.h"
#include "meteo/meteoint.h"
#include "meteo/meteoint_detail.h"
#include "meteo/stationfile.h"

// ---------------------------------------------------------------- set-up of the inputs

void meteointerpol::OpenInputs() {
  // Created before anything else because PrepareStationMethods dereferences it to store the
  // spacing, the corner stations and the splines.
  methodData = std::make_unique<MethodData>();
  if (meteo::UsesStationFiles(settings.method)) {
    OpenStationFiles();
    PrepareStationMethods();
  }
  // Runs after the station files, so for method 3, which has both, the date set by the regression
  // file is the one that stays.
  if (meteo::UsesRegressionFile(settings.method)) OpenRegressionFile();
  if (settings.method == 9) OpenGridList();
  // Index 0 means that no such grid exists; scalingGrid then stays null.
  if (const int i = FindGrid("ScalingGrid_" + name, false)) scalingGrid = gridTable[i].grid;
}

void meteointerpol::OpenStationFiles() {
  // Methods 6 and 8 read two files with parallel station lists; the other station methods leave
  // the second StationData empty.
  stationFileCount = meteo::UsesTwoStationFiles(settings.method) ? 2 : 1;
  const Date start = StartDate();
  for (int f = 0; f < stationFileCount; ++f) {
    const auto k = static_cast<std::size_t>(f);
    stationFiles[k] = std::make_unique<meteo::StationFile>(*diag, name, settings.stationFile[k],
                                                           settings.additionalColumns[k], settings.nodataValue);
    meteo::StationFile& file = *stationFiles[k];
    file.ReadStationDescription();
    file.RequireStations();
    StationData& s = stations[k];
    s.x = file.X();
    s.y = file.Y();
    s.z = file.Elevation();
    // The rotated coordinates start as copies of the plain ones; RotateStations replaces them
    // later if the anisotropy asks for it.
    s.xr = s.x;
    s.yr = s.y;
    // Count() is the size of value, so the values must be filled before the station check even
    // though the start record has not been sought yet. CopyStationRecord below overwrites them
    // with that record.
    s.value = file.Values();
    if (f == 1) CheckSecondStationFile();
    file.SeekStationStart(start);
    CopyStationRecord(f);
  }
}

// Requires the same stations at the same index in both files, because mesh and spacing are built
// from file 1 alone and then serve both. The same stations in a different order therefore fail as
// well.
void meteointerpol::CheckSecondStationFile() const {
  const StationData& a = stations[0];
  const StationData& b = stations[1];
  const std::string& name1 = settings.stationFile[0];
  const std::string& name2 = settings.stationFile[1];
  if (a.Count() != b.Count()) {
    *diag << "FATAL: \n------- Error 73 in Interpolation input data ---------\n"
          << "meteorological station files " << name2 << " \nand " << name1
          << " contain a different number of stations \n(" << b.Count() << " and " << a.Count() << ", resp.)\n"
          << "these data has to be identical in both files for interpolation method 6\n"
          << "------- Program terminated due to input data error ---------\n\n" << "[end-entry]";
    throw kStationFilesDiffer;
  }
  for (int i = 0; i < a.Count(); ++i) {
    const auto k = static_cast<std::size_t>(i);
    // The comparison is exact: an elevation of 512 in one file and 512.1 in the other ends the
    // run.
    if (a.z[k] == b.z[k] && a.x[k] == b.x[k] && a.y[k] == b.y[k]) continue;
    *diag << "FATAL: \n------- Error 73 in Interpolation input data ---------\n"
          << "Altitude and/or coordinates of station " << i + 1 << " are different in\nmeteorological station files "
          << name2 << "\nH: " << b.z[k] << ",\tX: " << b.x[k] << "\tY: " << b.y[k] << "\nand\n" << name1
          << "\nH: " << a.z[k] << ",\tX: " << a.x[k] << "\tY: " << a.y[k] << "\n"
          << "These data has to be identical in both files for interpolation method 6\n"
          << "------- Program terminated due to input data error ---------\n\n" << "[end-entry]";
    throw kStationFilesDiffer;
  }
}

// The order matters: orientation, conversion to radians, rotated cell grids, kernel settings,
// rotated stations, and only then the spacing, corners and splines, which read the rotated
// coordinates. It must run once per set-up, since a second pass would convert a slope taken from
// the section again.
void meteointerpol::PrepareStationMethods() {
  meteo::MeteoSettings& s = settings;
  if (meteo::UsesMesh(s.method)) {
    const meteo::MeshOrientation o = meteo::DetectMeshOrientation(View(stations[0]));
    // For mesh methods the orientation found from the station layout replaces the slope and ratio
    // held in the settings. It is in degrees, like the value read from the section, so one
    // conversion below serves both.
    s.anisotropySlope = o.slopeDegrees;
    s.anisotropyRatio = o.ratio;
  }
  // From here on the slope is in radians: 90 degrees becomes about 1.571.
  s.anisotropySlope *= meteo::kDegToRad;
  if (s.anisotropyRatio < 1) MakeRotatedCoordinateGrids();
  meteo::CheckAnisotropy(*diag, s.anisotropySlope, s.anisotropyRatio);
  RefreshDerivedSettings();
  RotateStations();
  MethodData& d = *methodData;
  d.spacing = meteo::CalcAverageStationDistances(*diag, View(stations[0]));
  if (s.method == 5 || s.method == 6) ChooseLookupStations();
  if (s.method == 7 || s.method == 8) MakeSplines();
  SetCurrentDate(stationFiles[0]->Date());
}

// idw and edr are copies of the settings, so this must be called again after a change to one of
// the values used here. The search radius is passed as read, because maxDistance may already hold
// its square.
void meteointerpol::RefreshDerivedSettings() {
  const meteo::MeteoSettings& s = settings;
  idw = meteo::MakeIdwSettings(s.idwWeight, s.maxDistanceAsRead, s.anisotropyRatio, s.nodataValue);
  edr = meteo::EdrSettings{s.lowerInversion, s.upperInversion,      s.tolerance,  s.overlap,
                           s.clusterrange,   s.lapseRateAboveUpperInversion, s.nodataValue};
}

void meteointerpol::RotateStations() {
  const bool rotate = settings.anisotropyRatio < 1;
  for (StationData& s : stations) {
    // Each run starts again from the plain coordinates, so a repeated call does not add up
    // rotations. An empty second file passes through without effect.
    s.xr = s.x;
    s.yr = s.y;
    if (!rotate) continue;
    for (std::size_t i = 0; i < s.x.size(); ++i)
      meteo::RotatePoint(s.x[i], s.y[i], domain.xll, domain.yll, settings.anisotropySlope, s.xr[i], s.yr[i]);
  }
}

void meteointerpol::MakeRotatedCoordinateGrids() {
  int free = 0;
  // Looks for two neighbouring free entries, one for x and one for y; 0 means none found. With
  // entries 1, 2 and 4 taken, entry 3 fails because 4 is in use, and the search ends at 5 if 6 is
  // free too. The upper bound keeps i + 1 below the table limit.
  for (int i = 1; i < kGridTableLimit - 1 && free == 0; ++i)
    if (gridTable[i].IsFree() && gridTable[i + 1].IsFree()) free = i;
  if (free == 0) {
    *diag << "FATAL: no more free grids in memeory, (max. " << kGridTableLimit << ")!" << "[end-entry]";
    throw kGridTableFull;
  }
  coordXRot = matrix(domain.firstRow, domain.lastRow, 1, domain.ncols, domain.nrows);
  coordYRot = matrix(domain.firstRow, domain.lastRow, 1, domain.ncols, domain.nrows);
  const double slope = settings.anisotropySlope;
  for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
    for (int c = 1; c <= domain.ncols; ++c) {
      // A cell without coordinates keeps the nodata marker in both grids; rotating the marker
      // would give an ordinary number that no longer reads as missing.
      if (coordX[r][c] == domain.nodata) {
        coordXRot[r][c] = coordYRot[r][c] = domain.nodata;
        continue;
      }
      meteo::RotatePoint(coordX[r][c], coordY[r][c], domain.xll, domain.yll, slope, coordXRot[r][c], coordYRot[r][c]);
    }
  }
  const std::string xName = "CoordXRot_" + name;
  const std::string yName = "CoordYRot_" + name;
  RegisterGrid(free, xName, coordXRot.data(), nullptr, 1, xName, 0, domain.firstRow, domain.lastRow);
  coordXRotIndex = free;
  RegisterGrid(free + 1, yName, coordYRot.data(), nullptr, 1, yName, 0, domain.firstRow, domain.lastRow);
  coordYRotIndex = free + 1;
  // Cells must be in the same rotated frame as xr and yr of the stations, or distances between
  // them would be wrong. The switch comes before ChooseLookupStations and MakeSplines, which read
  // the cells through these pointers.
  cellX = coordXRot.data();
  cellY = coordYRot.data();
}

bool meteointerpol::IsOwnCell(int row, int column) const {
  // A grid that does not exist is passed as a null row, which drops its condition: without
  // "MPIRegions" a cell is own as soon as its zone is not nodata.
  return IsOwnCellOfRow(zoneGrid ? zoneGrid[row] : nullptr, domain.mpiRegionsGrid ? domain.mpiRegionsGrid[row] : nullptr,
                        column, domain.nodata, domain.mpiRank);
}

const meteo::LookupStations& meteointerpol::CornersOf(int file, int row, int column) const {
  // The static object lets the function return a reference that stays valid even when there is no
  // method data yet.
  static const meteo::LookupStations kNone{};
  return methodData ? methodData->Corners(file, row, column) : kNone;
}

void meteointerpol::ChooseLookupStations() {
  *diag << "choosing look-up-stations..." << "[end-entry]";
  MethodData& d = *methodData;
  // Corners() computes its index from these three values, so they must match the layout filled
  // below. The stride of ncols + 1 lets columns 1..ncols index directly and leaves column 0
  // unused. With 4 columns and first row 3, row 4, column 2 lies at (4 - 3) * 5 + 2 = 7.
  d.firstRow = domain.firstRow;
  d.lastRow = domain.lastRow;
  d.stride = domain.ncols + 1;
  const meteo::StationView first = View(stations[0]);
  for (int f = 0; f < stationFileCount; ++f) {
    const meteo::LookupStationTable table(View(stations[static_cast<std::size_t>(f)]), first, d.spacing);
    auto& corners = d.corners[static_cast<std::size_t>(f)];
    // Every cell starts without corners, and cells skipped below stay so. The lower bound of 0
    // covers a process without rows, where a negative count cast to size_t would become huge.
    corners.assign(static_cast<std::size_t>(std::max(domain.lastRow - domain.firstRow + 1, 0)) *
                       static_cast<std::size_t>(d.stride),
                   meteo::LookupStations{});
    for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
      const ColumnRange columns = domain.ValidColumnRange(r);
      for (int c = columns.first; c <= columns.last; ++c) {
        if (!IsOwnCell(r, c)) continue;
        corners[static_cast<std::size_t>(r - domain.firstRow) * static_cast<std::size_t>(d.stride) +
                static_cast<std::size_t>(c)] = table.ForCell(cellX[r][c], cellY[r][c]);
      }
      *diag << ".";
    }
    *diag << "[end-entry]";
  }
}

void meteointerpol::MakeSplines() {
  MethodData& d = *methodData;
  // The mesh comes from file 1 only; for method 8 CheckSecondStationFile has made sure that file 2
  // has the same positions.
  const meteo::StationMesh mesh = meteo::MakeStationMesh(*diag, View(stations[0]), d.spacing);
  meteo::SplineGrid grid;
  grid.xll = domain.xll;
  grid.yll = domain.yll;
  grid.cellSize = domain.cellsize;
  grid.cellSizeDivisor = 1.0;
  grid.nrows = domain.nrows;
  grid.ncols = domain.ncols;
  grid.firstRow = domain.firstRow;
  grid.lastRow = domain.lastRow;
  grid.nodata = domain.nodata;
  grid.rotation = settings.anisotropySlope;
  grid.cellX = cellX;
  grid.cellY = cellY;
  grid.mask = zoneGrid;
  d.splines = std::make_unique<meteo::TSplines>(diag, mesh, grid);
  if (settings.method == 8) {
    secondSpline = matrix(domain.firstRow, domain.lastRow, 1, domain.ncols, domain.nrows);
    // Columns start at 1, so the fill runs from offset 1 up to, but not including, ncols + 1.
    for (int r = domain.firstRow; r <= domain.lastRow; ++r)
      std::fill(secondSpline[r] + 1, secondSpline[r] + domain.ncols + 1, domain.nodata);
  }
}

void meteointerpol::OpenRegressionFile() {
  regressionFile = std::make_unique<meteo::RegressionFile>(*diag, name, settings.regressionFile);
  // The seek comes before the copy, so regression and the current date are taken from the file as
  // positioned for the start date.
  regressionFile->SeekRegressionStart(StartDate());
  CopyRegressionRecord();
  const Date& d = regressionFile->Date();
  SetCurrentDate(d);
}

void meteointerpol::OpenGridList() {
  gridList = std::make_unique<meteo::StationFile>(*diag, name, settings.stationFile[0],
                                                  settings.additionalColumns[0], settings.nodataValue);
  gridList->ReadStationDescription();
  gridList->SeekGridListStart(StartDate());
  // In a grid list the first station's x, y and elevation serve as the geometry for regridding,
  // not as a measuring point. The check keeps an empty list from being indexed.
  if (gridList->StationCount() > 0)
    SetRegridGeometry(gridList->X()[0], gridList->Y()[0], gridList->Elevation()[0], zoneGrid);
  uniformStep = false;
  currentGridName = gridList->GridName();
  const Date& d = gridList->Date();
  SetCurrentDate(d);
}

// ---------------------------------------------------------------- records

void meteointerpol::CopyStationRecord(int file) {
  const auto k = static_cast<std::size_t>(file);
  const std::vector<double>& v = stationFiles[k]->Values();
  // The values are copied into the interpolator's own vector, so a change made through
  // StationValues does not reach the file's record and lasts until the next copy.
  stations[k].value.assign(v.begin(), v.end());
}

void meteointerpol::CopyRegressionRecord() {
  const meteo::RegressionValues& v = regressionFile->Values();
  // The values are assigned by position: intercept, gradient and limit of each range first, the
  // three c values last. Changing the order here would mix up coefficients without a compile
  // error.
  regression = meteo::RegressionSet{v[meteo::kA1], v[meteo::kB1], v[meteo::kLim1], v[meteo::kA2],
                                    v[meteo::kB2], v[meteo::kLim2], v[meteo::kA3],  v[meteo::kB3],
                                    v[meteo::kC1], v[meteo::kC2],   v[meteo::kC3]};
}

Date meteointerpol::GetDate() const { return CurrentDate(); }

void meteointerpol::NextRecord() {
  // Once set, the end flag holds until Rewind, and further calls change nothing.
  if (endOfData) return;
  if (stationFileCount > 0 && stationFiles[0]) {
    // File 1 sets the current date and file 2 is only compared with it afterwards. If file 2 runs
    // out first, file 1 has already advanced, but the end flag then skips the date check and the
    // inputs below.
    for (int f = 0; f < stationFileCount && !endOfData; ++f) {
      meteo::StationFile& file = *stationFiles[static_cast<std::size_t>(f)];
      if (!file.NextStationRow(static_cast<long>(endKey))) {
        endOfData = true;
        break;
      }
      CopyStationRecord(f);
      if (f == 0) {
        SetCurrentDate(file.Date());
      }
    }
    if (!endOfData) CheckStationDates();
  }
  if (regressionFile && !endOfData) {
    if (!regressionFile->NextRegressionRow(static_cast<long>(endKey), settings.method == 2)) {
      endOfData = true;
    } else {
      CopyRegressionRecord();
      const Date& d = regressionFile->Date();
      // With method 3 the station file has already dated the step, so the regression record must
      // carry the same date. With method 2 it is the only source and sets the date itself.
      if (settings.method == 3) {
        CheckRegressionDate();
      } else {
        SetCurrentDate(d);
      }
    }
  }
  if (gridList && !endOfData) {
    // At the end of the list the grid name and the current date stay those of the last record.
    if (!gridList->NextGridListRow(static_cast<long>(endKey))) {
      endOfData = true;
    } else {
      const Date& d = gridList->Date();
      currentGridName = gridList->GridName();
      SetCurrentDate(d);
    }
  }
}

void meteointerpol::CheckStationDates() {
  const Date now = CurrentDate();
  bool same = true;
  // Passes trivially with a single file, whose date has just become the current one; with two
  // files a differing hour is enough to fail.
  for (int f = 0; f < stationFileCount; ++f)
    same = same && stationFiles[static_cast<std::size_t>(f)]->Date() == now;
  if (same) return;
  *diag << "FATAL: error reading date from stationfiles:" << "[end-entry]";
  // Lists the date of each file, not just the differing one, so the log shows which of them is
  // ahead.
  for (int f = 0; f < stationFileCount; ++f) {
    const meteo::StationFile& file = *stationFiles[static_cast<std::size_t>(f)];
    const Date& d = file.Date();
    *diag << "file " << file.Name() << ": YYYY=" << d.year << ", MM=" << d.month << ", DD=" << d.day
          << ", HH=" << d.hour << "[end-entry]";
  }
  *diag << "[end-entry]";
  throw kStationFilesDiffer;
}

// Method 3 combines a station value with a regression value, which is only meaningful when both
// belong to the same time.
void meteointerpol::CheckRegressionDate() const {
  const Date& s = stationFiles[0]->Date();
  const Date& r = regressionFile->Date();
  if (s == r) return;
  *diag << "FATAL: -----------------------------------------------------------------------------\nerror in date "
           "column of "
        << name << " for IDW*Regress \n\nDate from station/regress file " << settings.stationFile[0] << ":\n"
        << s.day << "." << s.month << "." << s.year << " " << s.hour << " h\n\nbut date from regres file "
        << settings.regressionFile << ":\n" << r.day << "." << r.month << "." << r.year << " " << r.hour
        << " h\n\n-----------------------------------------------------------------------------\n" << "[end-entry]";
  throw kRecordDateMismatch;
}

std::string meteointerpol::RecordSource() const {
  // Stays null when the input has no file, which gives the empty result below. A grid list comes
  // first, then the regression file of method 2, then station file 1; method 3 therefore names its
  // station file.
  const std::string* file = nullptr;
  const char* unit = "line";
  meteo::RecordPlace now, before;
  if (gridList) {
    file = &gridList->Name();
    now = gridList->Current();
    before = gridList->Before();
  } else if (settings.method == 2 && regressionFile) {
    file = &regressionFile->Name();
    unit = regressionFile->Unit();
    now = regressionFile->Current();
    before = regressionFile->Before();
  } else if (stationFiles[0]) {
    file = &stationFiles[0]->Name();
    now = stationFiles[0]->Current();
    before = stationFiles[0]->Before();
  }
  if (!file) return {};
  std::string text = *file + ", " + unit + " " + std::to_string(now.line);
  if (before.line > 0) {
    const Date& d = before.date;
    text += ", after the record of " + std::to_string(d.day) + "." + std::to_string(d.month) + "." +
            std::to_string(d.year) + " " + std::to_string(d.hour) + ". h at " + unit + " " +
            std::to_string(before.line);
  }
  return text;
}

void meteointerpol::SetEndToCurrentDate() { SetEndDate(CurrentDate()); }

void meteointerpol::Rewind() {
  // Without this reset NextRecord would return at once after a rewind.
  endOfData = false;
  const Date start = StartDate();
  for (auto& file : stationFiles)
    if (file) file->Rewind(start);
  if (regressionFile) regressionFile->Rewind(start);
  if (gridList) gridList->Rewind(start);
  SetCurrentDate(start);
}

// ---------------------------------------------------------------- station data

meteo::StationView meteointerpol::View(const StationData& s) const {
  // The view holds bare pointers into the vectors of s and must not outlive them or be kept while
  // they are replaced. The count comes from value, so the coordinate vectors must be at least as
  // long.
  meteo::StationView v;
  v.count = s.Count();
  v.x = s.x.data();
  v.y = s.y.data();
  v.xr = s.xr.data();
  v.yr = s.yr.data();
  v.z = s.z.data();
  v.value = s.value.data();
  return v;
}

int meteointerpol::StationCount(int file) const {
  // Callers number the files from 1, the array from 0: file 1 is stations[0]. File 2 of an input
  // with one station file gives 0.
  if (file < 1 || file > stationFileCount) return 0;
  return stations[static_cast<std::size_t>(file - 1)].Count();
}

double* meteointerpol::StationValues(int file) {
  // The pointer gives write access to the values the kernels read; it is null for a file the input
  // does not have.
  if (file < 1 || file > stationFileCount) return nullptr;
  return stations[static_cast<std::size_t>(file - 1)].value.data();
}

meteo::StationView meteointerpol::Stations(int file) const {
  if (file < 1 || file > stationFileCount) return {};
  return View(stations[static_cast<std::size_t>(file - 1)]);
}

void meteointerpol::SetStationsForTest(int file, std::vector<double> x, std::vector<double> y,
                                       std::vector<double> z, std::vector<double> values, double nodataValue,
                                       int method_) {
  // The file number must be 1 or 2, as it is not checked before it becomes an index.
  StationData& s = stations[static_cast<std::size_t>(file - 1)];
  // Copied before x and y are moved from below; afterwards they would no longer hold the
  // coordinates.
  s.xr = x;
  s.yr = y;
  s.x = std::move(x);
  s.y = std::move(y);
  s.z = std::move(z);
  s.value = std::move(values);
  // Keeps the count at 2 when file 1 is set after file 2.
  stationFileCount = std::max(stationFileCount, file);
  // Marker and method belong to the whole interpolator, so with two files the last call decides.
  // The kernel settings are then rebuilt because they hold a copy of the marker.
  settings.nodataValue = nodataValue;
  settings.method = method_;
  method = method_;
  RefreshDerivedSettings();
}
