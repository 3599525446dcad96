"""The surface routing end to end on a small valley, through the surface-routing driver that plays the soil
model (rain as direct runoff, a fixed interflow and baseflow) and, when asked, the silting-up model: overland
flow to the river cells, the flow-time zones and linear storages forming Qg, the balance of the river water and
of the storages, the surface water kept from sub-step to sub-step, the storage content file across a restart,
and the same results with 1 and 3 threads and on 1, 2 and 3 processes of both MPI stacks with rain from the
first step."""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import tarnwell_e2e as e2e  # noqa: E402

NCOLS, NROWS, CELL = 16, 10, 50
SUBSTEPS, RAIN, FIRST_WET, LAST_WET = 2, 2.0, 4, 8
KELSQD, STEP = 120.0, 60.0
BASEFLOW = 0.01
DRIVERS = {"serial": "tarnwell_surfrout_serial", "tarnwellmpi64": "tarnwell_surfrout_openmpi",
           "tarnwellmpi64-mpich": "tarnwell_surfrout_mpich"}


def ascii_grid(values):
    head = "ncols %d\nnrows %d\nxllcorner 3500000\nyllcorner 5500000\ncellsize %d\nNODATA_value -9999\n" % (
        NCOLS, NROWS, CELL)
    return head + "".join(" ".join("%.17g" % v for v in row) + "\n" for row in values)


def cells(f):
    return [[f(r, c) for c in range(1, NCOLS + 1)] for r in range(1, NROWS + 1)]


def routing_section(switch=1, method=2, codes=(1001, 0, 0, 1001), velocity_error="1e-6", velocity_steps=30,
                    storage="storage.sta 1001"):
    """The section [SurfaceRoutingModel]: codes, the statistics codes of the direct runoff, interflow, baseflow
    and total runoff; the velocity iteration's maximum error and steps; storage, the line of the storage
    statistic (None: the section ends before it)."""
    qd, qi, qb, qg = (("%d" % code).ljust(7) for code in codes)
    return ("[SurfaceRoutingModel]\n%d       # switch\n60      # time step in minutes\n"
            "%d       # method for flowpath-calculation\n" % (switch, method)
            + "qdsr.sta %s# direct runoff\nqisr.sta %s# interflow\nqbsr.sta %s# baseflow\n"
              "qgsr.sta %s# total runoff\n" % (qd, qi, qb, qg)
            + """velocity.stk    # velocity stack
0
fluxes.stk      # flux stack
0
0.001   # maximum iteration error for A_NL
10      # maximum iteration steps for A_NL
%s# maximum iteration error for velocity
%d      # maximum iteration steps for velocity
60      # minimum sub time step
900     # maximum sub time step
0.01    # minimum flow depth of crop roughness
1       # concentration factor
0       # read code
""" % (velocity_error.ljust(8), velocity_steps)
            + ("" if storage is None else storage + "\n"))


