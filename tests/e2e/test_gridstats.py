"""Zonal statistics of a standard grid over a whole run, and the sub-step
count of [soil_surface_groundwater_substeps]: the minimal basin runs one step
(no meteorological input), dated -9999."""

import os
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

BIN = os.path.abspath(os.environ.get("TARNWELL_BIN", "build"))
FIXTURES = os.path.abspath(os.environ.get("TARNWELL_FIXTURES", "tests/fixtures"))
PROGRAM = os.path.join(BIN, "tarnwellrzo64")
BASIC = os.path.join(FIXTURES, "basic")
PI = "{http://www.wldelft.nl/fews/PI}"

NO_GRIDS = "0       # number of standard grids"
SUBSTEPS = "[soil_surface_groundwater_substeps]\n1       # number of sub-steps"


def fatal_lines(directory):
    root = ET.parse(os.path.join(directory, "Tarnwell_Diag.xml")).getroot()
    return [line.get("description") for line in root.iter(PI + "line") if line.get("level") == "0"]


class GridStatisticsRun(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnwell_gridstats_")
        self.dir = os.path.join(self.tmp, "basin")
        shutil.copytree(BASIC, self.dir)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def edit(self, old, new):
        path = os.path.join(self.dir, "control.ini")
        with open(path) as f:
            text = f.read()
        self.assertIn(old, text)
        with open(path, "w") as f:
            f.write(text.replace(old, new, 1))

    def run_program(self):
        result = subprocess.run([PROGRAM, "control.ini"], cwd=self.dir, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=120, env=dict(os.environ, OMP_NUM_THREADS="1"))
        return result.returncode, result.stdout.decode(errors="replace")

    def read_table(self, name):
        with open(os.path.join(self.dir, name)) as f:
            return f.read().split("\n")

    def test_zone_means_of_the_elevation_copy(self):
        # Zone 1: 420 410 430 425 440; zone 2: 400 405 395 415 390 385.
        self.edit(NO_GRIDS, "1\n./dem.asc elevation_copy fillcode = 0 statfile = dem_stat.txt statcode = 2001")
        code, out = self.run_program()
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
        code, out = self.run_program()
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
                code, out = self.run_program()
                self.assertEqual(code, expected, out[-2000:])
                if expected:
                    fatal = fatal_lines(self.dir)
                    self.assertTrue(any("sub step counter from [soil_surface_groundwater_substeps] not found" in d
                                        for d in fatal), fatal)


if __name__ == "__main__":
    unittest.main()
