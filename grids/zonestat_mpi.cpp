// The MPI reduction and broadcast of zone records (MPI programs only).
#include <mpi.h>

#include <cstddef>
#include <iostream>
#include <tuple>
#include <utility>
#include <vector>

#include "app/errorcodes.h"
#include "app/parallel.h"
#include "app/stepprofile.h"
#include "grids/records.h"
#include "grids/zonestat.h"

// The user reduction over zone records: sums weightSum, valueSum and
// cellWeightSum, leaves code and share. Datatype: 5 contiguous doubles.
void ZoneRecordSum(void* in, void* inout, int* count, MPI_Datatype*) {
  AddZoneRecords(static_cast<const zonerecord*>(in), static_cast<zonerecord*>(inout), *count);
}

namespace {

void Check(int result, const char* call) {
  if (result == MPI_SUCCESS) return;
  std::cerr << "FATAL: " << call << " failed on process " << parallel::WorldRank() << std::endl;
  throw kReadError;
}

// Owns a committed datatype or a user operation for the length of one call.
struct TypeGuard {
  MPI_Datatype type = MPI_DATATYPE_NULL;
  ~TypeGuard() {
    if (type != MPI_DATATYPE_NULL) MPI_Type_free(&type);
  }
};
struct OpGuard {
  MPI_Op op = MPI_OP_NULL;
  ~OpGuard() {
    if (op != MPI_OP_NULL) MPI_Op_free(&op);
  }
};

}  // namespace

namespace parallel {

void ReduceZoneRecords(zonerecord* records, int count) {
  const CollectiveScope exchange;
  static_assert(sizeof(zonerecord) == 5 * sizeof(double));
  TypeGuard type;
  Check(MPI_Type_contiguous(5, MPI_DOUBLE, &type.type), "MPI_Type_contiguous");
  Check(MPI_Type_commit(&type.type), "MPI_Type_commit");
  OpGuard op;
  Check(MPI_Op_create(&ZoneRecordSum, 1, &op.op), "MPI_Op_create");
  if (WorldRank() == 0) {
    // The library may apply the operation with another process's records as
    // the result buffer, so process 0 keeps its own code and share.
    std::vector<std::pair<double, double>> kept(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) kept[static_cast<std::size_t>(i)] = {records[i].code, records[i].share};
    Check(MPI_Reduce(MPI_IN_PLACE, records, count, type.type, op.op, 0, MPI_COMM_WORLD), "MPI_Reduce");
    for (int i = 0; i < count; ++i) std::tie(records[i].code, records[i].share) = kept[static_cast<std::size_t>(i)];
  } else {
    Check(MPI_Reduce(records, nullptr, count, type.type, op.op, 0, MPI_COMM_WORLD), "MPI_Reduce");
  }
}

void BroadcastZoneRecords(zonerecord* records, int count) {
  const CollectiveScope exchange;
  // Only the three summed fields travel: code and share keep each process's values.
  std::vector<zonerecord> buffer(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    buffer[static_cast<std::size_t>(i)].weightSum = records[i].weightSum;
    buffer[static_cast<std::size_t>(i)].valueSum = records[i].valueSum;
    buffer[static_cast<std::size_t>(i)].cellWeightSum = records[i].cellWeightSum;
  }
  const int lengths[5] = {1, 1, 1, 1, 1};
  const MPI_Aint offsets[5] = {offsetof(zonerecord, weightSum), offsetof(zonerecord, valueSum),
                               offsetof(zonerecord, code), offsetof(zonerecord, share),
                               offsetof(zonerecord, cellWeightSum)};
  const MPI_Datatype types[5] = {MPI_DOUBLE, MPI_DOUBLE, MPI_DOUBLE, MPI_DOUBLE, MPI_DOUBLE};
  TypeGuard type;
  Check(MPI_Type_create_struct(5, lengths, offsets, types, &type.type), "MPI_Type_create_struct");
  Check(MPI_Type_commit(&type.type), "MPI_Type_commit");
  Check(MPI_Bcast(buffer.data(), count, type.type, 0, MPI_COMM_WORLD), "MPI_Bcast");
  for (int i = 0; i < count; ++i) {
    records[i].weightSum = buffer[static_cast<std::size_t>(i)].weightSum;
    records[i].valueSum = buffer[static_cast<std::size_t>(i)].valueSum;
    records[i].cellWeightSum = buffer[static_cast<std::size_t>(i)].cellWeightSum;
  }
}

}  // namespace parallel
