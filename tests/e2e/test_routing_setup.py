"""The river network of the discharge routing set up from [routing_model]: the
example basin (routing switched on) and the two-subbasin fixture through the
routing test driver, which hands the routing a runoff table in place of a soil
model, on one process and on 1, 2 and 3 processes of both MPI stacks (every
process in a directory of its own, so that only process 0 may write the
tables and statistics); the Richards program itself ends with 43 while no soil
model supplies the runoff."""

import os
import shutil
import tempfile
import unittest

from routing_e2e import DRIVER, copy, read, run, run_mpi
from tarnwell_e2e import BIN, EXAMPLES, FIXTURES, edit_file, main, reproduction_runs
from tarnwell_e2e import WITH_MPI as MPI

OUTPUTS = ("qstat.txt", "wq_table.001", "wq_table.002", "wq_tabZL.001", "reservoir_1.txt", "abstraction_1.txt")
COUNT_LINES = [
    "number inbetween areas (routings)    : 2",
    "number tributaries  total      (OL)  : 3",
    " - flowing into another at the end   : 1",
    " - flowing into another at the start : 2",
    "so the total of routingchannels is   : 2",
    "number of inflows              (ZL)  : 1",
    "number of abstractions         (AL)  : 1",
    "number reservoirs              (SP)  : 1",
]


