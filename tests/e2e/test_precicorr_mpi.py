"""Precipitation correction on several processes: the temperature and the wind
speed at the precipitation stations are the same whichever process holds the
stations' rows. A 10 x 10 basin with the wind speed interpolated bilinearly
in a 3 x 3 station mesh (method 5), the temperature with a scenario grid added
(scenario method 6) and four precipitation stations spread over the rows: the
grids of both MPI programs on 1, 2 and 3 processes equal those of
tarnwellrzo64 byte for byte."""

import os
import shutil
import subprocess
import tempfile
import unittest

from tarnwell_e2e import reproduction_runs

BIN = os.path.abspath(os.environ.get("TARNWELL_BIN", "build"))
FIXTURES = os.path.abspath(os.environ.get("TARNWELL_FIXTURES", "tests/fixtures"))
MPI = os.environ.get("TARNWELL_MPI", "1") == "1"
ND = -9999

NCOLS = NROWS = 10
CELL = 100.0
XLL, YLL = 3500000.0, 5500000.0
HOURS = [(2001, 1, 1, h) for h in range(3)]
# a 3 x 3 mesh 400 m apart, inside the raster (cells outside it fall back to IDW)
WIND_STATIONS = [(XLL + 150 + 400 * i, YLL + 150 + 400 * j) for j in range(3) for i in range(3)]
# one precipitation station in each band of rows, from the first row to the last
PRECIPITATION_STATIONS = [(XLL + 230, YLL + 930), (XLL + 720, YLL + 640), (XLL + 340, YLL + 360),
                          (XLL + 810, YLL + 60)]
TEMPERATURE_STATIONS = [(XLL + 120, YLL + 880), (XLL + 870, YLL + 520), (XLL + 450, YLL + 130)]



def write_grid(path, value):
    with open(path, "w") as f:
        f.write("ncols %d\nnrows %d\nxllcorner %.0f\nyllcorner %.0f\ncellsize %.0f\nNODATA_value %d\n"
                % (NCOLS, NROWS, XLL, YLL, CELL, ND))
        for r in range(NROWS):
            f.write(" ".join(str(value(r, c)) for c in range(NCOLS)) + "\n")


def write_stations(path, title, stations, value):
    with open(path, "w") as f:
        f.write(title + "\n")
        f.write("x x x x " + " ".join("%.0f" % (400 + 10 * k) for k in range(len(stations))) + "\n")
        f.write("x x x x " + " ".join("%.1f" % s[0] for s in stations) + "\n")
        f.write("x x x x " + " ".join("%.1f" % s[1] for s in stations) + "\n")
        f.write("YY MM DD HH " + " ".join("s%d" % k for k in range(len(stations))) + "\n")
        for step, (y, m, d, h) in enumerate(HOURS):
            f.write("%d %d %d %d %s\n" % (y, m, d, h, " ".join("%.3f" % value(k, step) for k in range(len(stations)))))


def section(name, method, stations, result, scenario):
    return ("[%s]\n%d  # method\n%s AdditionalColumns=0 # station file\nnone  # regression file\n"
            "%s  # result grid\n2  # write code\n1  # scaling\n%s.sta 0  # statistic\n999  # nodata\n"
            "2  # idw weight\n0.5  # idw fraction\n1e6  # max distance\n0  # slope\n1  # ratio\n"
            "-100  # lower limit\n-100  # lower replacement\n1000  # upper limit\n1000  # upper replacement\n%s"
            % (name, method, stations, result, name, scenario))


def make_basin(directory):
    shutil.copytree(os.path.join(FIXTURES, "precicorr"), directory)
    write_grid(os.path.join(directory, "zones.asc"), lambda r, c: 1 if c < NCOLS // 2 else 2)
    write_grid(os.path.join(directory, "dem.asc"), lambda r, c: 400 + 7 * r + 3 * c)
    # the scenario: 1 degree colder in the northern rows, 1 warmer in the southern ones
    write_grid(os.path.join(directory, "scenario.asc"), lambda r, c: -1 if r < NROWS // 2 else 1)
    write_stations(os.path.join(directory, "precipitation.txt"), "precipitation (mm)", PRECIPITATION_STATIONS,
                   lambda k, step: 5 + 2 * k + step)
    write_stations(os.path.join(directory, "temperature.txt"), "temperature (C)", TEMPERATURE_STATIONS,
                   lambda k, step: 0.4 + 0.05 * k - 0.1 * step)
    write_stations(os.path.join(directory, "wind.txt"), "wind speed (m/s)", WIND_STATIONS,
                   lambda k, step: 1 + 0.7 * k + 0.3 * step * (k % 3))
    path = os.path.join(directory, "control.ini")
    with open(path) as f:
        text = f.read()
    start, end = text.index("[temperature]"), text.index("[zone_grid]")
    scenario = "1  # SzenUse\n6  # SzenMeth: add the grid of the month\n" + "scenario.asc\n" * 12
    text = (text[:start] + section("temperature", 1, "temperature.txt", "temp.asc", scenario)
            + section("wind_speed", 5, "wind.txt", "wind_speed.asc", "0  # SzenUse\n") + text[end:])
    with open(path, "w") as f:
        f.write(text)
    with open(os.path.join(directory, "MpiSpeedFactor.dat"), "w") as f:
        f.write("1\n")


def grids(directory):
    out = {}
    for name in sorted(os.listdir(directory)):
        if name.startswith(("precip_", "temp_", "wind_speed_")):
            with open(os.path.join(directory, name), "rb") as f:
                out[name] = f.read()
    return out


class CorrectionOnSeveralProcesses(unittest.TestCase):
    def setUp(self):
        if not MPI:
            self.skipTest("built without the MPI programs")
        self.tmp = tempfile.mkdtemp(prefix="tarnwell_precicorr_mpi_")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_in(self, label, command):
        directory = os.path.join(self.tmp, label)
        make_basin(directory)
        r = subprocess.run(command + ["control.ini"], cwd=directory, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=300, env=dict(os.environ, OMP_NUM_THREADS="2"))
        self.assertEqual(r.returncode, 0, r.stdout[-3000:])
        return directory, r.stdout

    def test_corrected_grids_equal_those_of_one_process(self):
        ref, out = self.run_in("ref", [os.path.join(BIN, "tarnwellrzo64")])
        expected = grids(ref)
        self.assertEqual(len([n for n in expected if n.startswith("precip_")]), len(HOURS), sorted(expected))
        for run in reproduction_runs(threads=None):
            with self.subTest(run.label):
                directory, out = self.run_in(run.label, run.command)
                got = grids(directory)
                self.assertEqual(sorted(got), sorted(expected))
                for name in expected:
                    self.assertTrue(got[name] == expected[name], "%s differs from tarnwellrzo64's" % name)


if __name__ == "__main__":
    unittest.main()
