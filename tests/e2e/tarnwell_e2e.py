"""Shared helpers of the end-to-end tests: where the programs and fixtures are,
running a program, reading grids and the diagnostics file, editing control
files, a test case that works in a copy of a fixture, and the main function
that reports a test file that cannot run as skipped (exit code 77).

ctest sets TARNWELL_BIN, TARNWELL_FIXTURES and TARNWELL_MPI; run by hand, the
programs are taken from build/ of this tree."""

import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
from typing import List, NamedTuple, Optional

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BIN = os.path.abspath(os.environ.get("TARNWELL_BIN", os.path.join(ROOT, "build")))
FIXTURES = os.path.abspath(os.environ.get("TARNWELL_FIXTURES", os.path.join(ROOT, "tests", "fixtures")))
EXAMPLES = os.path.join(ROOT, "examples")
PROGRAM = os.path.join(BIN, "tarnwellrzo64")
WITH_MPI = os.environ.get("TARNWELL_MPI", "1" if os.path.exists(os.path.join(BIN, "tarnwellmpi64")) else "0") == "1"
PI = "{http://www.wldelft.nl/fews/PI}"
ND = -9999.0
# ctest's code of a test that did not run.
SKIP_CODE = 77

# Launcher of each MPI program; the process count follows.
MPI_LAUNCHERS = {
    "tarnwellmpi64": ["mpirun.openmpi", "--oversubscribe", "-np"],
    "tarnwellmpi64-mpich": ["mpiexec.mpich", "-n"],
}
# Files of a run that hold clock times or process counts.
LOGS = ("Tarnwell_Diag.xml", "Tarnwell_Diag_0.xml", "modell_0.log")


def mpi_command(program, processes):
    """The command line that starts an MPI program of this build on the given number of processes."""
    return MPI_LAUNCHERS[program] + [str(processes), os.path.join(BIN, program)]


# What the SIGINT handler of every process writes directly on standard output.
CTRL_C_NOTE = "\nCntr-C pressed! please wait...\n\n"


def start_report(processes, threads=None):
    """The pieces that the processes of an MPI program print directly on
    standard output at their start, each written at once: the instance line
    and the thread total of every process but 0 (process 0 writes its instance
    line through its log), and the thread lines of all processes, which cannot
    be told apart (a pattern). threads: the thread count of the totals (None:
    any)."""
    count = r"\d+" if threads is None else str(threads)
    pieces = []
    for p in range(1, processes):
        pieces.append("\n this is the MPI-Version of Tarnwell, here is instance %d of %d\n" % (p + 1, processes))
        pieces.append(re.compile(r"\*\*\* There are %s OpenMP threads total for MPI process %d\n" % (count, p)))
    pieces.append(re.compile(r"This is OpenMP thread \d+\n"))
    return pieces


def take_out(text, pieces):
    """Removes every occurrence of each piece (a text or a compiled pattern)
    from text; returns (the rest, the number of each piece removed).

    The launcher of an MPI job reads each process's output in chunks of its
    own size and passes them on as they come, so what another process writes
    may stand between any two bytes of process 0's text, inside a line too.
    The other processes write little, each piece at once, so their pieces come
    whole; taking them out gives the text of process 0 back. They are removed
    one at a time from the first, so that a piece split by another comes
    whole once that one is out."""
    patterns = [p if isinstance(p, re.Pattern) else re.compile(re.escape(p)) for p in pieces]
    counts = [0] * len(patterns)
    removed = True
    while removed:
        removed = False
        for i, pattern in enumerate(patterns):
            text, n = pattern.subn("", text, count=1)
            if n:
                counts[i] += 1
                removed = True
    return text, counts


# The OpenMP run time's dynamic adjustment of the team: with it on, the
# programs run a cell loop on one thread per 4096 cells of work (a small
# fixture on one thread); with it off, as by default, every loop gets the
# whole team, so that the comparisons of thread counts compare divisions of
# the rows among threads.
DYNAMIC_TEAMS = "OMP_DYNAMIC"


