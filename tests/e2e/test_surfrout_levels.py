"""The surface water as a diffusive sheet (flow-path method 6) end to end, through the surface-routing driver
that plays the soil model: on the valley of test_surfrout.py with switch 3 every subbasin keeps its water
balance (rain = river water + change of surface storage) in every step, with and without the silting-up model;
a closed bowl without rivers flattens to one level, symmetric from a symmetric start; levels, fluxes and
velocities are bit-identical with 1 and 3 threads and on 1, 2 and 3 processes of both MPI stacks; a NaN level is
reported and dumped with -dumpmode."""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(__file__))
import tarnwell_e2e as e2e  # noqa: E402
import test_surfrout as base  # noqa: E402
from test_surfrout import DRIVERS, FIRST_WET, LAST_WET, NCOLS, NROWS, RAIN, SUBSTEPS, ascii_grid, cells  # noqa: E402

ND = -9999


def level_section(switch, max_error="1e-12", max_steps=400):
    """The section of the sheet method up to its storage statistic."""
    return base.routing_section(switch, 6, velocity_error=max_error, velocity_steps=max_steps, storage=None)


def read_grid(path):
    return [[float(x) for x in line.split()] for line in e2e.read_text(path).split("\n") if line.strip()]


class WaterLevels(base.SurfaceRoutingDriver):
    # The count of cells without a lower neighbour is tested on the base's valley; these fixtures
    # write control files of their own.
    test_cells_without_a_lower_neighbour_are_counted_once_at_the_set_up = None

    # The tests of the other methods' valley are not run again here.
    test_water_reaches_qg_through_the_zones_and_storages = None
    test_same_results_with_one_and_three_threads = None
    test_a_restart_equals_the_whole_run = None
    test_the_same_runoff_on_one_two_and_three_processes = None
    switch = 3
    river = staticmethod(lambda r, c: c == 1)
    dem = staticmethod(lambda r, c: 200 + 4.0 * (c - 1) + 0.5 * abs(r - 5.5))

    def make_basin(self, d):
        super().make_basin(d)
        # Outside the rivers the river grids hold no value: those cells carry the sheet.
        e2e.write_text(os.path.join(d, "riverdepth.asc"),
                       ascii_grid(cells(lambda r, c: 1 if self.river(r, c) else ND)))
        e2e.write_text(os.path.join(d, "riverwidth.asc"),
                       ascii_grid(cells(lambda r, c: 3 if self.river(r, c) else ND)))
        e2e.write_text(os.path.join(d, "dem.asc"), ascii_grid(cells(self.dem)))
        path = os.path.join(d, "control.ini")
        text = e2e.read_text(path)
        head = text.index("[SurfaceRoutingModel]")
        tail = text.index("storage.sta 1001", head)
        e2e.write_text(path, text[:head] + level_section(self.switch) + text[tail:])

    def grids(self, d):
        return {name: read_grid(os.path.join(d, "surface_%s.txt" % name))
                for name in ("storage", "head", "flux", "velocity")}

    def test_levels_fluxes_and_velocities_with_one_and_three_threads(self):
        one, three = self.copy("one"), self.copy("three")
        a, b = self.run_driver(one, threads=1), self.run_driver(three, threads=3)
        self.assertEqual(self.grids(one), self.grids(three))
        self.assertEqual(a, b)

    def test_levels_fluxes_and_velocities_on_one_two_and_three_processes(self):
        if not e2e.WITH_MPI:
            self.skipTest("no MPI programs in this build")
        serial = self.copy("serial")
        reference, _ = self.run_driver(serial)
        grids = self.grids(serial)
        for run in e2e.reproduction_runs(threads=None):
            with self.subTest(run.label):
                d = self.copy(run.label)
                rows, _ = self.run_driver(d, run.program, run.processes)
                self.assertEqual(self.grids(d), grids)
                for x, y in zip(rows, reference):
                    self.assertEqual(x[:5], y[:5])
                    for u, v in zip(x[5:], y[5:]):
                        self.assertAlmostEqual(u, v, delta=1e-12 * max(abs(v), 1e-300))

    def test_a_nan_level_is_reported_and_dumped(self):
        driver = os.path.join(e2e.BIN, DRIVERS["serial"])
        base = ["control.ini", "state", "0", str(RAIN), str(FIRST_WET), str(LAST_WET)]
        # Step 5 starts at hour 4 of 2001-06-01; the NaN put at row 4, column 7 keeps no face open and
        # spreads to its neighbours in the first sweep: the north one is found first.
        dump = "surfrout_dump_row_3_col_7_iteration_1_2001060104.dmp"
        d = self.copy("dump")
        r = e2e.run([driver] + base + ["-dumpmode", "nan=5,4,7"], d, threads=1, timeout=300)
        # the NaN spreads into the results: the first one written ends the run
        self.assertEqual(r.returncode, 160, r.stdout[-3000:])
        self.assertIn("is not finite (nan) at the step", r.stdout)
        self.assertIn("NaN or Inf found for HEAD[3][7] (value: nan) in rank 0\nwriting dump file...\n", r.stdout)
        with open(os.path.join(d, dump), "rb") as f:
            raw = f.read()
        self.assertEqual(len(raw), 55 * 8)
        values = struct.unpack("55d", raw)
        self.assertEqual(values[0], 60.0)  # the first inner step sweeps with the shortest step
        self.assertEqual(values[1:6], (self.dem(3, 7), self.dem(2, 7), self.dem(3, 8), self.dem(4, 7), self.dem(3, 6)))
        self.assertNotEqual(values[29], values[29])  # the south neighbour's level
        self.assertEqual(values[16:21], (ND,) * 5)  # river depths: no river around
        self.assertNotEqual(values[31], values[31])  # the new level is NaN
        # Two files at most, counting on: the first two cells found.
        limited = self.copy("limited")
        r = e2e.run([driver] + base + ["-dumpmode:2", "nan=5,4,7"], limited, threads=1, timeout=300)
        self.assertEqual(r.returncode, 160, r.stdout[-3000:])
        self.assertEqual(len([n for n in os.listdir(limited) if n.endswith(".dmp")]), 2)
        self.assertGreater(r.stdout.count("NaN or Inf found"), 0)
        # A dump file that cannot be written is named in a WARNING; -closeAfterDump ends the run with 199.
        closing = self.copy("closing")
        os.mkdir(os.path.join(closing, dump))
        r = e2e.run([driver] + base + ["-dumpmode", "-closeAfterDump", "nan=5,4,7"], closing, threads=1,
                    timeout=300)
        self.assertEqual(r.returncode, 199, r.stdout[-3000:])
        self.assertIn("the dump file %s could not be written" % dump, r.stdout)
        self.assertIn("-------- command line option -closeAfterDump active! ----", r.stdout)
        self.assertIn(" a dumpfile has been written and Tarnwell aborts now.\n", r.stdout)


