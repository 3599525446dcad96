"""The MPI programs on 1, 2 and 3 processes against tarnwellrzo64: the example
basin (with a zonal statistic of the elevation added; also with binary output
grids, and with regression regions), a wide basin with gaps inside its rows,
and the end-to-end fixtures (on one process) give the same output grids byte for byte, statistics tables equal
within the rounding of the summed zone records, the diagnostics file
"Tarnwell_Diag_0.xml", and every process's thread report; a FATAL entry on
process 0 ends every process with its code, and one on another process alone
leaves process 0's diagnostics file well formed."""

import os
import shutil
import tempfile
import unittest

from tarnwell_e2e import (BIN, EXAMPLES, FIXTURES, MPI_LAUNCHERS, ND, PROGRAM, WITH_MPI, diag_lines, main, mpi_command,
                          read_grid, read_text, run_in_rank_copies, run_program, start_report, take_out,
                          write_speed_file, reproduction_runs)

CASES = {
    "example": EXAMPLES,
    "example_binary": EXAMPLES,
    "example_regions": EXAMPLES,
    "basic": os.path.join(FIXTURES, "basic"),
    "setup2": os.path.join(FIXTURES, "setup2"),
    "wide_gaps": os.path.join(FIXTURES, "wide"),
}
# Files of a run that are not output grids: the logs and the tables compared
# within the rounding of their sums.
LOGS = ("Tarnwell_Diag.xml", "Tarnwell_Diag_0.xml", "modell_0.log", "console.txt")
# Statistics tables print 5 decimals (those of the silting-up model 4); sums
# of zone records taken in another order may change the last digit.
STATISTICS = {"dem_stat.txt": 2e-5, "sdisp.sta": 2e-4, "qdsu.sta": 2e-4}
# The snow tables: snow ages and snow days are whole steps (multiples of 1/24
# day), so a subbasin's mean can lie on a rounding boundary of the printed
# digit, where the order of the sums over the processes decides it.
STATISTICS.update({name: 1.001e-3 for name in ("snowstorage.sta", "snowdays.sta", "snowage.sta", "p_snow.sta",
                                                "p_rain.sta", "albedo.sta")})
STATISTICS.update({name: 1.001e-4 for name in ("snowoutflow.sta", "snowmelt.sta")})


def add_standard_grid(directory, line):
    path = os.path.join(directory, "control.ini")
    with open(path) as f:
        text = f.read()
    head, rest = text.split("[standard_grids]\n", 1)
    count, rest = rest.split("\n", 1)
    n = int(count.split()[0])
    with open(path, "w") as f:
        f.write(head + "[standard_grids]\n%d       # number of standard grids\n" % (n + 1) + line + "\n" + rest)


def add_statistic(directory):
    """A zonal statistic of every zone (mode 2) of a copy of the elevation model."""
    add_standard_grid(directory, "./dem.asc elevation_copy fillcode = 0 readcode = 1 statfile = dem_stat.txt "
                                 "statcode = 2001")


def add_regions(directory):
    """The subbasins as regression regions with a transition zone: region tables and weight grids."""
    add_standard_grid(directory, "./zones.asc regression_regions fillcode = 0 readcode = 1")
    path = os.path.join(directory, "control.ini")
    with open(path) as f:
        text = f.read()
    old = "[region_transition_distance]\n0 "
    assert old in text
    with open(path, "w") as f:
        f.write(text.replace(old, "[region_transition_distance]\n300 "))


def cut_gaps(directory):
    """Gaps inside the rows of the wide basin: a zone cell left out where the
    elevation model has a value, and a cell missing in both grids."""
    for name, cells in (("zones.asc", {(2, 3): "-9999", (4, 9): "-9999"}), ("dem.asc", {(4, 9): "-9999"})):
        path = os.path.join(directory, name)
        with open(path) as f:
            lines = f.read().split("\n")
        for (row, column), value in cells.items():
            items = lines[5 + row].split()
            items[column - 1] = value
            lines[5 + row] = " ".join(items)
        with open(path, "w") as f:
            f.write("\n".join(lines))


def binary_output(directory):
    """Output grids as double-precision binary files (header statistics of the gathered grid)."""
    path = os.path.join(directory, "control.ini")
    with open(path) as f:
        text = f.read()
    for old, new in (("WriteAsciiGrids = 1", "WriteAsciiGrids = 0"), ("WriteDoubleGrids = 0", "WriteDoubleGrids = 1")):
        assert old in text, old
        text = text.replace(old, new)
    with open(path, "w") as f:
        f.write(text)


def table_values(path):
    with open(path) as f:
        rows = [l.split("\t") for l in f.read().split("\n") if l]
    return rows[:3], [[float(v) for v in r] for r in rows[3:]]


