"""Division of the raster among 1, 2 and 3 MPI processes and the exchanges
between them, run by the exchange driver (tests/drivers/exchange_driver.cpp)
under Open MPI and MPICH, and the division's own failures in tarnwellmpi64.
The driver checks every result on every process and prints one PASS or FAIL
per check; the speed of every process comes from "MpiSpeedFactor.dat"."""

import os
import re
import unittest

from tarnwell_e2e import BIN, FIXTURES, MPI_LAUNCHERS, ND, WITH_MPI, FixtureCase, main, mpi_command, read_grid_header, run, \
    run_in_rank_copies, write_speed_file

ENV = {"OMPI_ALLOW_RUN_AS_ROOT": "1", "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM": "1"}

# Checks of the exchange mode: process 0 and every other process.
ROOT_CHECKS = 18
OTHER_CHECKS = 13


def launcher(stack, segments):
    """Command line for (count, directory, argv) segments, one program each."""
    if stack == "openmpi":
        command = ["mpirun.openmpi", "--oversubscribe"]
        for i, (n, wdir, argv) in enumerate(segments):
            command += ([":"] if i else []) + ["-np", str(n), "-wdir", wdir] + argv
    else:
        command = ["mpiexec.mpich"]
        for i, (n, wdir, argv) in enumerate(segments):
            command += ([":"] if i else []) + ["-n", str(n), "-wdir", wdir] + argv
    return command


