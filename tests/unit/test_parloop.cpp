/*
 * Checks that ParallelRows visits each row of an inclusive range once and hands errors back as int
 * codes. An exception must not leave an OpenMP region, so ParallelErrorGuard holds it in Run until
 * Rethrow throws its code. The thread count set in a test stays in force for later ones.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <vector>

#include "app/errorcodes.h"
#include "app/parloop.h"

TEST(ParallelRows, VisitsEveryRowOnce) {
  // Slot 0 lies outside the range and shows a loop that starts too early.
  std::vector<std::atomic<int>> visits(101);
  ParallelRows(1, 100, [&](int row) { visits[row]++; });
  for (int r = 1; r <= 100; ++r) EXPECT_EQ(visits[r].load(), 1) << r;
  EXPECT_EQ(visits[0].load(), 0);
}

TEST(ParallelRows, CodeThrownInsideTheRegionReachesTheCaller) {
  omp_set_num_threads(4);
  try {
    ParallelRows(1, 1000, [](int row) {
      if (row == 500 || row == 900) throw kGridNotFound;
    });
    FAIL() << "expected code 33";
  } catch (int code) {
    EXPECT_EQ(code, 33);
  }
}

TEST(ParallelRows, FirstCodeWinsAndOtherExceptionsBecomeCodes) {
  ParallelErrorGuard guard;
  guard.Run([] { throw kGridTableFull; });
  guard.Run([] { throw kNoValidZoneCell; });
  EXPECT_THROW(
      {
        try {
          guard.Rethrow();
        } catch (int code) {
          // The inner catch checks the value, then throws again because EXPECT_THROW must see an
          // int.
          EXPECT_EQ(code, 12);
          throw;
        }
      },
      int);
  ParallelErrorGuard other;
  other.Run([] { throw std::runtime_error("x"); });
  try {
    other.Rethrow();
    FAIL();
  } catch (int code) {
    EXPECT_EQ(code, 1);
  }
}

TEST(ParallelRows, FailedAllocationInsideTheRegionIsTheMemoryError) {
  omp_set_num_threads(4);
  try {
    ParallelRows(1, 100, [](int row) {
      if (row == 50) throw std::bad_alloc();
    });
    FAIL() << "expected the memory error";
  } catch (int code) {
    EXPECT_EQ(code, 81);
  }
}
