"""Special output on the minimal basin (one step, dated -9999): tables of
chosen cells of two standard grids with their three head lines and one row,
a variable that names no grid, a variable summed over three sub-steps, and
the configuration errors. On the wide basin, four hourly rows of points in the
rows of every process (and in rows two processes share) give the same files
with both MPI programs on 1, 2 and 3 processes as with tarnwellrzo64."""

import os
import shutil
import unittest

from tarnwell_e2e import (FIXTURES, PROGRAM, WITH_MPI, FixtureCase, diag_lines, main, output_files, read_grid,
                          run_program, write_speed_file, reproduction_runs)
from test_coupling import HOURS, hourly_period

NO_GRIDS = "0       # number of standard grids"
GRIDS = ("2\n./dem.asc elevation_copy fillcode = 0\n./dem.asc total_infiltration fillcode = 0")
SUBSTEPS = "[soil_surface_groundwater_substeps]\n1       # number of sub-steps"
BEFORE = "[substance_transport]"

# x 3500150/250/350 are the columns 2/3/4, y 5500350/250/150 the rows 1/2/3;
# the elevations there are 420, 405 and 390.
TWO_FILES = """[special_output]
1       # switch
60      # time step in minutes
numfiles = 2;
points {
  header = first_table;
  filename = points.txt;
  entity {
    ID = elevations;
    Symbol = elevation_copy;
    Xcoords = 3500150, 3500250\t3500350;
    Ycoords = 5500350 5500250 5500150;
    Level = 1 2 3;
  }
  entity {
    ID = absent;
    Symbol = no_such_grid;
    Xcoords = 3500150;
    Ycoords = 5500350;
  }
}
sums {
  header = IDs_and_Symbols;
  filename = sums.txt;
  entity { ID = infiltration; Symbol = total_infiltration; Xcoords = 3500150 3500250; Ycoords = 5500350 5500250; }
  entity { ID = plain; Symbol = elevation_copy; Xcoords = 3500150; Ycoords = 5500350; }
}

"""


# Cells (row, column) of the wide basin (16 x 6): on 2 processes process 1
# owns rows 1 to 3 but the last cell of row 3, on 3 processes rows 2 and 4
# are shared; (3, 8) lies in the gap, (6, 16) outside the basin.
WIDE_POINTS = [(1, 2), (2, 14), (2, 15), (3, 1), (3, 8), (3, 16), (4, 13), (4, 14), (5, 5), (6, 3), (6, 16)]
WIDE_SUMMED = [(1, 2), (2, 15), (3, 16), (4, 13), (6, 3)]


def wide_section():
    def entity(ident, symbol, cells):
        return ("  entity {\n    ID = %s;\n    Symbol = %s;\n    Xcoords = %s;\n    Ycoords = %s;\n  }\n"
                % (ident, symbol, " ".join(str(3500000 + 100 * c - 50) for _, c in cells),
                   " ".join(str(5500000 + 100 * (6 - r) + 50) for r, _ in cells)))
    return ("[special_output]\n1\n60\nnumfiles = 2;\npoints {\n  header = wide;\n  filename = wide_points.txt;\n"
            + entity("elevations", "elevation_copy", WIDE_POINTS) + entity("absent", "no_such_grid", WIDE_POINTS[:2])
            + "}\nsums {\n  header = wide_sums;\n  filename = wide_sums.txt;\n"
            + entity("infiltration", "total_infiltration", WIDE_SUMMED) + "}\n\n")


# A table name of 252 characters.
LONG_NAME = "p" * 248 + ".txt"


def one_file(entity, filename="one.txt"):
    return ("[special_output]\n1\n60\nnumfiles = 1;\nblock {\n  header = h;\n  filename = %s;\n  entity {\n    %s\n"
            "  }\n}\n\n" % (filename, entity))


