"""A tracer in the rain on the soil-step fixture: the rain of the first day
carries 10 units per mm into the soil, which holds none at the start. The
tracer is carried down by the soil water: it leaves the column with the
interflow of the upper layers before it reaches the layer of the water
table, which gives the baseflow its concentration. With heat transport on
through the frost period of the heat test, the same files come out with 1
and 3 threads and with both MPI programs on 1, 2 and 3 processes. A run
continued from the state of the first day carries on with the tracer held
in the soil, as one run of both days does."""

import os
import struct

import test_unsatzon_heat
import test_unsatzon_restart
from tarnwell_e2e import (WITH_MPI, FixtureCase, edit_file, main, output_files, read_grid, run_program, stat_rows,
                          write_speed_file, reproduction_runs)
from test_unsatzon_heat import read_stack

# The cases of other files are reached through their modules, so that their tests do not run here again.

INPUT = 10.0  # tracer per mm of rain
THICKNESS = 0.2  # m, every layer of the fixture's soils
STEPS = 72
# (row, column) from the top left: loam in the north, clay in the south.
POINTS = [(4, 6), (5, 10), (6, 8), (12, 6), (12, 10)]
TRACER = ("[substance_transport]\n1       # number of tracers\n"
          "rain non_radioactive non_evaporating min_conc = 0 max_conc = 1000 mg/l soilini = 0 gwini = 0 "
          "statcode = 2001 gridcode = 2 path = ./ statext = sta gridext = grd\n")


STACK = "raiunsat.grd"  # the tracer's stack, written at the last step


