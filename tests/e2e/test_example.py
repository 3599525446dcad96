"""The bundled example basin (examples/) runs to its end in a copy of its own,
and the files it holds are the ones examples/make_basin.py writes."""

import os
import subprocess
import sys

from tarnwell_e2e import EXAMPLES, FixtureCase, main, read_grid_header

ND = -9999


class Example(FixtureCase):
    fixture = EXAMPLES

    def test_committed_files_are_those_the_generator_writes(self):
        fresh = os.path.join(self.tmp, "fresh")
        os.mkdir(fresh)
        subprocess.run([sys.executable, os.path.join(EXAMPLES, "make_basin.py"), fresh], check=True,
                       stdout=subprocess.DEVNULL)
        for name in sorted(os.listdir(fresh)):
            with self.subTest(name), open(os.path.join(fresh, name)) as a, open(os.path.join(EXAMPLES, name)) as b:
                self.assertEqual(a.read(), b.read(), "examples/%s differs from what make_basin.py writes" % name)

    def test_basin_shape(self):
        hz, zones = read_grid_header(self.path("zones.asc"))
        dem = self.grid("dem.asc")
        landuse = self.grid("landuse.asc")
        soil = self.grid("soil.asc")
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
        code, out = self.run_model(threads=2, timeout=300)
        self.assertEqual(code, 0, out[-2000:])
        for text in ("1.: checking codes in land use grid", "1.: checking soil type codes",
                     "reached end of simulation sucessfully", "exitcode 0"):
            self.assertIn(text, out)
        # every section is in the control file: no FATAL, ERROR or WARNING entry
        self.assertEqual([(level, text) for level, text in self.diag() if level <= 2], [])
        self.assertTrue(os.path.isfile(os.path.join(self.dir, "control.ini.$$$")))
        zones = self.grid("zones.asc")
        landuse = self.grid("landuse.asc")
        slope = self.grid("dem.$sl")
        aspect = self.grid("dem.$ex")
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
        dem = self.grid("dem.asc")
        # by the hour stamp, 1..24: the hour that ends at it
        hours = range(1, 25)
        temperature = {h: self.grid("temperature_20010101.%03d" % h) for h in hours}
        precipitation = {h: self.grid("precipitation_20010101.%03d" % h) for h in hours}
        for field in list(temperature.values()) + list(precipitation.values()):
            self.assertTrue(all(field[r][c] != ND for r, c in cells))
            self.assertTrue(all(field[r][c] == ND for r, row in enumerate(zones) for c, z in enumerate(row)
                                if z == ND))
        self.assertEqual(len({str(f) for f in temperature.values()}), 24)
        # the afternoon is warmer than the night, the valley floor warmer than the ridges
        mean = lambda f: sum(f[r][c] for r, c in cells) / len(cells)
        self.assertGreater(mean(temperature[14]), mean(temperature[3]) + 4)
        low = sorted(cells, key=lambda rc: dem[rc[0]][rc[1]])
        noon = temperature[12]
        self.assertGreater(sum(noon[r][c] for r, c in low[:100]), sum(noon[r][c] for r, c in low[-100:]))
        # dry until the front arrives, then rain that moves across the valley
        self.assertTrue(all(precipitation[h][r][c] == 0 for h in range(1, 5) for r, c in cells))
        self.assertGreater(max(f[r][c] for f in precipitation.values() for r, c in cells), 0.5)
        wet = [sum(precipitation[h][r][c] for r, c in cells) for h in range(5, 25)]
        self.assertGreater(len(set(wet)), 10)
        with open(os.path.join(self.dir, "precipitation.sta")) as f:
            self.assertEqual(len([l for l in f if l.startswith("2001")]), 24)


if __name__ == "__main__":
    main()