class MpiPrograms(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tarnwell_mpi_programs_")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        if not WITH_MPI:
            self.skipTest("built without the MPI programs")

    def prepare(self, case, label):
        directory = os.path.join(self.tmp, case, label)
        shutil.copytree(CASES[case], directory)
        if case.startswith("example"):
            add_statistic(directory)
        if case == "example_binary":
            binary_output(directory)
        if case == "example_regions":
            add_regions(directory)
        if case == "wide_gaps":
            cut_gaps(directory)
        write_speed_file(directory)
        return directory

    def run_in(self, directory, command):
        code, out = run_program(directory, command, threads=1, timeout=300)
        with open(os.path.join(directory, "console.txt"), "w") as f:
            f.write(out)
        return code, out

    def check_against(self, ref, directory, n, out):
        files = sorted(f for f in os.listdir(ref) if f not in LOGS)
        self.assertEqual(sorted(f for f in os.listdir(directory) if f not in LOGS), files)
        self.assertTrue(os.path.isfile(os.path.join(directory, "Tarnwell_Diag_0.xml")))
        self.assertFalse(os.path.exists(os.path.join(directory, "Tarnwell_Diag.xml")))
        # The other processes print their reports directly, and the launcher may
        # put them anywhere in process 0's output: each must come once and whole,
        # and process 0's own report stands in what is left.
        rest, counts = take_out(out, start_report(n, threads=1))
        self.assertEqual(counts, [1] * (2 * n - 2) + [n], out[:3000])
        self.assertIn("this is the MPI-Version of Tarnwell, here is instance 1 of %d" % n, rest)
        self.assertIn("*** There are 1 OpenMP threads total for MPI process 0", rest)
        for name in files:
            a, b = os.path.join(ref, name), os.path.join(directory, name)
            if name in STATISTICS:
                head_a, rows_a = table_values(a)
                head_b, rows_b = table_values(b)
                self.assertEqual(head_a, head_b, name)
                self.assertEqual(len(rows_a), len(rows_b), name)
                for ra, rb in zip(rows_a, rows_b):
                    for va, vb in zip(ra, rb):
                        self.assertLessEqual(abs(va - vb), STATISTICS[name], (name, ra, rb))
            elif name == "MPIRegions_0" and n > 1:
                self.check_division(read_grid(b), n)
            else:
                with open(a, "rb") as fa, open(b, "rb") as fb:
                    self.assertTrue(fa.read() == fb.read(), "%s differs from tarnwellrzo64's" % name)

    def check_division(self, regions, n):
        # every valid cell owned by one process, in runs from process n-1 (first rows) to 0 (last rows)
        owners = [v for row in regions for v in row if v != ND]
        self.assertEqual(owners[0], n - 1)
        self.assertEqual(owners[-1], 0)
        self.assertEqual(sorted(set(owners)), list(range(n)))
        self.assertEqual(owners, sorted(owners, reverse=True))

    def test_outputs_equal_those_of_one_process_without_mpi(self):
        for case in CASES:
            ref = self.prepare(case, "ref")
            rc, out = self.run_in(ref, [PROGRAM])
            self.assertEqual(rc, 0, out[-2000:])
            if case.startswith("example"):
                self.assertTrue(os.path.isfile(os.path.join(ref, "dem_stat.txt")))
            if case == "example_regions":
                self.assertTrue(os.path.isfile(os.path.join(ref, "zones.$w2")))
            if case == "wide_gaps":
                # the cell left out of the zones has no slope, its neighbours have one
                slope = read_grid(os.path.join(ref, "dem.$sl"))
                self.assertEqual(slope[1][2], ND)
                self.assertNotEqual(slope[1][3], ND)
            # The fixtures' rasters of 5 columns hold one strip pair per row: too
            # few for a row shared by two processes (120), so they run on one.
            counts = (1,) if case in ("basic", "setup2") else (1, 2, 3)
            for run in reproduction_runs(threads=None, counts=counts):
                with self.subTest(case=case, run=run.label):
                    directory = self.prepare(case, run.label)
                    rc, out = self.run_in(directory, run.command)
                    self.assertEqual(rc, 0, out[-2000:])
                    self.assertIn("exitcode 0", out)
                    self.check_against(ref, directory, run.processes, out)

    def test_fatal_on_process_zero_ends_every_process(self):
        for program in MPI_LAUNCHERS:
            with self.subTest(program=program):
                directory = self.prepare("basic", "missing_%s" % program)
                os.remove(os.path.join(directory, "zones.asc"))
                rc, out = self.run_in(directory, mpi_command(program, 3))
                self.assertEqual(rc, 21, out[-2000:])
                self.assertIn("error opening ././zones.asc", out)
                self.assertIn("Program aborted with exit code 21", out)

    def test_fatal_on_other_processes_alone_leaves_a_whole_diagnostics_file(self):
        """Each process runs in a directory of its own (as on nodes without a shared disk), where the
        processes other than 0 find a directory named MpiSpeedFactor.dat and fail alone while process 0 waits
        for their speeds. The job ends with their code, and process 0's diagnostics file, named by its full
        path, is closed by the failing process before the abort: it holds that process's entries and is well
        formed."""
        for program in MPI_LAUNCHERS:
            for n in (2, 3):
                with self.subTest(program=program, processes=n):
                    base = os.path.join(self.tmp, "other_%s_%d" % (program, n))
                    diag = os.path.join(base + "_0", "diag.xml")
                    result, copies = run_in_rank_copies(
                        MPI_LAUNCHERS[program], os.path.join(BIN, program), n, CASES["wide_gaps"], base,
                        ("control.ini", "-diagfile:" + diag), prepare=speed_file_directory)
                    self.assertEqual(result.returncode, 19, result.stdout[-2000:])
                    text = read_text(os.path.join(copies[0], "diag_0.xml"))
                    self.assertEqual(text.count("</Diag>"), 1, text[-1000:])
                    lines = diag_lines(copies[0], "diag_0.xml")
                    aborted = [d for level, d in lines if level == 0 and d.endswith("Program aborted with exit code 19")]
                    self.assertEqual(len(aborted), 1, lines[-6:])
                    self.assertRegex(aborted[0], r"^\(mpi-rank  [12]\) ")
                    self.assertTrue(lines[-1][1].startswith("Tarnwell finished at"), lines[-3:])

def speed_file_directory(directory, rank):
    if rank > 0:
        os.mkdir(os.path.join(directory, "MpiSpeedFactor.dat"))


if __name__ == "__main__":
    main()
