"""The state at the end of a run is written under temporary names and renamed
into place once the whole of it is written.

On the soil-step fixture a run over the first two days writes its state: the
storage content file "storage.ftz_<p>" (one per process) and the grids and
stacks of the soil columns (double-precision binary at the last step; the
stacks of the MPI programs written by every process into one file). A
continued run over the third day (read code 1) in the same directory writes
the state of its end over it. When that run is killed while it writes its
state (a hook loaded with LD_PRELOAD kills it when it opens the storage
content file, or just after it has opened it), the directory still holds the
complete old state: the continued run, started again, writes the same files
as a continued run from an untouched copy of that state. A run that ends
normally leaves no temporary file.

Only the state waits for the end: grids written at every step that are no
state reach their names as the run goes, whether the run is killed or fails
on the way. The commit's journals name only files of their own directory and
are read as input files, and a run holds its output directory against a
second run (in the directory of the stopped first run, the second ends at
once with 75 naming the first, and the first then ends normally; the
second's entries go into the diagnostics file the first holds, which stays
well formed)."""

import os
import re
import shutil
import signal
import subprocess
import time

from tarnwell_e2e import (BIN, EXAMPLES, FIXTURES, MPI_LAUNCHERS, WITH_MPI, FixtureCase, diag_lines, edit_file,
                          fatal_lines, main, mpi_command, read_text, run, run_program,
                          write_speed_file, write_text, reproduction_runs)

HOOK = os.path.join(BIN, "libtarnwell_kill_at_open.so")
# What a run that names no diagnostics file says when another run that goes on holds the default one: the
# file's name, the holder's process id and the file of its own it writes.
OWN_FILE = re.compile(r"diagnostics output file (\S+) is in use by another run that goes on \(process (\d+)\): this "
                      r"run writes (Tarnwell_Diag_\d+(?:_0)?\.xml)\n")
# What a run that names the held file says before it ends with 320.
HELD = "diagnostics output file %s is in use by another run that goes on (process %d), which it alone writes\n"
TEMPORARY_SUFFIX = ".tmp"
# The outputs of the columns' state, read back with read code 1.
STATE_OUTPUTS = ("theta.stack         # Theta output", "hh.stack            # hh output",
                 "gwdist.asc          # GWSTAND output", "gwtheta.asc         # GWtheta output",
                 "gwlevel.asc         # GWLEVEL output", "baseflow.asc        # DELTAGW output")


