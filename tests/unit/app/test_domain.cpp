// The model domain: valid columns of a row, its zone table and the owner test.
#include <gtest/gtest.h>

#include "app/domain.h"

namespace test_domain {

TEST(Domain, ValidColumnsOfARow) {
  Domain d;
  d.ncols = 6;
  EXPECT_EQ(d.ValidColumnRange(2).first, 1);  // before the ranking every column counts
  EXPECT_EQ(d.ValidColumnRange(2).last, 6);
  d.nrows = 3;
  // The vector is indexed by row number, so entry 0 is only filler. A stored {0, -1} comes back as
  // the empty range 1..0, and {0, 9} in row 3 is cut to 1..6 because ncols is 6.
  d.validColumns = {{0, -1}, {2, 5}, {0, -1}, {0, 9}};
  struct Case {
    int row, first, last;
    bool empty;
  } cases[] = {{1, 2, 5, false}, {2, 1, 0, true}, {3, 1, 6, false}};
  for (const Case& c : cases) {
    const ColumnRange r = d.ValidColumnRange(c.row);
    EXPECT_EQ(r.first, c.first) << c.row;
    EXPECT_EQ(r.last, c.last) << c.row;
    EXPECT_EQ(r.empty(), c.empty) << c.row;
  }
}

TEST(Domain, ZoneTableAndOwnCells) {
  Domain d;
  EXPECT_FALSE(d.HasZoneTable());
  EXPECT_TRUE(d.Zones().empty());
  d.zones.resize(3);
  d.zones[2].code = 7;
  // Indexed by zone code, giving the position in zones: code 7 leads to zones[2]. Reaching
  // maxZoneCode takes 7 + 1 = 8 entries.
  d.zoneIndex = {0, 0, 0, 0, 0, 0, 0, 2};
  d.zoneCount = 2;
  d.maxZoneCode = 7;
  const ZoneTable t = d.Zones();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.zones[t.zoneIndex[7]].code, 7);
  EXPECT_EQ(t.zoneCount, 2);
  EXPECT_EQ(t.maxZoneCode, 7);

  EXPECT_TRUE(d.IsOwnCell(1, 1));  // no division yet
  double row[3] = {-9999, 0, 1};
  // Rows and columns count from 1, so row 0 stays null.
  double* rows[2] = {nullptr, row};
  d.mpiRegionsGrid = rows;
  d.mpiRank = 1;
  EXPECT_FALSE(d.IsOwnCell(1, 1));
  EXPECT_TRUE(d.IsOwnCell(1, 2));
}

}  // namespace