def binary_stack_values(path):
    """The values of a double-precision binary stack after its twelve header values."""
    with open(path, "rb") as f:
        data = f.read()
    return struct.unpack("=%dd" % (len(data) // 8), data)[12:]


def point_table():
    xs = " ".join(str(3500050 + (c - 1) * 100) for _, c in POINTS)
    ys = " ".join(str(5500050 + (16 - r) * 100) for r, _ in POINTS)
    return ("[special_output]\n1       # switch\n60      # time step in minutes\nnumfiles = 1;\npoints {\n"
            "  header = IDs_and_Symbols;\n  filename = points.txt;\n"
            "  entity { ID = qi; Symbol = interflow; Xcoords = %s; Ycoords = %s; }\n"
            "  entity { ID = cqi; Symbol = _CONC_QI_1_; Xcoords = %s; Ycoords = %s; }\n}\n\n" % (xs, ys, xs, ys))


class SoilTracer(FixtureCase):
    fixture = "soilbasin"

    def add_tracer(self, d, gridcode=2):
        """The rain tracer, its stack written by gridcode, and interflow in the subbasins."""
        control = os.path.join(d, "control.ini")
        # The input concentration of the rain.
        with open(os.path.join(d, "zeros.asc")) as f:
            lines = f.read().split("\n")
        with open(os.path.join(d, "rain_tracer.asc"), "w") as f:
            f.write("\n".join(lines[:6] + [" ".join("%g" % INPUT if v == "0" else v for v in line.split())
                                           for line in lines[6:]]))
        edit_file(control, "[standard_grids]\n11      # number of standard grids\n",
                  "[standard_grids]\n12      # number of standard grids\n"
                  "$inputdir//rain_tracer.asc concflux_tracer_1_input fillcode = 0 readcode = 1\n")
        edit_file(control, "0 0     # channel network density: no interflow", "20 20   # channel network density")
        edit_file(control, "[substance_transport]\n0       # number of tracers\n",
                  point_table() + TRACER.replace("gridcode = 2", "gridcode = %d" % gridcode))

    def copy(self, name, heat=False):
        d = self.fixture_copy(name)
        if heat:
            test_unsatzon_heat.SoilHeat.prepare(self, d, method=12)
        self.add_tracer(d)
        # Stacks and the water-table layer after every step, in files of their own.
        control = os.path.join(d, "control.ini")
        edit_file(control, "theta.stack         # Theta output\n1 ", "theta.stack         # Theta output\n2 ")
        edit_file(control, "gwlevel.asc         # GWLEVEL output\n0 ", "gwlevel.asc         # GWLEVEL output\n2 ")
        return d

    def run_tracer(self, d, command=None, threads=2):
        code, out = run_program(d, command, threads=threads, timeout=600)
        self.assertEqual(code, 0, out[-3000:])

    def points(self, d):
        """Per step and point: (interflow mm, its tracer)."""
        with open(os.path.join(d, "points.txt")) as f:
            rows = [line.split()[4:] for line in f.read().splitlines()[3:]]
        n = len(POINTS)
        return [[(float(r[i]), float(r[n + i])) for i in range(n)] for r in rows]

    def baseflow_concentrations(self, d, step):
        """Per point the concentration of the layer of the water table after a step."""
        day, hour = divmod(step, 24)
        stamp = "200106%02d.%03d" % (day + 1, hour)
        amounts = read_stack(os.path.join(d, "raiu_" + stamp))
        theta = read_stack(os.path.join(d, "thet_" + stamp))
        level = read_grid(os.path.join(d, "gwlevel_" + stamp))
        ncols = len(level[0])
        out = []
        for r, c in POINTS:
            i = (r - 1) * ncols + (c - 1)
            k = int(level[r - 1][c - 1])
            out.append(amounts[i][k] / (theta[i][k] * THICKNESS * 1000.0))
        return out

    def test_the_tracer_leaves_with_interflow_before_the_baseflow_carries_it(self):
        d = self.copy("tracer")
        self.run_tracer(d)
        points = self.points(d)
        self.assertEqual(len(points), STEPS)
        base = [self.baseflow_concentrations(d, s) for s in range(STEPS)]
        threshold = 0.001 * INPUT
        for p, where in enumerate(POINTS):
            with self.subTest(point=where):
                interflow = [q[p] for q in points]
                first_interflow = next(s for s, (w, t) in enumerate(interflow) if w > 1e-6 and t / w > threshold)
                first_baseflow = next(s for s in range(STEPS) if base[s][p] > threshold)
                self.assertLess(first_interflow, first_baseflow)
                # No more tracer leaves than the rain brought, at no more than its concentration.
                for w, t in interflow:
                    self.assertLessEqual(t, INPUT * w + 1e-9)
                self.assertTrue(all(0.0 <= b <= INPUT for s in range(STEPS) for b in base[s]))

    def test_threads_and_processes_give_the_same_files_with_heat(self):
        one, three = self.copy("one", heat=True), self.copy("three", heat=True)
        self.run_tracer(one, threads=1)
        self.run_tracer(three, threads=3)
        a, b = output_files(one), output_files(three)
        self.assertEqual(sorted(a), sorted(b))
        self.assertIn("raiu_20010105.012", a)
        # The rain on the frozen and on the thawed soil brought tracer into the columns.
        last = read_stack(os.path.join(one, "raiu_20010110.023"))
        self.assertTrue(any(v > 1.0 for cell in last for v in cell[1:]))
        for name in a:
            self.assertTrue(a[name] == b[name], name)
        # Outside the basin the temperature stack is nodata on every level.
        outside = [cell for cell in read_stack(os.path.join(one, "temp_20010101.000")) if cell[1] == -9999]
        self.assertTrue(outside)
        self.assertTrue(all(v == -9999 for cell in outside for v in cell), outside[0])
        if not WITH_MPI:
            return
        for run in reproduction_runs(threads=None):
            with self.subTest(run.label):
                d = self.copy(run.label, heat=True)
                write_speed_file(d)
                self.run_tracer(d, run.command, threads=1)
                # Tracer and temperature stacks, level 0 of the cells outside the basin too.
                for name in ("raiu_20010105.012", "raiu_20010110.023", "temp_20010101.000", "temp_20010110.023"):
                    self.assertEqual(read_stack(os.path.join(d, name)), read_stack(os.path.join(one, name)), name)
                # The point table and every subbasin table (interflow, runoff, the tracer's).
                tables = [n for n in a if n.endswith(".sta")]
                self.assertIn("qi.sta", tables)
                for name in tables + ["points.txt"]:
                    with open(os.path.join(d, name)) as f, open(os.path.join(one, name)) as g:
                        self.assertEqual(f.read(), g.read(), name)

    def restart_basin(self, name, start_day, end_day, read_code=0, state_from=None):
        d = test_unsatzon_restart.Restart.basin(self, name, start_day, end_day, read_code, state_from)
        self.add_tracer(d, gridcode=3)
        return d

    def run_with(self, d, command):
        """A run of tarnwellrzo64 on 2 threads (command None) or of an MPI command on 1 thread."""
        if command:
            write_speed_file(d)
        self.run_tracer(d, command, threads=1 if command else 2)

    def continued(self, label, command=None):
        """The first day, then the second continued from its state (read code 1); the second's directory."""
        first = self.restart_basin(label + "_first", 1, 1)
        self.run_with(first, command)
        held = binary_stack_values(os.path.join(first, STACK))
        self.assertGreater(sum(v for v in held if v != -9999), 1000.0)  # the rain's tracer is in the soil
        second = self.restart_basin(label + "_second", 2, 2, read_code=1, state_from=first)
        self.run_with(second, command)
        return second

    def test_a_continued_run_carries_on_with_the_tracer_held_in_the_soil(self):
        # Two days in one run against the first day and the second continued
        # from its state: the tracer stack at the end (level 0, the surface
        # store, with the layers) and the tracer's table agree, in
        # tarnwellrzo64 and in both MPI programs on 1, 2 and 3 processes.
        whole = self.restart_basin("whole", 1, 2)
        self.run_tracer(whole)
        with open(os.path.join(whole, STACK), "rb") as f:
            expected = f.read()
        full = dict(stat_rows(os.path.join(whole, "raiunsat.sta")))
        for run in reproduction_runs(threads=2, label="rzo"):
            with self.subTest(run=run.label):
                second = self.continued(run.label, run.command)
                with open(os.path.join(second, STACK), "rb") as f:
                    self.assertTrue(f.read() == expected, "the tracer stack differs after the restart")
                continued = dict(stat_rows(os.path.join(second, "raiunsat.sta")))
                self.assertEqual(len(continued), 24)
                for date, values in continued.items():
                    for x, y in zip(values, full[date]):
                        self.assertAlmostEqual(x, y, delta=1e-5 * max(1.0, abs(y)), msg=date)


if __name__ == "__main__":
    main()
