"""The silting-up model on the example basin (tilled fields, a cloudburst at
15 o'clock), with every grid of the model written as a double-precision file
and the soil's input (the interception's throughfall, "throughfall0") after
the model taken at the fields and other cells by the special output: per
cell and step the input before equals the input after plus the direct
runoff, runoff appears only on fields where
the energy of the rain has built up, method 3 with statements that restate the
built-in formula gives the grids of method 1, 1 and 3 threads give the same
files, and a statement the parser rejects ends the run with 403."""

import os
import shutil
import tempfile
import unittest

from tarnwell_e2e import EXAMPLES, ND, edit_file, main, read_grid, run_program

HOURS = 24
HEAVY_RAIN_HOUR = 15
FIELD = 4
LOGS = ("Tarnwell_Diag.xml", "modell_0.log", "console.txt")
# The built-in formula as statements, A to H being SU_PAR01 to SU_PAR08 of the soil table.
RESTATED = ("SiltingUpExpressions {\n"
            "  X = A;\n"
            "  Y = B * K^C * (100*L)^D;\n"
            "  Z = (O>0) * E * (100*L)^F * K^G * (O+(O<=0))^H;\n"
            "  W = (P>0.05) * (P<76.2) * (11.89 + 8.73*LOG10(P+(P<=0.05))) + (P>=76.2)*28.33;\n"
            "  V = ((X-Y)*EXP(-Q*Z)+Y)*R/60;\n"
            "}\n")
GRIDS = ("sdisp", "rainpause", "ekin", "tsbb", "qdsu", "surfstor")


