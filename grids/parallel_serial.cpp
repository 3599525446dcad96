// Exchange layer of the programs without MPI: one process owns everything.
#include "app/parallel.h"

#include <cstdlib>

namespace parallel {

bool IsMpiBuild() { return false; }
int WorldRank() { return 0; }
int WorldSize() { return 1; }
void AbortAll(int code) { std::exit(code); }
void Init(int&, char**&) {}
void Finalize() {}
void Barrier() {}
int AllReduceMaxInt(int value) { return value; }
int BroadcastInt(int value) { return value; }

}  // namespace parallel
