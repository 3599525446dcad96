"""The groundwater model in tarnwellrzo64 and the MPI programs, on the small
two-layer basin of groundwater_support (fixed heads in the last column, one
pumping cell, the soil model's grids given as standard grids): the set-up's
errors and log texts, the balance of a converged sub-step, a strip between two
fixed heads settling to the linear head with either method, and heads,
fluxes and balances equal bit for bit with 1 and 3 threads and on 1, 2 and 3
processes of both MPI programs."""

import math
import os
import re
import unittest

from groundwater_support import SOIL_THICKNESS, Basin, add_layer_grids, full, groundwater_section, write_basin
from tarnwell_e2e import (ND, WITH_MPI, FixtureCase, main, mpi_command, read_grid, read_grid_header, read_text,
                          run_program, write_speed_file, reproduction_runs)

OUTPUTS = ("heads", "flowx", "flowy", "balance", "gwcontrol")


class GroundwaterCase(FixtureCase):
    fixture = None
    threads = 2  # small rasters: more threads only wait for each other

    def make(self, basin=None, substeps=1, hours=4, **section):
        self.basin = basin or Basin()
        text = groundwater_section(self.basin, **section)
        write_basin(self.dir, self.basin, text, substeps=substeps, hours=hours)
        write_speed_file(self.dir)

    def outputs(self):
        files = {}
        for name in sorted(os.listdir(self.dir)):
            if name.startswith(OUTPUTS):
                with open(self.path(name), "rb") as f:
                    files[name] = f.read()
        return files

    def clear_outputs(self):
        for name in os.listdir(self.dir):
            if name.startswith(OUTPUTS):
                os.remove(self.path(name))

    def fatal(self):
        return [d for level, d in self.diag() if level == 0]

    def logged(self, level, text):
        """An entry of the level holding text (line feeds are ";" in the diagnostics file)."""
        text = text.replace("\n", ";")
        return any(l == level and text in d for l, d in self.diag())

    def fatal_with(self, text):
        return self.logged(0, text)