@unittest.skipUnless(WITH_MPI, "MPI programs not built")
class Division(FixtureCase):
    fixture = None

    def workdir(self, name, speed="1"):
        path = os.path.join(self.tmp, name)
        os.makedirs(path, exist_ok=True)
        write_speed_file(path, speed)
        return path

    def driver(self, stack, n, *args, speeds=None):
        program = os.path.join(BIN, "tarnwell_exchange_" + stack)
        speeds = speeds or ["1"] * n
        if len(set(speeds)) == 1:
            segments = [(n, self.workdir("run", speeds[0]), [program] + list(args))]
        else:
            segments = [(1, self.workdir("run%d" % i, s), [program] + list(args)) for i, s in enumerate(speeds)]
        r = run(launcher(stack, segments), threads=1, env=ENV, merge=False)
        return r.returncode, r.stdout + r.stderr

    def assert_all_passed(self, out, n, per_root, per_other):
        self.assertEqual(re.findall(r"rank \d+ FAIL [^\n]*", out), [], out[-3000:])
        for rank in range(n):
            passed = len(re.findall(r"rank %d PASS " % rank, out))
            self.assertEqual(passed, per_root if rank == 0 else per_other, "rank %d:\n%s" % (rank, out[-3000:]))

    def test_exchanges_with_1_2_3_processes(self):
        for stack in ("openmpi", "mpich"):
            for n in (1, 2, 3):
                with self.subTest(stack=stack, processes=n):
                    code, out = self.driver(stack, n, "exchange")
                    self.assertEqual(code, 0, out[-3000:])
                    self.assert_all_passed(out, n, ROOT_CHECKS, OTHER_CHECKS)
                    self.assertIn("MPI regular cells: 64\nMPI river cells: 0", out)

    def test_speed_file_weights(self):
        # Times 1 and 3: weights 0.75 and 0.25; process 0 gets floor(64 * 0.75 + 0.4999) = 48 cells.
        for stack in ("openmpi", "mpich"):
            with self.subTest(stack=stack):
                code, out = self.driver(stack, 2, "exchange", speeds=["1", "3"])
                self.assertEqual(code, 0, out[-3000:])
                for line in ("received MPI wtime: 1 for instance: 0", "received MPI wtime: 3 for instance: 1",
                             "MPI performance weight: 0.75 for instance: 0",
                             "MPI performance weight: 0.25 for instance: 1",
                             "MPI num cells: 48 for instance: 0", "MPI num cells: 16 for instance: 1"):
                    self.assertIn(line, out)
                self.assertRegex(out, r"rank 1 cells 48 16 rows 1 2\n")
                self.assert_all_passed(out, 2, ROOT_CHECKS, OTHER_CHECKS)

    def test_speed_file_without_a_usable_time_counts_as_one_second(self):
        # (speeds, the time process 0 received): no positive number, or one whose speed is no finite number
        # (1e-310 made every weight NaN and the division fail)
        cases = [("openmpi", speeds, time) for speeds, time in (
            (["0", "1"], "0"), (["-2", "1"], "-2"), (["none", "1"], "0"), (["1e-310", "1"], "1e-310"),
            (["1", "inf"], "inf"), (["nan", "1"], "nan"))] + [("mpich", ["1e-310", "1"], "1e-310")]
        for stack, speeds, time in cases:
            with self.subTest(stack=stack, speeds=speeds):
                code, out = self.driver(stack, 2, "exchange", speeds=speeds)
                self.assertEqual(code, 0, out[-3000:])
                self.assertIn("MPI performance weight: 0.5 for instance: 0", out)
                self.assertIn("MPI num cells: 32 for instance: 0", out)
                instance = 0 if speeds[0] != "1" else 1
                self.assertIn("the time %s of instance %d (the first number of its MpiSpeedFactor.dat, 0 when it "
                              "holds none) is no finite time above 0 whose speed 1/t is finite: the instance "
                              "weighs as speed 1" % (time, instance), out)

    def test_speed_file_that_is_no_regular_file(self):
        # A FIFO blocked every process; it is refused as every input file is, on the process that meets it
        # under both MPI stacks.
        for stack in ("openmpi", "mpich"):
            with self.subTest(stack=stack):
                program = os.path.join(BIN, "tarnwell_exchange_" + stack)
                first, second = self.workdir("fifo_%s_0" % stack), self.workdir("fifo_%s_1" % stack)
                os.remove(os.path.join(second, "MpiSpeedFactor.dat"))
                os.mkfifo(os.path.join(second, "MpiSpeedFactor.dat"))
                r = run(launcher(stack, [(1, first, [program, "exchange"]), (1, second, [program, "exchange"])]),
                        threads=1, env=ENV, merge=False, timeout=60)
                out = r.stdout + r.stderr
                self.assertEqual(r.returncode, 19, out[-3000:])
                self.assertIn("(mpi-rank  1) error opening MpiSpeedFactor.dat: it is a FIFO (named pipe), not a "
                              "regular file", out)

    def test_river_links_dealt_out_whole(self):
        # 74 valid cells, links of 26, 6 and 1 cells. With 3 processes process 0
        # takes the largest link and keeps a count of 1, process 1 the other two.
        expected = {
            1: ["MPI num cells: 41 for instance: 0", " + link cells: 26 for river link 1",
                " + link cells: 6 for river link 2", " + link cells: 1 for river link 3",
                "        total: 74 for instance 0"],
            2: ["MPI num cells: 4 for instance: 0", "        total: 37 for instance 0",
                "MPI num cells: 37 for instance: 1"],
            3: ["MPI num cells: 1 for instance: 0", " + link cells: 26 for river link 1",
                "        total: 27 for instance 0", "MPI num cells: 18 for instance: 1",
                " + link cells: 6 for river link 2", " + link cells: 1 for river link 3",
                "        total: 25 for instance 1", "MPI num cells: 22 for instance: 2"],
        }
        for stack, value in (("openmpi", "2"), ("mpich", "2"), ("openmpi", "3")):
            for n in (1, 2, 3):
                with self.subTest(stack=stack, processes=n, value=value):
                    code, out = self.driver(stack, n, "links", value)
                    self.assertEqual(code, 0, out[-3000:])
                    self.assertIn("MPI regular cells: 41\nMPI river cells: 33", out)
                    for line in expected[n]:
                        self.assertIn(line, out)
                    self.assertIn("After broadcasting numLinks: 3 for instance: 0", out)
                    owners = "link 1 owner 0 cells 26 link 2 owner %d cells 6 link 3 owner %d cells 1" % (
                        (1, 1) if n == 3 else (0, 0))
                    self.assertEqual(len(re.findall(r"rank \d+ " + owners, out)), n, out[-3000:])
                    self.assertEqual(re.findall(r"rank \d+ FAIL [^\n]*", out), [])

    def test_river_links_off_below_reinfiltration_2(self):
        for value in ("0", "1"):
            with self.subTest(value=value):
                code, out = self.driver("openmpi", 2, "links", value)
                self.assertEqual(code, 0, out[-3000:])
                self.assertIn("MPI regular cells: 74\nMPI river cells: 0", out)
                self.assertEqual(re.findall(r"rank \d+ FAIL [^\n]*", out), [])

    def test_strip_pairs_must_fit_into_the_row(self):
        # 4 x 4 cells on 2 processes: one pair per row and its end fit into 4 columns.
        code, out = self.driver("openmpi", 2, "raster", "4", "4")
        self.assertEqual(code, 0, out[-3000:])
        self.assertEqual(re.findall(r"rank \d+ FAIL [^\n]*", out), [])
        # 3 x 5 cells: row 2 would hold cells of both processes, two pairs do not fit into 5 columns:
        # the division itself refuses it and says how many processes the raster takes.
        for stack in ("openmpi", "mpich"):
            with self.subTest(stack=stack):
                code, out = self.driver(stack, 2, "raster", "3", "5")
                self.assertEqual(code, 1013 % 256, out[-3000:])
                self.assertIn("the raster cannot be divided among 2 processes: row 2 would hold more runs of cells",
                              out)
                self.assertIn("than a row of 5 columns can list (1); it can take at most 1 processes", out)

    def test_failure_on_any_process_ends_all_with_its_code(self):
        # A failure of another process alone reaches the console with its process's tag, and process 0's
        # diagnostics file as an entry of its own.
        for stack in ("openmpi", "mpich"):
            for rank in ("0", "2"):
                with self.subTest(stack=stack, rank=rank):
                    code, out = self.driver(stack, 3, "fail", rank)
                    self.assertEqual(code, 77, out[-3000:])
                    self.assertIn("deliberate failure on process %s" % rank, out)
                    if rank == "2":
                        self.assertIn("(mpi-rank  2) deliberate failure on process 2\n", out)
                        with open(os.path.join(self.tmp, "run", "Tarnwell_Diag_0.xml")) as f:
                            diag = f.read()
                        self.assertIn('<line level="0" description= "(mpi-rank  2) deliberate failure on process 2"/>',
                                      diag)


