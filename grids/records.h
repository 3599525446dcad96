// Small records shared by the zone ranking, the statistics and the raster division.
#pragma once

// Per-zone accumulator; arrays are indexed by zone index 0..zoneCount
// (index 0 the whole area).
struct zonerecord {
  double weightSum = 0;
  double valueSum = 0;
  double code = 0;
  double share = 0;
  double cellWeightSum = 0;
};

// One region of the regression-region grid.
struct regionrecord {
  int centerRow = 0;
  int centerColumn = 0;
  double meanRow = 0;
  double meanColumn = 0;
  double cellCount = 0;
};

// One run of cells of one row exchanged between processes.
struct mpistrip {
  int row = 0;
  int firstColumn = 0;
  int count = 0;
  int peer = 0;
};
