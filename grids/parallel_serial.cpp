// Exchange layer of the programs without MPI: one process owns everything.
// Broadcasts and reductions over one process leave the values as they are;
// there is no other process to send to or receive from.
#include "app/parallel.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>

#include "app/errorcodes.h"

namespace parallel {

namespace {
// Ends each send and receive of a program with one process: the message names the operation and
// the peer asked for, and endl flushes it before the caller's code is thrown as a plain int, so a
// handler has to catch int.
[[noreturn]] void NoPeer(const char* operation, int peer, int code) {
  std::cerr << "FATAL: " << operation << " with process " << peer << " in a program of one process" << std::endl;
  throw code;
}
}  // namespace

bool IsMpiBuild() { return false; }
// The tags are a static constant, so the returned reference stays valid for the whole run.
const ReservedTags& Reserved() {
  static constexpr ReservedTags tags = ReservedTagsBelow(32767);
  return tags;
}
int WorldRank() { return 0; }
int WorldSize() { return 1; }
// std::exit runs the exit handlers and static destructors but does not unwind the stack, so
// destructors of local objects in the callers do not run.
void AbortAll(int code) { std::exit(code); }
void SetFailureReport(void (*)()) {}
// The one process that fails is already all of them, so the answer needs no exchange.
bool AllProcessesFail() { return true; }
void Init(int&, char**&) {}
void Finalize() {}
void Barrier() {}
int AllReduceMaxInt(int value) { return value; }
double AllReduceMinDouble(double value) { return value; }
void AllReduceMaxDoubles(double*, int) {}
int BroadcastInt(int value) { return value; }

// Seconds of a monotonic clock with an arbitrary starting point: only the difference of two calls
// has a meaning, and setting the system clock does not disturb it.
double WallTime() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One process meets no other.
CollectiveScope::CollectiveScope() : met_(MeetAll()), moving_(stepprofile::kExchange) {}
bool CollectiveScope::MeetAll() { return false; }

void SendDoubles(const double*, int, int peer, int) { NoPeer("sending", peer, kWriteError); }
void ReceiveDoubles(double*, int, int peer, int) { NoPeer("receiving", peer, kReadError); }
void BroadcastInts(int*, int) {}
void BroadcastLongs(long*, int) {}
void BroadcastBytes(void*, int) {}
void BroadcastDoubles(double*, int) {}
void BroadcastString(std::string&) {}
// The only process's part is the whole result, so it lands at the start of all, which needs room
// for count values.
void AllGatherDoubles(const double* values, int count, double* all, const int*) {
  std::copy(values, values + count, all);
}
void ReduceSumLongs(long*, int) {}
void ReduceZoneRecords(zonerecord*, int) {}
void BroadcastZoneRecords(zonerecord*, int) {}

// Empty, but make_unique in the constructor needs a complete type.
struct RequestList::Impl {};

RequestList::RequestList(std::size_t) : impl_(std::make_unique<Impl>()) {}
RequestList::~RequestList() = default;
void RequestList::PostSend(const double*, int, int peer, int) { NoPeer("sending", peer, kWriteError); }
void RequestList::PostReceive(double*, int, int peer, int) { NoPeer("receiving", peer, kReadError); }
void RequestList::PostSend(const int*, int, int peer, int) { NoPeer("sending", peer, kWriteError); }
void RequestList::PostReceive(int*, int, int peer, int) { NoPeer("receiving", peer, kReadError); }
// Every PostSend and PostReceive throws before a request could be stored, so nothing is ever
// pending and Size stays 0.
void RequestList::WaitAll() {}
std::size_t RequestList::Size() const { return 0; }

}  // namespace parallel