class RoutingSetup(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnwell_routing_setup_")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def copy(self, source, name, routing_on=False):
        return copy(source, os.path.join(self.tmp, name), routing_on)

    def check_example_log(self, log):
        for line in COUNT_LINES + ["reading routing description 1", "reading routing description 2",
                                   "looking for starting date in observed.txt"]:
            self.assertIn(line + "\n", log)
        self.assertNotIn("FATAL", log)

    def test_example_network(self):
        d = self.copy(EXAMPLES, "example", True)
        r = run([DRIVER, "control.ini"], d)
        self.assertEqual(r.returncode, 0, r.stdout[-3000:])
        self.check_example_log(r.stdout)
        # The tables of the three channels and their hydraulics.
        self.assertEqual(read(os.path.join(d, "wq_table.001")).split("\n")[0],
                         "waterlevel-discharge-table for the channel of subbasin 1 to the outlet of subbasin 4")
        self.assertEqual(read(os.path.join(d, "wq_table.002")).split("\n")[0],
                         "waterlevel-discharge-table for the channel of subbasins 2 and 3 to the outlet of subbasin 4")
        self.assertEqual(read(os.path.join(d, "wq_tabZL.001")).split("\n")[0],
                         "waterlevel-discharge-table for the channel of inflow 1 to the outlet of subbasin 4")
        check = run([DRIVER, "check-tables", "wq_table.001", "wq_table.002", "wq_tabZL.001"], d)
        self.assertEqual(check.returncode, 0, check.stdout)
        # The statistics head: every subbasin with its catchment share.
        head = read(os.path.join(d, "qstat.txt")).split("\n")[:3]
        self.assertEqual(head, ['YY\tMM\tDD\tHH\t"1"\t"2"\t"3"\t"4"',
                                "routed discharge [ m3 per sec ] _submodel:routing_model",
                                "--\t--\t--\t--\t0.3420342\t0.2205221\t0.2178218\t1.0000000"])

        if not MPI:
            return
        for mpi_run in reproduction_runs(threads=None):
            with self.subTest(mpi_run.label):
                m, dirs = run_mpi(mpi_run.program, mpi_run.processes, EXAMPLES, os.path.join(self.tmp, mpi_run.label),
                                  routing_on=True)
                self.assertEqual(m.returncode, 0, m.stdout[-3000:])
                self.check_example_log(m.stdout)
                for name in OUTPUTS:
                    self.assertEqual(read(os.path.join(dirs[0], name)), read(os.path.join(d, name)), name)
                    for other in dirs[1:]:
                        self.assertFalse(os.path.exists(os.path.join(other, name)), (other, name))

    def test_the_richards_program_needs_a_soil_model_for_the_routing(self):
        d = self.copy(EXAMPLES, "example", True)
        r = run([os.path.join(BIN, "tarnwellrzo64"), "control.ini"], d)
        self.assertEqual(r.returncode, 43, r.stdout[-2000:])
        self.assertIn("No valid discharges for discharge routing!", r.stdout)
        # The network was set up before.
        self.assertIn(COUNT_LINES[0], r.stdout)
        self.assertTrue(os.path.isfile(os.path.join(d, "wq_table.001")))
        # Switched off, as the example comes, the run reaches its end.
        e = self.copy(EXAMPLES, "example_off")
        r = run([os.path.join(BIN, "tarnwellrzo64"), "control.ini"], e)
        self.assertEqual(r.returncode, 0, r.stdout[-2000:])
        self.assertFalse(os.path.exists(os.path.join(e, "wq_table.001")))

    def test_two_subbasins_and_one_channel(self):
        d = self.copy(os.path.join(FIXTURES, "routing"), "fixture")
        r = run([DRIVER, "control.ini"], d)
        self.assertEqual(r.returncode, 0, r.stdout[-3000:])
        for line in ("number inbetween areas (routings)    : 1", "so the total of routingchannels is   : 1",
                     "reading routing description 1", "looking for starting date in observed.txt"):
            self.assertIn(line + "\n", r.stdout)
        self.assertEqual(read(os.path.join(d, "wq_table.001")).split("\n")[0],
                         "waterlevel-discharge-table for the channel of subbasin 1 to the outlet of subbasin 2")
        self.assertEqual(read(os.path.join(d, "qstat.txt")).split("\n")[:3],
                         ['YY\tMM\tDD\tHH\t"1"\t"2"', "routed discharge [ m3 per sec ] _submodel:routing_model",
                          "--\t--\t--\t--\t0.5000000\t1.0000000"])
        self.assertEqual(run([DRIVER, "check-tables", "wq_table.001"], d).returncode, 0)
        r = run([os.path.join(BIN, "tarnwellrzo64"), "control.ini"], self.copy(os.path.join(FIXTURES, "routing"), "rzo"))
        self.assertEqual(r.returncode, 43, r.stdout[-2000:])

    def test_networks_that_no_river_can_have_are_refused(self):
        """Each case changes the example's network (lines of [routing_model] and its rule section); the refused
        ones end the set-up with a FATAL entry naming the entry, the others still route."""
        ol = "(kh=1.0, kv=2.0, Bm=2.0, Bv=10, Tm=0.4, Mm=25, Mv=12, I=0.05, L=1000, AE=%s)"
        tg1 = " SP 1 (file = reservoir_1.txt, V0 = 3500, C0 = 0 0 0 0 0 0 0 0 0, dTmin = 300)\n"
        al = " AL 1 (modus = extern abstraction_1.txt 0 0.25 1000 mm)"
        rows = "0 0\n3000 0.25\n100000 9\n"
        cases = [
            # (label, [(old, new)], exit code or 0, texts of the log)
            ("subbasin in two channels", [(tg1, tg1 + " OL 3 " + ol % "1.0" + "\n")], 41,
             ["SUMTRIB entry 1: subbasin 3 is routed into the outlet of subbasin 1 already (routing description 1, "
              "OL entry 1)"]),
            ("tributary twice", [(al, al + "\n OL 1 " + ol % "3.8")], 41,
             ["OL entry 2: subbasin 1 is routed into the outlet of subbasin 4 already (routing description 2, "
              "OL entry 1)"]),
            ("second description of a subbasin", [(al, al + "\nTG 1 (AE=3.80, AErel=1.0)")], 41,
             ["routing description 3 (TG 1): subbasin 1 has a routing description already (routing description 1)"]),
            ("cycle", [(tg1, tg1 + " OL 4 " + ol % "11.11" + "\n")], 41,
             ["the routing descriptions route subbasin 1 into itself: 1 -> 4 -> 1"]),
            ("area below 0", [("TG 4 (AE=11.11", "TG 4 (AE=-11.11")], 17,
             ["routing description 2 (TG 4), TG entry: the area must be above 0 (given: -11.11)"]),
            ("area 0", [("TG 1 (AE=3.80", "TG 1 (AE=0")], 17, ["(TG 1), TG entry: the area must be above 0 (given: 0)"]),
            ("negative threshold", [("abstraction_1.txt 0 0.25", "abstraction_1.txt -5 0.25")], 17,
             ["abstraction 1: the threshold must not be below 0 (given: -5)"]),
            ("negative maximum", [("0.25 1000 mm", "0.25 -1000 mm")], 17,
             ["abstraction 1: the maximum must not be below 0 (given: -1000)"]),
            ("negative start volume", [("V0 = 3500", "V0 = -3500")], 35,
             ["for reservoir 1: the start volume \"V0 =\" must not be below 0 (given: -3500)"]),
            ("descending rule table", [(rows, "0 0\n100000 9\n3000 0.25\n")], 34,
             ["[abstraction_rule_reservoir_1]: the index column must not descend: row 3 (\"3000 0.25\") "
              "lies below row 2 (100000)"]),
            ("abstraction code twice", [(tg1, tg1 + " AL 1 (modus = extern abstraction_2.txt 0 0.1 10 mm)\n")], 17,
             ["routing description 2 (TG 4), AL entry 1: the abstraction code 1 is given to abstraction 1 of routing "
              "description 1 (TG 1) already"]),
            ("negative count of column descriptors", [("2       # column descriptors", "-2      # column descriptors")],
             17, ["the number of column descriptors must not be below 0 (given: -2)"]),
            # What a river may have: no abstraction beyond a threshold of 0, an empty reservoir, no observed
            # columns, a tributary with a description of its own, a rule row repeating the index before it.
            ("forms that route", [("0.25 1000 mm", "0.25 0 mm"), ("V0 = 3500", "V0 = 0"),
                                  ("2       # column descriptors: subbasin, column\n1 1\n4 2\n", "0\n"),
                                  ("TG 4 (AE", "TG 2 (AE=2.4, AErel=1.0)\nTG 4 (AE"), (rows, "0 0\n3000 0.25\n3000 1\n")],
             0, ["reading routing description 3"]),
        ]
        for label, edits, code, texts in cases:
            with self.subTest(label):
                d = self.copy(EXAMPLES, label.replace(" ", "_"), True)
                for old, new in edits:
                    edit_file(os.path.join(d, "control.ini"), old, new)
                r = run([DRIVER, "control.ini"], d)
                self.assertEqual(r.returncode, code, r.stdout[-3000:])
                for text in texts:
                    self.assertIn(text, r.stdout)


if __name__ == "__main__":
    main()
