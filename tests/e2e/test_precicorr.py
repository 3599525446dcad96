"""Precipitation correction in a whole run: station values corrected before the
interpolation (rain, snow exactly at the threshold, no valid wind speed), the
grid mode with the wind speed as a standard grid, switched off, and a control
file without its section."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

BIN = os.path.abspath(os.environ.get("TARNWELL_BIN", "build"))
FIXTURES = os.path.abspath(os.environ.get("TARNWELL_FIXTURES", "tests/fixtures"))
PROGRAM = os.path.join(BIN, "tarnwellrzo64")
ND = -9999.0
STEPS = ["precip_20010101.000", "precip_20010101.001", "precip_20010101.002"]


def grid(path):
    with open(path) as f:
        lines = [l for l in f.read().split("\n") if l.strip()]
    return [[float(v) for v in l.split()] for l in lines[6:]]


class PrecipitationCorrection(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnwell_precicorr_")
        self.dir = os.path.join(self.tmp, "run")
        shutil.copytree(os.path.join(FIXTURES, "precicorr"), self.dir)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def edit(self, old, new):
        path = os.path.join(self.dir, "control.ini")
        with open(path) as f:
            text = f.read()
        self.assertIn(old, text)
        with open(path, "w") as f:
            f.write(text.replace(old, new))

    def run_model(self):
        r = subprocess.run([PROGRAM, "control.ini"], cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=120, env=dict(os.environ, OMP_NUM_THREADS="2"))
        return r.returncode, r.stdout.decode(errors="replace")

    def step_values(self):
        """The distinct values of the basin's cells in each step's precipitation grid."""
        zones = grid(os.path.join(self.dir, "zones.asc"))
        out = []
        for name in STEPS:
            g = grid(os.path.join(self.dir, name))
            values = {round(v, 6) for line, z in zip(g, zones) for v, zz in zip(line, z) if zz != ND}
            self.assertTrue(all(v == ND for line, z in zip(g, zones) for v, zz in zip(line, z) if zz == ND))
            out.append(sorted(values))
        return out

    def test_station_mode(self):
        with open(os.path.join(self.dir, "precipitation.txt")) as f:
            stations = f.read()
        code, out = self.run_model()
        self.assertEqual(code, 0, out[-3000:])
        # 10 mm: rain with wind 4 (1.05 + 0.03 * 4), snow at exactly 0 degrees (1.2 + 0.1 * 4),
        # then snow without a valid wind speed (the constant alone); the missing station stays out.
        self.assertEqual(self.step_values(), [[11.7], [16.0], [12.0]])
        with open(os.path.join(self.dir, "precipitation.txt")) as f:
            self.assertEqual(f.read(), stations)

    def test_wind_speed_as_a_standard_grid_is_the_grid_mode(self):
        self.edit("3       # number of meteorological inputs", "2       # number of meteorological inputs")
        self.edit("temperature\nwind_speed\n", "temperature\n")
        self.edit("[standard_grids]\n0       # number of standard grids\n",
                  "[standard_grids]\n1       # number of standard grids\n"
                  "$inputdir//wind.asc wind_speed fillcode = 0 readcode = 1\n")
        code, out = self.run_model()
        self.assertEqual(code, 0, out[-3000:])
        # The grid holds wind 4 in every step, also in the last.
        self.assertEqual(self.step_values(), [[11.7], [16.0], [16.0]])

    def test_switched_off_and_missing(self):
        self.edit("1       # do_it", "0       # do_it")
        code, out = self.run_model()
        self.assertEqual(code, 0, out[-3000:])
        self.assertEqual(self.step_values(), [[10.0], [10.0], [10.0]])

        path = os.path.join(self.dir, "control.ini")
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(re.sub(r"\[precipitation_correction\][^\[]*", "", text))
        code, out = self.run_model()
        self.assertEqual(code, 17, out[-3000:])
        self.assertIn("error in control file, [precipitation_correction]; (EOF)not found!", out)


if __name__ == "__main__":
    unittest.main()