class SiltingUp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tarnwell_siltingup_")
        cls.zones = read_grid(os.path.join(EXAMPLES, "zones.asc"))
        cls.landuse = read_grid(os.path.join(EXAMPLES, "landuse.asc"))
        cls.cells = [(r, c) for r, row in enumerate(cls.zones) for c, z in enumerate(row) if z != ND]
        cls.fields = [(r, c) for r, c in cls.cells if cls.landuse[r][c] == FIELD]
        others = [rc for rc in cls.cells if rc not in cls.fields]
        cls.sampled = cls.fields + others[::9]
        cls.runs = {}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def special_output(self):
        xs = " ".join("%.0f" % (3500000 + 100 * c + 50) for _, c in self.sampled)
        ys = " ".join("%.0f" % (5500000 + 100 * (len(self.zones) - 1 - r) + 50) for r, _ in self.sampled)
        return ("[special_output]\n1\n60\nnumfiles = 1;\nafter {\n  header = input_after_silting_up;\n"
                "  filename = after.txt;\n  entity {\n    ID = after;\n    Symbol = throughfall0;\n"
                "    Xcoords = %s;\n    Ycoords = %s;\n  }\n}\n\n" % (xs, ys))

    def prepare(self, label, statements=None):
        directory = os.path.join(self.tmp, label)
        shutil.copytree(EXAMPLES, directory)
        control = os.path.join(directory, "control.ini")
        # the soil's input is the rain: without the snow cover in between
        edit_file(control, "[snow_model]\n1       # switch", "[snow_model]\n0       # switch")
        edit_file(control, "WriteAsciiGrids = 1", "WriteAsciiGrids = 0")
        edit_file(control, "WriteDoubleGrids = 0", "WriteDoubleGrids = 1")
        edit_file(control, "0       # write code", "2       # write code", -1)
        edit_file(control, "SurfStorSiltingUp fillcode = 0 readcode = 0",
                  "SurfStorSiltingUp fillcode = 0 readcode = 0 writecode = 2")
        edit_file(control,
                  "[special_output]\n0       # switch: no tables of chosen cells\n60      # time step in minutes\n\n",
                  self.special_output())
        if statements is not None:
            edit_file(control, "1       # method: the built-in formula", "3       # method: statements")
            read_code = "0       # read code of the state grids: start at 0\n"
            edit_file(control, read_code, read_code + statements)
        return directory

    def run_in(self, directory, threads=2):
        code, out = run_program(directory, threads=threads, timeout=300)
        with open(os.path.join(directory, "console.txt"), "w") as f:
            f.write(out)
        return code, out

    def run_case(self, label, statements=None, threads=2):
        """The directory of a run that ended with 0 (run once per label)."""
        if label not in self.runs:
            directory = self.prepare(label, statements)
            code, out = self.run_in(directory, threads)
            self.assertEqual(code, 0, out[-3000:])
            self.runs[label] = directory
        return self.runs[label]

    def grid(self, directory, name, hour):
        return read_grid(os.path.join(directory, "%s_20010101.%03d" % (name, hour)))

    def after_table(self, directory):
        with open(os.path.join(directory, "after.txt")) as f:
            rows = [l.split("\t") for l in f.read().split("\n") if l]
        self.assertEqual(len(rows), 3 + HOURS)
        return [[float(v) for v in row[4:]] for row in rows[3:]]

    def test_the_water_of_a_step_is_split_and_only_fields_run_off(self):
        d = self.run_case("method1")
        after = self.after_table(d)
        built = {rc: 0.0 for rc in self.fields}
        last_pause = {rc: 0.0 for rc in self.cells}
        for h in range(1, HOURS + 1):  # the hour stamps
            before = self.grid(d, "throughfall", h)  # the input as the interception passes it on
            total, q = self.grid(d, "surfstor", h), self.grid(d, "qdsu", h)
            energy, tsbb = self.grid(d, "ekin", h), self.grid(d, "tsbb", h)
            pause = self.grid(d, "rainpause", h)
            for r, c in self.cells:
                field = (r, c) in built
                # without surface routing the surface holds the water of this step alone
                self.assertEqual(total[r][c], before[r][c], (h, r, c))
                self.assertGreaterEqual(q[r][c], 0)
                self.assertEqual(tsbb[r][c], 62 if field else 0)  # ploughed on day 305 of 2000
                if not field:
                    self.assertEqual(q[r][c], 0, (h, r, c))
                    self.assertEqual(energy[r][c], 0)
                if q[r][c] > 0:
                    self.assertGreater(energy[r][c], 0)
                # hourly steps: the rain intensity is the input
                expected = 0 if before[r][c] > 0.05 else last_pause[(r, c)] + 60 / 1440
                self.assertAlmostEqual(pause[r][c], expected, delta=1e-12)
                last_pause[(r, c)] = pause[r][c]
            # input before = input after + direct runoff (the table prints 6 digits)
            for k, (r, c) in enumerate(self.sampled):
                self.assertAlmostEqual(after[h - 1][k] + q[r][c], before[r][c], delta=1e-5 * (1 + before[r][c]))
            # the energy of the rain adds up on the fields while it rains
            for rc in self.fields:
                if before[rc[0]][rc[1]] > 0.05:
                    self.assertGreater(energy[rc[0]][rc[1]], built[rc])
                built[rc] = energy[rc[0]][rc[1]]
            running = [rc for rc in self.fields if q[rc[0]][rc[1]] > 0]
            if h == HEAVY_RAIN_HOUR:
                self.assertEqual(running, self.fields)
            else:
                self.assertEqual(running, [], h)
        for name in ("qdsu.sta", "sdisp.sta"):
            with open(os.path.join(d, name)) as f:
                self.assertEqual(len([l for l in f if l.startswith("2001")]), HOURS)

    def test_restated_statements_give_the_grids_of_method_one(self):
        one = self.run_case("method1")
        three = self.run_case("method3", RESTATED)
        for h in range(1, HOURS + 1):
            for name in GRIDS + ("precipitation", "throughfall"):
                a, b = self.grid(one, name, h), self.grid(three, name, h)
                for r, c in self.cells:
                    self.assertAlmostEqual(a[r][c], b[r][c], delta=1e-9, msg=(name, h, r, c))
        with open(os.path.join(one, "after.txt")) as fa, open(os.path.join(three, "after.txt")) as fb:
            self.assertEqual(fa.read(), fb.read())

    def test_one_and_three_threads_write_the_same_files(self):
        for label, statements in (("method1", None), ("method3", RESTATED)):
            ref = self.run_case(label, statements)
            again = self.prepare(label + "_3threads", statements)
            code, out = self.run_in(again, threads=3)
            self.assertEqual(code, 0, out[-3000:])
            single = self.prepare(label + "_1thread", statements)
            code, out = self.run_in(single, threads=1)
            self.assertEqual(code, 0, out[-3000:])
            names = sorted(f for f in os.listdir(ref) if f not in LOGS)
            for directory in (again, single):
                self.assertEqual(sorted(f for f in os.listdir(directory) if f not in LOGS), names)
                for name in names:
                    with open(os.path.join(ref, name), "rb") as fa, open(os.path.join(directory, name), "rb") as fb:
                        self.assertTrue(fa.read() == fb.read(), "%s differs in %s" % (name, directory))

    def test_a_rejected_statement_ends_the_run_with_403(self):
        directory = self.prepare("rejected", "SiltingUpExpressions { X = A; Y = qq * 2; V = X; }\n")
        code, out = self.run_in(directory)
        self.assertEqual(code, 403 % 256, out[-3000:])  # the exit status keeps the low byte
        self.assertIn("Exception 403 caught at top level!", out)
        self.assertIn("in instance SiltingUpModel\nexpression Y=qq*2 could not be parsed correctly. Parser message: "
                      "Error: Unknown variable qq (col 3)", out)


if __name__ == "__main__":
    main()
