#include <gtest/gtest.h>

#include "app/diagstrm.h"
#include "app/memhandl.h"
#include "test_scratch.h"

namespace test_memhandl {

struct Owner : memory_handling {};

TEST(MemoryHandling, HalvingCount) {
  Owner m;
  const std::pair<double, double> cases[] = {{1, 0}, {0.5, 0}, {2, 1}, {3, 2}, {4, 2}, {4.5, 3}};
  for (const auto& [x, k] : cases) EXPECT_EQ(m.HalvingCount(x), k) << x;
}

TEST(MemoryHandling, MatrixRowsOutsideRangeAreNullAndValuesZero) {
  Owner m;
  Matrix a = m.matrix(5, 7, 1, 3, 10);
  ASSERT_EQ(a.size(), 10);
  for (int r = 0; r <= 10; ++r) {
    if (r >= 5 && r <= 7) {
      ASSERT_NE(a[r], nullptr);
      for (int c = 0; c <= 3; ++c) EXPECT_EQ(a[r][c], 0.0);
    } else {
      EXPECT_EQ(a[r], nullptr) << r;
    }
  }
}

// Large matrices come from the system as zero pages; the filled one holds its
// value in every column but 0, on every row of every block.
TEST(MemoryHandling, LargeMatricesZeroedOrFilledOnEveryRow) {
  Owner m;
  const int rows = 3000, columns = 2000;  // 48 MB: more than one block
  Matrix zero = m.matrix(1, rows, 1, columns, rows);
  Matrix filled = m.FilledMatrix(2, rows, columns, rows, -9999, 7);
  Matrix unset = m.MatrixForOverwrite(2, rows, 1, columns, rows);
  ASSERT_GT(zero.blockCount(), 1u);
  EXPECT_EQ(filled.firstRow(), 2);
  EXPECT_EQ(filled[1], nullptr);
  EXPECT_EQ(unset[1], nullptr);
  EXPECT_EQ(unset.lastColumn(), columns);
  for (int r = 1; r <= rows; ++r) {
    bool zeroed = true;
    for (int c = 0; c <= columns; ++c) zeroed = zeroed && zero[r][c] == 0.0;
    ASSERT_TRUE(zeroed) << r;
    if (r == 1) continue;
    ASSERT_NE(unset[r], nullptr);
    bool ok = filled[r][0] == 7;
    for (int c = 1; c <= columns; ++c) ok = ok && filled[r][c] == -9999;
    ASSERT_TRUE(ok) << r;
  }
}

TEST(MemoryHandling, BlockPlanOfThreeLongRows) {
  // 3 rows of 8000 bytes: two rows in the first block, the third alone.
  const auto plan = memory_handling::PlanBlocks(1, 3, 999);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0], 2);
  EXPECT_EQ(plan[1], 1);
  Owner m;
  Matrix a = m.matrix(1, 3, 1, 999, 3);
  EXPECT_EQ(a.blockCount(), 2u);
  EXPECT_EQ(a[2], a[1] + 1000);  // rows of a block follow each other without gaps
}

TEST(MemoryHandling, SmallMatrixIsOneBlock) {
  Owner m;
  Matrix a = m.matrix(1, 2, 1, 9, 2);
  EXPECT_EQ(a.blockCount(), 1u);
}

TEST(MemoryHandling, RowLengthLimit) {
  EXPECT_NO_THROW(memory_handling::PlanBlocks(1, 0, 268434996));
  Owner m;
  const scratch::TempLog log("rowlength");
  m.diag = log.diag.get();
  try {
    (void)m.matrix(1, 1, 1, 268434997, 1);
    FAIL() << "expected code 1";
  } catch (int code) {
    EXPECT_EQ(code, 1);
  }
}

// A matrix or stack that cannot be had is named with its extent, its size and
// its owner; the address space is limited to 1 GiB above what the process holds.
TEST(MemoryHandling, FailedAllocationNamesTheExtentAndTheOwner) {
  if (scratch::kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer aborts on a failed allocation";
  const struct {
    bool stack;
    const char* text;
  } cases[] = {{false, "memory allocation error 2 in matrix(): rows 1..5000 of columns 0..50000 "
                       "(1907.4 MiB) for evapotranspiration"},
               {true, "memory allocation error (3) in 3_d_matrix(): rows 1..5000 of columns 0..5000 and "
                      "levels 0..9 (1907.7 MiB) for evapotranspiration"}};
  for (const auto& c : cases) {
    Owner m;
    m.name = "evapotranspiration";
    const scratch::TempLog log("allocation");
    m.diag = log.diag.get();
    int code = 0;
    {
      const scratch::AddressSpaceCap cap(std::size_t{1} << 30);
      try {
        if (c.stack) {
          (void)m.matrix3d(1, 5000, 1, 5000, 9, 0);
        } else {
          (void)m.matrix(1, 5000, 1, 50000, 0);
        }
      } catch (int thrown) {
        code = thrown;
      }
    }
    EXPECT_EQ(code, 1);
    EXPECT_NE(log.Text().find(c.text), std::string::npos) << log.Text();
  }
}

TEST(MemoryHandling, StackColumnPointers) {
  Owner m;
  Stack s = m.matrix3d(1, 2, 1, 4, 3, 2);
  EXPECT_EQ(s[1][1], s[1][0] + 4);
  EXPECT_EQ(s[2][4][3], 0.0);
  EXPECT_EQ(s[0], nullptr);
}

}  // namespace
