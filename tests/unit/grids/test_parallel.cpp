// The tags the exchange layer keeps for its own messages, below the MPI
// library's tag limit, and the rasters whose row tags stay below them.
#include <gtest/gtest.h>

#include "app/parallel.h"

namespace test_parallel {

using parallel::ReservedTagsBelow;
using parallel::RowTagsFit;

TEST(ReservedTags, AreTheHighestTagsBelowTheLimitInTheirOrder) {
  for (const int upper : {32767, 268435455, 2147483647}) {
    SCOPED_TRACE(upper);
    const parallel::ReservedTags tags = ReservedTagsBelow(upper);
    EXPECT_EQ(tags.meeting, upper);
    EXPECT_EQ(tags.failed, upper - 1);
    EXPECT_EQ(tags.allFailed, upper - 2);
    EXPECT_EQ(tags.cellOrder, upper - 3);
    EXPECT_EQ(tags.HighestFree(), upper - 4);
    // The highest row tag of the largest raster that fits is the highest free tag.
    const int rows = upper - 4 - parallel::kRowTagsAboveRows;
    EXPECT_TRUE(RowTagsFit(rows, tags));
    EXPECT_FALSE(RowTagsFit(rows + 1, tags));
  }
  // The least limit the MPI standard allows, and the layer's without MPI.
  EXPECT_TRUE(RowTagsFit(32752, ReservedTagsBelow(32767)));
  EXPECT_FALSE(RowTagsFit(32753, ReservedTagsBelow(32767)));
  EXPECT_FALSE(RowTagsFit(32760, ReservedTagsBelow(32767)));
  EXPECT_EQ(parallel::Reserved().meeting, 32767);
  EXPECT_EQ(parallel::Reserved().cellOrder, 32764);
}

}  // namespace test_parallel