class ClosedBowl(WaterLevels):
    """No river: the rain of a symmetric start on a shallow bowl gathers at one level."""
    switch = 1
    river = staticmethod(lambda r, c: False)
    dem = staticmethod(lambda r, c: 200 + 1e-4 * ((c - 8.5) ** 2 + (r - 5.5) ** 2))
    test_surface_water_stays_for_the_next_sub_step = None
    test_levels_fluxes_and_velocities_on_one_two_and_three_processes = None
    test_a_nan_level_is_reported_and_dumped = None

    def make_basin(self, d):
        super().make_basin(d)
        e2e.write_text(os.path.join(d, "zones.asc"), ascii_grid(cells(lambda r, c: 1)))
        # A smooth surface, so that the level spreads over the bowl within the day.
        e2e.edit_file(os.path.join(d, "control.ini"), "SR_K_ST = 15;", "SR_K_ST = 1000;")

    def test_the_bowl_flattens_to_one_level(self):
        _, storage = self.run_driver(self.dir, wet=(1, 2))
        level = [[self.dem(r, c) + storage[r - 1][c - 1] / 1000 for c in range(1, NCOLS + 1)]
                 for r in range(1, NROWS + 1)]
        flat = [v for row in level for v in row]
        self.assertLess(max(flat) - min(flat), 1e-8)
        for r in range(NROWS):
            for c in range(NCOLS):
                self.assertAlmostEqual(storage[r][c], storage[NROWS - 1 - r][c], delta=1e-6)
                self.assertAlmostEqual(storage[r][c], storage[r][NCOLS - 1 - c], delta=1e-6)
        # Hardly any water is lost or made by the sweeps.
        rain = 2 * SUBSTEPS * RAIN * NCOLS * NROWS
        self.assertAlmostEqual(sum(map(sum, storage)) / rain, 1.0, delta=1e-6)


if __name__ == "__main__":
    e2e.main()
