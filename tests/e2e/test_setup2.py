"""Derived set-up grids of whole runs: cell sizes, coordinates, slope and
aspect, region weights and the hydrologic response units."""

import os

from tarnwell_e2e import ND, FixtureCase, fatal_lines, main, read_grid_header


class Run(FixtureCase):
    threads = 2

    def grid(self, name):
        return read_grid_header(self.path(name))


class DerivedGrids(Run):
    def test_cell_sizes_coordinates_slope_and_aspect(self):
        code, out = self.run_model()
        self.assertEqual(code, 0, out[-2000:])
        _, zones = self.grid("zones.asc")
        h, area = self.grid("zones.$rca")
        _, sx = self.grid("zones.$csx")
        _, cx = self.grid("zones.$cx")
        _, cy = self.grid("zones.$cy")
        rows = int(h["nrows"])
        for r, line in enumerate(zones, start=1):
            for c, z in enumerate(line, start=1):
                if z == ND:
                    self.assertEqual((area[r - 1][c - 1], cx[r - 1][c - 1]), (ND, ND))
                    continue
                self.assertEqual(area[r - 1][c - 1], 1)
                self.assertEqual(sx[r - 1][c - 1], 100)
                self.assertAlmostEqual(cx[r - 1][c - 1], 3500000 + (c - 1) * 100, delta=1)
                self.assertAlmostEqual(cy[r - 1][c - 1], 5500000 + (rows - r) * 100, delta=1)
        # Interior cell (2,3): north 410, south 415, west 425, east 395 - it falls to the east-north-east.
        _, aspect = self.grid("dem.$ex")
        _, slope = self.grid("dem.$sl")
        self.assertAlmostEqual(aspect[1][2], 80.5377, places=3)
        self.assertAlmostEqual(slope[1][2], 8.64667, places=4)
        # Border cells of the basin take the mean of their valid neighbours, filled in row order:
        # (2,1) sees the filled (1,2) and (2,2); (3,2) is still a gap then (its south is nodata).
        self.assertAlmostEqual(aspect[0][1], (aspect[1][1] + aspect[1][2]) / 2, places=3)
        self.assertAlmostEqual(aspect[1][0], (aspect[0][1] + aspect[1][1]) / 2, places=3)
        self.assertTrue(all(v != ND for l, z in zip(aspect, zones) for v, zz in zip(l, z) if zz != ND))
        _, w1 = self.grid("zones.$w1")
        self.assertTrue(all(v == 1 for l, z in zip(w1, zones) for v, zz in zip(l, z) if zz != ND))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "zones.$r2")))

    def test_missing_transition_distance_is_a_control_file_error(self):
        self.edit("[region_transition_distance]", "[no_transition]")
        code, out = self.run_model()
        self.assertEqual(code, 17)
        self.assertIn("[region_transition_distance]", out)


class RegionsAndUnits(Run):
    fixture = "setup2"

    def test_two_regions_and_elevation_units(self):
        code, out = self.run_model()
        self.assertEqual(code, 0, out[-2000:])
        _, w1 = self.grid("regions.$w1")
        _, w2 = self.grid("regions.$w2")
        _, r2 = self.grid("regions.$r2")
        # Row 1 lies two cells from region 5, rows 2 and 3 one cell from the other region.
        self.assertEqual(w1[0][1:4], [0.75] * 3)
        self.assertEqual(w2[0][1:4], [0.25] * 3)
        self.assertEqual(w1[2][1:5], [0.625] * 4)
        self.assertEqual(r2[0][1:4], [5] * 3)
        self.assertEqual(r2[2][1:5], [1] * 4)
        self.assertEqual(w1[3], [ND] * 5)
        # Classes of 20 m, numbered in order of first appearance.
        _, units = self.grid("All_HydrologicResponseUnits")
        _, master = self.grid("Master_HydrologicResponseUnits")
        self.assertEqual(units[:3], [[ND, 1, 2, 2, ND], [1, 1, 2, 3, ND], [ND, 4, 2, 3, 3]])
        self.assertEqual(master[:3], [[ND, 1, 2, ND, ND], [ND, ND, ND, 3, ND], [ND, 4, ND, ND, ND]])
        self.assertTrue(os.path.exists(os.path.join(self.dir, "All_HydrologicResponseUnits_000")))

    def test_class_above_9999_fails(self):
        self.edit("[elevation_model] 20 linear", "[elevation_model] 0.04 linear")
        code, out = self.run_model()
        self.assertEqual(code, 1031 % 256, out[-1500:])  # the exit status keeps the low byte
        self.assertIn("Exception 1031", out)
        self.assertIn("Only 10'000 Classes are allowed", out)

    def test_unit_lines_by_spacing(self):
        # Any word but one holding "sqrt" is linear spacing; sqrt classes floor(sqrt(|v|) / width).
        for line, units in (("[elevation_model] 20 lg2", [[ND, 1, 2, 2, ND], [1, 1, 2, 3, ND], [ND, 4, 2, 3, 3]]),
                            ("[elevation_model] 0.5 sqrt", [[ND, 1, 1, 1, ND], [2, 2, 1, 3, ND], [ND, 2, 1, 3, 3]])):
            with self.subTest(line):
                self.fresh()
                self.edit("[elevation_model] 20 linear", line)
                code, out = self.run_model()
                self.assertEqual(code, 0, out[-1500:])
                self.assertEqual(self.grid("All_HydrologicResponseUnits")[1][:3], units)

    def test_spin_up_lines_that_cannot_classify(self):
        for old, new, text in (
                ("1       # numGrids", "-1       # numGrids",
                 "[SpinUp], line 4: the number of grids that classify the hydrologic response units is -1: it must "
                 "not be negative (0 takes the units of the standard grid HydrologicResponseUnits)"),
                # A unit line that cannot be read gives the control-file error of its key text, then on a line
                # of its own (";" in the log file) says why.
                ("[elevation_model] 20 linear", "[elevation_model] 20",
                 "error in control file,  error reading HRU defintions ; defaultsnot found!;[SpinUp], line 5: the "
                 "grid [elevation_model] needs its class width and its spacing (a word: one holding \"sqrt\" for "
                 "square-root classes, any other, e.g. \"linear\", for linear classes); the line reads "
                 "\"[elevation_model] 20\""),
                ("1       # numGrids", "2       # numGrids",
                 "error in control file,  error reading HRU defintions ; defaultsnot found!")):
            with self.subTest(new):
                self.fresh()
                self.edit(old, new)
                code, out = self.run_model()
                self.assertEqual(code, 17, out[-1500:])
                self.assertTrue(any(text in d for d in fatal_lines(self.dir)), (text, fatal_lines(self.dir)))


if __name__ == "__main__":
    main()