def configure(directory, first_day, last_day, read_code, hours=(0, 23), codes=None):
    """The fixture's control file for the days first_day..last_day of June (from the first of hours on the
    first day to the second on the last) with the given read code. codes: the write code of each output
    (the start of its line in the fixture); by default 3 (the last step) for those of the columns' state."""
    text = read_text(os.path.join(FIXTURES, "soilbasin", "control.ini"))
    for old, new in (("0       # start hour", "%d       # start hour" % hours[0]),
                     ("1       # start day", "%d       # start day" % first_day),
                     ("23      # end hour", "%d      # end hour" % hours[1]),
                     ("3       # end day", "%d       # end day" % last_day),
                     ("WriteAsciiGrids = 1\nWriteDoubleGrids = 0", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1"),
                     ("0       # read code of the storage grids", "%d       # read code" % read_code)):
        assert old in text, old
        text = text.replace(old, new, 1)
    for output, code in (codes or {output: 3 for output in STATE_OUTPUTS}).items():
        at = text.index("\n", text.index("\n" + output) + 1) + 1
        text = text[:at] + "%d                   # its write code" % code + text[text.index("\n", at):]
    write_text(os.path.join(directory, "control.ini"), text)


def outputs(directory):
    """The files of a directory but the logs, by name, as bytes."""
    files = {}
    for name in os.listdir(directory):
        if not name.startswith(("Tarnwell_Diag", "modell_")):
            with open(os.path.join(directory, name), "rb") as f:
                files[name] = f.read()
    return files


class EndState(FixtureCase):
    fixture = "soilbasin"

    def finish(self, directory, command, processes):
        """Runs the program to its end: every process has saved its state, nothing is left under a temporary name."""
        code, out = run_program(directory, command, threads=1, timeout=300)
        self.assertEqual(code, 0, out[-3000:])
        for p in range(processes):
            self.assertIn("[unsatzon_model]\n", read_text(os.path.join(directory, "storage.ftz_%d" % p)))
        self.assertEqual([n for n in os.listdir(directory) if n.endswith(TEMPORARY_SUFFIX)], [])

    def check_killed_runs(self, label, command=None, processes=1, kill_points=("before", "after")):
        if not os.path.exists(HOOK):
            self.skipTest("the kill hook is not built")
        start = self.fixture_copy(label + "_start")
        if command:
            write_speed_file(start)
        configure(start, 1, 2, 0)
        self.finish(start, command, processes)
        # The continued run from an untouched copy of the state.
        reference = shutil.copytree(start, os.path.join(self.tmp, label + "_reference"))
        configure(reference, 3, 3, 1)
        self.finish(reference, command, processes)
        for point in kill_points:
            with self.subTest(label=label, killed=point):
                d = shutil.copytree(start, os.path.join(self.tmp, "%s_killed_%s" % (label, point)))
                configure(d, 3, 3, 1)
                hook = {"LD_PRELOAD": HOOK, "KILL_AT_OPEN": "storage.ftz_0",
                        "KILL_AT_OPEN_AFTER": "1" if point == "after" else "0"}
                code, out = run_program(d, command, threads=1, timeout=300, env=hook)
                self.assertNotEqual(code, 0, out[-3000:])
                self.assertIn("reached end of simulation sucessfully", out)
                self.finish(d, command, processes)
                mine, theirs = outputs(d), outputs(reference)
                self.assertEqual(sorted(mine), sorted(theirs))
                self.assertEqual([n for n in mine if mine[n] != theirs[n]], [])

    def test_a_continued_run_that_does_not_start_after_the_state_is_warned_of(self):
        # The state is saved at the end of the step of hour 1 of 1 June; the continued run starts with the step
        # after it (hour 2), with that step again (hour 1) or with hour 2 skipped (hour 3).
        start = self.fixture_copy("first")
        configure(start, 1, 1, 0, hours=(0, 1))
        self.finish(start, None, 1)
        for first_hour, warned in ((2, None), (1, "run a second time"), (3, "are skipped")):
            with self.subTest(first_hour=first_hour):
                d = shutil.copytree(start, os.path.join(self.tmp, "from_%d" % first_hour))
                configure(d, 1, 1, 1, hours=(first_hour, 4))
                self.finish(d, None, 1)
                warnings = [t for level, t in diag_lines(d) if level == 2 and "was saved at the end of the step" in t]
                if warned is None:
                    self.assertEqual(warnings, [])
                    continue
                self.assertEqual(len(warnings), 1, warnings)
                self.assertIn("the step of 2001-06-01 hour 1; this run starts with the step of 2001-06-01 hour %d"
                              % first_hour, warnings[0])
                self.assertIn(warned, warnings[0])

    def test_a_run_killed_while_saving_its_state_leaves_the_old_state(self):
        self.check_killed_runs("rzo")

    def test_mpi_programs_killed_while_saving_their_state_leave_the_old_state(self):
        if not WITH_MPI:
            self.skipTest("built without the MPI programs")
        for run in reproduction_runs(threads=None):
            self.check_killed_runs(run.label, run.command, run.processes, ("after",))


def bytes_of(directory, name):
    with open(os.path.join(directory, name), "rb") as f:
        return f.read()


def leftovers(directory):
    """Temporary files, journals and lock files left in a directory."""
    return sorted(n for n in os.listdir(directory)
                  if n.endswith(TEMPORARY_SUFFIX) or n.startswith("Tarnwell_state.journal_") or n.endswith(".lock"))


# A continued run writes sb1.asc (a grid of no state) and qdown.stack (a stack of no state; in the MPI programs
# written by every process) and the state's theta.stack at every step, the rest of the state at its last step.
EVERY_STEP = {"sb1.asc": 1, "qdown.stack": 1, "theta.stack": 1}
STEP_CODES = dict({o.split()[0]: 3 for o in STATE_OUTPUTS}, **EVERY_STEP)
STATE_NAMES = [o.split()[0] for o in STATE_OUTPUTS]


class GridsAsTheRunGoes(FixtureCase):
    """From the state of a run over 0 to 5 o'clock, a continued run over 6 to 11 o'clock is killed at its
    step at 9 o'clock (before it writes sb1.asc a fourth time), or fails there (a record of a month 13 in the
    station file). The grids of no state then hold what a continued run over 6 to 8 o'clock wrote at its end;
    the state is that of 5 o'clock; a failed run leaves no temporary file, journal or lock."""
    fixture = "soilbasin"

    def finish(self, directory, command):
        code, out = run_program(directory, command, threads=1, timeout=300)
        self.assertEqual(code, 0, out[-3000:])

    def check(self, label, command=None, processes=1, ways=("failed", "killed")):
        first = self.fixture_copy(label + "_first")
        # MPI runs without a speed file: the division moves from run to run.
        configure(first, 1, 1, 0, hours=(0, 5), codes=STEP_CODES)
        self.finish(first, command)
        reference = shutil.copytree(first, os.path.join(self.tmp, label + "_reference"))
        configure(reference, 1, 1, 1, hours=(6, 8), codes=STEP_CODES)
        self.finish(reference, command)
        state = STATE_NAMES + ["storage.ftz_%d" % p for p in range(processes)]
        for way in ways:
            with self.subTest(label=label, way=way):
                d = shutil.copytree(first, os.path.join(self.tmp, "%s_%s" % (label, way)))
                configure(d, 1, 1, 1, hours=(6, 11), codes=STEP_CODES)
                old = {name: bytes_of(d, name) for name in state}
                if way == "failed":
                    edit_file(os.path.join(d, "precipitation.txt"), "\n2001 6 1 9 ", "\n2001 13 1 9 ")
                    code, out = run_program(d, command, threads=1, timeout=300)
                    self.assertEqual(code, 19, out[-3000:])
                    self.assertEqual(leftovers(d), [])
                else:
                    hook = {"LD_PRELOAD": HOOK, "KILL_AT_OPEN": "sb1.asc", "KILL_AT_OPEN_COUNT": "4"}
                    code, out = run_program(d, command, threads=1, timeout=300, env=hook)
                    self.assertEqual(code, -signal.SIGKILL, out[-3000:])
                # the stack is written after sb1.asc in a step: at the kill only sb1.asc is of 8 o'clock
                for name in ("sb1.asc", "qdown.stack") if way == "failed" else ("sb1.asc",):
                    self.assertEqual(bytes_of(d, name), bytes_of(reference, name), name)
                self.assertEqual([name for name in state if bytes_of(d, name) != old[name]], [])

    def test_grids_reach_their_names_as_the_run_goes(self):
        if not os.path.exists(HOOK):
            self.skipTest("the kill hook is not built")
        self.check("rzo")

    def test_mpi_programs_write_their_grids_as_the_run_goes(self):
        if not WITH_MPI:
            self.skipTest("built without the MPI programs")
        for processes in (2, 3):
            self.check("mpi_%d" % processes, mpi_command("tarnwellmpi64", processes), processes, ("failed",))


def edit_line(directory, old, new):
    edit_file(os.path.join(directory, "control.ini"), old, new)


class Journals(FixtureCase):
    """A journal is read as an input file and may only name files of its own directory, each by its own name
    and its temporary name: anything else ends the run with 71, naming the journal and the entry, within
    seconds, with every file as found. A journal of the run's own files is completed (test_state_interrupted
    kills the commit at each of its renames)."""
    fixture = "soilbasin"

    def refused(self, directory, named, command=None, diag="Tarnwell_Diag.xml"):
        found = {n: bytes_of(directory, n) for n in os.listdir(directory)
                 if os.path.isfile(os.path.join(directory, n)) and not n.startswith(("Tarnwell_Diag", "modell_"))}
        code, out = run_program(directory, command, threads=1, timeout=60)
        self.assertEqual(code, 71, out[-3000:])
        fatal = " ".join(fatal_lines(directory, diag))
        for text in named:
            self.assertIn(text, fatal)
        self.assertEqual({n: bytes_of(directory, n) for n in found}, found)

    @staticmethod
    def journal(directory, name, process, processes, files):
        lines = ["Tarnwell state commit", "process %d of %d" % (process, processes)]
        for temporary, own in files:
            s = os.lstat(os.path.join(directory, temporary))
            lines += ["%d %d %s" % (s.st_ino, s.st_size, temporary), own]
        write_text(os.path.join(directory, name), "\n".join(lines + ["end of journal"]) + "\n")

    def fresh_with_victim(self):
        """A new copy of the fixture beside a file outside the run and its would-be replacement."""
        self.fresh()
        victim = os.path.join(self.tmp, "victim")
        write_text(victim, "a file outside the run")
        write_text(victim + TEMPORARY_SUFFIX, "what would replace it")
        return victim

    def test_a_journal_that_names_any_other_file_is_refused(self):
        # The elevation model over the zone grid is refused as found. A name with a directory in front is the
        # file of that name in the journal's own directory (an older build wrote the paths its run saw): a file
        # outside is never touched. Past the point (process 0's journal) the commit, which names no such file
        # there, is refused; a stale journal (of process 0's temporary name, or of process 1 alone) is discarded.
        cases = (
            ("Tarnwell_state.journal_0", 0, 1, ("./dem.asc", "./zones.asc"),
             ["Tarnwell_state.journal_0 is no journal of a state commit",
              "its entry ./zones.asc (temporary name ./dem.asc) may not be renamed: ",
              "its temporary name is not its own name"]),
            ("Tarnwell_state.journal_0", 0, 1, ("../victim.tmp", "../victim"),
             ["./victim is not the file that commit wrote, and its new version ./victim.tmp is missing"]),
            ("Tarnwell_state.journal_0.tmp", 0, 1, ("../victim.tmp", "../victim"), None),
        )
        for name, process, processes, (temporary, own), named in cases:
            with self.subTest(journal=name, entry=own):
                victim = self.fresh_with_victim()
                self.journal(self.dir, name, process, processes, [(temporary, own)])
                if named:
                    self.refused(self.dir, named)
                else:
                    code, out = run_program(self.dir, threads=1, timeout=120)
                    self.assertEqual(code, 0, out[-3000:])
                    self.assertFalse(os.path.exists(os.path.join(self.dir, name)))
                self.assertEqual(read_text(victim), "a file outside the run")
                self.assertEqual(read_text(victim + TEMPORARY_SUFFIX), "what would replace it")
        for program in ("tarnwellmpi64", "tarnwellmpi64-mpich") if WITH_MPI else ():
            with self.subTest(program=program, journal="Tarnwell_state.journal_1"):
                victim = self.fresh_with_victim()
                self.journal(self.dir, "Tarnwell_state.journal_1", 1, 2, [("../victim.tmp", "../victim")])
                code, out = run_program(self.dir, mpi_command(program, 2), threads=1, timeout=120)
                self.assertEqual(code, 0, out[-3000:])
                self.assertEqual(read_text(victim), "a file outside the run")
                self.assertEqual(read_text(victim + TEMPORARY_SUFFIX), "what would replace it")

    def test_a_journal_is_checked_as_an_input_file(self):
        commands = [("tarnwellrzo64", None, "Tarnwell_Diag.xml")]
        if WITH_MPI:
            commands += [(program, mpi_command(program, 2), "Tarnwell_Diag_0.xml")
                         for program in ("tarnwellmpi64", "tarnwellmpi64-mpich")]
        for label, command, diag in commands:
            for case in ("fifo", "process count", "endless line"):
                with self.subTest(program=label, case=case):
                    self.fresh()
                    path = os.path.join(self.dir, "Tarnwell_state.journal_0")
                    if case == "fifo":
                        os.mkfifo(path)
                        named = ["error opening ./Tarnwell_state.journal_0: it is a FIFO"]
                    elif case == "process count":
                        write_text(path, "Tarnwell state commit\nprocess 0 of 2000000000\nend of journal\n")
                        named = ['it says "process 0 of 2000000000", and this run has']
                    else:
                        write_text(path, "Tarnwell state commit\nprocess 0 of 1\n" + "x" * (3 << 20))
                        named = ["line 3: the line is longer than 1048576 characters"]
                    started = time.time()
                    self.refused(self.dir, named, command, diag)
                    self.assertLess(time.time() - started, 30)


class OneRunPerOutputDirectory(FixtureCase):
    """A run holds its output directory: a second run there, of any program, ends with 75 naming the
    directory and the first run, and the first run, stopped meanwhile (the hook stops it when it opens its
    first statistics table), goes on to write what it writes alone. The first run holds its diagnostics
    file too, which holds its entries alone: a second run that names no file writes a file of its own (the
    console naming the held file, its holder and the file taken), a second run that names the held file ends
    with 320 at once, the console naming the file and its holder."""
    fixture = "soilbasin"

    def start_stopped(self, directory, command, args, table):
        note = os.path.join(self.tmp, "stopped")
        if os.path.exists(note):
            os.remove(note)
        env = dict(os.environ, LD_PRELOAD=HOOK, STOP_AT_OPEN=table, STOP_NOTE=note, OMP_NUM_THREADS="1")
        p = subprocess.Popen(command + args, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        deadline = time.time() + 60
        while not (os.path.exists(note) and read_text(note).strip()) and time.time() < deadline and p.poll() is None:
            time.sleep(0.05)
        self.assertIsNone(p.poll(), "the first run ended before it stopped")
        return p, int(read_text(note))

    def second(self, directory, command, args, diag, first_control, held, holder=None):
        """The second run, whose default diagnostics file is diag; held: the first run (of process id holder,
        when given) holds that file, and the second writes a file of its own, saying so."""
        code, out = run_program(directory, command, args=args, threads=1, timeout=60)
        self.assertEqual(code, 75, out[-3000:])
        own = OWN_FILE.findall(out)
        self.assertEqual(len(own), 1 if held else 0, out[-3000:])
        if held:
            self.assertEqual(own[0][0], diag)
            if holder is not None:
                self.assertEqual(int(own[0][1]), holder)
            diag = own[0][2]
        fatal = fatal_lines(directory, diag)
        self.assertIn("Program aborted with exit code 75", fatal)
        fatal = " ".join(fatal)
        self.assertIn("the output directory . is in use by another run that goes on (./Tarnwell_run.lock: run ", fatal)
        self.assertIn("control file %s" % first_control, fatal)

    def assert_own_log(self, path, alone=None):
        """The first run's diagnostics file after its end, while other runs were refused it: well formed and
        ended once, from the first run's start line to its finished line, without a FATAL entry or another
        run's line; of as many entries as alone (the file of the same run alone)."""
        text = read_text(path)
        self.assertEqual(text.count("</Diag>"), 1, text[-1000:])
        self.assertTrue(text.endswith("</Diag>\n"), text[-1000:])
        lines = diag_lines(os.path.dirname(path), os.path.basename(path))
        self.assertTrue(lines[0][1].startswith("Tarnwell start at "), lines[:3])
        self.assertTrue(lines[-1][1].startswith("Tarnwell finished at "), lines[-3:])
        self.assertEqual([d for _, d in lines if d.startswith(("Tarnwell start at ", "Tarnwell finished at "))],
                         [lines[0][1], lines[-1][1]])
        self.assertEqual([d for level, d in lines if level == 0 or "in use by another run" in d], [])
        if alone is not None:
            self.assertEqual(len(lines), len(diag_lines(os.path.dirname(alone), os.path.basename(alone))))

    def test_a_second_run_in_the_output_directory_is_refused(self):
        if not os.path.exists(HOOK):
            self.skipTest("the kill hook is not built")
        configure(self.dir, 1, 1, 0, hours=(0, 5))
        alone = shutil.copytree(self.dir, os.path.join(self.tmp, "alone"))
        code, out = run_program(alone, threads=1)
        self.assertEqual(code, 0, out[-2000:])
        seconds = [(None, "Tarnwell_Diag.xml", True)]
        if WITH_MPI:
            seconds += [(mpi_command(program, 2), "Tarnwell_Diag_0.xml", False)
                        for program in ("tarnwellmpi64", "tarnwellmpi64-mpich")]
        first, pid = self.start_stopped(self.dir, [os.path.join(BIN, "tarnwellrzo64")], ["control.ini"], "qd.sta")
        try:
            for command, diag, held in seconds:
                with self.subTest(second=command and command[0]):
                    self.second(self.dir, command, ["control.ini"], diag, "control.ini", held, pid)
        finally:
            os.kill(pid, signal.SIGCONT)
            out = first.communicate(timeout=120)[0].decode(errors="replace")
        self.assertEqual(first.returncode, 0, out[-2000:])
        self.assert_own_log(os.path.join(self.dir, "Tarnwell_Diag.xml"), os.path.join(alone, "Tarnwell_Diag.xml"))
        self.assertEqual(leftovers(self.dir), [])
        mine, theirs = outputs(self.dir), outputs(alone)
        self.assertEqual([n for n in theirs if mine.get(n) != theirs[n]], [])

    # The TOPMODEL program and an MPI run that holds the directory with its processes in it.
    def test_the_other_programs_hold_their_output_directory(self):
        if not os.path.exists(HOOK):
            self.skipTest("the kill hook is not built")
        examples = shutil.copytree(EXAMPLES, os.path.join(self.tmp, "examples"))
        tco = [os.path.join(BIN, "tarnwelltco64")]
        first, pid = self.start_stopped(examples, tco, ["control_topmodel.ini"], ".sta")
        try:
            self.second(examples, tco, ["control_topmodel.ini"], "Tarnwell_Diag.xml", "control_topmodel.ini", True,
                        pid)
        finally:
            os.kill(pid, signal.SIGCONT)
            first.communicate(timeout=300)
        self.assertEqual(first.returncode, 0)
        self.assert_own_log(os.path.join(examples, "Tarnwell_Diag.xml"))
        if not WITH_MPI:
            return
        configure(self.dir, 1, 1, 0, hours=(0, 5))
        first, pid = self.start_stopped(self.dir, mpi_command("tarnwellmpi64", 2), ["control.ini"], "qd.sta")
        try:
            self.second(self.dir, None, ["control.ini"], "Tarnwell_Diag.xml", "control.ini", False)
            with self.subTest(second="tarnwellmpi64-mpich"):
                self.second(self.dir, mpi_command("tarnwellmpi64-mpich", 2), ["control.ini"], "Tarnwell_Diag_0.xml",
                            "control.ini", True)
        finally:
            os.kill(pid, signal.SIGCONT)
            first.communicate(timeout=120)
        self.assertEqual(first.returncode, 0)
        self.assert_own_log(os.path.join(self.dir, "Tarnwell_Diag_0.xml"))

    def test_a_run_that_names_a_held_diagnostics_file_ends_with_320(self):
        """Runs started with -diagfile:X while the first run, stopped, holds X end at once with 320, the console
        naming X and the first run's process, and write nothing: in the first run's output directory, in
        another directory, and on 2 processes of both MPI programs (whose process 0 names X for the name before
        its "_0.xml"). X holds the first run's entries alone."""
        if not os.path.exists(HOOK):
            self.skipTest("the kill hook is not built")
        configure(self.dir, 1, 1, 0, hours=(0, 5))
        source = shutil.copytree(self.dir, os.path.join(self.tmp, "source"))
        alone = shutil.copytree(source, os.path.join(self.tmp, "alone"))
        code, out = run_program(alone, threads=1)
        self.assertEqual(code, 0, out[-2000:])
        stem = os.path.join(self.tmp, "shared")
        shared = stem + "_0.xml"
        first, pid = self.start_stopped(self.dir, [os.path.join(BIN, "tarnwellrzo64")],
                                        ["control.ini", "-diagfile:" + shared], "qd.sta")
        try:
            seconds = [(self.dir, None, shared), (None, None, shared)]
            if WITH_MPI:
                seconds += [(None, mpi_command(program, 2), stem + ".xml") for program in MPI_LAUNCHERS]
            for i, (directory, command, name) in enumerate(seconds):
                with self.subTest(second=command and command[0], directory=directory):
                    directory = directory or shutil.copytree(source, os.path.join(self.tmp, "elsewhere_%d" % i))
                    before = sorted(os.listdir(directory))
                    started = time.time()
                    code, out = run_program(directory, command, args=["control.ini", "-diagfile:" + name],
                                            threads=1, timeout=60)
                    self.assertEqual(code, 320 % 256, out[-3000:])
                    self.assertLess(time.time() - started, 30)
                    self.assertIn(HELD % (shared, pid), out)
                    self.assertIn("Error opening diagnostics output file %s\n" % shared, out)
                    self.assertNotIn("Tarnwell-Olm", out)
                    self.assertEqual(sorted(os.listdir(directory)), before)
        finally:
            os.kill(pid, signal.SIGCONT)
            out = first.communicate(timeout=120)[0].decode(errors="replace")
        self.assertEqual(first.returncode, 0, out[-2000:])
        self.assert_own_log(shared, os.path.join(alone, "Tarnwell_Diag.xml"))


class LongNames(FixtureCase):
    """A file of the state is written under its name with ".tmp" until the state is whole: a state grid or a
    storage content file named with 252 characters ends the run at the end of its set-up (not at its last
    step) saying so; a grid of no state of that length is written in place."""
    fixture = "soilbasin"

    def test_a_state_name_too_long_for_its_temporary_name_is_refused_saying_so(self):
        name = "g" * 248 + ".asc"
        configure(self.dir, 1, 1, 0, hours=(0, 1), codes={"sb1.asc": 3, "gwdist.asc": 3})
        edit_line(self.dir, "sb1.asc             # SB1_ output", name + " # SB1_ output")
        code, out = run_program(self.dir, threads=1)
        self.assertEqual(code, 0, out[-2000:])
        self.assertTrue(os.path.exists(os.path.join(self.dir, name)))
        # Three days: the state is written at their end, the names are refused before the first step. The
        # storage content file of process 0 is "<name>_0".
        configure(self.dir, 1, 3, 0, codes={"sb1.asc": 3, "gwdist.asc": 3})
        for old, new, code in (("gwdist.asc          # GWSTAND output", "w" * 248 + ".asc # GWSTAND output", 26),
                               ("storage.ftz   # storage content file", "s" * 246 + ".ftz # storage content file",
                                64)):
            with self.subTest(new.split(" ")[-1]):
                d = os.path.join(self.tmp, "long_%d" % code)
                shutil.copytree(self.dir, d)
                edit_line(d, old, new)
                status, out = run_program(d, threads=1, timeout=60)
                self.assertEqual(status, code, out[-2000:])
                self.assertIn("its name of 252 characters is then 256 long, beyond the file system's limit of 255 "
                              "characters of a name: give it a name of at most 251 characters",
                              " ".join(fatal_lines(d)))
                self.assertNotIn("end of initialization reached", read_text(os.path.join(d, "Tarnwell_Diag.xml")))


if __name__ == "__main__":
    main()
