// Runoff concentration of a subbasin and the start-of-step profiles, as
// plain functions: the flow-time zone of a cell, the queue of zone records
// through which direct runoff and interflow travel to the outlet, the single
// linear storage behind it (water and tracer concentration), and the
// initial soil and snow temperature profiles.
//
// A queue record k (1..maxzeit) holds in weightSum the cell shares, in
// valueSum the runoff depths times cell weight and sub-step count, in
// cellWeightSum the cell weights of the cells whose runoff arrives in k
// steps; record 1 reaches the outlet in the current step.
#pragma once

#include <vector>

#include "grids/records.h"
#include "grids/zonequeue.h"

namespace unsatzon {

// The queue records and the linear storage (grids/zonequeue.h).
using zonequeue::RecordMean;
using zonequeue::ShiftQueue;
using zonequeue::StorageConcentration;
using zonequeue::StorageOutflow;

// The recession factor of a storage constant (minutes) over a step (minutes).
double RecessionFactor(double stepMinutes, double storageMinutes);

// Decay factor per sub-step of a radioactive tracer: exp(-(dt / s / 60 / 24)
// / (1.442695041111 * half-life in days)).
double SubStepDecayFactor(double stepMinutes, int subSteps, double halfLifeDays);

// Initial soil temperatures of a column: level 0 the lower-boundary
// temperature, layers 1..n linear in depth between the air temperature at
// the surface and the lower boundary, at the layer middles (h: geodetic
// heights, h[0] the surface, h[k] the lower boundary of layer k).
void InitialSoilTemperatures(const double* h, int n, double air, double lowerBoundary, double* temperature);

// Initial snow temperatures of a layered snow pack, levels 0..S (S lies on
// the soil): the upper index of the unbroken run of snowy levels down to S
// (S + 1 without snow); levels from it down to S between the air at the snow
// surface and the top soil layer, never above 0; the levels above hold the
// missing marker. Returns the upper index.
int InitialSnowTemperatures(const double* solid, const double* thickness, const double* hgeo, int S, double air,
                            double topSoil, double nodata, double* temperature);

// Per tracer (0 water, 1..T) and subbasin (1..nsub; element 0 stays 0) one
// value, handed to the other sub-models as an array of row pointers.
class RunoffArray {
 public:
  void Allocate(int tracers, int subbasins) {
    width_ = static_cast<std::size_t>(subbasins) + 1;
    values_.assign((static_cast<std::size_t>(tracers) + 1) * width_, 0.0);
    rows_.resize(static_cast<std::size_t>(tracers) + 1);
    for (std::size_t t = 0; t < rows_.size(); ++t) rows_[t] = values_.data() + t * width_;
  }
  void Release() {
    std::vector<double>().swap(values_);
    std::vector<double*>().swap(rows_);
  }
  double** data() { return rows_.empty() ? nullptr : rows_.data(); }
  double& operator()(int t, int i) { return rows_[static_cast<std::size_t>(t)][i]; }
  double operator()(int t, int i) const { return rows_[static_cast<std::size_t>(t)][i]; }

 private:
  std::vector<double> values_;
  std::vector<double*> rows_;
  std::size_t width_ = 0;
};

// The flow-time queues of one kind (direct runoff or interflow): per tracer
// and subbasin the records 0..maxzeit, in one block per tracer.
class FlowTimeQueues {
 public:
  void Allocate(int tracers, const std::vector<int>& zonesPerSubbasin) {
    start_.assign(zonesPerSubbasin.size(), 0);
    std::size_t n = 0;
    for (std::size_t i = 1; i < zonesPerSubbasin.size(); ++i) {
      start_[i] = n;
      n += static_cast<std::size_t>(zonesPerSubbasin[i]) + 1;
    }
    block_ = n;
    records_.assign((static_cast<std::size_t>(tracers) + 1) * block_, zonerecord{});
  }
  zonerecord* Of(int tracer, int subbasin) {
    return records_.data() + static_cast<std::size_t>(tracer) * block_ + start_[static_cast<std::size_t>(subbasin)];
  }
  bool Empty() const { return records_.empty(); }
  void Release() {
    std::vector<zonerecord>().swap(records_);
    start_.clear();
  }

 private:
  std::vector<zonerecord> records_;
  std::vector<std::size_t> start_;
  std::size_t block_ = 0;
};

}  // namespace unsatzon