# Every program a test starts runs in the strict mode of the table of named
# grids (app/takengrids.h): a look-up or registration that a sub-model's table
# does not declare ends the run with 33, so that a look-up cannot drift from
# the table unnoticed.
os.environ.setdefault("TARNWELL_STRICT_GRIDS", "1")


def run(command, cwd=None, threads=None, timeout=120, env=None, merge=True):
    """Runs a command; returns the finished process with its console text
    (stdout, with stderr when merge, else stderr apart). threads sets
    OMP_NUM_THREADS, env adds variables to the environment. Every cell loop
    gets the whole team unless env switches the run time's dynamic
    adjustment on."""
    environment = dict(os.environ, **(env or {}))
    if threads is not None:
        environment["OMP_NUM_THREADS"] = str(threads)
    environment.setdefault(DYNAMIC_TEAMS, "false")
    stderr = subprocess.STDOUT if merge else subprocess.PIPE
    # In a process group of its own: a run that outlasts the timeout goes with every process it started (an MPI
    # launcher killed alone would leave its processes running, holding the pipe), and the test fails at once.
    # Standard input is /dev/null: a launcher in a background group that reads a terminal (mpirun forwards it
    # to process 0) would be stopped by SIGTTIN and hang.
    with subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=stderr,
                          text=True, errors="replace", env=environment, process_group=0) as process:
        try:
            out, err = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:  # the group ended meanwhile
                pass
            process.communicate()
            raise
    return subprocess.CompletedProcess(command, process.returncode, out, err)


def runnable_by(prefix, command, directory):
    """command with each program of the build that the user of prefix (a setpriv command; none: this user) cannot
    run replaced by a copy in directory, open to all: a build tree under a private directory (a clone in a
    mktemp directory) is out of an unprivileged user's reach."""
    result = []
    for word in command:
        if prefix and word.startswith(BIN + os.sep) and subprocess.run(prefix + ["test", "-x", word]).returncode != 0:
            os.makedirs(directory, exist_ok=True)
            os.chmod(directory, 0o755)
            copy = os.path.join(directory, os.path.basename(word))
            if not os.path.exists(copy):
                shutil.copy2(word, copy)
                os.chmod(copy, 0o755)
            word = copy
        result.append(word)
    return result


def run_program(directory, command=None, args=("control.ini",), threads=None, timeout=120, env=None):
    """Runs a program (tarnwellrzo64 by default) on the control file in its directory; returns (exit status,
    console text)."""
    r = run(list(command or [PROGRAM]) + list(args), directory, threads, timeout, env)
    return r.returncode, r.stdout


def read_text(path):
    with open(path) as f:
        return f.read()


def write_text(path, text):
    with open(path, "w") as f:
        f.write(text)


def edit_file(path, old, new, count=1):
    """Replaces the first count occurrences of old (all with count -1); old must occur, at least count times."""
    text = read_text(path)
    if text.count(old) < max(count, 1):
        raise AssertionError("%r not found %s in %s" % (old, "%d times" % count if count > 1 else "", path))
    write_text(path, text.replace(old, new, count))


def write_speed_file(directory, speed="1"):
    """The speed of the processes for the division of the raster (MpiSpeedFactor.dat)."""
    write_text(os.path.join(directory, "MpiSpeedFactor.dat"), speed + "\n")


def run_in_rank_copies(launcher, program, processes, source, base, arguments, prepare=None, timeout=300):
    """Runs program under an MPI launcher (MPI_LAUNCHERS' form, the process count follows) with rank r in
    a copy <base>_r of the directory source of its own, so that a file written by a process other than 0
    shows in that process's copy. prepare(directory, rank) may change each copy first; arguments are the
    program's arguments. Returns (the finished process, the copies in rank order)."""
    directories = []
    for rank in range(processes):
        directory = "%s_%d" % (base, rank)
        shutil.copytree(source, directory)
        if prepare:
            prepare(directory, rank)
        directories.append(directory)
    script = 'cd "%s_${OMPI_COMM_WORLD_RANK:-$PMI_RANK}" && exec "%s" %s' % (
        base, program, " ".join('"%s"' % a for a in arguments))
    result = run(launcher + [str(processes), "sh", "-c", script], os.path.dirname(base), threads=1,
                 timeout=timeout)
    return result, directories


