"""Set-up of the soil model in tarnwellrzo64 on the soil-model fixture: the
whole of [unsatzon_model] is read and checked, a bad value ends the run with
its code and FATAL text, and a good section runs the basin's one step to its
end. The MPI programs read it alike on 3 processes."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BIN = os.path.abspath(os.environ.get("TARNWELL_BIN", "build"))
FIXTURES = os.path.abspath(os.environ.get("TARNWELL_FIXTURES", "tests/fixtures"))
PROGRAM = os.path.join(BIN, "tarnwellrzo64")
MPI = os.environ.get("TARNWELL_MPI", "1") == "1"
# The strict mode of the table of named grids, as in tarnwell_e2e.
os.environ.setdefault("TARNWELL_STRICT_GRIDS", "1")
END_TEXT = "reached end of simulation sucessfully"
HELP_END = "parameters of subbasin 1 will be assigned!"


class SoilModelSetup(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnwell_unsatzon_")
        self.dir = os.path.join(self.tmp, "run")
        shutil.copytree(os.path.join(FIXTURES, "soilmodel"), self.dir)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def edit(self, old, new):
        path = os.path.join(self.dir, "control.ini")
        with open(path) as f:
            text = f.read()
        self.assertIn(old, text)
        with open(path, "w") as f:
            f.write(text.replace(old, new, 1))

    def run_model(self, command=None):
        r = subprocess.run((command or [PROGRAM]) + ["control.ini"], cwd=self.dir, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=120, env=dict(os.environ, OMP_NUM_THREADS="2"))
        return r.returncode, r.stdout.decode(errors="replace")

    def first_fatal(self, name="Tarnwell_Diag.xml"):
        with open(os.path.join(self.dir, name)) as f:
            m = re.search(r'level="0" description= "([^"]*)"', f.read())
        return m.group(1) if m else None

    def test_fixture_grids_are_those_the_generator_writes(self):
        fresh = os.path.join(self.tmp, "fresh")
        os.mkdir(fresh)
        subprocess.run([sys.executable, os.path.join(FIXTURES, "soilmodel", "make_fixture.py"), fresh], check=True)
        for name in sorted(os.listdir(fresh)):
            with self.subTest(name), open(os.path.join(fresh, name)) as a, open(os.path.join(self.dir, name)) as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_good_section_is_read_to_its_end(self):
        code, out = self.run_model()
        self.assertEqual(code, 0, out[-2000:])
        self.assertRegex(out, r"file unsatzon, compiled at \w+ +\d+ \d{4}, \d\d:\d\d:\d\d")
        self.assertIn("ranking zones from ./zones.asc for unsatzon_model", out)
        self.assertLess(out.index("file unsatzon"), out.index(END_TEXT))
        self.assertIsNone(self.first_fatal())

    def test_bad_values_end_with_their_codes(self):
        rows_ok = ("0 0     # control point", "15 20   # control point")
        for point in rows_ok:
            with self.subTest(point=point):
                self.setUp()
                self.edit("0 0     # control point", point)
                code, out = self.run_model()
                self.assertEqual(code, 0, out[-1500:])
        cases = [
            # (old text, new text, code, FATAL text)
            ("1 3     # subbasin codes", "1 9", 10, "error! there is no code 9 (from "),
            ("1 3     # subbasin codes", "2 1 3", 10,
             "error! the code 1 (from control.ini.$$$) for a subbasin in unsatzon_model does not follow the "
             "code 2 before it: the codes have to be given in ascending order"),
            # A list that never reaches the largest code reads on into the values,
            # and each short value line into the lines after it, up to the file
            # name that is no number.
            ("1 3     # subbasin codes", "1 2", 10, "error reading kelsqlat[1] for unsatzon_model"),
            ("4 -1    # kelsqlat", "4 0", 10, "kelsqlat[3] for unsatzon_model is 0"),
            ("0 0     # control point", "16 1", 8,
             "row index (16) for output-cell must be between 1 and 15 (Input as row col) or 0 0 "),
            ("0 0     # control point", "1 21", 9,
             "column index (21) for output-cell must be between 1 and 20 (Input as row col) "),
            ("2       # method", "1", 91, "invalid method (1)\npossible values are:\n 2 for Finite Differences"),
            ("2       # method", "3", 17, "error in control file, minimum dynamic time step in secounds ; "
                                          "unsatzon_modelnot found!"),
        ]
        for old, new, expected, text in cases:
            with self.subTest(new=new):
                self.setUp()
                self.edit(old, new)
                code, out = self.run_model()
                self.assertEqual(code, expected, out[-1500:])
                # The FATAL entry is the first of the run, and its text stands on the console.
                self.assertIn(text.split("\n")[0].strip(), self.first_fatal() or "")
                entry = out[out.index(text):out.index("exceptions in ModellApplication::init() caught!")]
                if expected == 10 and "kelsqlat[3]" not in text:
                    self.assertTrue(entry.rstrip("\n").endswith(HELP_END), entry[-200:])

    def test_a_value_missing_before_the_method_check_comes_first(self):
        # Method 1 is refused only after values 4 to 80: a missing pond
        # parameter shifts the lines and the initial groundwater level is unreadable.
        self.edit("2       # method", "1")
        self.edit("0       # pond parameter\n", "")
        code, out = self.run_model()
        self.assertEqual(code, 17, out[-1500:])
        self.assertEqual(self.first_fatal(), "error in control file,  ini_gw_level  ; unsatzon_modelnot found!")

    def test_switched_off_the_basin_runs_to_its_end(self):
        self.edit("1       # switch\n60      # time step in minutes\n2       # method",
                  "0       # switch\n60      # time step in minutes\n2       # method")
        code, out = self.run_model()
        self.assertEqual(code, 0, out[-1500:])
        self.assertNotIn("file unsatzon", out)
        self.assertIn("reached end of simulation sucessfully", out)

    @unittest.skipUnless(MPI, "MPI programs not built")
    def test_mpi_programs_read_it_alike(self):
        for program, launcher in (("tarnwellmpi64", ["mpirun.openmpi", "--oversubscribe", "-np", "3"]),
                                  ("tarnwellmpi64-mpich", ["mpiexec.mpich", "-n", "3"])):
            with self.subTest(program=program):
                self.setUp()
                with open(os.path.join(self.dir, "MpiSpeedFactor.dat"), "w") as f:
                    f.write("1\n")
                code, out = self.run_model(launcher + [os.path.join(BIN, program)])
                self.assertEqual(code, 0, out[-2000:])
                self.assertIsNone(self.first_fatal("Tarnwell_Diag_0.xml"))


if __name__ == "__main__":
    unittest.main()