class SpecialOutputRun(FixtureCase):
    def setUp(self):
        super().setUp()
        write_speed_file(self.dir)
        self.edit(NO_GRIDS, GRIDS)
        self.original = super().read("control.ini")

    def configure(self, section, substeps=1):
        self.write("control.ini", self.original)
        self.edit(BEFORE, section + BEFORE)
        self.edit(SUBSTEPS, SUBSTEPS.replace("1 ", "%d " % substeps))

    def run_program(self):
        return self.run_model(threads=1, timeout=60)

    def read(self, name):
        """The lines of a file of the run."""
        return super().read(name).split("\n")

    def check_tables(self, out):
        self.assertEqual(self.read("points.txt"), [
            "YY\tMM\tDD\tHH\televation_copy/2/1/1\televation_copy/3/2/2\televation_copy/4/3/3\tno_such_grid/2/1",
            "first_table",
            "YY\tMM\tDD\tHH\televation_copy/3.50015e+06/5.50035e+06/1\televation_copy/3.50025e+06/5.50025e+06/2"
            "\televation_copy/3.50035e+06/5.50015e+06/3\tno_such_grid/3.50015e+06/5.50035e+06",
            "-9999\t-9999\t-9999\t-9999\t420\t405\t390\t-9999",
            ""])
        # summed over the three sub-steps; the plain variable is taken once.
        # The header holds "ID" and "Symbol": the entity reads its own items.
        sums = self.read("sums.txt")
        self.assertEqual(sums[0], "YY\tMM\tDD\tHH\ttotal_infiltration/2/1\ttotal_infiltration/3/2\televation_copy/2/1")
        self.assertEqual(sums[1], "IDs_and_Symbols")
        self.assertEqual(sums[3:], ["-9999\t-9999\t-9999\t-9999\t1260\t1215\t420", ""])
        self.assertIn("write ./points.txt", out)
        self.assertIn("(64 of 2097152 buffer-bytes)", out)
        # The variable that names no grid keeps its column of -9999 and is named once at the set-up.
        self.assertIn((2, "[special_output]: entity absent: the Symbol no_such_grid names no grid: its 1 column(s) "
                          "hold -9999"), diag_lines(self.dir))

    def test_tables_of_two_files(self):
        self.configure(TWO_FILES, substeps=3)
        code, out = self.run_program()
        self.assertEqual(code, 0, out[-3000:])
        self.check_tables(out)

    def test_one_sub_step_sums_nothing(self):
        self.configure(TWO_FILES, substeps=1)
        code, out = self.run_program()
        self.assertEqual(code, 0, out[-3000:])
        self.assertEqual(self.read("sums.txt")[3], "-9999\t-9999\t-9999\t-9999\t420\t405\t420")

    def wide_run(self, label, command):
        """The tables of the wide basin over four hourly steps of three
        sub-steps; returns the run's files and its console text."""
        self.dir = os.path.join(self.tmp, label)
        shutil.copytree(os.path.join(FIXTURES, "wide"), self.dir)
        write_speed_file(self.dir)
        self.edit(NO_GRIDS, GRIDS)
        self.edit(BEFORE, wide_section() + BEFORE)
        self.edit(SUBSTEPS, SUBSTEPS.replace("1 ", "3 "))
        with open(self.path("control.ini")) as f:
            text = hourly_period(f.read(), self.dir)
        with open(self.path("control.ini"), "w") as f:
            f.write(text)
        code, out = run_program(self.dir, command, threads=1, timeout=60)
        self.assertEqual(code, 0, out[-3000:])
        return output_files(self.dir), out

    @unittest.skipUnless(WITH_MPI, "MPI programs not built")
    def test_mpi_processes_write_the_same_tables(self):
        ref, _ = self.wide_run("ref", [PROGRAM])
        with open(os.path.join(FIXTURES, "wide", "dem.asc")) as f:
            dem = [line.split() for line in f.read().split("\n")[6:] if line.strip()]
        at = [dem[r - 1][c - 1] for r, c in WIDE_POINTS]
        dates = ["2001\t1\t1\t22", "2001\t1\t1\t23", "2001\t1\t2\t0", "2001\t1\t2\t1"]
        self.assertEqual(len(HOURS), len(dates))
        points = self.read("wide_points.txt")
        self.assertEqual(points[0].split("\t")[4:],
                         ["elevation_copy/%d/%d" % (c, r) for r, c in WIDE_POINTS] +
                         ["no_such_grid/%d/%d" % (c, r) for r, c in WIDE_POINTS[:2]])
        self.assertEqual(points[3:], [d + "\t" + "\t".join(at) + "\t-9999\t-9999" for d in dates] + [""])
        summed = ["%g" % (3 * float(dem[r - 1][c - 1])) for r, c in WIDE_SUMMED]
        self.assertEqual(self.read("wide_sums.txt")[3:], [d + "\t" + "\t".join(summed) for d in dates] + [""])
        for run in reproduction_runs(threads=None):
            with self.subTest(run.label):
                files, out = self.wide_run(run.label, run.command)
                self.assertIn("here is instance %d of %d" % (run.processes, run.processes), out)
                self.assertEqual(out.count("entity absent: the Symbol no_such_grid names no grid"), 1, out[-3000:])
                owners = read_grid(self.path("MPIRegions_0"))
                # the points lie in the rows of every process
                self.assertEqual({owners[r - 1][c - 1] for r, c in WIDE_POINTS} - {-9999.0},
                                 set(float(p) for p in range(run.processes)))
                self.assertEqual(sorted(files), sorted(ref))
                for name in ref:
                    if name != "MPIRegions_0":
                        self.assertTrue(files[name] == ref[name], "%s differs from tarnwellrzo64's" % name)

    def test_configuration_errors(self):
        head = "Error in section [special_output]: "
        cases = [
            ("x and y counts differ", one_file("ID = e1; Symbol = elevation_copy; Xcoords = 3500150 3500250; "
                                               "Ycoords = 5500350;"), 1006,
             head + "count of X coordinates dos not match the number of Y coordinates for entity e1"),
            ("three levels for two points", one_file("ID = e2; Symbol = elevation_copy; Xcoords = 3500150 3500250; "
                                                     "Ycoords = 5500350 5500250; Level = 1 2 3;"), 1007,
             head + "number of levels dos not match the number of X and Y coordinates for entity e2. EIther each "
                    "point has a level or none has."),
            ("x on the western edge", one_file("ID = e3; Symbol = elevation_copy; Xcoords = 3500100 3500000; "
                                               "Ycoords = 5500350 5500350;"), 1008,
             head + "x-coordinate 3.5e+06, defined as point 1 for entity e3, is located outside the actual grid."),
            ("y on the northern edge", one_file("ID = e4; Symbol = elevation_copy; Xcoords = 3500150; "
                                                "Ycoords = 5500400;"), 1008,
             head + "y-coordinate 5.5004e+06, defined as point 0 for entity e4, is located outside the actual grid."),
            ("x not a number", one_file("ID = e6; Symbol = elevation_copy; Xcoords = 3500150 nan; "
                                        "Ycoords = 5500350 5500350;"), 1008,
             head + "x-coordinate nan, defined as point 1 for entity e6, is not a coordinate."),
            ("missing ID", one_file("Symbol = elevation_copy; Xcoords = 3500150; Ycoords = 5500350;"), 104,
             head + 'the key "ID" is missing'),
            ("negative file count", "[special_output]\n1\n60\nnumfiles = -1;\n\n", 104,
             head + "numfiles = -1: the number of table files cannot be below 0."),
            ("table file cannot be created", one_file("ID = e5; Symbol = elevation_copy; Xcoords = 3500150; "
                                                      "Ycoords = 5500350;", "no_dir/t.txt"), 1009,
             "error opening file for special output of file\n./no_dir/t.txt\n"
             "-> check file name, disk space or user rights"),
            # a name the file system takes, but not with the suffix of the head the set-up writes
            ("table name without room for the suffix", one_file("ID = e5; Symbol = elevation_copy; "
                                                                "Xcoords = 3500150; Ycoords = 5500350;", LONG_NAME),
             1009, "./%s: a table is started under its name with \".tmp\" appended until the set-up has "
                   "passed, and its name of 252 characters is then 256 long" % LONG_NAME),
        ]
        for label, section, expected, text in cases:
            with self.subTest(label):
                self.configure(section)
                code, out = self.run_program()
                self.assertEqual(code, expected % 256, out[-2000:])
                self.assertIn("exceptions in ModellApplication::init() caught!", out)
                if text:
                    self.assertIn(text, out)

    def test_edge_points_and_no_section(self):
        # x = 100 m east of the origin lies in column 1, y on the southern edge in row 4
        self.configure(one_file("ID = e; Symbol = elevation_copy; Xcoords = 3500100 3500200; "
                                "Ycoords = 5500000 5500399;"))
        code, out = self.run_program()
        self.assertEqual(code, 0, out[-2000:])
        self.assertEqual(self.read("one.txt")[0], "YY\tMM\tDD\tHH\televation_copy/1/4\televation_copy/2/1")
        self.assertEqual(self.read("one.txt")[3], "-9999\t-9999\t-9999\t-9999\t-9999\t420")
        self.write("control.ini", self.original)
        os.remove(self.path("one.txt"))
        code, out = self.run_program()
        self.assertEqual(code, 0, out[-2000:])
        self.assertFalse(os.path.exists(self.path("one.txt")))


if __name__ == "__main__":
    main()
