#include <gtest/gtest.h>
#include <omp.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/errorcodes.h"
#include "app/parloop.h"
#include "app/stepprofile.h"

// Loops of these tests get the whole team however small they are.
class ParallelRowsTest : public ::testing::Test {
 protected:
  void SetUp() override { parloop::SetMinWorkPerThread(1); }
  void TearDown() override { parloop::SetMinWorkPerThread(0); }
};

TEST_F(ParallelRowsTest, VisitsEveryRowOnce) {
  std::vector<std::atomic<int>> visits(101);
  ParallelRows(1, 100, [&](int row) { visits[row]++; });
  for (int r = 1; r <= 100; ++r) EXPECT_EQ(visits[r].load(), 1) << r;
  EXPECT_EQ(visits[0].load(), 0);
}

TEST_F(ParallelRowsTest, CodeThrownInsideTheRegionReachesTheCaller) {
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

TEST_F(ParallelRowsTest, FailedAllocationInsideTheRegionIsTheMemoryError) {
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

// A loop runs on one thread per MinWorkPerThread cells of work (rows x row
// cells x cost), never on more threads than are available.
TEST(ParallelRows, TeamGrowsWithTheWorkOfTheLoop) {
  parloop::SetMinWorkPerThread(4096);
  struct Case {
    int rowCells;
    long rows;
    double cost;
    int available;
    int team;
  } cases[] = {
      {5, 5, 1.0, 8, 1},        // a tiny fixture: one thread
      {48, 36, 1.0, 8, 1},      // the example basin, a light loop
      {48, 36, 256.0, 8, 8},    // the example basin, the column solve
      {5, 5, 256.0, 8, 1},      // 25 columns: 6400 cells of work, one thread
      {5, 7, 256.0, 8, 2},      // 35 columns: two threads
      {768, 576, 1.0, 8, 8},    // a large basin, a light loop
      {768, 576, 1.0, 2, 2},    // no more than available
      {100000, 3, 1.0, 8, 8},   // three long rows: the whole team
      {100000, 1, 1.0, 8, 1},   // one row
      {768, 576, 0.0, 8, 1},    // no work
  };
  for (const Case& c : cases) {
    parloop::SetRowCells(c.rowCells);
    EXPECT_EQ(parloop::TeamSize(c.rows, c.cost, c.available), c.team)
        << c.rowCells << " cells x " << c.rows << " rows x " << c.cost;
  }
  parloop::SetMinWorkPerThread(1);
  parloop::SetRowCells(1);
  EXPECT_EQ(parloop::TeamSize(5, 1.0, 8), 8);
  parloop::SetMinWorkPerThread(0);
}

// Without a threshold of its own the process takes the OpenMP run time's:
// small loops run alone only where the run time may adjust the team.
TEST(ParallelRows, DynamicAdjustmentOfTheRunTimeGivesTheThreshold) {
  const int dynamic = omp_get_dynamic();
  parloop::SetMinWorkPerThread(0);
  parloop::SetRowCells(48);
  omp_set_dynamic(1);
  EXPECT_EQ(parloop::MinWorkPerThread(), parloop::kDefaultMinWorkPerThread);
  EXPECT_EQ(parloop::TeamSize(36, 1.0, 8), 1);  // the example basin's light loop runs alone
  omp_set_dynamic(0);
  EXPECT_EQ(parloop::MinWorkPerThread(), 1);
  EXPECT_EQ(parloop::TeamSize(36, 1.0, 8), 8);
  parloop::SetMinWorkPerThread(4096);  // a threshold set holds over the run time's
  EXPECT_EQ(parloop::TeamSize(36, 1.0, 8), 1);
  parloop::SetMinWorkPerThread(0);
  parloop::SetRowCells(1);
  omp_set_dynamic(dynamic);
}

// A loop too small for a team runs on the calling thread, in row order.
TEST(ParallelRows, SmallLoopRunsInOrderOnTheCallingThread) {
  parloop::SetMinWorkPerThread(4096);
  parloop::SetRowCells(10);
  omp_set_num_threads(4);
  std::vector<int> order, threads;
  ParallelRows(1, 20, [&](int row) {
    order.push_back(row);
    threads.push_back(omp_get_thread_num());
  });
  ASSERT_EQ(order.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(order[static_cast<std::size_t>(i)], i + 1);
    EXPECT_EQ(threads[static_cast<std::size_t>(i)], 0);
  }
  // The first code stops the loop there, as the guard of a team does.
  int visited = 0;
  EXPECT_THROW(ParallelRows(1, 20,
                            [&](int row) {
                              ++visited;
                              if (row == 3) throw kGridNotFound;
                            }),
               int);
  EXPECT_EQ(visited, 3);
  parloop::SetRowCells(1);
  parloop::SetMinWorkPerThread(0);
}

namespace test_parloop {

// The pass of ParallelRowsInOrder takes every row once, in row order, after
// its body, never on two threads at once, while rows finish out of order
// (every seventh row is slow) and while the loop still runs; a sum it forms
// has the bits of a serial pass.
TEST_F(ParallelRowsTest, PassTakesTheRowsInOrderBesideTheLoop) {
  omp_set_num_threads(4);
  constexpr int kRows = 400;
  std::vector<double> rowValue(kRows + 1, 0.0);
  std::vector<std::atomic<bool>> bodyDone(kRows + 1);
  std::atomic<int> bodiesDone{0};
  bool passBesideLoop = false;
  for (int repeat = 0; repeat < 5; ++repeat) {
    std::vector<int> order;
    std::atomic<int> inPass{0};
    bool overlapped = false, beforeBody = false;
    double sum = 0.0;
    for (auto& d : bodyDone) d = false;
    bodiesDone = 0;
    ParallelRowsInOrder(
        1, kRows,
        [&](int row) {
          volatile double x = 0.0;
          for (int k = 0; k < (row % 7 == 0 ? 50000 : 2000); ++k) x = x + 1e-3 * k;
          rowValue[static_cast<std::size_t>(row)] = 1.0 / (row + 0.1 * repeat) + x * 1e-12;
          bodyDone[static_cast<std::size_t>(row)] = true;
          ++bodiesDone;
        },
        [&](int row) {
          if (inPass.fetch_add(1) != 0) overlapped = true;
          if (!bodyDone[static_cast<std::size_t>(row)]) beforeBody = true;
          if (bodiesDone < kRows) passBesideLoop = true;
          order.push_back(row);
          sum += rowValue[static_cast<std::size_t>(row)];
          inPass.fetch_sub(1);
        });
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(beforeBody);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kRows));
    for (int i = 0; i < kRows; ++i) ASSERT_EQ(order[static_cast<std::size_t>(i)], i + 1);
    double serial = 0.0;
    for (int row = 1; row <= kRows; ++row) serial += rowValue[static_cast<std::size_t>(row)];
    EXPECT_EQ(sum, serial);
  }
  EXPECT_TRUE(passBesideLoop);
}

// A code thrown by a body or by the pass reaches the caller; after it no
// further pass runs.
TEST_F(ParallelRowsTest, CodeOfTheBodyOrThePassReachesTheCaller) {
  omp_set_num_threads(4);
  for (const bool inPass : {false, true}) {
    int passes = 0;
    int lastPassed = 0;
    try {
      ParallelRowsInOrder(
          1, 300,
          [&](int row) {
            if (!inPass && row == 120) throw kGridNotFound;
          },
          [&](int row) {
            if (inPass && row == 120) throw kGridNotFound;
            ++passes;
            lastPassed = row;
          });
      FAIL() << "expected code 33";
    } catch (int code) {
      EXPECT_EQ(code, 33);
    }
    EXPECT_LT(lastPassed, 120) << inPass;
    EXPECT_EQ(passes, lastPassed) << inPass;
  }
}

}  // namespace test_parloop

