// The river table exchanges of the MPI programs: broadcast from process 0
// and the reduction of the withdrawals onto it with a user operation. Each
// call builds the record's datatype (and the operation) and frees it again.
#include <mpi.h>

#include <iostream>

#include "app/errorcodes.h"
#include "app/parallel.h"
#include "unsatzon/rivertable.h"

// The user operation (commutative): the withdrawal of every incoming record
// is added to the held record's.
void sumRiverWithdrawal(void* incoming, void* held, int* count, MPI_Datatype*) {
  rivertable::SumRiverWithdrawal(static_cast<const rivertableentry*>(incoming), static_cast<rivertableentry*>(held),
                                 *count);
}

namespace rivertable {

namespace {

void Check(int result, const char* call) {
  if (result == MPI_SUCCESS) return;
  std::cerr << "FATAL: " << call << " failed on process " << parallel::WorldRank() << std::endl;
  throw kReadError;  // a failed MPI call, as in the exchange layer
}

// The committed struct datatype of one record, freed at the end of the call.
class RecordType {
 public:
  RecordType() {
    const int lengths[8] = {10, 1, 1, 1, 1, 1, 1, 1};
    const MPI_Aint offsets[8] = {offsetof(rivertableentry, flow_mm),        offsetof(rivertableentry, flowm3s),
                                 offsetof(rivertableentry, speed),          offsetof(rivertableentry, catchment_area),
                                 offsetof(rivertableentry, withdrawal),     offsetof(rivertableentry, reserved),
                                 offsetof(rivertableentry, routing_index),  offsetof(rivertableentry, channel_index)};
    const MPI_Datatype types[8] = {MPI_DOUBLE, MPI_DOUBLE, MPI_DOUBLE, MPI_DOUBLE,
                                   MPI_DOUBLE, MPI_DOUBLE, MPI_INT,    MPI_INT};
    Check(MPI_Type_create_struct(8, lengths, offsets, types, &type_), "MPI_Type_create_struct");
    Check(MPI_Type_commit(&type_), "MPI_Type_commit");
  }
  ~RecordType() {
    if (type_ != MPI_DATATYPE_NULL) MPI_Type_free(&type_);
  }
  RecordType(const RecordType&) = delete;
  RecordType& operator=(const RecordType&) = delete;
  MPI_Datatype get() const { return type_; }

 private:
  MPI_Datatype type_ = MPI_DATATYPE_NULL;
};

class SumOperation {
 public:
  SumOperation() { Check(MPI_Op_create(&sumRiverWithdrawal, 1, &op_), "MPI_Op_create"); }
  ~SumOperation() {
    if (op_ != MPI_OP_NULL) MPI_Op_free(&op_);
  }
  SumOperation(const SumOperation&) = delete;
  SumOperation& operator=(const SumOperation&) = delete;
  MPI_Op get() const { return op_; }

 private:
  MPI_Op op_ = MPI_OP_NULL;
};

}  // namespace

void Broadcast(rivertableentry* table, int count, std::vector<double>& sent) {
  const RecordType type;
  Check(MPI_Bcast(table, count, type.get(), 0, MPI_COMM_WORLD), "MPI_Bcast");
  sent.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) sent[static_cast<std::size_t>(i)] = table[i].withdrawal;
}

void Reduce(rivertableentry* table, int count, const std::vector<double>& sent) {
  const std::size_t n = static_cast<std::size_t>(count);
  // Declared in this order, the operation is freed before the datatype.
  const RecordType type;
  const SumOperation op;
  Check(MPI_Barrier(MPI_COMM_WORLD), "MPI_Barrier");
  if (parallel::WorldRank() == 0) {
    // The library may combine into another process's records, so process 0
    // keeps all its fields but the summed withdrawal.
    const std::vector<rivertableentry> kept(table, table + n);
    Check(MPI_Reduce(MPI_IN_PLACE, table, count, type.get(), op.get(), 0, MPI_COMM_WORLD), "MPI_Reduce");
    for (std::size_t i = 0; i < n; ++i) {
      const double summed = table[i].withdrawal;
      table[i] = kept[i];
      table[i].withdrawal = summed;
    }
  } else {
    // Only the water taken since the broadcast: process 0 holds the broadcast part already.
    std::vector<rivertableentry> increase(table, table + n);
    if (sent.size() >= n)
      for (std::size_t i = 0; i < n; ++i) increase[i].withdrawal -= sent[i];
    Check(MPI_Reduce(increase.data(), nullptr, count, type.get(), op.get(), 0, MPI_COMM_WORLD), "MPI_Reduce");
  }
  Check(MPI_Barrier(MPI_COMM_WORLD), "MPI_Barrier");
}

std::size_t DatatypeExtent() {
  const RecordType type;
  MPI_Aint lowerBound = 0, extent = 0;
  Check(MPI_Type_get_extent(type.get(), &lowerBound, &extent), "MPI_Type_get_extent");
  return static_cast<std::size_t>(extent);
}

}  // namespace rivertable
