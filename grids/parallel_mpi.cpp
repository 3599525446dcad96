// Exchange layer of the MPI programs: process-level services and messages.
#include "app/parallel.h"
#include "app/stepprofile.h"

#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "app/errorcodes.h"

namespace parallel {

namespace {
constexpr std::chrono::milliseconds kForwardDelay{500};
constexpr std::chrono::milliseconds kReportDelay{2000};

bool Running() {
  int initialized = 0, finalized = 0;
  MPI_Initialized(&initialized);
  MPI_Finalized(&finalized);
  return initialized && !finalized;
}

// The rank named in a failure report (-1 when it cannot be had): the report
// itself must not fail.
int RankForReport() {
  int rank = -1;
  if (Running() && MPI_Comm_rank(MPI_COMM_WORLD, &rank) != MPI_SUCCESS) rank = -1;
  return rank;
}

// A failed MPI call is reported and thrown with its code (receiving: 19,
// sending: 18); the top level then ends all processes with it.
void Check(int result, const char* call, int code) {
  if (result == MPI_SUCCESS) return;
  char text[MPI_MAX_ERROR_STRING] = {};
  int length = 0;
  MPI_Error_string(result, text, &length);
  std::cerr << "FATAL: " << call << " failed on process " << RankForReport() << ": " << text << std::endl;
  throw code;
}

// Whether this exchange is timed for the step profile: the profile is on on
// every process alike, and an exchange inside a thread team is not timed.
bool Profiling() { return stepprofile::Enabled() && !omp_in_parallel(); }

// The tag of the messages by which the processes of a point-to-point
// exchange meet while the profile runs, which no row of a strip reaches.
int MeetingTag() { return Reserved().meeting; }

}  // namespace

// MPI_TAG_UB is an attribute of the world communicator, there once MPI runs.
const ReservedTags& Reserved() {
  static const ReservedTags tags = [] {
    void* value = nullptr;
    int found = 0;
    if (Running()) MPI_Comm_get_attr(MPI_COMM_WORLD, MPI_TAG_UB, &value, &found);
    return ReservedTagsBelow(found && value ? *static_cast<int*>(value) : 32767);
  }();
  return tags;
}

CollectiveScope::CollectiveScope() : met_(MeetAll()), moving_(stepprofile::kExchange) {}

bool CollectiveScope::MeetAll() {
  if (!Profiling() || !Running()) return false;
  const stepprofile::Scope waiting(stepprofile::kWaiting);
  Check(MPI_Barrier(MPI_COMM_WORLD), "MPI_Barrier", kReadError);
  return true;
}

namespace {

// Process 0's count values of the type, on every process.
void Broadcast(void* values, int count, MPI_Datatype type) {
  const CollectiveScope exchange;
  Check(MPI_Bcast(values, count, type, 0, MPI_COMM_WORLD), "MPI_Bcast", kReadError);
}
}  // namespace

bool IsMpiBuild() { return true; }

int WorldRank() {
  if (!Running()) return 0;
  int rank = 0;
  Check(MPI_Comm_rank(MPI_COMM_WORLD, &rank), "MPI_Comm_rank", kReadError);
  return rank;
}

int WorldSize() {
  if (!Running()) return 1;
  int size = 1;
  Check(MPI_Comm_size(MPI_COMM_WORLD, &size), "MPI_Comm_size", kReadError);
  return size;
}

namespace {
void (*failureReport)() = nullptr;
}  // namespace

void SetFailureReport(void (*report)()) { failureReport = report; }

void AbortAll(int code) {
  if (Running()) {
    // Process 0 reports a failure on the console and closes the diagnostics
    // file before it aborts. When every process fails at the same point (a
    // usage error, a bad control file) the others must not end the job
    // before that, so they wait a moment; a failure of theirs alone still
    // ends all processes then. The launcher drops console output that it has
    // not yet passed on when the job ends, so process 0 also gives it a moment.
    std::fflush(nullptr);
    std::cout.flush();
    const bool root = RankForReport() == 0;
    std::this_thread::sleep_for(root ? kForwardDelay : kReportDelay);
    if (!root && failureReport) {
      failureReport();
      std::this_thread::sleep_for(kForwardDelay);
    }
    MPI_Abort(MPI_COMM_WORLD, code);
  }
  // Without MPI, or when the abort returns, this process ends by itself.
  std::_Exit(code);
}

namespace {
// Process 0 waits this long for the others' word; they wait longer for its
// answer, which comes only after the last word.
constexpr std::chrono::milliseconds kFailureWait{2000};
constexpr std::chrono::milliseconds kAnswerWait{4000};
constexpr std::chrono::milliseconds kPoll{5};

// Polls request until it completes or the wait is over.
bool Completes(MPI_Request& request, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int done = 0;
    if (MPI_Test(&request, &done, MPI_STATUS_IGNORE) != MPI_SUCCESS) return false;
    if (done) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

// A receive still pending is cancelled and awaited, which a cancelled
// request always is, so that no late word lands in its buffer afterwards
// (one that has come already completes it as usual).
void CancelReceive(MPI_Request& request) {
  if (request != MPI_REQUEST_NULL && MPI_Cancel(&request) == MPI_SUCCESS) MPI_Wait(&request, MPI_STATUS_IGNORE);
}

// The receives of process 0, each cancelled when left pending.
struct PendingReceives {
  std::vector<MPI_Request> requests;
  ~PendingReceives() {
    for (MPI_Request& request : requests) CancelReceive(request);
  }
};
}  // namespace

// Point-to-point messages under tags of their own: the processes that do not
// fail may be inside a collective call, which these messages do not disturb.
bool AllProcessesFail() {
  if (!Running()) return true;
  int rank = 0, size = 1;
  if (MPI_Comm_rank(MPI_COMM_WORLD, &rank) != MPI_SUCCESS || MPI_Comm_size(MPI_COMM_WORLD, &size) != MPI_SUCCESS)
    return false;
  if (size == 1) return true;
  const ReservedTags& tags = Reserved();
  static int word = 1, answer = 0;
  if (rank != 0) {
    MPI_Request told = MPI_REQUEST_NULL, answered = MPI_REQUEST_NULL;
    if (MPI_Isend(&word, 1, MPI_INT, 0, tags.failed, MPI_COMM_WORLD, &told) != MPI_SUCCESS) return false;
    // The word is static: the send may go on after its request is freed.
    MPI_Request_free(&told);
    if (MPI_Irecv(&answer, 1, MPI_INT, 0, tags.allFailed, MPI_COMM_WORLD, &answered) != MPI_SUCCESS) return false;
    const bool all = Completes(answered, kAnswerWait) && answer == 1;
    CancelReceive(answered);
    return all;
  }
  std::vector<int> words(static_cast<std::size_t>(size), 0);
  PendingReceives pending{std::vector<MPI_Request>(static_cast<std::size_t>(size - 1), MPI_REQUEST_NULL)};
  for (int p = 1; p < size; ++p)
    if (MPI_Irecv(&words[p], 1, MPI_INT, p, tags.failed, MPI_COMM_WORLD, &pending.requests[p - 1]) != MPI_SUCCESS)
      return false;
  const auto deadline = std::chrono::steady_clock::now() + kFailureWait;
  for (MPI_Request& request : pending.requests)
    if (!Completes(request, std::max(std::chrono::milliseconds(0),
                                     std::chrono::duration_cast<std::chrono::milliseconds>(
                                         deadline - std::chrono::steady_clock::now()))))
      return false;
  for (int p = 1; p < size; ++p)
    if (MPI_Send(&word, 1, MPI_INT, p, tags.allFailed, MPI_COMM_WORLD) != MPI_SUCCESS) return false;
  return true;
}

void Init(int& argc, char**& argv) {
  Check(MPI_Init(&argc, &argv), "MPI_Init", kReadError);
  // Failed calls return their code, which every caller checks.
  Check(MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN), "MPI_Comm_set_errhandler", kReadError);
}

void Finalize() {
  if (Running()) Check(MPI_Finalize(), "MPI_Finalize", kReadError);
}

void Barrier() {
  const stepprofile::Scope waiting(stepprofile::kWaiting);
  if (Running()) Check(MPI_Barrier(MPI_COMM_WORLD), "MPI_Barrier", kReadError);
}

int AllReduceMaxInt(int value) {
  const CollectiveScope exchange;
  if (!Running()) return value;
  int result = value;
  Check(MPI_Allreduce(&value, &result, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD), "MPI_Allreduce", kReadError);
  return result;
}

double AllReduceMinDouble(double value) {
  const CollectiveScope exchange;
  if (!Running()) return value;
  double result = value;
  Check(MPI_Allreduce(&value, &result, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD), "MPI_Allreduce", kReadError);
  return result;
}

void AllReduceMaxDoubles(double* values, int count) {
  const CollectiveScope exchange;
  if (!Running() || count <= 0) return;
  Check(MPI_Allreduce(MPI_IN_PLACE, values, count, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD), "MPI_Allreduce",
        kReadError);
}

int BroadcastInt(int value) {
  const CollectiveScope exchange;
  if (!Running()) return value;
  Check(MPI_Bcast(&value, 1, MPI_INT, 0, MPI_COMM_WORLD), "MPI_Bcast", kReadError);
  return value;
}

double WallTime() { return MPI_Wtime(); }

// A blocking message of its own is moving data: the pairs of the program
// follow a collective that has already met the processes.
void SendDoubles(const double* values, int count, int peer, int tag) {
  const stepprofile::Scope exchange(stepprofile::kExchange);
  Check(MPI_Send(values, count, MPI_DOUBLE, peer, tag, MPI_COMM_WORLD), "MPI_Send", kWriteError);
}

void ReceiveDoubles(double* values, int count, int peer, int tag) {
  const stepprofile::Scope exchange(stepprofile::kExchange);
  Check(MPI_Recv(values, count, MPI_DOUBLE, peer, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE), "MPI_Recv",
        kReadError);
}

void BroadcastInts(int* values, int count) { Broadcast(values, count, MPI_INT); }
void BroadcastLongs(long* values, int count) { Broadcast(values, count, MPI_LONG); }
void BroadcastBytes(void* bytes, int count) { Broadcast(bytes, count, MPI_CHAR); }
void BroadcastDoubles(double* values, int count) { Broadcast(values, count, MPI_DOUBLE); }

void AllGatherDoubles(const double* values, int count, double* all, const int* counts) {
  const CollectiveScope exchange;
  if (!Running()) {
    std::copy(values, values + count, all);
    return;
  }
  const int size = WorldSize();
  std::vector<int> displacements(static_cast<std::size_t>(size), 0);
  for (int p = 1; p < size; ++p) displacements[p] = displacements[p - 1] + counts[p - 1];
  Check(MPI_Allgatherv(values, count, MPI_DOUBLE, all, counts, displacements.data(), MPI_DOUBLE, MPI_COMM_WORLD),
        "MPI_Allgatherv", kReadError);
}

void ReduceSumLongs(long* values, int count) {
  const CollectiveScope exchange;
  if (!Running() || count <= 0) return;
  std::vector<long> sums(static_cast<std::size_t>(count), 0);
  Check(MPI_Reduce(values, sums.data(), count, MPI_LONG, MPI_SUM, 0, MPI_COMM_WORLD), "MPI_Reduce", kWriteError);
  if (WorldRank() == 0) std::copy(sums.begin(), sums.end(), values);
}

void BroadcastString(std::string& text) {
  int length = static_cast<int>(text.size());
  BroadcastInts(&length, 1);
  text.resize(static_cast<std::size_t>(length));
  if (length > 0) BroadcastBytes(text.data(), length);
}

struct RequestList::Impl {
  std::vector<MPI_Request> requests;
  std::vector<int> peers;  // of the requests, while the profile runs

