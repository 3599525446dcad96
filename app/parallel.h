// Process-level services of the exchange layer. The programs without MPI link
// the serial implementation (one process); the MPI programs link the MPI one.
// No MPI header is needed to use them.
#pragma once

namespace parallel {

// True in the MPI programs.
bool IsMpiBuild();
// Number of this process in the world communicator (0 without MPI).
int WorldRank();
// Number of processes (1 without MPI).
int WorldSize();
// Ends all processes with the code (MPI abort) or the process with exit().
[[noreturn]] void AbortAll(int code);
// Start and end of the parallel environment (no-ops without MPI).
void Init(int& argc, char**& argv);
void Finalize();
void Barrier();
// Maximum of an int over all processes, result on every process.
int AllReduceMaxInt(int value);
// Broadcast of an int from process 0.
int BroadcastInt(int value);

}  // namespace parallel
