"""Zonal statistics of a standard grid over a whole run, and the sub-step
count of [soil_surface_groundwater_substeps]: the minimal basin runs one step
(no meteorological input), dated -9999."""

import os

from tarnwell_e2e import FixtureCase, fatal_lines, main

NO_GRIDS = "0       # number of standard grids"
SUBSTEPS = "[soil_surface_groundwater_substeps]\n1       # number of sub-steps"


class GridStatisticsRun(FixtureCase):
    threads = 1

    def read_table(self, name):
        return self.read(name).split("\n")

    def test_zone_means_of_the_elevation_copy(self):
        # Zone 1: 420 410 430 425 440; zone 2: 400 405 395 415 390 385.
        self.edit(NO_GRIDS, "1\n./dem.asc elevation_copy fillcode = 0 statfile = dem_stat.txt statcode = 2001")
        code, out = self.run_model()
        self.assertEqual(code, 0, out[-3000:])
        self.assertEqual(self.read_table("dem_stat.txt"), [
            'YY\tMM\tDD\tHH\t"1"\t"2"\ttot_average',
            "elevation_copy_submodel:(default)",
            "--\t--\t--\t--\t0.4545455\t0.5454545\t1.0000",
            "-9999\t-9999\t-9999\t-9999\t425.00000\t398.33333\t410.45455",
            "",
        ])

    def test_whole_area_sum_and_grid_without_statistics(self):
        # Mode 3 sums in time over the whole area; the second grid asks for no statistic.
        self.edit(NO_GRIDS, "2\n./dem.asc summed fillcode = 0 statfile = sum.txt statcode = 3001\n"
                            "./dem.asc quiet fillcode = 0 statfile = quiet.txt statcode = 1000")
        code, out = self.run_model()
        self.assertEqual(code, 0, out[-3000:])
        lines = self.read_table("sum.txt")
        self.assertEqual(lines[:3], ["YY\tMM\tDD\tHH\ttot_average", "summed_submodel:(default)",
                                     "--\t--\t--\t--\t1.0000"])
        self.assertEqual(lines[3:], ["-9999\t-9999\t-9999\t-9999\t410.45455", ""])
        self.assertFalse(os.path.exists(os.path.join(self.dir, "quiet.txt")))

    def test_sub_step_count(self):
        for name, section, expected in [
            ("absent", "", 0),
            ("four", "[soil_surface_groundwater_substeps]\n4", 0),
            ("empty", "[soil_surface_groundwater_substeps]\n", 17),
        ]:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                self.edit(SUBSTEPS, section)
                code, out = self.run_model()
                self.assertEqual(code, expected, out[-2000:])
                if expected:
                    fatal = fatal_lines(self.dir)
                    self.assertTrue(any("sub step counter from [soil_surface_groundwater_substeps] not found" in d
                                        for d in fatal), fatal)


if __name__ == "__main__":
    main()