  void Posted(int peer) {
    if (Profiling()) peers.push_back(peer);
  }
  void MeetPeers();
};

// Every peer of the posted requests also posted its side of them, so each
// pair of processes sends the other one empty message and waits for the
// other's: the time until all have come is the waiting for the peers, and
// the data the requests move is not held up by it (it is already posted).
void RequestList::Impl::MeetPeers() {
  std::sort(peers.begin(), peers.end());
  peers.erase(std::unique(peers.begin(), peers.end()), peers.end());
  if (peers.empty()) return;
  const stepprofile::Scope waiting(stepprofile::kWaiting);
  std::vector<MPI_Request> meetings(2 * peers.size(), MPI_REQUEST_NULL);
  for (std::size_t i = 0; i < peers.size(); ++i) {
    Check(MPI_Irecv(nullptr, 0, MPI_BYTE, peers[i], MeetingTag(), MPI_COMM_WORLD, &meetings[2 * i]), "MPI_Irecv",
          kReadError);
    Check(MPI_Isend(nullptr, 0, MPI_BYTE, peers[i], MeetingTag(), MPI_COMM_WORLD, &meetings[2 * i + 1]),
          "MPI_Isend", kWriteError);
  }
  Check(MPI_Waitall(static_cast<int>(meetings.size()), meetings.data(), MPI_STATUSES_IGNORE), "MPI_Waitall",
        kReadError);
  peers.clear();
}

RequestList::RequestList(std::size_t reserve) : impl_(std::make_unique<Impl>()) {
  impl_->requests.reserve(reserve);
}

RequestList::~RequestList() = default;

void RequestList::PostSend(const double* values, int count, int peer, int tag) {
  impl_->Posted(peer);
  MPI_Request& request = impl_->requests.emplace_back(MPI_REQUEST_NULL);
  Check(MPI_Isend(values, count, MPI_DOUBLE, peer, tag, MPI_COMM_WORLD, &request), "MPI_Isend", kWriteError);
}

void RequestList::PostReceive(double* values, int count, int peer, int tag) {
  impl_->Posted(peer);
  MPI_Request& request = impl_->requests.emplace_back(MPI_REQUEST_NULL);
  Check(MPI_Irecv(values, count, MPI_DOUBLE, peer, tag, MPI_COMM_WORLD, &request), "MPI_Irecv", kReadError);
}

void RequestList::PostSend(const int* values, int count, int peer, int tag) {
  impl_->Posted(peer);
  MPI_Request& request = impl_->requests.emplace_back(MPI_REQUEST_NULL);
  Check(MPI_Isend(values, count, MPI_INT, peer, tag, MPI_COMM_WORLD, &request), "MPI_Isend", kWriteError);
}

void RequestList::PostReceive(int* values, int count, int peer, int tag) {
  impl_->Posted(peer);
  MPI_Request& request = impl_->requests.emplace_back(MPI_REQUEST_NULL);
  Check(MPI_Irecv(values, count, MPI_INT, peer, tag, MPI_COMM_WORLD, &request), "MPI_Irecv", kReadError);
}

void RequestList::WaitAll() {
  std::vector<MPI_Request>& requests = impl_->requests;
  if (requests.empty()) return;
  impl_->MeetPeers();
  const stepprofile::Scope exchange(stepprofile::kExchange);
  const int result =
      MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
  requests.clear();
  Check(result, "MPI_Waitall", kReadError);
}

std::size_t RequestList::Size() const { return impl_->requests.size(); }

}  // namespace parallel
