"""The bundled example basin (examples/) runs to its end in a copy of its own,
and the files it holds are the ones examples/make_basin.py writes."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BIN = os.path.abspath(os.environ.get("TARNWELL_BIN", "build"))
PROGRAM = os.path.join(BIN, "tarnwellrzo64")
EXAMPLES = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "examples"))
ND = -9999


def read_grid(path):
    with open(path) as f:
        lines = [l for l in f.read().split("\n") if l.strip()]
    header = {l.split()[0].lower(): float(l.split()[1]) for l in lines[:6]}
    return header, [[float(v) for v in l.split()] for l in lines[6:]]


class Example(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnwell_example_")
        self.dir = os.path.join(self.tmp, "run")
        shutil.copytree(EXAMPLES, self.dir)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_committed_files_are_those_the_generator_writes(self):
        fresh = os.path.join(self.tmp, "fresh")
        os.mkdir(fresh)
        subprocess.run([sys.executable, os.path.join(EXAMPLES, "make_basin.py"), fresh], check=True,
                       stdout=subprocess.DEVNULL)
        for name in sorted(os.listdir(fresh)):
            with self.subTest(name), open(os.path.join(fresh, name)) as a, open(os.path.join(EXAMPLES, name)) as b:
                self.assertEqual(a.read(), b.read(), "examples/%s differs from what make_basin.py writes" % name)

    def test_basin_shape(self):
        hz, zones = read_grid(os.path.join(self.dir, "zones.asc"))
        _, dem = read_grid(os.path.join(self.dir, "dem.asc"))
        _, landuse = read_grid(os.path.join(self.dir, "landuse.asc"))
        _, soil = read_grid(os.path.join(self.dir, "soil.asc"))
        cells = [(r, c) for r, row in enumerate(zones) for c, z in enumerate(row) if z != ND]
        self.assertTrue(300 <= len(cells) <= 5000, len(cells))
        self.assertEqual({zones[r][c] for r, c in cells}, {1, 2, 3, 4})
        self.assertEqual({landuse[r][c] for r, c in cells}, {1, 2, 3, 4})
        self.assertEqual({soil[r][c] for r, c in cells}, {1, 2})
        # the same cells carry values in every grid
        for grid in (dem, landuse, soil):
            self.assertEqual([(r, c) for r, row in enumerate(grid) for c, v in enumerate(row) if v != ND], cells)
        # a valley draining east: the lowest cell lies in the last subbasin near the east edge
        low = min(cells, key=lambda rc: dem[rc[0]][rc[1]])
        self.assertEqual(zones[low[0]][low[1]], 4)
        self.assertGreater(low[1], int(hz["ncols"]) * 3 // 4)

    def test_runs_to_the_end(self):
        r = subprocess.run([PROGRAM, "control.ini"], cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, timeout=300, env=dict(os.environ, OMP_NUM_THREADS="2"))
        self.assertEqual(r.returncode, 0, r.stdout[-2000:])
        for text in ("1.: checking codes in land use grid", "1.: checking soil type codes",
                     "reached end of simulation sucessfully", "exitcode 0"):
            self.assertIn(text, r.stdout)
        self.assertTrue(os.path.isfile(os.path.join(self.dir, "control.ini.$$$")))
        _, zones = read_grid(os.path.join(self.dir, "zones.asc"))
        _, landuse = read_grid(os.path.join(self.dir, "landuse.asc"))
        _, slope = read_grid(os.path.join(self.dir, "dem.$sl"))
        _, aspect = read_grid(os.path.join(self.dir, "dem.$ex"))
        cells = [(r, c) for r, row in enumerate(zones) for c, z in enumerate(row) if z != ND]
        for r, c in cells:
            self.assertTrue(0 < slope[r][c] < 90, (r, c, slope[r][c]))
            self.assertTrue(0 <= aspect[r][c] <= 360, (r, c, aspect[r][c]))
        self.assertTrue(all(slope[r][c] == ND for r, row in enumerate(zones) for c, z in enumerate(row) if z == ND))

        # the forest stands on the valley sides, steeper than the grassland of the floor
        def mean_slope(code):
            values = [slope[r][c] for r, c in cells if landuse[r][c] == code]
            return sum(values) / len(values)

        self.assertGreater(mean_slope(1), mean_slope(2))

        # hourly temperature and precipitation fields over the basin's cells, changing step by step
        _, dem = read_grid(os.path.join(self.dir, "dem.asc"))
        temperature = [read_grid(os.path.join(self.dir, "temperature_20010101.%03d" % h))[1] for h in range(24)]
        precipitation = [read_grid(os.path.join(self.dir, "precipitation_20010101.%03d" % h))[1] for h in range(24)]
        for field in temperature + precipitation:
            self.assertTrue(all(field[r][c] != ND for r, c in cells))
            self.assertTrue(all(field[r][c] == ND for r, row in enumerate(zones) for c, z in enumerate(row)
                                if z == ND))
        self.assertEqual(len({str(f) for f in temperature}), 24)
        # the afternoon is warmer than the night, the valley floor warmer than the ridges
        mean = lambda f: sum(f[r][c] for r, c in cells) / len(cells)
        self.assertGreater(mean(temperature[14]), mean(temperature[3]) + 4)
        low = sorted(cells, key=lambda rc: dem[rc[0]][rc[1]])
        noon = temperature[12]
        self.assertGreater(sum(noon[r][c] for r, c in low[:100]), sum(noon[r][c] for r, c in low[-100:]))
        # dry until the front arrives, then rain that moves across the valley
        self.assertTrue(all(f[r][c] == 0 for f in precipitation[:5] for r, c in cells))
        self.assertGreater(max(f[r][c] for f in precipitation for r, c in cells), 0.5)
        wet = [sum(f[r][c] for r, c in cells) for f in precipitation]
        self.assertGreater(len(set(wet[5:])), 10)
        with open(os.path.join(self.dir, "precipitation.sta")) as f:
            self.assertEqual(len([l for l in f if l.startswith("2001")]), 24)


if __name__ == "__main__":
    unittest.main()