class SetUp(GroundwaterCase):
    def test_control_cell_out_of_range(self):
        for control, code, text in (
                ("7 2", 8, "row index (7) for output-cell must be between 1 and 6 (Input as row col) or 0 0 "),
                ("2 10", 9, "column index (10) for output-cell must be between 1 and 9 (Input as row col) or 0 0 "),
                ("2 0", 9, "column index (0) for output-cell must be between 1 and 9"),
                ("-1 3", 8, "row index (-1)")):
            with self.subTest(control=control):
                self.fresh()
                self.make(control=control)
                status, out = self.run_model()
                self.assertEqual(status, code, out)
                self.assertTrue(self.fatal_with("in modul groundwater_flow:\n" + text), self.fatal())

    def test_control_point_file_that_cannot_be_created(self):
        self.make(control="2 3")
        self.edit("gwcontrol.txt   # control point file", "missing/gwcontrol.txt   # control point file")
        status, out = self.run_model()
        self.assertEqual(status, 62, out)
        self.assertTrue(self.fatal_with("error opening file for gw-fluxes (single point) \n-> check disk space"),
                        self.fatal())
        # a name of 252 characters, which leaves no room for the suffix of the head the set-up writes: the reason
        long_name = "g" * 248 + ".txt"
        self.edit("missing/gwcontrol.txt   # control point file", long_name + "   # control point file")
        status, out = self.run_model()
        self.assertEqual(status, 62, out)
        self.assertTrue(self.fatal_with("./%s: a table is started under its name with \".tmp\" appended" % long_name),
                        self.fatal())
        # "0 0": no file at all
        self.fresh()
        self.make(control="0 0", hours=1)
        status, out = self.run_model()
        self.assertEqual(status, 0, out)
        self.assertFalse(os.path.exists(self.path("gwcontrol.txt")))
        self.assertFalse(any("buffer-bytes" in d for _, d in self.diag()))

    def test_pond_lines(self):
        # A leading blank is not a pond line: the line is read as the first head name.
        for pond, info in (("1 use the ponds", "Use-Pond-Flag is 1\n POND-Grid was not found"),
                           ("0 1 2", "Use-Pond-Flag is 0; --> no PONDs will be used in GW-Model"),
                           (None, "no POND-Grid will be used because Use-Pond-Flag is not present")):
            with self.subTest(pond=pond):
                self.fresh()
                self.make(pond=pond, hours=1)
                status, out = self.run_model()
                self.assertEqual(status, 0, out)
                self.assertTrue(self.logged(3, "in modul groundwater_flow: " + info), out)
                self.assertTrue(os.path.exists(self.path("heads1.grd")))

    def test_number_of_layers_below_one(self):
        self.make()
        self.edit("2       # number of layers", "0       # number of layers")
        status, out = self.run_model()
        self.assertEqual(status, 17, out)
        self.assertTrue(any("number of layers must be at least 1 (read 0)" in d for d in self.fatal()), out)

    def test_cells_without_storage_keep_their_heads(self):
        for method in (1, 2):
            with self.subTest(method=method):
                self.fresh()
                basin = Basin()
                basin.storage[2][3][2] = 0.0
                self.make(basin, method=method, hours=2)
                status, out = self.run_model()
                self.assertEqual(status, 0, out)
                warnings = [d for level, d in self.diag() if level == 2 and "without storage" in d]
                self.assertEqual(len(warnings), 1, warnings)  # once per run
                self.assertIn("groundwater_flow: 1 cells without storage", warnings[0])
                heads = read_grid(self.path("heads2.grd"))
                self.assertTrue(all(v == v and abs(v) < 1e6 for row in heads for v in row))
                self.assertAlmostEqual(heads[3][2], basin.dem[3][2] + 0.5, places=9)

    def test_names_longer_than_the_buffers(self):
        self.make()
        self.edit("heads2.grd   # heads", "h" * 1201 + "   # heads")
        status, out = self.run_model()
        self.assertEqual(status, 17, out)
        self.assertTrue(self.fatal_with("name of grid with hydraulic heads in longer than 1200 characters"),
                        self.fatal())

    def test_lake_settings(self):
        for pond, method, ponding, code, text in (
                (None, 1, False, 214, "pond_use must be set in groundwater_flow\nfor using the [lake_model]"),
                ("1 ponds", 3, True, 214, "Lake initialization method (3) not valid."),
                ("1 ponds", 1, False, 28, "LAKE-grid was found, but no POND-Grid."),
                ("1 ponds", 2, True, 0, None)):
            with self.subTest(pond=pond, method=method, ponding=ponding):
                self.fresh()
                self.make(pond=pond, hours=1)
                grids = "$inputdir//zones.asc lake_codes fillcode = 0 readcode = 1"
                if ponding:
                    grids += "\n$inputdir//zeros.asc ponding_storage fillcode = 0 readcode = 1"
                text_ = self.read("control.ini")
                count = int(text_.split("[standard_grids]\n", 1)[1].split()[0])
                self.edit("[standard_grids]\n%d " % count,
                          "[standard_grids]\n%d   # grids\n%s\n#" % (count + 1 + ponding, grids))
                self.edit("end of control file", "[lake_model]\n1   # switch\n%d   # initialization method\n\n"
                                                 "end of control file" % method)
                status, out = self.run_model()
                self.assertEqual(status, code, out)
                if text:
                    self.assertTrue(self.fatal_with(text), self.fatal())

    def test_control_point_file(self):
        self.make(control="1 4", substeps=3, hours=2)
        status, out = self.run_model()
        self.assertEqual(status, 0, out)
        lines = read_text(self.path("gwcontrol.txt")).split("\n")
        header = "YY\tMM\tDD\tHH\tcontrol_point_fluxes[1][4]" + "".join(
            "[lr: %d, 1]\t[lr: %d, 2]\t[lr: %d, 3]\t[lr: %d, 4]\t[lr: %d, up]\t[lr: %d, down]\t" % ((l,) * 6)
            for l in (1, 2))
        self.assertEqual(lines[0], header)
        rows = [l.split("\t") for l in lines[1:] if l]
        self.assertEqual(len(rows), 3 * 3)  # three steps of three sub-steps
        self.assertEqual([r[:4] for r in rows[:3]], [["2001", "1", "1", "0"]] * 3)
        for r in rows:
            self.assertEqual(len(r), 4 + 12)
            self.assertEqual(r[4 + 1], "-8888")  # no row above row 1
            self.assertEqual(r[4 + 7], "-8888")
        heads = read_grid(self.path("heads1.grd"))
        # "%g": six significant digits of the heads of the last sub-step
        self.assertAlmostEqual(float(rows[-1][4]), heads[0][3], delta=1e-3)
        self.assertAlmostEqual(float(rows[-1][4 + 2]), heads[0][4], delta=1e-3)
        self.assertAlmostEqual(float(rows[-1][4 + 4]), heads[0][2], delta=1e-3)
        # the blocks of its three sub-steps' records written at the log interval (an hour; quick steps together,
        # when the log hands their entries over), each write logged: together a block for every step
        block = (6 * 2 + 5) * 3 * 8
        writes = [int(m.group(1)) for _, d in self.diag()
                  for m in [re.match(r"write \./gwcontrol\.txt\((\d+) of 2097152 buffer-bytes\)$", d)] if m]
        self.assertTrue(writes)
        self.assertEqual([w % block for w in writes], [0] * len(writes))
        self.assertEqual(sum(writes), 3 * block)