def read_grid_header(path):
    """(header, rows) of an ASCII grid: the header's keys in lower case with their values."""
    with open(path) as f:
        lines = [l for l in f.read().split("\n") if l.strip()]
    header = {l.split()[0].lower(): float(l.split()[1]) for l in lines[:6]}
    return header, [[float(v) for v in l.split()] for l in lines[6:]]


def read_grid(path):
    """Rows of an ASCII or a double-precision binary grid (12 header values, then the rows)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4].lower() == b"ncol":
        lines = [l for l in data.decode().split("\n") if l.strip()]
        return [[float(v) for v in l.split()] for l in lines[6:]]
    values = struct.unpack("<%dd" % (len(data) // 8), data)
    ncols = int(values[0])
    return [list(values[k:k + ncols]) for k in range(12, len(values), ncols)]


def output_files(directory, skip=LOGS):
    """Every file of a directory but the logs, by name, as bytes (a directory in it, such as the __pycache__
    an import of the example's make_basin.py leaves beside it, is no output)."""
    files = {}
    for name in os.listdir(directory):
        if name not in skip and not os.path.isdir(os.path.join(directory, name)):
            with open(os.path.join(directory, name), "rb") as f:
                files[name] = f.read()
    return files


def files_named(directory, prefixes):
    """The files of a directory whose names start with one of the prefixes (a
    string or a tuple), by name in name order, as bytes."""
    files = {}
    for name in sorted(os.listdir(directory)):
        if name.startswith(prefixes):
            with open(os.path.join(directory, name), "rb") as f:
                files[name] = f.read()
    return files


def stat_rows(path):
    """The dated rows of a statistics table: (date, values of the columns after
    the date), the date as (year, month, day, hour) in the file's order."""
    rows = []
    with open(path) as f:
        for line in f:
            cells = line.split()
            if len(cells) > 4 and re.fullmatch(r"-?\d+", cells[0]):
                rows.append((tuple(int(c) for c in cells[:4]), [float(c) for c in cells[4:]]))
    return rows


def stat_values(path):
    """The values of every dated row of a statistics table, without the date."""
    return [values for _, values in stat_rows(path)]


def assert_same_files(test, one, other):
    """Both directories hold the same output files with the same bytes."""
    a, b = output_files(one), output_files(other)
    test.assertEqual(sorted(a), sorted(b))
    for name in a:
        test.assertTrue(a[name] == b[name], name)


def assert_same_outputs(test, directory, reference, grids, tables, tolerance=2e-5):
    """The grids of directory equal those of reference; its statistics tables have
    the same dates and values within tolerance (relative, absolute below 1)."""
    for name in grids:
        test.assertEqual(read_grid(os.path.join(directory, name)), read_grid(os.path.join(reference, name)), name)
    for name in tables:
        mine, theirs = stat_rows(os.path.join(directory, name)), stat_rows(os.path.join(reference, name))
        test.assertEqual([d for d, _ in mine], [d for d, _ in theirs], name)
        for (_, a), (_, b) in zip(mine, theirs):
            for x, y in zip(a, b):
                test.assertAlmostEqual(x, y, delta=tolerance * max(1.0, abs(y)), msg=name)


class Run(NamedTuple):
    """One run of a comparison with a first run: the OpenMP program on more
    threads (program, processes and command None) or an MPI program."""
    label: str
    program: Optional[str]
    processes: Optional[int]
    threads: int
    command: Optional[List[str]]


def reproduction_runs(threads=3, counts=(1, 2, 3), programs=tuple(MPI_LAUNCHERS), mpi_threads=1, label="threads"):
    """The runs that must write what one process on one thread wrote: the
    OpenMP program on threads threads (none with threads None), labelled
    label, and, where the MPI programs are built, each of programs on each
    process count of counts with mpi_threads threads, labelled
    "<program>_<processes>"."""
    runs = [] if threads is None else [Run(label, None, None, threads, None)]
    if WITH_MPI:
        runs += [Run("%s_%d" % (program, n), program, n, mpi_threads, mpi_command(program, n))
                 for program in programs for n in counts]
    return runs


def diag_lines(directory, name="Tarnwell_Diag.xml"):
    """(level, description) of every line of the diagnostics file."""
    root = ET.parse(os.path.join(directory, name)).getroot()
    return [(int(line.get("level")), line.get("description")) for line in root.iter(PI + "line")]


def fatal_lines(directory, name="Tarnwell_Diag.xml"):
    return [d for level, d in diag_lines(directory, name) if level == 0]


class FixtureCase(unittest.TestCase):
    """A test in a copy of a fixture (self.dir inside self.tmp), removed at its end.
    fixture: the folder of tests/fixtures copied (None: an empty directory);
    threads: OMP_NUM_THREADS of run_model (None: as inherited)."""

    fixture = "basic"
    threads = None

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnwell_%s_" % type(self).__name__.lower())
        self.dir = os.path.join(self.tmp, "run")
        if self.fixture:
            shutil.copytree(os.path.join(FIXTURES, self.fixture), self.dir)
        else:
            os.mkdir(self.dir)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def fresh(self):
        """A new copy of the fixture, for the next case of a table."""
        self.tearDown()
        self.setUp()

    def fixture_copy(self, name, source=None):
        """Another copy of the fixture (or of the directory source) as self.tmp/name."""
        d = os.path.join(self.tmp, name)
        shutil.copytree(source or os.path.join(FIXTURES, self.fixture), d)
        return d

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        return read_text(self.path(name))

    def write(self, name, text):
        write_text(self.path(name), text)

    def edit(self, old, new, name="control.ini", count=1):
        edit_file(self.path(name), old, new, count)

    def run_model(self, *args, command=None, threads=None, timeout=120):
        """Runs tarnwellrzo64 (or command) in self.dir on control.ini (or args); returns (exit status, console
        text)."""
        return run_program(self.dir, command, args or ("control.ini",),
                           self.threads if threads is None else threads, timeout)

    def grid(self, name):
        return read_grid(self.path(name))

    def diag(self):
        return diag_lines(self.dir)


def shard_of_tests():
    """The calling file's tests of the shard TARNWELL_E2E_SHARD="k/n" names (every n-th in the order of their
    names, from the k-th on), so that ctest runs a long file as n tests side by side; None (every test)
    without it."""
    shard = os.environ.get("TARNWELL_E2E_SHARD")
    if not shard:
        return None
    k, n = (int(x) for x in shard.split("/"))

    def ids(suite):
        for t in suite:
            yield from ids(t) if isinstance(t, unittest.TestSuite) else [t.id()]

    tests = unittest.defaultTestLoader.loadTestsFromModule(sys.modules["__main__"])
    return sorted(i.split(".", 1)[1] for i in ids(tests))[k - 1::n]


def main(verbosity=1):
    """Runs the tests of the calling file. Exits with 0 when they pass, 1 when one
    fails, and with ctest's skip code when every test was skipped (the tree lacks
    what they need, e.g. the MPI programs)."""
    result = unittest.main(exit=False, verbosity=verbosity, defaultTest=shard_of_tests()).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun and len(result.skipped) == result.testsRun:
        print("every test skipped: %s" % "; ".join(sorted({reason for _, reason in result.skipped})))
        sys.exit(SKIP_CODE)
    sys.exit(0)
