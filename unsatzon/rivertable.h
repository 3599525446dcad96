// The river table: one record per flow index (subbasins from 1), made by the
// soil model when groundwater flow is active. The discharge routing writes the
// flows and the channel of every subbasin; the soil model sums the
// river-exchange flow over the processes.
#pragma once

#include <array>

struct rivertableentry {
  std::array<double, 10> flow_mm{};  // per tracer (0 water), mm per step
  double flowm3s = 0;                // m3/s
  double speed = 0;                  // m/s
  double area = 0;                   // catchment area of the channel, km2
  double riverExchange = 0;          // m3/s, summed over all processes
  double riverExchange2 = 0;
  int routingIndex = 0;              // number of the routing subbasin
  int channelIndex = 0;              // channel through which the subbasin drains
};
