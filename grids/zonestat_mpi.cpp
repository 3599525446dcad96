// The MPI user reduction over zone records (MPI programs only). Exchange code
// of the MPI layer declares it where it builds its reduction:
//   void ZoneRecordSum(void* in, void* inout, int* count, MPI_Datatype* type);
// with a datatype of 5 contiguous doubles per record.
#include <mpi.h>

#include "grids/records.h"
#include "grids/zonestat.h"

void ZoneRecordSum(void* in, void* inout, int* count, MPI_Datatype*) {
  AddZoneRecords(static_cast<const zonerecord*>(in), static_cast<zonerecord*>(inout), *count);
}
