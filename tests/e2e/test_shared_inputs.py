"""Many runs over one input directory, as in a calibration or an ensemble:
each run in a directory of its own, the inputs named by absolute paths, so
that the set-up writes its derived grids (cell sizes, areas, coordinates,
slope and aspect; in tarnwelltco64 also the soil grids) beside the inputs,
each through a temporary of its own process renamed onto the name.

Runs started two or more at once never fail and write what a lone run
writes; a derived grid that already holds the same bytes is left as it is,
one that holds others is replaced. A directory of inputs that the user
cannot write (checked as an unprivileged user, since root writes anyway)
still runs: the derived grids go into the output directory."""

import concurrent.futures
import os
import shutil
import socket
import subprocess

from tarnwell_e2e import BIN, EXAMPLES, FIXTURES, MPI_LAUNCHERS, PROGRAM, WITH_MPI, FixtureCase, diag_lines, \
    runnable_by, edit_file, main, mpi_command, output_files, read_text, run, run_program, stat_rows, write_speed_file, \
    write_text

ROWS, COLS = 160, 200
DERIVED = ("zones.$csx", "zones.$csy", "zones.$rca", "zones.$cx", "zones.$cy", "zones.$w1", "dem.$sl", "dem.$ex")
INPUTS = ("dem.asc", "zones.asc")
# Files of a run that name its directories, hold clock times or process counts.
NOT_COMPARED = ("Tarnwell_Diag.xml", "Tarnwell_Diag_0.xml", "modell_0.log", "modell.log", "MpiSpeedFactor.dat",
                "control.ini", "control.ini.$$$")
# The unprivileged user of the read-only case.
NOBODY = 65534
# The host part of the temporaries of this host's processes ("<name>.<host>.<pid>.tmp").
HOST = "".join(c for c in socket.gethostname() if c.isascii() and (c.isalnum() or c in "-_"))[:32] or "host"


def header(rows, cols):
    return "ncols %d\nnrows %d\nxllcorner 3500000\nyllcorner 5500000\ncellsize 100\nNODATA_value -9999\n" % (cols, rows)


