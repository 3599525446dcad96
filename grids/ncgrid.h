// Reader and writer of netCDF grids. Until the netCDF format is supported,
// the grid readers and writers end with a FATAL entry when a netCDF file is asked for.
#pragma once

class diagstream;

class ncgridwriter {
 public:
  explicit ncgridwriter(diagstream* d) : diag(d) {}
  diagstream* diag;
};

class ncgridreader {
 public:
  explicit ncgridreader(diagstream* d) : diag(d) {}
  diagstream* diag;
};
