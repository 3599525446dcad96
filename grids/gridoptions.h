// Options of the grid and stack files of modelobject: how ReadGrid reads a
// grid and in which format WriteGrid, WriteGridUnmasked and WriteStack write.
// A call names what it turns on; every field starts off (0, false).
#pragma once

struct GridReadOptions {
  // 1: missing cells inside the zone grid are filled, from neighbours or with
  // fillValue; 2: they get fillValue; any other value: no check.
  int fillMode = 0;
  bool allocate = false;            // allocate the matrix here (else it must cover the rows read)
  bool verbose = false;             // log the read and the missing-cell check
  double fillValue = 0;             // value of filled cells
  bool fillFromNeighbours = false;  // with fillMode 1: the nearest valid cell within ten rings
  bool keepWholeOnRoot = false;     // process 0 keeps all rows; no parallel read
  bool noDistribution = false;      // process 0 reads alone: no broadcast, barrier, scatter or halo exchange
  bool withHalo = false;            // the own rows widened by one halo row on each side, the halo exchanged
};

// netCDF wins over ASCII, ASCII over binary; a binary file is single
// precision unless doublePrecision is set, which also applies to netCDF.
struct GridFormats {
  bool ascii = false;
  bool doublePrecision = false;
  bool netcdf = false;
};