namespace test_parloop {

// ParallelTasks runs every task once, the tasks on several threads at once,
// and each task's own sum in its order has the bits of a serial pass; a code
// thrown by a task reaches the caller.
TEST_F(ParallelRowsTest, TasksRunOnceEachSideBySide) {
  omp_set_num_threads(4);
  constexpr int kTasks = 6, kValues = 20000;
  std::vector<double> sums(kTasks, 0.0);
  std::vector<std::atomic<int>> runs(kTasks);
  std::atomic<int> running{0};
  std::atomic<bool> together{false};
  ParallelTasks(kTasks, [&](int task) {
    runs[static_cast<std::size_t>(task)]++;
    if (running.fetch_add(1) > 0) together = true;
    double sum = 0.0;
    for (int k = 1; k <= kValues; ++k) sum += 1.0 / (k + task);
    sums[static_cast<std::size_t>(task)] = sum;
    // Keeps the task on its thread a while, so that the others start beside it.
    const double start = omp_get_wtime();
    while (omp_get_wtime() - start < 0.01) {
    }
    running.fetch_sub(1);
  }, 1e6);
  EXPECT_TRUE(together.load());
  for (int task = 0; task < kTasks; ++task) {
    EXPECT_EQ(runs[static_cast<std::size_t>(task)].load(), 1) << task;
    double serial = 0.0;
    for (int k = 1; k <= kValues; ++k) serial += 1.0 / (k + task);
    EXPECT_EQ(sums[static_cast<std::size_t>(task)], serial) << task;
  }
  try {
    ParallelTasks(kTasks, [](int task) {
      if (task == 3) throw kGridNotFound;
    }, 1e6);
    FAIL() << "expected code 33";
  } catch (int code) {
    EXPECT_EQ(code, 33);
  }
}

// A loop of fewer tasks than threads runs on the whole team: the row loops
// before and after it run on the same system threads. (A smaller team ends
// the threads it leaves out, and the next loop starts new ones.)
TEST_F(ParallelRowsTest, FewTasksKeepTheThreadsOfTheTeam) {
  omp_set_num_threads(4);
  const auto threadsOfARowLoop = [] {
    std::mutex lock;
    std::set<long> ids;
    ParallelRows(1, 200, [&](int) {
      const double start = omp_get_wtime();  // every thread gets rows
      while (omp_get_wtime() - start < 0.0005) {
      }
      const std::lock_guard<std::mutex> held(lock);
      ids.insert(static_cast<long>(syscall(SYS_gettid)));
    });
    return ids;
  };
  const std::set<long> before = threadsOfARowLoop();
  ASSERT_EQ(before.size(), 4u);
  std::atomic<int> done{0};
  ParallelTasks(2, [&](int) { done++; }, 1e6);
  EXPECT_EQ(done.load(), 2);
  EXPECT_EQ(threadsOfARowLoop(), before);
}

// The step profile records each loop with the innermost part open around it:
// the team's thread-seconds on rows, in starting and in waiting at the end
// add up to the team times the loop's wall time, within the part's own time;
// a loop on one thread neither starts late nor waits.
TEST_F(ParallelRowsTest, LoopsAreRecordedWithTheInnermostPartOfTheProfile) {
  namespace sp = stepprofile;
  const auto rows = [](int) {
    const double start = omp_get_wtime();
    while (omp_get_wtime() - start < 0.0002) {
    }
  };
  const int threadsBefore = omp_get_max_threads();
  sp::SetSubModelParts({});
  sp::Enable(true);
  {
    sp::Scope meteo(sp::kMeteo);
    omp_set_num_threads(3);
    ParallelRows(1, 30, rows);
    {
      sp::Scope output(sp::kOutput);
      ParallelRows(1, 30, rows);
      ParallelTasks(6, rows, 1e6);
    }
    omp_set_num_threads(1);
    sp::Scope landUse(sp::kLandUse);
    ParallelRows(1, 30, rows);
  }
  sp::Enable(false);
  omp_set_num_threads(threadsBefore);
  const sp::Totals t = sp::Current();
  sp::Reset();
  double waited = 0;
  for (const auto& [part, team] : {std::pair{sp::kMeteo, 3}, {sp::kOutput, 3}, {sp::kLandUse, 1}}) {
    SCOPED_TRACE(std::string(sp::PartName(part)));
    EXPECT_GT(t.loopWall[part], 0.0);
    EXPECT_LE(t.loopWall[part], t.seconds[part]);
    EXPECT_GT(t.loopBusy[part], 0.0);
    EXPECT_GE(t.loopStarting[part], 0.0);
    EXPECT_NEAR(t.loopBusy[part] + t.loopStarting[part] + t.loopWaiting[part], team * t.loopWall[part], 1e-9);
    waited += t.loopStarting[part] + t.loopWaiting[part];
  }
  EXPECT_LT(t.loopStarting[sp::kLandUse] + t.loopWaiting[sp::kLandUse], 0.05 * t.loopWall[sp::kLandUse]);
  EXPECT_EQ(t.loopWall[sp::kRest], 0.0);
  EXPECT_EQ(t.loopWall[sp::kExchange], 0.0);
  EXPECT_NEAR(t.waiting, waited, 1e-9);
}

}  // namespace test_parloop