class Balance(GroundwaterCase):
    def test_converged_sub_step_closes(self):
        for method, alpha in ((1, 1.0), (1, 0.5)):
            with self.subTest(method=method, alpha=alpha):
                self.fresh()
                self.make(method=method, alpha=alpha, maxerror=1e-11, maxiter=2000)
                status, out = self.run_model()
                self.assertEqual(status, 0, out)
                b = self.basin
                dt = 3600.0
                for l in (1, 2):
                    balance = read_grid(self.path("balance%d_20010101.003" % l))
                    for r in range(b.nrows):
                        for c in range(b.ncols):
                            if b.zones[r][c] == ND or b.fixh[l][r][c] != ND:
                                continue
                            q = b.fixq[l][r][c] if b.fixq[l][r][c] != ND else 0.0
                            # alpha 1: the step's own balance; other weights carry
                            # the neighbours' start heads, which the residual counts too.
                            tolerance = 1e-6 if alpha == 1 else None
                            if tolerance is not None:
                                self.assertAlmostEqual(balance[r][c], q * dt * 1000, delta=tolerance,
                                                       msg="layer %d cell %d %d" % (l, r, c))
                # heads fall towards the outlet and around the pumping cell
                heads = read_grid(self.path("heads2.grd"))
                self.assertLess(heads[2][3], heads[2][2])
                self.assertEqual(heads[0][8], 90.0)


class Sweeps(GroundwaterCase):
    def steps(self):
        return [d.split("Steps ")[1].split(" ")[0] for _, d in self.diag() if d.startswith("GWlevel ")]

    def test_sweep_counts(self):
        # at least one sweep, at most maxiter; method 2 exactly one
        for method, maxiter, expected in ((1, 0, "1"), (1, 1, "1"), (2, 50, "1"), (1, 3, "3")):
            with self.subTest(method=method, maxiter=maxiter):
                self.fresh()
                self.make(method=method, maxiter=maxiter, maxerror=1e-30, hours=1)
                status, out = self.run_model()
                self.assertEqual(status, 0, out)
                self.assertEqual(self.steps(), [expected] * 4)

    def test_fluxes_at_the_edges(self):
        self.make(hours=1)
        status, out = self.run_model()
        self.assertEqual(status, 0, out)
        b = self.basin
        heads, fx, fy = (read_grid(self.path(n)) for n in ("heads1.grd", "flowx1.grd", "flowy1.grd"))
        self.assertEqual(fx[1][8], 0.0)        # last column
        self.assertEqual(fy[5][0], 0.0)        # last row
        self.assertEqual(fy[4][8], ND)         # towards the cell outside the basin
        self.assertEqual(fx[5][7], ND)
        self.assertEqual(fx[0][0], ND)         # outside the basin itself
        self.assertAlmostEqual(fx[2][3], (heads[2][3] - heads[2][4]) * b.kx[1][2][3] / 100.0, delta=1e-18)
        self.assertAlmostEqual(fy[2][3], (heads[2][3] - heads[3][3]) * b.ky[1][2][3] / 100.0, delta=1e-18)

    def test_closed_zone_borders(self):
        # With switch 3 the pumping in zone 1 does not reach zone 2.
        def zone_two_heads(switch, pumping):
            self.fresh()
            basin = Basin()
            basin.fixq[2][2][3] = pumping
            self.make(basin, switch=switch, hours=2, maxerror=1e-13, maxiter=5000)
            status, out = self.run_model()
            self.assertEqual(status, 0, out)
            heads = read_grid(self.path("heads2.grd"))
            return [heads[r][c] for r in range(basin.nrows) for c in range(basin.ncols)
                    if basin.zones[r][c] == 2]
        # (the sweeps stop on the error of the whole raster: the same within their bound)
        def change(switch):
            return max(abs(a - b) for a, b in zip(zone_two_heads(switch, -2e-5), zone_two_heads(switch, 0.0)))
        self.assertLess(change(3), 1e-10)
        self.assertGreater(change(1), 1e-6)


