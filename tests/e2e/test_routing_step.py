"""Routing the runoff of the example basin through its river network with the
routing test driver: constant runoff leaves the outlet as the sum of its
inputs from the first step on (the initial routing filled the channels), a
step in the headwater's runoff reaches the outlet through its channel, the
irrigation's demand leaves the rivers, and the statistics with their
goodness-of-fit blocks are the same with 1 and 3 threads and on 1, 2 and 3
processes of both MPI stacks, written by process 0 alone."""

import math
import os
import shutil
import tempfile
import unittest

from routing_e2e import DRIVER, PLAIN, copy, read, routed_flows, run, run_mpi
from tarnwell_e2e import EXAMPLES, FIXTURES, main, reproduction_runs, write_text
from tarnwell_e2e import WITH_MPI as MPI

ND = -9999
TO_RATE = 16.6666667 / 60  # mm per hourly step over 1 km2 -> m3/s
INFLOW = 0.05              # the example's constant inflow, m3/s


def subbasin_areas(directory):
    """km2 of the subbasins 1..4 of the example (cells of 100 m)."""
    with open(os.path.join(directory, "zones.asc")) as f:
        values = [v for line in f.read().split("\n")[6:] for v in line.split()]
    return [sum(1 for v in values if v == str(code)) * 0.01 for code in (1, 2, 3, 4)]