class SurfaceRoutingDriver(e2e.FixtureCase):
    fixture = "basic"

    def setUp(self):
        super().setUp()
        self.make_basin(self.dir)

    def make_basin(self, d):
        def write(name, f):
            e2e.write_text(os.path.join(d, name), ascii_grid(cells(f)))
        write("dem.asc", lambda r, c: 200 + 4.0 * (c - 1) + 0.5 * abs(r - 5.5))
        write("zones.asc", lambda r, c: 1 if r <= 5 else 2)
        write("landuse.asc", lambda r, c: 1)
        write("soil.asc", lambda r, c: 1)
        write("surfstor.asc", lambda r, c: 0)
        write("riverdepth.asc", lambda r, c: 1 if c == 1 else 0)
        write("riverwidth.asc", lambda r, c: 3 if c == 1 else 0)
        write("riverlinks.asc", lambda r, c: 0)
        write("flowtimes.asc", lambda r, c: 1 + (c - 1) // 6)
        e2e.write_speed_file(d)
        path = os.path.join(d, "control.ini")
        grids = ["dem", "landuse", "soil_types", "albedo", "SurfStorSiltingUp", "river_depth", "river_width",
                 "river_links", "flow_times"]
        files = {"landuse": "landuse.asc", "soil_types": "soil.asc", "albedo": "albedo.asc",
                 "SurfStorSiltingUp": "surfstor.asc", "river_depth": "riverdepth.asc",
                 "river_width": "riverwidth.asc", "river_links": "riverlinks.asc", "flow_times": "flowtimes.asc"}
        lines = ["$inputdir//%s %s fillcode = 0 readcode = %d" % (files[g], g, 0 if g == "albedo" else 1)
                 for g in grids[1:]]
        e2e.edit_file(path, "[standard_grids]\n0       # number of standard grids\n",
                      "[standard_grids]\n%d       # number of standard grids\n%s\n" % (len(lines), "\n".join(lines)))
        e2e.edit_file(path, "[landuse_table]\n0       # number of land-use types\n",
                      "[landuse_table]\n1       # number of land-use types\n1 grassland { method = VariableDayCount; "
                      "RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 110 200 366; Albedo = 0.25 0.2 "
                      "0.2 0.25; rsc = 80 60 50 80; LAI = 1 2 4 1; Z0 = 0.02 0.05 0.1 0.02; VCF = 0.5 0.8 0.9 0.5; "
                      "RootDepth = 0.2 0.3 0.4 0.2; AltDep = 0 0 0 0; SR_K_ST = 15; }\n")
        e2e.edit_file(path, "[soil_table]\n0       # number of soil types\n",
                      "[soil_table]\n1       # number of soil types\n1 loam {method = MultipleHorizons; layers = 2 3 "
                      "5; ksat = 2e-05 5e-06 1e-06; theta_sat = 0.45 0.42; theta_res = 0.06; alpha = 2; Par_n = 1.5; "
                      "thickness = 0.1; }\n")
        e2e.edit_file(path, "[SurfaceRoutingModel]\n0       # switch\n60      # time step in minutes\n",
                      routing_section())
        e2e.edit_file(path, "[soil_surface_groundwater_substeps]\n1", "[soil_surface_groundwater_substeps]\n%d"
                      % SUBSTEPS)
        self.set_period(d, 0, 23)

    def set_period(self, d, first_hour, last_hour):
        path = os.path.join(d, "control.ini")
        text = e2e.read_text(path)
        head = text.index("[model_time]")
        tail = text.index("[coordinates]")
        text = text[:head] + ("[model_time]\n%d       # start hour\n1       # start day\n6       # start month\n"
                              "2001    # start year\n%d      # end hour\n1       # end day\n6       # end month\n"
                              "2001    # end year\n\n" % (first_hour, last_hour)) + text[tail:]
        e2e.write_text(path, text)

    def run_driver(self, d, kind="serial", processes=1, threads=2, state="state", read_code=0,
                   wet=(FIRST_WET, LAST_WET), options=()):
        args = ["control.ini", state, str(read_code), str(RAIN), str(wet[0]), str(wet[1])] + list(options)
        driver = os.path.join(e2e.BIN, DRIVERS[kind])
        if kind == "serial":
            command = [driver]
        else:
            command = e2e.mpi_command(kind, processes)[:-1] + [driver]
        r = e2e.run(command + args, d, threads=threads, timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout[-3000:])
        return self.results(d)

    def results(self, d):
        rows = []
        for line in e2e.read_text(os.path.join(d, "surface_qg.txt")).split("\n"):
            if line.strip():
                v = line.split()
                rows.append([int(x) for x in v[:5]] + [float(x) for x in v[5:]])
        storage = [[float(x) for x in l.split()] for l in e2e.read_text(os.path.join(d, "surface_storage.txt"))
                   .split("\n") if l.strip()]
        return rows, storage

    def copy(self, name):
        return self.fixture_copy(name, self.dir)

    def assert_step_balances(self, rows, wet=(FIRST_WET, LAST_WET)):
        """In every step and subbasin: rain = river water + change of the surface storage."""
        per_step_rain = SUBSTEPS * RAIN * NCOLS * NROWS / 2
        for s in (1, 2):
            mine = [r for r in rows if r[4] == s]
            before = 0.0
            for step, r in enumerate(mine, 1):
                rain = per_step_rain if wet[0] <= step <= wet[1] else 0.0
                river, after = r[10], r[12]
                with self.subTest(subbasin=s, step=step):
                    self.assertAlmostEqual(river + after - before, rain, delta=1e-9 * per_step_rain)
                before = after
            self.assertGreater(sum(r[10] for r in mine), 0.5 * per_step_rain)

    def test_water_reaches_qg_through_the_zones_and_storages(self):
        rows, storage = self.run_driver(self.dir)
        a = math.exp(-STEP / KELSQD)
        valid = NCOLS * NROWS
        for s in (1, 2):
            mine = [r for r in rows if r[4] == s]
            self.assertEqual(len(mine), 24)
            qdin = [r[5] for r in mine]
            qdd = [r[6] for r in mine]
            river = [r[10] for r in mine]
            weight = mine[0][11]
            self.assertEqual(weight, valid / 2)
            # No water before the rain; the film left behind no longer moves at the end.
            self.assertTrue(all(x == 0 for x in river[:FIRST_WET - 1]))
            self.assertTrue(all(x == 0 for x in river[-3:]), river[-3:])
            self.assertGreater(sum(river), 0)
            # The river water put into the queues has left zone 1 by the end.
            self.assertAlmostEqual(sum(q * weight for q in qdin) / sum(river), 1.0, delta=1e-9)
            # The linear storage: sum of inflows = sum of outflows + a/(1-a) (last - first outflow).
            self.assertAlmostEqual(sum(qdin), sum(qdd) + a / (1 - a) * (qdd[-1] - 0.0), delta=1e-9 * sum(qdin))
            for r in mine:
                self.assertAlmostEqual(r[9], r[6] + r[8] + BASEFLOW, delta=1e-15)
        # Every drop of rain is in a river or still on the surface.
        rain = (LAST_WET - FIRST_WET + 1) * SUBSTEPS * RAIN * valid
        total = sum(r[10] for r in rows) + sum(sum(row) for row in storage)
        self.assertAlmostEqual(total / rain, 1.0, delta=1e-9)
        self.assertTrue(all(row[0] == 0 for row in storage))  # river cells keep no surface water

    def test_surface_water_stays_for_the_next_sub_step(self):
        # Without the silting-up model the water left on the surface starts the next sub-step; with it, the
        # model hands that water to the soil at the start of a step, which gives it back as direct runoff.
        for options in ((), ("siltingup",)):
            with self.subTest(options=options):
                d = self.copy("run_%d" % len(options))
                rows, storage = self.run_driver(d, options=options)
                self.assert_step_balances(rows)
                # Water is still on the slopes after the rain; the river cells keep none.
                self.assertGreater(rows[-1][12], 0.0)
                self.assertTrue(all(row[0] == 0 for row in storage))

    def test_same_results_with_one_and_three_threads(self):
        one = self.run_driver(self.copy("one"), threads=1)
        three = self.run_driver(self.copy("three"), threads=3)
        self.assertEqual(one, three)

    def test_a_restart_equals_the_whole_run(self):
        whole, _ = self.run_driver(self.copy("whole"))
        # First half: steps 1..12, after the rain; the state file and the surface water left are handed to the
        # second half. The linear storages and the zones still hold water at the restart.
        first = self.copy("first")
        self.set_period(first, 0, 11)
        part1, storage = self.run_driver(first)
        self.assertGreater(part1[-1][6], 0.0)
        second = self.copy("second")
        self.set_period(second, 12, 23)
        os.replace(os.path.join(first, "state_0"), os.path.join(second, "state_0"))
        e2e.write_text(os.path.join(second, "surfstor.asc"), ascii_grid(storage))
        part2, _ = self.run_driver(second, read_code=1, wet=(FIRST_WET - 12, LAST_WET - 12))
        self.assertEqual(part1 + part2, whole)
        self.assertIn("[SurfaceRoutingModel]", e2e.read_text(os.path.join(second, "state_0")))

    def test_the_same_runoff_on_one_two_and_three_processes(self):
        if not e2e.WITH_MPI:
            self.skipTest("no MPI programs in this build")
        # Rain from the first step: the zones' start weights count while the queues fill.
        wet = (1, LAST_WET)
        reference, reference_storage = self.run_driver(self.copy("serial"), wet=wet)
        for run in e2e.reproduction_runs(threads=None):
            with self.subTest(run.label):
                rows, storage = self.run_driver(self.copy(run.label), run.program, run.processes, wet=wet)
                self.assertEqual(storage, reference_storage)
                self.assertEqual(len(rows), len(reference))
                for a, b in zip(rows, reference):
                    self.assertEqual(a[:5], b[:5])
                    for x, y in zip(a[5:], b[5:]):
                        self.assertAlmostEqual(x, y, delta=1e-12 * max(abs(y), 1e-300))

    def set_up_warning(self, d, kind="serial", processes=1):
        """The console of a run of the driver that ends after the set-up's first step."""
        driver = os.path.join(e2e.BIN, DRIVERS[kind])
        command = [driver] if kind == "serial" else e2e.mpi_command(kind, processes)[:-1] + [driver]
        self.set_period(d, 0, 0)
        r = e2e.run(command + ["control.ini", "state", "0", str(RAIN), "1", "1"], d, threads=1, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout[-3000:])
        return r.stdout

    def test_cells_without_a_lower_neighbour_are_counted_once_at_the_set_up(self):
        # The valley drains to its river column: no warning. Then a pit and a flat of two cells, none a
        # river cell: three cells that keep their water with methods 1 and 2; methods 3 to 5 add the depth.
        pits = {(3, 6): 150.0, (8, 12): 150.0, (8, 13): 150.0}
        text = "no lower neighbour in the elevation model and are no river cell"
        for label, method, dem, expected in (("filled", 2, {}, None), ("pits, method 2", 2, pits, 3),
                                             ("pits, method 1", 1, pits, 3), ("pits, method 3", 3, pits, None)):
            with self.subTest(label):
                d = self.copy(label.replace(" ", "_").replace(",", ""))
                e2e.write_text(os.path.join(d, "dem.asc"), ascii_grid(cells(
                    lambda r, c: dem.get((r, c), 200 + 4.0 * (c - 1) + 0.5 * abs(r - 5.5)))))
                e2e.edit_file(os.path.join(d, "control.ini"), "2       # method for flowpath-calculation",
                              "%d       # method for flowpath-calculation" % method)
                # The pits lie on different processes of 2 and 3: each counts its own, process 0 logs the sum.
                runs = [("serial", 1)] + ([(r.program, r.processes) for r in e2e.reproduction_runs(threads=None)
                                           if r.processes == 3 or r.program == "tarnwellmpi64" and r.processes == 2]
                                          if method == 2 and expected else [])
                for kind, processes in runs:
                    out = self.set_up_warning(d, kind, processes)
                    if expected is None:
                        self.assertNotIn(text, out)
                    else:
                        self.assertEqual(out.count(text), 1, (kind, processes, out[-3000:]))
                        self.assertIn("SurfaceRoutingModel: %d cells of the basin have %s: with flow-path "
                                      "method %d" % (expected, text, method), out)


if __name__ == "__main__":
    e2e.main()