class Strip(GroundwaterCase):
    """One row of 12 cells, fixed heads 10 and 0 m at its ends in layer 2,
    the layers uncoupled, a storage small against the transmissivity over a
    long step: the heads of layer 2 settle to the straight line."""

    def strip(self):
        b = Basin(nrows=1, ncols=12)
        b.zones = [[1] * 12]
        b.dem = [[-20.0] * 12]
        b.distance = full(1, 12, 25.0)  # confined in both layers
        for l in (1, 2):
            b.fixh[l] = full(1, 12, ND)
            b.fixq[l] = full(1, 12, ND)
            b.kx[l] = full(1, 12, 1e-4)
            b.ky[l] = full(1, 12, 1e-4)
        b.storage[2] = full(1, 12, 1e-7)
        b.kolmation[1] = full(1, 12, 0.0)
        b.fixh[2][0][0] = 10.0
        b.fixh[2][0][11] = 0.0
        return b

    def check_linear(self):
        heads = read_grid(self.path("heads2.grd"))[0]
        for c in range(12):
            self.assertAlmostEqual(heads[c], 10.0 - 10.0 * c / 11, delta=1e-4, msg="column %d" % c)

    def test_both_methods_settle(self):
        for method in (1, 2):
            with self.subTest(method=method):
                self.fresh()
                self.make(self.strip(), method=method, maxiter=20000, maxerror=1e-12, step=6000, hours=3)
                status, out = self.run_model()
                self.assertEqual(status, 0, out)
                self.check_linear()
                # A step longer than the hourly records moves the aquifer on faster, with a warning.
                self.assertTrue(any(level == 2 and "[groundwater_flow], line 2: the time step of 6000 minutes differs "
                                    "from the interval of the meteorological records, 60 minutes" in d
                                    for level, d in self.diag()), out)
                if method == 1:
                    self.assertTrue(any(d.startswith("GWlevel 2, MPI-rank 0, Steps ") for _, d in self.diag()), out)

    @unittest.skipUnless(WITH_MPI, "no MPI programs in this build")
    def test_one_row_shared_by_three_processes(self):
        # over-relaxed: few sweeps, each one a round of messages
        for method in (1, 2):
            with self.subTest(method=method):
                self.fresh()
                self.make(self.strip(), method=method, sor=1.6, maxiter=2000, maxerror=1e-10, step=6000, hours=1)
                status, out = self.run_model()
                self.assertEqual(status, 0, out)
                self.check_linear()
                reference = self.outputs()
                self.clear_outputs()
                status, out = run_program(self.dir, mpi_command("tarnwellmpi64", 3), threads=1, timeout=300)
                self.assertEqual(status, 0, out)
                self.assertEqual(self.outputs(), reference)