@unittest.skipUnless(WITH_MPI, "MPI programs not built")
class ProgramDivision(FixtureCase):
    """tarnwellmpi64 refuses a division that leaves a process without cells, or whose rows cannot list
    the runs of cells the processes get."""

    def setUp(self):
        super().setUp()
        write_speed_file(self.dir)

    def keep_cells(self, count):
        """Keeps the first count valid cells of the zone grid (as zone 1), the others become nodata."""
        path = os.path.join(self.dir, "zones.asc")
        with open(path) as f:
            lines = f.read().split("\n")
        body, kept = [], 0
        for line in lines[6:]:
            values = line.split()
            for i, v in enumerate(values):
                if v != "-9999":
                    values[i] = "-9999" if kept >= count else "1"
                    kept += 1
            body.append(" ".join(values))
        with open(path, "w") as f:
            f.write("\n".join(lines[:6] + body))

    def run_on_three(self, program="tarnwellmpi64"):
        r = run(mpi_command(program, 3) + ["control.ini"], self.dir, threads=1, env=ENV, merge=False)
        return r.returncode, r.stdout + r.stderr

    def test_more_processes_than_cells(self):
        self.keep_cells(2)
        for stack, program in (("openmpi", "tarnwellmpi64"), ("mpich", "tarnwellmpi64-mpich")):
            with self.subTest(stack=stack):
                code, out = self.run_on_three(program)
                self.assertEqual(code, 1013 % 256, out[-3000:])  # the exit status keeps the low byte
                self.assertIn("the 2 valid cells of the raster cannot be divided among 3 processes", out)
                self.assertIn("it can take at most 1 processes", out)

    def test_each_process_in_a_directory_of_its_own(self):
        # The way to give each process its speed: every process reads MpiSpeedFactor.dat in its own working
        # directory, and the compiled control file that process 0 writes beside a control file named
        # relatively (the others stopped with 28 "Error opening control.ini.$$$" in their own directories).
        # The 86 cells of the wide basin follow the speeds (floor(86 w + 0.4999), the last process the
        # rest), dealt out in row order from the highest process down.
        source = self.fixture_copy("wide", os.path.join(FIXTURES, "wide"))
        # Times far from 1 s keep their ratio: 5e5 and 2e6 weigh 0.8 and 0.2 (floor(86 * 0.8 + 0.4999) = 69),
        # without a WARNING.
        cases = [("tarnwellmpi64", ["1", "3"], [64, 22]),
                 ("tarnwellmpi64-mpich", ["1.216", "0.896", "1.105"], [25, 34, 27]),
                 ("tarnwellmpi64", ["5e5", "2e6"], [69, 17]),
                 ("tarnwellmpi64-mpich", ["2e6", "5e5"], [17, 69]),
                 ("tarnwellmpi64", None, None)]  # no speed file: the division is timed
        for k, (program, speeds, counts) in enumerate(cases):
            with self.subTest(program=program, speeds=speeds):
                processes = len(speeds) if speeds else 2

                def prepare(directory, rank):
                    if speeds:
                        write_speed_file(directory, speeds[rank])

                r, copies = run_in_rank_copies(MPI_LAUNCHERS[program], os.path.join(BIN, program), processes,
                                               source, os.path.join(self.tmp, "case%d" % k), ["control.ini"], prepare)
                self.assertEqual(r.returncode, 0, r.stdout[-3000:])
                _, grid = read_grid_header(os.path.join(copies[0], "MPIRegions_0"))
                owners = [int(v) for row in grid for v in row if v != ND]
                self.assertEqual(owners, sorted(owners, reverse=True))
                if counts:
                    self.assertEqual([owners.count(p) for p in range(processes)], counts)
                if speeds and "2e6" in speeds:
                    for rank, weight in enumerate("0.8" if s == "5e5" else "0.2" for s in speeds):
                        self.assertIn("MPI performance weight: %s for instance: %d" % (weight, rank), r.stdout)
                    self.assertNotIn("weighs as speed 1", r.stdout)
                else:
                    self.assertEqual(sorted(set(owners)), list(range(processes)))

    def test_rows_that_cannot_list_the_division(self):
        # Four valid cells: each of 3 processes gets one, but a row of 5 columns lists one run only, and
        # the rows here hold runs of two processes or of cells and no-data cells.
        self.keep_cells(4)
        code, out = self.run_on_three()
        self.assertEqual(code, 1013 % 256, out[-3000:])
        self.assertIn("the raster cannot be divided among 3 processes: row 1 would hold more runs of cells", out)
        self.assertIn("it can take at most 1 processes", out)


if __name__ == "__main__":
    main()
