// The river table: one record per subbasin index (entry 0 unused but sent
// along), made by the soil model when groundwater flow is active. The
// discharge routing writes the flows and the channel of every subbasin; the
// irrigation takes its river water out of the discharge; the soil model caps
// the river infiltration of its river cells at what the river still carries
// and adds that water to `withdrawal`, which the routing then removes from the
// channel's inflow.
//
// The record is 128 bytes, fields in wire order (the MPI datatype of
// rivertable_mpi.cpp describes the same blocks).
//
// In the MPI programs the routing and the irrigation step on process 0 only:
// before a soil sub-step process 0's table is broadcast, after it the
// withdrawals of all processes are summed onto process 0. Each process adds
// only what it took since the broadcast, so the water taken in a step counts
// once however many sub-steps and processes there are.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

struct rivertableentry {
  std::array<double, 10> flow_mm{};  // 0 water (mm per time step), 1..9 tracers (the routing's units)
  double flowm3s = 0;                // discharge, m3/s
  double speed = 0;                  // flow velocity, m/s
  double catchment_area = 0;         // catchment area of the channel, km2
  double withdrawal = 0;             // river water the soil model took in the step (m3/s; the routing makes it mm)
  double reserved = 0;               // set to 0 by the routing
  std::int32_t routing_index = 0;    // routing subbasin of the channel (from 1); 0: no channel covers the subbasin
  std::int32_t channel_index = 0;    // channel within its routing subbasin (from 1)
};

static_assert(sizeof(rivertableentry) == 128);
static_assert(offsetof(rivertableentry, flow_mm) == 0);
static_assert(offsetof(rivertableentry, flowm3s) == 80);
static_assert(offsetof(rivertableentry, speed) == 88);
static_assert(offsetof(rivertableentry, catchment_area) == 96);
static_assert(offsetof(rivertableentry, withdrawal) == 104);
static_assert(offsetof(rivertableentry, reserved) == 112);
static_assert(offsetof(rivertableentry, routing_index) == 120);
static_assert(offsetof(rivertableentry, channel_index) == 124);

namespace rivertable {

// The user reduction: adds each incoming record's withdrawal to the held
// record's; nothing else of the held records changes.
inline void SumRiverWithdrawal(const rivertableentry* incoming, rivertableentry* held, int count) {
  for (int i = 0; i < count; ++i) held[i].withdrawal += incoming[i].withdrawal;
}

// Every process receives process 0's records 0..count-1; sent receives the
// withdrawals as broadcast (the base of the next Reduce). Collective.
void Broadcast(rivertableentry* table, int count, std::vector<double>& sent);

// Process 0's withdrawals become its own plus what every other process added
// since the broadcast that filled sent (all of a process's withdrawal when
// sent is empty); process 0's other fields and the other processes' tables
// stay. Barriers before and after. Collective.
void Reduce(rivertableentry* table, int count, const std::vector<double>& sent);

// Extent in bytes of the datatype of one record (the record size without MPI).
std::size_t DatatypeExtent();

}  // namespace rivertable