class Divergence(GroundwaterCase):
    """A confined aquifer of 5 rows and 9 columns of little storage with one
    pumping cell: over the hour of a sub-step its transmissivity outweighs its
    storage, where an over-relaxed sweep that read its neighbour rows from
    before the sweep ran away."""

    def aquifer(self):
        b = Basin(nrows=5, ncols=9, layers=1)
        b.storage[1] = full(5, 9, 1e-4)
        b.kx[1] = full(5, 9, 1e-4)
        b.ky[1] = full(5, 9, 1e-4)
        b.distance = full(5, 9, 25.0)
        return b

    def steps(self):
        return [int(d.split("Steps ")[1].split(" ")[0]) for _, d in self.diag() if d.startswith("GWlevel ")]

    def test_adaptive_relaxation_converges_to_the_plain_sweep(self):
        heads = {}
        for sor in (1.0, 0.0):
            with self.subTest(sor=sor):
                self.fresh()
                self.make(self.aquifer(), sor=sor, maxiter=5000, maxerror=1e-10, hours=1)
                status, out = self.run_model()
                self.assertEqual(status, 0, out)
                self.assertLess(max(self.steps()), 5000)
                heads[sor] = read_grid(self.path("heads1.grd"))
                if sor == 0.0 and WITH_MPI:
                    # the rows of one colour are swept alike on any division
                    reference = self.outputs()
                    # rows shared on both sides of the middle process
                    for run in reproduction_runs(threads=None, counts=(3,), programs=("tarnwellmpi64",),
                                                 mpi_threads=2):
                        self.clear_outputs()
                        status, out = run_program(self.dir, run.command, threads=run.threads)
                        self.assertEqual(status, 0, out)
                        self.assertEqual(self.outputs(), reference, "%d processes" % run.processes)
        for r, row in enumerate(heads[1.0]):
            for c, h in enumerate(row):
                self.assertAlmostEqual(heads[0.0][r][c], h, delta=1e-6, msg="row %d column %d" % (r, c))
        self.assertLess(heads[1.0][2][3], heads[1.0][2][2])  # drawn down around the pumping cell

    def test_heads_that_are_not_finite_end_the_run(self):
        # An inflow beyond the range of doubles over the cell's area (a
        # negative value that large would be below nodata, no inflow at all).
        basin = self.aquifer()
        basin.fixq[1][2][3] = 1e306
        self.make(basin, hours=1)
        status, out = self.run_model()
        self.assertEqual(status, 160, out)
        self.assertTrue(self.fatal_with("in modul groundwater_flow: head of layer 1: the value in row 1, column 2 "
                                        "is not finite (inf) at the step 1.1.2001 0 h"), self.fatal())
        self.assertFalse(os.path.exists(self.path("heads1.grd")))


TRACERS = ("[substance_transport]\n2       # number of tracers\n"
           "chloride non_radioactive evaporating min_conc = 0 max_conc = 100 mg/l soilini = 1 gwini = 5 "
           "statcode = 1001 gridcode = 1 path = ./ statext = sta gridext = grd\n"
           "tritium radioactive half_time = 0.5 d non_evaporating min_conc = 0 max_conc = 100 mg/l soilini = 1 "
           "gwini = 2 statcode = 1001 gridcode = 1 path = ./ statext = sta gridext = grd\n")


class Tracers(GroundwaterCase):
    """Two tracers: one given as a concentration (evaporating), one as the
    mass in the stored water that decays (radioactive); uniform start values
    stay uniform under the upwind mixing, the second falls by its decay."""

    def make_tracers(self, **section):
        basin = Basin()
        basin.kolmation[1] = full(basin.nrows, basin.ncols, 0.0)  # the layers' different values stay apart
        self.make(basin, substeps=2, hours=3, **section)
        self.edit("[substance_transport]\n0       # number of tracers\n", TRACERS)

    def test_uniform_values_stay_and_decay(self):
        self.make_tracers()
        status, out = self.run_model()
        self.assertEqual(status, 0, out)
        b = self.basin
        substeps = 4 * 2
        decay = math.exp(-substeps * (60.0 / 2 / 60 / 24) / (1.442695041111 * 0.5))
        for l in (1, 2):
            chloride = read_grid(self.path("chl%dgrou.grd" % l))
            tritium = read_grid(self.path("tri%dgrou.grd" % l))
            for r in range(b.nrows):
                for c in range(b.ncols):
                    if b.zones[r][c] == ND:
                        self.assertEqual(chloride[r][c], ND)
                        continue
                    self.assertAlmostEqual(chloride[r][c], 5.0, delta=1e-9, msg="%d %d %d" % (l, r, c))
                    thickness = SOIL_THICKNESS if l == 1 else b.thickness[l][r][c]
                    self.assertAlmostEqual(tritium[r][c], 2 * thickness * 0.1 * 1000 * decay, delta=1e-6)
            lines = read_text(self.path("chlgrou%d.sta" % l)).split("\n")
            self.assertTrue(any("tracer concentration for tracer 1 in layer %d (chl)" % l in x for x in lines), lines)
            rows = [x.split() for x in lines if x[:4] == "2001"]
            self.assertEqual(len(rows), 4)
            self.assertAlmostEqual(float(rows[-1][-1]), 5.0, places=5)

    @unittest.skipUnless(WITH_MPI, "no MPI programs in this build")
    def test_processes_agree(self):
        self.make_tracers(method=1, alpha=0.7, maxerror=1e-7)
        basin = self.basin
        status, out = self.run_model(threads=1)
        self.assertEqual(status, 0, out)
        names = ("chl1grou.grd", "chl2grou.grd", "tri1grou.grd", "tri2grou.grd")
        reference = {n: open(self.path(n), "rb").read() for n in names}
        statistics = read_text(self.path("trigrou2.sta"))
        for threads, command in ((3, None), (2, mpi_command("tarnwellmpi64", 3)),
                                 (2, mpi_command("tarnwellmpi64-mpich", 2))):
            status, out = run_program(self.dir, command, threads=threads)
            self.assertEqual(status, 0, out)
            for n in names:
                self.assertEqual(open(self.path(n), "rb").read(), reference[n], n)
            self.assertEqual(read_text(self.path("trigrou2.sta")), statistics)
        del basin


