// Process-level services of the exchange layer. The programs without MPI link
// the serial implementation (one process); the MPI programs link the MPI one.
// No MPI header is needed to use them. Every point-to-point call names the
// other process and a tag; all messages travel in the world communicator.
// A failed MPI call ends all processes with the read (19) or write (18) code.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "app/stepprofile.h"

struct zonerecord;

namespace parallel {

// True in the MPI programs.
bool IsMpiBuild();
// Number of this process in the world communicator (0 without MPI).
int WorldRank();
// Number of processes (1 without MPI).
int WorldSize();
// Ends all processes with the code (MPI abort) or the process with exit().
[[noreturn]] void AbortAll(int code);
// What a process other than 0 reports of its own failure, called by AbortAll
// when its wait for process 0's report is over: a failure that all processes
// meet alike is thus reported by process 0 alone.
void SetFailureReport(void (*report)());
// Called by every process that fails at one point of a step: true when all
// processes failed there, so that they can still act together (write their
// tables) before they end; false when not all of them arrive within a few
// seconds (a failure of some processes alone, the others waiting elsewhere).
// Always true for one process.
bool AllProcessesFail();
// Start and end of the parallel environment (no-ops without MPI).
void Init(int& argc, char**& argv);
void Finalize();
void Barrier();
// Maximum of an int over all processes, result on every process.
int AllReduceMaxInt(int value);
// Minimum of a double over all processes, result on every process.
double AllReduceMinDouble(double value);
// Element-wise maximum of count doubles over all processes, in place on every process.
void AllReduceMaxDoubles(double* values, int count);
// Broadcast of an int from process 0.
int BroadcastInt(int value);

// Tags kept apart from every exchange's, the highest the MPI library allows
// (upper, its MPI_TAG_UB, at least 32767): the meeting of the processes in
// the step profile, the two words of the failure agreement and the sums the
// cell order passes on.
struct ReservedTags {
  int meeting, failed, allFailed, cellOrder;
  // The highest tag an exchange of rows may use.
  constexpr int HighestFree() const { return cellOrder - 1; }
};
constexpr ReservedTags ReservedTagsBelow(int upper) { return {upper, upper - 1, upper - 2, upper - 3}; }
// Those of this library (queried once; 32767 without MPI).
const ReservedTags& Reserved();
// An exchange of rows tags a message by its row (1..nrows) or by nrows plus
// at most this (the messages along a row that processes share).
inline constexpr int kRowTagsAboveRows = 11;
// Whether the row tags of a raster of nrows rows stay below the reserved tags.
constexpr bool RowTagsFit(int nrows, const ReservedTags& tags) {
  return nrows <= tags.HighestFree() - kRowTagsAboveRows;
}

// Wall-clock time in seconds (MPI_Wtime; a steady clock without MPI).
double WallTime();

// Blocking messages.
void SendDoubles(const double* values, int count, int peer, int tag);
void ReceiveDoubles(double* values, int count, int peer, int tag);
// Broadcasts from process 0 of count values at values.
void BroadcastInts(int* values, int count);
void BroadcastLongs(long* values, int count);
void BroadcastBytes(void* bytes, int count);
void BroadcastDoubles(double* values, int count);
void BroadcastString(std::string& text);

// Every process's values on every process, in the order of the processes:
// process p gives counts[p] values (count, its own), all receives their sum.
void AllGatherDoubles(const double* values, int count, double* all, const int* counts);

// count longs summed onto process 0 (the others keep theirs).
void ReduceSumLongs(long* values, int count);

// Zone records 0..count-1: summed onto process 0 with the user reduction
// (weightSum, valueSum and cellWeightSum; code and share stay).
void ReduceZoneRecords(zonerecord* records, int count);
// weightSum, valueSum and cellWeightSum of process 0 on every process.
void BroadcastZoneRecords(zonerecord* records, int count);

// The step profile's timing of an exchange among all processes (MPI
// programs). While the profile runs, the processes first meet in a barrier,
// whose time is charged to waiting for the others; the rest of the scope
// then moves data. The barrier makes the waiting the time until the last
// process arrives, which the exchange would otherwise hide in its transfer.
// RequestList::WaitAll splits its time alike with the peers of its requests.
class CollectiveScope {
 public:
  CollectiveScope();
  CollectiveScope(const CollectiveScope&) = delete;
  CollectiveScope& operator=(const CollectiveScope&) = delete;

 private:
  static bool MeetAll();
  [[maybe_unused]] bool met_;  // the barrier ran (before the scope of moving data starts)
  stepprofile::Scope moving_;
};

// Non-blocking messages awaited together. The list grows as requests are
// posted (it starts with room for `reserve`), so it never runs out of slots.
class RequestList {
 public:
  explicit RequestList(std::size_t reserve = 0);
  ~RequestList();
  RequestList(const RequestList&) = delete;
  RequestList& operator=(const RequestList&) = delete;

  void PostSend(const double* values, int count, int peer, int tag);
  void PostReceive(double* values, int count, int peer, int tag);
  void PostSend(const int* values, int count, int peer, int tag);
  void PostReceive(int* values, int count, int peer, int tag);
  // Waits for every posted request and empties the list.
  void WaitAll();
  std::size_t Size() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace parallel
