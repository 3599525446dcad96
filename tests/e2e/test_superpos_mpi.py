"""Regional superposition and precipitation correction on 1, 2 and 3 MPI
processes: the grids and statistics tables equal those of the one-process
program, in the station and the grid mode of the correction. The fixtures'
grids are replaced by a raster of 24 x 18 cells with the same codes, so that
every process owns several rows."""

import os
import shutil
import unittest

from tarnwell_e2e import FIXTURES, PROGRAM, WITH_MPI, FixtureCase, main, run_program, reproduction_runs

ENV = {"OMPI_ALLOW_RUN_AS_ROOT": "1", "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM": "1"}
NCOLS, NROWS, ND = 24, 18, -9999

# The value of each fixture grid at row r, column c (0-based) of the larger raster.
GRIDS = {
    "zones.asc": lambda r, c: 1 if c < NCOLS // 2 else 2,
    "dem.asc": lambda r, c: 400 + 5 * r + 3 * c,
    "regions.asc": lambda r, c: 1 if r < NROWS // 2 else 5,
    "ta.asc": lambda r, c: 10 * (r + 1) + c + 1,
    "tb.asc": lambda r, c: 100 * (r + 1),
    "wind.asc": lambda r, c: 4,
}


def inside(r, c):
    return not (r == 0 and c < 2) and not (r == NROWS - 1 and c > NCOLS - 3)


def write_grids(directory):
    for name, value in GRIDS.items():
        path = os.path.join(directory, name)
        if not os.path.exists(path):
            continue
        with open(path, "w") as f:
            f.write("ncols %d\nnrows %d\nxllcorner 3500000\nyllcorner 5500000\ncellsize 100\nNODATA_value %d\n"
                    % (NCOLS, NROWS, ND))
            for r in range(NROWS):
                f.write(" ".join(str(value(r, c)) if inside(r, c) else str(ND) for c in range(NCOLS)) + "\n")


WIND_GRID = [("3       # number of meteorological inputs", "2       # number of meteorological inputs"),
             ("temperature\nwind_speed\n", "temperature\n"),
             ("[standard_grids]\n0       # number of standard grids\n",
              "[standard_grids]\n1       # number of standard grids\n"
              "$inputdir//wind.asc wind_speed fillcode = 0 readcode = 1\n")]


@unittest.skipUnless(WITH_MPI, "MPI programs not built")
class OnProcesses(FixtureCase):
    fixture = None

    def run_case(self, fixture, label, edits, command):
        directory = os.path.join(self.tmp, label)
        shutil.copytree(os.path.join(FIXTURES, fixture), directory)
        write_grids(directory)
        path = os.path.join(directory, "control.ini")
        with open(path) as f:
            text = f.read()
        for old, new in edits:
            self.assertIn(old, text)
            text = text.replace(old, new)
        with open(path, "w") as f:
            f.write(text)
        code, out = run_program(directory, command, threads=2, timeout=300, env=ENV)
        self.assertEqual(code, 0, out[-3000:])
        return directory

    def compare(self, fixture, names, edits=(), label=""):
        label = fixture + label
        serial = self.run_case(fixture, label + "_serial", edits, [PROGRAM])
        for run in reproduction_runs(threads=None, programs=("tarnwellmpi64",)):
            with self.subTest(case=label, run=run.label):
                parallel = self.run_case(fixture, "%s_%s" % (label, run.label), edits, run.command)
                for name in names:
                    with open(os.path.join(serial, name)) as a, open(os.path.join(parallel, name)) as b:
                        self.assertEqual(b.read(), a.read(), name)

    def test_superposition(self):
        self.compare("superpos", ["tmix.asc", "tmix.tab"])

    def test_precipitation_correction(self):
        steps = ["precip_20010101.%03d" % h for h in range(3)]
        self.compare("precicorr", steps)
        self.compare("precicorr", steps, WIND_GRID, "_windgrid")


if __name__ == "__main__":
    main()
