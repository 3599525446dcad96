#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "app/parloop.h"

TEST(ParallelRows, VisitsEveryRowOnce) {
  std::vector<std::atomic<int>> visits(101);
  ParallelRows(1, 100, [&](int row) { visits[row]++; });
  for (int r = 1; r <= 100; ++r) EXPECT_EQ(visits[r].load(), 1) << r;
  EXPECT_EQ(visits[0].load(), 0);
}

TEST(ParallelRows, CodeThrownInsideTheRegionReachesTheCaller) {
  omp_set_num_threads(4);
  try {
    ParallelRows(1, 1000, [](int row) {
      if (row == 500 || row == 900) throw 33;
    });
    FAIL() << "expected code 33";
  } catch (int code) {
    EXPECT_EQ(code, 33);
  }
}

TEST(ParallelRows, FirstCodeWinsAndOtherExceptionsBecomeCodeOne) {
  ParallelErrorGuard guard;
  guard.Run([] { throw 12; });
  guard.Run([] { throw 7; });
  EXPECT_THROW(
      {
        try {
          guard.Rethrow();
        } catch (int code) {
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
    EXPECT_EQ(code, ParallelErrorGuard::kUnknownErrorCode);
  }
}