class WithSoilModel(GroundwaterCase):
    """The soil model's own grids (water table, baseflow) on the soil fixture:
    layer 1 follows the soil model's water table in every sub-step."""

    fixture = "soilmodel"

    def test_four_sub_steps_with_the_soil_model(self):
        _, zones = read_grid_header(self.path("zones.asc"))
        basin = Basin(nrows=len(zones), ncols=len(zones[0]))
        basin.zones = zones
        standard = add_layer_grids(self.dir, basin)
        text = self.read("control.ini")
        count = int(text.split("[standard_grids]\n", 1)[1].split()[0])
        self.edit("[standard_grids]\n%d " % count,
                  "[standard_grids]\n%d   # grids\n%s\n#" % (count + len(standard), "\n".join(standard)))
        self.edit("[groundwater_flow]\n0       # switch\n60      # time step in minutes\n",
                  groundwater_section(basin, control="3 4", maxerror=1e-12, maxiter=500, balance_code=1))
        self.edit("[soil_surface_groundwater_substeps]\n1 ", "[soil_surface_groundwater_substeps]\n4 ")
        status, out = self.run_model()
        self.assertEqual(status, 0, out)
        rows = [l for l in self.read("gwcontrol.txt").split("\n")[1:] if l]
        self.assertEqual(len(rows), 4)  # one step of four sub-steps
        dt = 3600.0 / 4
        # Layer 1 only: the soil model sets its own storage coefficient of layer 1,
        # which an unconfined cell of layer 2 takes in the solve but not in its balance.
        for l in (1,):
            balance = read_grid(self.path("balance%d.grd" % l))
            for r in range(basin.nrows):
                for c in range(basin.ncols):
                    if zones[r][c] == ND or basin.fixh[l][r][c] != ND:
                        continue
                    q = basin.fixq[l][r][c] if basin.fixq[l][r][c] != ND else 0.0
                    self.assertAlmostEqual(balance[r][c], q * dt * 1000, delta=1e-5, msg="%d %d %d" % (l, r, c))


class Agreement(GroundwaterCase):
    def test_threads_and_processes_give_the_same_bits(self):
        for method, sor in ((1, 1.0), (1, 0.0), (2, 1.0)):
            with self.subTest(method=method, sor=sor):
                self.fresh()
                self.make(method=method, sor=sor, alpha=0.7, maxerror=1e-7, control="3 4", substeps=2, hours=3)
                status, out = self.run_model(threads=1)
                self.assertEqual(status, 0, out)
                reference = self.outputs()
                self.assertIn("gwcontrol.txt", reference)
                self.clear_outputs()
                status, out = self.run_model(threads=3)
                self.assertEqual(status, 0, out)
                self.assertEqual(self.outputs(), reference, "3 threads")
                if not WITH_MPI:
                    continue
                # the adaptive relaxation shares its exchanges with the fixed one: one division suffices
                runs = (reproduction_runs(threads=None, mpi_threads=2) if sor > 0 else
                        reproduction_runs(threads=None, counts=(3,), programs=("tarnwellmpi64",), mpi_threads=2))
                for run in runs:
                    self.clear_outputs()
                    status, out = run_program(self.dir, run.command, threads=run.threads)
                    self.assertEqual(status, 0, out)
                    self.assertEqual(self.outputs(), reference, run.label)


if __name__ == "__main__":
    main()