def write_basin(directory):
    """Two zones (west and east half) in an oval basin, on a surface falling to the south-east."""
    zones, dem = [header(ROWS, COLS)], [header(ROWS, COLS)]
    for r in range(ROWS):
        z, e = [], []
        for c in range(COLS):
            inside = ((r - ROWS / 2) / (ROWS / 2)) ** 2 + ((c - COLS / 2) / (COLS / 2)) ** 2 < 0.95
            z.append(("1" if c < COLS // 2 else "2") if inside else "-9999")
            e.append("%.1f" % (900 - 1.5 * r - 0.8 * c + (r * c) % 7) if inside else "-9999")
        zones.append(" ".join(z) + "\n")
        dem.append(" ".join(e) + "\n")
    write_text(os.path.join(directory, "zones.asc"), "".join(zones))
    write_text(os.path.join(directory, "dem.asc"), "".join(dem))


def files_of(directory):
    return sorted(os.listdir(directory))


def bytes_of(directory, names):
    out = {}
    for n in names:
        with open(os.path.join(directory, n), "rb") as f:
            out[n] = f.read()
    return out


def run_together(jobs):
    """Starts every (directory, command) at once; returns [(exit status, console)] in their order."""
    with concurrent.futures.ThreadPoolExecutor(len(jobs)) as pool:
        futures = [pool.submit(run, list(command) + ["control.ini"], d, 1, 300) for d, command in jobs]
        return [(f.result().returncode, f.result().stdout) for f in futures]


class Basin(FixtureCase):
    """The inputs of the runs in self.inputs."""

    fixture = None

    def setUp(self):
        super().setUp()
        self.inputs = self.input_directory("inputs")

    def input_directory(self, name):
        d = os.path.join(self.tmp, name)
        os.mkdir(d)
        write_basin(d)
        return d

    def run_directory(self, name, inputs=None, output="./"):
        """A run of the basic fixture's control file over the inputs (an absolute path) into output."""
        d = os.path.join(self.tmp, name)
        os.mkdir(d)
        control = read_text(os.path.join(FIXTURES, "basic", "control.ini"))
        control = control.replace("$set $inputdir = ./", "$set $inputdir = %s/" % (inputs or self.inputs), 1)
        control = control.replace("DefaultOutputDirectory = ./", "DefaultOutputDirectory = %s" % output, 1)
        write_text(os.path.join(d, "control.ini"), control)
        if output != "./":
            os.mkdir(os.path.join(d, output))
        return d

    def lone_run(self):
        """A run alone over fresh inputs: its outputs and derived grids, the references of the others."""
        inputs = self.input_directory("lone_inputs")
        d = self.run_directory("lone", inputs)
        code, out = run_program(d, threads=1)
        self.assertEqual(code, 0, out[-3000:])
        self.assertEqual(files_of(inputs), sorted(INPUTS + DERIVED))
        return output_files(d), bytes_of(inputs, DERIVED)


class SharedInputs(Basin):
    def test_runs_started_together_over_one_input_directory(self):
        outputs, derived = self.lone_run()
        # 40 runs: 12 pairs, then two groups of eight.
        groups = [2] * 12 + [8, 8]
        commands = [[PROGRAM]] * 40
        if WITH_MPI:
            # one pair of two-process MPI runs among them (the speed file makes every run divide alike)
            commands[0] = commands[1] = mpi_command("tarnwellmpi64", 2)
        failures, n = [], 0
        for size in groups:
            jobs = []
            for k in range(n, n + size):
                d = self.run_directory("run%02d" % k)
                if commands[k] != [PROGRAM]:
                    write_speed_file(d)
                jobs.append((d, commands[k]))
            for (d, command), (code, out) in zip(jobs, run_together(jobs)):
                if code != 0:
                    failures.append((d, code, out[-1500:]))
                    continue
                # (the division among processes of an MPI run is its own)
                skip = NOT_COMPARED + (() if command == [PROGRAM] else ("MPIRegions_0",))
                mine = output_files(d, skip=skip)
                theirs = {k: v for k, v in outputs.items() if k not in skip}
                self.assertEqual(sorted(mine), sorted(theirs), d)
                self.assertEqual([name for name in mine if mine[name] != theirs[name]], [], d)
            n += size
        self.assertEqual(failures, [])
        self.assertEqual(files_of(self.inputs), sorted(INPUTS + DERIVED))
        self.assertEqual(bytes_of(self.inputs, DERIVED), derived)

    def test_netcdf_runs_started_together(self):
        """Derived grids in netCDF are files of their own ("<name>.nc"), written and renamed as the others."""
        jobs = []
        for k in range(6):
            d = self.run_directory("nc%d" % k)
            edit_file(os.path.join(d, "control.ini"), "WriteNetcdfGrids = 0", "WriteNetcdfGrids = 1")
            jobs.append((d, [PROGRAM]))
        results = run_together(jobs)
        self.assertEqual([code for code, _ in results], [0] * len(jobs), [out[-1500:] for _, out in results])
        self.assertEqual(files_of(self.inputs), sorted(INPUTS + tuple(n + ".nc" for n in DERIVED)))

    def test_derived_grid_with_the_same_bytes_is_kept_and_another_replaced(self):
        d = self.run_directory("first")
        code, out = run_program(d, threads=1)
        self.assertEqual(code, 0, out[-3000:])
        before = {n: os.stat(os.path.join(self.inputs, n)).st_ino for n in DERIVED}
        expected = bytes_of(self.inputs, DERIVED)
        # a stale grid of other values, and one of another user's run that a planted link points to
        write_text(os.path.join(self.inputs, "zones.$cx"), "stale\n")
        outside = os.path.join(self.tmp, "outside")
        shutil.copy(os.path.join(self.inputs, "zones.$cy"), outside)
        os.remove(os.path.join(self.inputs, "zones.$cy"))
        os.symlink(outside, os.path.join(self.inputs, "zones.$cy"))
        # temporaries that killed runs of this host left, one of a run still going (this test's process) and
        # one of another host: the run that writes the name removes the first kind only
        dead = subprocess.Popen(["true"])
        dead.wait()
        temporaries = {"zones.$cx.%s.%d.tmp" % (HOST, dead.pid): False, "dem.$sl.%s.%d.tmp" % (HOST, dead.pid): False,
                       "zones.$cx.%s.%d.tmp" % (HOST, os.getpid()): True,
                       "zones.$cx.%s.%d.tmp" % ("another-" + HOST, dead.pid): True}
        for name in temporaries:
            write_text(os.path.join(self.inputs, name), "half a grid\n")
        code, out = run_program(self.run_directory("second"), threads=1)
        self.assertEqual(code, 0, out[-3000:])
        after = {n: os.stat(os.path.join(self.inputs, n)).st_ino for n in DERIVED}
        self.assertEqual({n for n in DERIVED if after[n] != before[n]}, {"zones.$cx", "zones.$cy"})
        self.assertFalse(os.path.islink(os.path.join(self.inputs, "zones.$cy")))
        self.assertEqual(bytes_of(self.inputs, DERIVED), expected)
        kept = tuple(name for name, stays in temporaries.items() if stays)
        self.assertEqual(files_of(self.inputs), sorted(INPUTS + DERIVED + kept))

    def test_topmodel_runs_started_together_over_the_example(self):
        """tarnwelltco64 also writes the soil grids ".$k" and ".$na" beside the soil-type grid; its tables
        (discharge statistics, water-level tables) are those of a lone run."""
        program = [os.path.join(BIN, "tarnwelltco64")]

        def example(name, count):
            inputs = os.path.join(self.tmp, name)
            shutil.copytree(EXAMPLES, inputs, ignore=shutil.ignore_patterns("*.ini", "*.py", "__pycache__"))
            control = read_text(os.path.join(EXAMPLES, "control_topmodel.ini"))
            control = control.replace("$set $inputdir = ./", "$set $inputdir = %s/" % inputs, 1)
            runs = []
            for k in range(count):
                d = os.path.join(self.tmp, "%s%d" % (name, k))
                os.mkdir(d)
                write_text(os.path.join(d, "control.ini"), control)
                runs.append((d, program))
            return inputs, runs

        lone_inputs, (lone,) = example("lone", 1)
        listing = files_of(lone_inputs)
        code, out = run_program(lone[0], program, threads=1)
        self.assertEqual(code, 0, out[-3000:])
        derived = [n for n in files_of(lone_inputs) if n not in listing]
        self.assertTrue({"soil.$k", "soil.$na", "zones.$csx", "dem.$ex"} <= set(derived), derived)
        expected = output_files(lone[0], skip=NOT_COMPARED)
        inputs, jobs = example("tco", 8)
        results = []
        for pair in range(0, len(jobs), 2):
            results += run_together(jobs[pair:pair + 2])
        self.assertEqual([code for code, _ in results], [0] * len(jobs), [out[-1500:] for _, out in results])
        self.assertEqual(files_of(inputs), files_of(lone_inputs))
        self.assertEqual(bytes_of(inputs, derived), bytes_of(lone_inputs, derived))
        for d, _ in jobs:
            mine = output_files(d, skip=NOT_COMPARED)
            self.assertEqual(sorted(mine), sorted(expected), d)
            # the statistics tables' headers name the station files, in another directory than the lone run's
            self.assertEqual([n for n in mine if not n.endswith(".sta") and mine[n] != expected[n]], [], d)
            for n in (n for n in mine if n.endswith(".sta")):
                self.assertEqual(stat_rows(os.path.join(d, n)), stat_rows(os.path.join(lone[0], n)), n)


class ControlFilesInOneProcess(Basin):
    def test_the_first_that_fails_ends_the_rest(self):
        d = self.run_directory("several")
        control = read_text(os.path.join(d, "control.ini"))
        write_text(os.path.join(d, "missing.ini"), control.replace("/zones.asc", "/no_zones.asc", 1))
        write_text(os.path.join(d, "third.ini"), control)
        code, out = run_program(d, args=("control.ini", "missing.ini", "third.ini"), threads=1)
        self.assertEqual(code, 21, out[-2000:])
        self.assertEqual(out.count("end of initialization reached..."), 1, out[-2000:])
        self.assertTrue(os.path.exists(os.path.join(d, "missing.ini.$$$")))
        self.assertFalse(os.path.exists(os.path.join(d, "third.ini.$$$")))


class ReadOnlyInputs(Basin):
    """The inputs belong to root (0755) and the runs are those of an unprivileged user."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            os.chmod(self.inputs, 0o555)
            self.prefix = []
        elif shutil.which("setpriv"):
            self.prefix = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "--",
                           "env", "HOME=%s" % self.tmp]
        else:
            self.skipTest("running as root without setpriv: no user for whom a directory is read-only")
        os.chmod(self.tmp, 0o755)
        probe = os.path.join(self.inputs, "probe")
        if subprocess.run(self.prefix + ["touch", probe], capture_output=True).returncode == 0 or os.path.exists(probe):
            self.skipTest("the unprivileged user can write the input directory")
        self.bin = os.path.join(self.tmp, "bin")

    def tearDown(self):
        os.chmod(self.inputs, 0o755)
        super().tearDown()

    def own_run_directory(self, name, output="./"):
        d = self.run_directory(name, output=output)
        if self.prefix:
            for root, dirs, files in os.walk(d):
                for n in [root] + [os.path.join(root, f) for f in dirs + files]:
                    os.chown(n, NOBODY, NOBODY)
        return d

    def test_derived_grids_go_to_the_output_directory(self):
        _, derived = self.lone_run()
        cases = [("here", "./", "", [PROGRAM]), ("out", "out/", "out", [PROGRAM])]
        if WITH_MPI:
            # process 0 writes the derived grids
            cases += [(program, "out/", "out", mpi_command(program, 2)) for program in MPI_LAUNCHERS]
        for name, output, where, command in cases:
            with self.subTest(output=output, program=command[-1]):
                d = self.own_run_directory(name, output)
                if command != [PROGRAM]:
                    write_speed_file(d)
                    os.chown(os.path.join(d, "MpiSpeedFactor.dat"), NOBODY, NOBODY)
                code, out = run_program(d, self.prefix + runnable_by(self.prefix, command, self.bin), threads=1)
                self.assertEqual(code, 0, out[-3000:])
                self.assertEqual(bytes_of(os.path.join(d, where), DERIVED), derived)
                diag = "Tarnwell_Diag.xml" if command == [PROGRAM] else "Tarnwell_Diag_0.xml"
                notes = [text for level, text in diag_lines(d, diag) if level == 3 and "takes no new file" in text]
                self.assertEqual(len(notes), len(DERIVED), notes)
                self.assertIn("%s/zones.$csx takes no new file (Permission denied): the derived grid \"CellSizeX\" "
                              "is written as %s" % (self.inputs, os.path.join(output, "zones.$csx")), notes[0])
        self.assertEqual(files_of(self.inputs), sorted(INPUTS))

    def test_runs_started_together(self):
        command = self.prefix + runnable_by(self.prefix, [PROGRAM], self.bin)
        jobs = [(self.own_run_directory("ro%d" % k), command) for k in range(6)]
        results = run_together(jobs)
        self.assertEqual([code for code, _ in results], [0] * len(jobs), [out[-1500:] for _, out in results])
        first = bytes_of(jobs[0][0], DERIVED)
        for d, _ in jobs[1:]:
            self.assertEqual(bytes_of(d, DERIVED), first, d)
        self.assertEqual(files_of(self.inputs), sorted(INPUTS))


if __name__ == "__main__":
    main()