class RoutingStep(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnwell_routing_step_")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def example(self, name, runoff_rows, without=()):
        d = copy(EXAMPLES, os.path.join(self.tmp, name), True, without)
        with open(os.path.join(d, "runoff.txt"), "w") as f:
            # by step: step h ends at h + 1 o'clock (the example's hours are stamped 1..24)
            f.write("".join("2001 1 1 %d %s\n" % (h + 1, " ".join("%g" % q for q in values))
                            for h, values in runoff_rows))
        return d

    def test_constant_runoff_leaves_the_outlet_as_the_sum_of_its_inputs(self):
        d = self.example("constant", [(0, [0.3] * 4)], without=PLAIN)
        r = run([DRIVER, "control.ini", "runoff.txt"], d)
        self.assertEqual(r.returncode, 0, r.stdout[-3000:])
        self.assertIn("routing the initialization discharges (", r.stdout)
        total = sum(a * 0.3 * TO_RATE for a in subbasin_areas(d)) + INFLOW
        flows = routed_flows(d)
        self.assertEqual(len(flows), 24)
        for hour, q in flows:
            self.assertAlmostEqual(q[3] / total, 1, delta=1e-6, msg=hour)
            self.assertAlmostEqual(q[0] / (0.3 * subbasin_areas(d)[0] * TO_RATE), 1, delta=1e-6)

    def test_a_step_in_the_headwater_reaches_the_outlet_through_its_channel(self):
        d = self.example("step", [(0, [0.3] * 4), (6, [0.6, 0.3, 0.3, 0.3])], without=PLAIN)
        r = run([DRIVER, "control.ini", "runoff.txt"], d)
        self.assertEqual(r.returncode, 0, r.stdout[-3000:])
        areas = subbasin_areas(d)
        before = sum(a * 0.3 * TO_RATE for a in areas) + INFLOW
        rise = 0.3 * areas[0] * TO_RATE
        outlet = [q[3] for _, q in routed_flows(d)]
        headwater = [q[0] for _, q in routed_flows(d)]
        # The headwater has no channel: its outflow steps at once.
        self.assertAlmostEqual(headwater[6] - headwater[5], rise, delta=1e-9)
        for h in range(6):
            self.assertAlmostEqual(outlet[h] / before, 1, delta=1e-6)
        # At the outlet the wave passes the channel: little in the first step,
        # half of it after more than two hours, then nearly all of it.
        self.assertLess(outlet[6] - before, 0.1 * rise)
        half = next(h for h, q in enumerate(outlet) if q - before >= rise / 2)
        self.assertTrue(8 < half < 16, half)
        self.assertTrue(all(b >= a for a, b in zip(outlet, outlet[1:])))
        self.assertAlmostEqual((outlet[-1] - before) / rise, 1, delta=0.02)
        self.assertLess(outlet[-1], before + rise)

        # The comparison with the observed discharge of the headwater and the outlet.
        stats = read(os.path.join(d, "qstat.txt"))
        self.assertEqual(len([l for l in stats.split("\n") if l.startswith("2001")]), 24)
        lin = next(l for l in stats.split("\n") if l.startswith("LIN. R-SQUARE\t0")).split("\t")
        self.assertNotEqual(lin[2], "1.0000")  # subbasin 1 has observations
        self.assertEqual(lin[3], "-9999.0000")  # subbasin 2 has none: nothing compared

    def test_the_irrigation_demand_leaves_the_rivers(self):
        """The water the irrigation asks of a subbasin's river (mm over the subbasin, none from reservoirs)
        is what the outlet loses: at once for the outlet's own subbasin, after the channel for a tributary;
        a demand above the discharge leaves the outlet dry, never negative."""
        rows = [(0, [0.3] * 4)]
        plain = self.example("plain", rows, without=PLAIN)
        self.assertEqual(run([DRIVER, "control.ini", "runoff.txt"], plain).returncode, 0)
        areas = subbasin_areas(plain)
        reference = [q[3] for _, q in routed_flows(plain)]
        for name, demands, at_once, at_last in (
                ("outlet", {4: 0.1}, 0.1 * areas[3] * TO_RATE, 0.1 * areas[3] * TO_RATE),
                ("tributary", {2: 0.1}, None, 0.1 * areas[1] * TO_RATE),
                ("both", {2: 0.1, 4: 0.2}, None, (0.1 * areas[1] + 0.2 * areas[3]) * TO_RATE)):
            with self.subTest(name):
                d = self.example(name, rows, without=PLAIN)
                asked = ["demand=%d:%g" % (i, mm) for i, mm in demands.items()]
                r = run([DRIVER, "control.ini", "runoff.txt"] + asked, d)
                self.assertEqual(r.returncode, 0, r.stdout[-3000:])
                outlet = [q[3] for _, q in routed_flows(d)]
                if at_once is not None:
                    self.assertAlmostEqual(reference[0] - outlet[0], at_once, delta=1e-9)
                else:
                    self.assertLess(reference[0] - outlet[0], at_last)
                self.assertAlmostEqual(reference[-1] - outlet[-1], at_last, delta=1e-6)
        d = self.example("dry", rows, without=PLAIN)
        self.assertEqual(run([DRIVER, "control.ini", "runoff.txt", "demand=4:100"], d).returncode, 0)
        self.assertEqual({q[3] for _, q in routed_flows(d)}, {0.0})

    def test_the_headwater_reservoir_keeps_its_balance_and_damps_the_flood(self):
        rows = [(0, [0.3] * 4), (5, [2.5, 0.3, 0.3, 0.3]), (8, [0.3] * 4)]
        d = self.example("reservoir", rows, without=("AL",))
        r = run([DRIVER, "control.ini", "runoff.txt"], d)
        self.assertEqual(r.returncode, 0, r.stdout[-3000:])
        lines = read(os.path.join(d, "reservoir_1.txt")).split("\n")
        self.assertEqual(lines[1], "reservoir_1")
        names = lines[0].split("\t")
        table = [dict(zip(names, map(float, l.split("\t")))) for l in lines[3:] if l]
        self.assertEqual(len(table), 24)
        volume = 3500.0
        for n, row in enumerate(table):
            with self.subTest(row=n):
                digits = 5e-6 * (abs(volume) + abs(row["V[m3]"]) + row["Qin[m3]"] + row["Qout[m3]"]) + 1e-9
                self.assertAlmostEqual(row["V[m3]"], volume + row["Qin[m3]"] - row["Qout[m3]"], delta=digits)
                self.assertLessEqual(row["Qout[m3]"], volume + row["Qin[m3]"] + digits)
                self.assertAlmostEqual(row["Qin[m3s]"] * 3600, row["Qin[m3]"], delta=5e-6 * row["Qin[m3]"])
                volume = row["V[m3]"]
        # The flood fills the basin and leaves it slowly.
        peak = max(range(24), key=lambda h: table[h]["V[m3]"])
        self.assertTrue(7 <= peak <= 10, peak)

        plain = self.example("plain", rows, without=PLAIN)
        self.assertEqual(run([DRIVER, "control.ini", "runoff.txt"], plain).returncode, 0)
        with_basin = [q[3] for _, q in routed_flows(d)]
        without = [q[3] for _, q in routed_flows(plain)]
        self.assertLess(max(with_basin), max(without))
        self.assertGreater(with_basin.index(max(with_basin)), without.index(max(without)))
        # The headwater's own outflow is that of its reservoir.
        self.assertAlmostEqual(routed_flows(d)[12][1][0], table[12]["Qout[m3s]"], delta=5e-6 * table[12]["Qout[m3s]"])

    def test_the_statistics_are_the_same_on_every_thread_and_process_count(self):
        rows = [(0, [0.3] * 4), (6, [0.6, 0.4, 0.2, 0.3])]
        d = self.example("one", rows)
        self.assertEqual(run([DRIVER, "control.ini", "runoff.txt"], d).returncode, 0)
        reference = read(os.path.join(d, "qstat.txt"))
        e = self.example("three", rows)
        self.assertEqual(run([DRIVER, "control.ini", "runoff.txt"], e, threads=3).returncode, 0)
        self.assertEqual(read(os.path.join(e, "qstat.txt")), reference)
        if not MPI:
            return
        for mpi_run in reproduction_runs(threads=None):
            with self.subTest(mpi_run.label):
                m, dirs = run_mpi(mpi_run.program, mpi_run.processes, EXAMPLES, os.path.join(self.tmp, mpi_run.label),
                                  [os.path.join(d, "runoff.txt")], routing_on=True)
                self.assertEqual(m.returncode, 0, m.stdout[-3000:])
                self.assertEqual(read(os.path.join(dirs[0], "qstat.txt")), reference)
                for other in dirs[1:]:
                    self.assertFalse(os.path.exists(os.path.join(other, "qstat.txt")))
                    self.assertFalse(os.path.exists(os.path.join(other, "routed_flows.txt")))

    def test_two_subbasins_and_one_channel(self):
        d = copy(os.path.join(FIXTURES, "routing"), os.path.join(self.tmp, "fixture"))
        with open(os.path.join(d, "runoff.txt"), "w") as f:
            f.write("2001 1 1 0 0.05 0.05\n2001 1 1 3 0.2 0.05\n")
        r = run([DRIVER, "control.ini", "runoff.txt"], d)
        self.assertEqual(r.returncode, 0, r.stdout[-3000:])
        flows = routed_flows(d)
        self.assertEqual(len(flows), 12)
        # The outlet carries both subbasins: 20 km2 at 0.05 mm per step, then more.
        self.assertAlmostEqual(flows[0][1][1], 20 * 0.05 * TO_RATE, delta=1e-9)
        self.assertGreater(flows[-1][1][1], flows[2][1][1])
        self.assertIn("COEFF.VAR.LOG\t0", read(os.path.join(d, "qstat.txt")))

    def test_observed_file_with_any_line_end(self):
        """An observed-discharge file with CR LF or CR alone as its line ends is compared as the one with line
        feeds: the same goodness of fit."""
        tables = {}
        for what, end in (("LF", "\n"), ("CRLF", "\r\n"), ("CR", "\r")):
            with self.subTest(what):
                d = copy(os.path.join(FIXTURES, "routing"), os.path.join(self.tmp, "ends_" + what))
                observed = os.path.join(d, "observed.txt")
                text = read(observed)
                with open(observed, "w", newline="") as f:
                    f.write(text.replace("\n", end))
                write_text(os.path.join(d, "runoff.txt"), "2001 1 1 0 0.05 0.05\n2001 1 1 3 0.2 0.05\n")
                r = run([DRIVER, "control.ini", "runoff.txt"], d)
                self.assertEqual(r.returncode, 0, r.stdout[-3000:])
                tables[what] = read(os.path.join(d, "qstat.txt"))
        # the fit of both subbasins, from the observed values
        fit = [l.split("\t") for l in tables["LF"].split("\n") if l.startswith("LIN. R-SQUARE\t0\t")]
        self.assertEqual(len(fit), 1, tables["LF"])
        self.assertNotIn("-9999.0000", fit[0])
        for what, table in tables.items():
            self.assertEqual(table, tables["LF"], what)

    def test_observed_columns_that_compare_nothing(self):
        """A column beyond the observed file's (a file that lost a gauge) leaves its subbasin without observed
        discharge, with a WARNING, and the run goes on; that subbasin, one whose values never vary and one
        without a column have no goodness of fit (the nodata marker in every block, not a perfect 1), and a
        column that compared nothing is named in a WARNING."""
        def fixture(name, descriptors="2       # column descriptors\n1 1\n2 2", outlet=None):
            d = copy(os.path.join(FIXTURES, "routing"), os.path.join(self.tmp, name))
            path = os.path.join(d, "control.ini")
            write_text(path, read(path).replace("2       # column descriptors\n1 1\n2 2", descriptors))
            if outlet is not None:
                lines = read(os.path.join(d, "observed.txt")).split("\n")
                rows = [" ".join(l.split()[:5] + [outlet]) if l[:4].isdigit() else l for l in lines]
                write_text(os.path.join(d, "observed.txt"), "\n".join(rows))
            write_text(os.path.join(d, "runoff.txt"), "2001 1 1 0 0.05 0.05\n2001 1 1 3 0.2 0.05\n")
            return d, run([DRIVER, "control.ini", "runoff.txt"], d)

        warning = ("the routed discharge of subbasin 2 was compared with nothing: column 2 of observed.txt holds "
                   "fewer than three values above 0 in the time compared, or values that never vary")
        beyond = ("the observed discharge of subbasin 2 is to come from column 3 of observed.txt, which has 2 "
                  "columns of values: the subbasin is routed without observed discharge")
        for label, changes, warned in (("constant", dict(outlet="0.2526"), warning),
                                       ("dry", dict(outlet="0"), warning),
                                       ("no column", dict(descriptors="1\n1 1"), None),
                                       ("beyond", dict(descriptors="2\n1 1\n2 3"), beyond)):
            with self.subTest(label):
                d, r = fixture(label, **changes)
                self.assertEqual(r.returncode, 0, r.stdout[-3000:])
                for text in (warning, beyond):
                    self.assertEqual(text in r.stdout, text == warned, r.stdout[-3000:])
                blocks = [l.split("\t") for l in read(os.path.join(d, "qstat.txt")).split("\n")
                          if l[:3].lower() in ("lin", "log", "coe")]
                self.assertEqual(len(blocks), 4 * 21)
                self.assertEqual({b[3] for b in blocks}, {"-9999.0000"})  # subbasin 2
                self.assertNotEqual(blocks[10][2], "-9999.0000")           # subbasin 1 at shift 0

    def test_the_fit_blocks_from_the_routed_and_the_observed_series(self):
        """The fit blocks recomputed from the routed discharge of the table and the observed file: "R-square"
        is the Nash-Sutcliffe efficiency 1 - sum (s - o)^2 / sum (o - mean o)^2, "coeff.var" the same with the
        variance of the differences in place of their squares (a constant offset costs nothing), "log." both
        over the logarithms of the pairs above 0; a time shift k compares the step t with the observation
        of t + k, the steps before the first observation with the first."""
        d = copy(os.path.join(FIXTURES, "routing"), os.path.join(self.tmp, "fit"))
        write_text(os.path.join(d, "runoff.txt"), "2001 1 1 0 0.05 0.05\n2001 1 1 3 0.2 0.05\n")
        r = run([DRIVER, "control.ini", "runoff.txt"], d)
        self.assertEqual(r.returncode, 0, r.stdout[-3000:])
        lines = read(os.path.join(d, "qstat.txt")).split("\n")
        routed = [[float(v) for v in l.split("\t")[4:6]] for l in lines if l.startswith("2001")]
        blocks = {(b[0].lower(), int(b[1])): [float(v) for v in b[2:4]]
                  for b in (l.split("\t") for l in lines) if b[0][:3].lower() in ("lin", "log", "coe")}
        observed = [[float(v) for v in l.split()[4:6]] for l in read(os.path.join(d, "observed.txt")).split("\n")
                    if l[:4].isdigit()]
        self.assertEqual(len(routed), 12)

        def efficiency(pairs, offset_free):
            n = len(pairs)
            d = [s - o for s, o in pairs]
            mean_o = sum(o for _, o in pairs) / n
            squares = sum(x * x for x in d) - (sum(d) ** 2 / n if offset_free else 0)
            return 1 - squares / sum((o - mean_o) ** 2 for _, o in pairs)

        for shift in (-3, 0, 2, 10):
            for column in (0, 1):
                pairs = [(s[column], observed[max(0, t + shift)][column]) for t, s in enumerate(routed)]
                logs = [(math.log(s), math.log(o)) for s, o in pairs if s > 0 and o > 0]
                for label, expected in (("lin. r-square", efficiency(pairs, False)),
                                        ("coeff.var.lin", efficiency(pairs, True)),
                                        ("log. r-square", efficiency(logs, False)),
                                        ("coeff.var.log", efficiency(logs, True))):
                    with self.subTest(label, shift=shift, subbasin=column + 1):
                        printed = blocks[(label, shift)][column]
                        self.assertAlmostEqual(printed, expected, delta=1e-3 * abs(expected) + 2e-4)

    def test_an_observed_file_without_the_start_date(self):
        """The rows of the observed file are matched from the start date's row on, one a step: a file that
        begins after the start or ends before it compares nothing, and the WARNINGs name that cause; a file
        that begins before the start is compared from the start date's row."""
        def observed_rows(lines, keep):
            return [l for l in lines if not l[:4].isdigit()] + [l for l in lines if l[:4].isdigit() and keep(l)]

        def year_2000(line):
            return "2000" + line[4:]

        start_missing = "observed.txt holds no row of the start date 1.1.2001 0h"
        tables = {}
        for label, change, missing, span in (
                ("as it is", lambda ls: ls, False, ""),
                ("begins after the start", lambda ls: observed_rows(ls, lambda l: int(l.split()[3]) >= 3), True,
                 " (its rows run from 1.1.2001 3h to 1.1.2001 23h)"),
                ("ends before the start", lambda ls: [year_2000(l) if l[:4].isdigit() else l for l in ls], True,
                 " (its rows run from 1.1.2000 0h to 1.1.2000 23h)"),
                ("begins before the start", lambda ls: observed_rows(ls, lambda l: True)[:2] +
                 [year_2000(l) for l in ls if l[:4].isdigit()] + [l for l in ls if l[:4].isdigit()], False, "")):
            with self.subTest(label):
                d = copy(os.path.join(FIXTURES, "routing"), os.path.join(self.tmp, label.replace(" ", "_")))
                path = os.path.join(d, "observed.txt")
                write_text(path, "\n".join(change(read(path).split("\n")[:-1])) + "\n")
                write_text(os.path.join(d, "runoff.txt"), "2001 1 1 0 0.05 0.05\n2001 1 1 3 0.2 0.05\n")
                r = run([DRIVER, "control.ini", "runoff.txt"], d)
                self.assertEqual(r.returncode, 0, r.stdout[-3000:])
                self.assertEqual(start_missing + span + ": the routed discharge is compared with no observed "
                                 "discharge" in r.stdout, missing, r.stdout[-3000:])
                for subbasin in (1, 2):
                    self.assertEqual("subbasin %d was compared with nothing: %s;" % (subbasin, start_missing)
                                     in r.stdout, missing)
                self.assertNotIn("fewer than three values", r.stdout)
                fit = [l.split("\t") for l in read(os.path.join(d, "qstat.txt")).split("\n")
                       if l.startswith("LIN. R-SQUARE\t0\t")]
                self.assertEqual(len(fit), 1)
                self.assertEqual(fit[0][2] == "-9999.0000", missing)
                tables[label] = read(os.path.join(d, "qstat.txt"))
        self.assertEqual(tables["begins before the start"], tables["as it is"])


if __name__ == "__main__":
    main()
