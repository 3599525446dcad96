"""Ctrl-C (SIGINT) sent to the running program: the command menu at the start
of the next step is answered through standard input.

The run repeats a long period of hourly temperature records for spin-up; the
signal comes early in the first period, so a finish there ends every period at
that record and the run is soon over, however fast the steps go. The MPI
programs run on 1, 2 and 3 processes (the wide basin, whose rows can be
shared): every process gets the signal, as from a terminal, and process 0
reads the answer that mpirun hands on from its standard input.

The processes other than 0 print their start report and the Ctrl-C note
directly, and the launcher may put them anywhere in process 0's output, inside
its lines too; they are taken out before process 0's text is read.

A finish is repeated on every program, since the signal lands at another
point of a step each time. SIGTERM and SIGHUP (how a batch system ends a job)
end the run at the next step on every process, also when only one process got
the signal, with the buffered statistics table written up to the last step
run, the grid written at every step under its name with the values of that
step, and the exit code 128 + the signal."""

import datetime
import os
import re
import shutil
import signal
import subprocess
import threading
import time

import test_surfrout_program
from test_coupling import coupling_section
from tarnwell_e2e import (BIN, CTRL_C_NOTE, FIXTURES, MPI_LAUNCHERS, ND, WITH_MPI, FixtureCase, diag_lines, edit_file,
                          main, mpi_command, read_grid, start_report, stat_rows, take_out, write_speed_file, write_text)

MENU = "Ctrl-C: cancel the model?"
SPIN_UP_END = "SpinUp reached end of defined time range"
# Hourly records of the period, far more than run before the signal comes.
RECORDS = 100000
REPETITIONS = 3
START = datetime.datetime(2001, 1, 1)
# The interpolator's line of every step.
STEP_LINE = re.compile(r"temperature \d+\.\d+\.\d+ \d+\. h")
# Its date: day, month, year, hour.
STEP_DATE = re.compile(r"temperature (\d+)\.(\d+)\.(\d+) (\d+)\. h")
# The log entry of a write of the statistics table, with its byte count.
STAT_WRITE = re.compile(r"write \S*temperature\.sta\((\d+) of 2097152 buffer-bytes\)$")

TEMPERATURE_SECTION = """[meteo_data_count]
1       # number of meteorological inputs

[meteo_names]
temperature

[temperature]
1  # method: inverse distance
temperature.txt AdditionalColumns=0 # station file
none  # regression file
temp.asc  # result grid
0  # write code
1  # scaling
temperature.sta 0  # statistic
999  # nodata
2  # idw weight
0.5  # idw fraction
1e6  # max distance
0  # slope
1  # ratio
-100  # lower limit
-100  # lower replacement
1000  # upper limit
1000  # upper replacement
0  # SzenUse
"""


# Runs of the finish per program.
FINISH_RUNS = 10
# The note of a process that got SIGTERM or SIGHUP (it writes it directly).
TERMINATION_NOTE = re.compile(r"\n(SIGTERM|SIGHUP) received: the run ends at its next step after the statistics "
                              r"are written\n")


def runs(repeat=1):
    """(label, command, fixture, processes, MPI program) of every program and
    process count; with repeat, each program that many times (the MPI
    programs on 1, 2, 3, 1, ... processes)."""
    for k in range(repeat):
        yield "tarnwellrzo64 r%d" % k, [os.path.join(BIN, "tarnwellrzo64")], "basic", 1, False
    if not WITH_MPI:
        return
    for program in MPI_LAUNCHERS:
        for k in range(3 if repeat == 1 else repeat):
            n = k % 3 + 1
            yield "%s on %d r%d" % (program, n, k), mpi_command(program, n), "wide", n, True


def rank_of(pid):
    """The MPI process number of a program process (0 without a launcher)."""
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            variables = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
    except OSError:
        return 0
    return int(variables.get(b"OMPI_COMM_WORLD_RANK", variables.get(b"PMI_RANK", b"0")))


def descendants(root):
    """Process ids below root (the program processes under mpirun and its proxies)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def program_processes(root, program):
    pids = []
    for pid in [root] + descendants(root):
        try:
            if os.path.realpath("/proc/%d/exe" % pid) == os.path.realpath(program):
                pids.append(pid)
        except OSError:
            pass
    return pids


class CtrlC(FixtureCase):
    fixture = None

    def prepare(self, label, fixture):
        directory = os.path.join(self.tmp, label.replace(" ", "_"))
        shutil.copytree(os.path.join(FIXTURES, fixture), directory)
        control = os.path.join(directory, "control.ini")
        end = START + datetime.timedelta(hours=RECORDS - 1)
        edit_file(control, "0       # start hour\n1       # start day\n1       # start month\n2001    # start year\n"
                  "24      # end hour\n31      # end day\n12      # end month\n2001    # end year\n",
                  "0\n1\n1\n2001\n%d\n%d\n%d\n%d\n" % (end.hour, end.day, end.month, end.year))
        edit_file(control, "[meteo_data_count]\n0       # number of meteorological inputs\n\n[meteo_names]\nnone\n",
                  TEMPERATURE_SECTION)
        edit_file(control, "[SpinUp]\n0       # switch\n",
                  "[SpinUp]\n1\n0\n%d\n1\n[elevation_model] 20 linear\n" % REPETITIONS)
        lines = ["temperature (C)", "x x x x 400", "x x x x 3500250", "x x x x 5500150", "YY MM DD HH s1"]
        for h in range(RECORDS):
            d = START + datetime.timedelta(hours=h)
            lines.append("%d %d %d %d %.1f" % (d.year, d.month, d.day, d.hour, h % 24 - 5))
        write_text(os.path.join(directory, "temperature.txt"), "\n".join(lines) + "\n")
        if fixture == "wide":
            write_speed_file(directory)
        return directory

    def signalled(self, command, directory, processes, signal_number=signal.SIGINT, answer=None, steps=1,
                  rank=None):
        """Starts the run, sends the signal to every program process (or to the
        one of the given rank) once steps steps have run, writes the answer to
        the menu; returns (status, process 0's console text, number of notes of
        processes that got the signal)."""
        p = subprocess.Popen(command + ["control.ini"], cwd=directory, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, env=dict(os.environ, OMP_NUM_THREADS="1"))
        out = []
        begun, running = threading.Event(), threading.Event()

        def reader():
            seen = 0
            for line in iter(p.stdout.readline, b""):
                out.append(line.decode(errors="replace"))
                begun.set()
                seen += len(STEP_LINE.findall(out[-1]))
                if seen >= steps:
                    running.set()
        t = threading.Thread(target=reader, daemon=True)
        t.start()
        pids = []
        try:
            # Every process has started once process 0 prints its banner: they
            # are looked up then, so that the signal follows the step closely.
            self.assertTrue(begun.wait(60), "no output")
            pids = program_processes(p.pid, command[-1])
            self.assertEqual(len(pids), processes, "".join(out)[-2000:])
            self.assertTrue(running.wait(60), "".join(out)[-2000:])
            for pid in pids:
                if rank is None or rank_of(pid) == rank:
                    try:
                        os.kill(pid, signal_number)
                    except ProcessLookupError:
                        pass  # ended by its launcher after the signal to an earlier process of the job
            if answer:
                p.stdin.write(answer.encode())
            p.stdin.close()
            status = p.wait(120)
        finally:
            if p.poll() is None:
                # the program processes first: without their launcher they would go on
                for pid in pids:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
                p.kill()
                p.wait()
        t.join(60)
        p.stdout.close()
        self.assertFalse(t.is_alive(), "console output not closed")
        note = CTRL_C_NOTE if signal_number == signal.SIGINT else TERMINATION_NOTE
        text, counts = take_out("".join(out), start_report(processes, threads=1) + [note])
        # at most what every process prints (test_mpi_programs checks the start reports)
        most = [1] * (2 * processes - 2) + [processes, processes]
        self.assertTrue(all(c <= m for c, m in zip(counts, most)), (counts, text[:3000]))
        return status, text, counts[-1]

    @staticmethod
    def log_of(directory, mpi):
        """The log entries, from process 0's diagnostics file, which no other process writes into."""
        return [d for _, d in diag_lines(directory, "Tarnwell_Diag_0.xml" if mpi else "Tarnwell_Diag.xml")]

    def each_run(self, answer, check, repeat=1):
        for label, command, fixture, processes, mpi in runs(repeat):
            with self.subTest(label):
                directory = self.prepare(label, fixture)
                status, out, notes = self.signalled(command, directory, processes, answer=answer)
                self.assertGreaterEqual(notes, 1, out[-2000:])
                self.assertEqual(out.count(MENU), 1, out[-2000:])
                check(status, out, self.log_of(directory, mpi))

    def test_answer_2_stops_at_once(self):
        def check(status, out, log):
            self.assertEqual(status, 98, out[-2000:])
            self.assertIn("program manually killed by pressing Ctrl-C and selecting 2!", log)
            # stopped in the first period, without the end of the run
            self.assertFalse([d for d in log if SPIN_UP_END in d or d.startswith("exitcode")], log[-5:])
        self.each_run("2\n", check)

    # A finish given during a spin-up repetition must stay the run's result (99),
    # through the agreement of the command between processes as well. It ends
    # the first period at the record of its step, and every later one there.
    # Every process acts on the agreed word of its step: one that took the
    # signal after the agreement and acted on it alone would end its periods
    # a step before the others and leave them waiting for it.
    def test_answer_1_finishes_with_99(self):
        def check(status, out, log):
            self.assertEqual(status, 99, out[-2000:])
            self.assertIn("exitcode 99", log)
            steps = [0]
            for d in log:
                if SPIN_UP_END in d:
                    steps.append(0)
                elif STEP_LINE.search(d):
                    steps[-1] += 1
            self.assertLess(steps[0], RECORDS)
            self.assertEqual(steps, [steps[0]] * REPETITIONS)
        self.each_run("1\n", check, repeat=FINISH_RUNS)

    # SIGTERM to every process of a run, and SIGHUP to only its last process
    # (the others learn it at the next agreement).
    def test_termination_writes_the_tables_and_ends_with_128_plus_the_signal(self):
        for label, command, fixture, processes, mpi in runs():
            for signal_number, rank in ((signal.SIGTERM, None), (signal.SIGHUP, processes - 1)):
                with self.subTest(label=label, signal=signal_number.name):
                    directory = self.prepare("%s %s" % (label, signal_number.name), fixture)
                    edit_file(os.path.join(directory, "control.ini"), "temperature.sta 0  # statistic",
                              "temperature.sta 1001  # statistic")
                    # the grid of every step, which reaches its name as soon as it is written
                    edit_file(os.path.join(directory, "control.ini"), "temp.asc  # result grid\n0  # write code",
                              "temp.asc  # result grid\n1  # write code")
                    status, out, notes = self.signalled(command, directory, processes, signal_number, steps=20,
                                                        rank=rank)
                    self.assertEqual(status, 128 + signal_number, out[-2000:])
                    # (the launcher may end the others by SIGTERM while they abort)
                    self.assertGreaterEqual(notes, processes if rank is None else 1, out[-2000:])
                    log = self.log_of(directory, mpi)
                    self.assertTrue([d for d in log if d.startswith("the run was ended by %s before its step"
                                                                    % signal_number.name)], log[-5:])
                    self.assertFalse([d for d in log if d.startswith("exitcode")], log[-5:])
                    # one row per step run, every step from the start
                    steps = len([d for d in log if STEP_LINE.search(d)])
                    rows = [date for date, _ in stat_rows(os.path.join(directory, "temperature.sta"))]
                    self.assertGreaterEqual(steps, 20)
                    expected = [START + datetime.timedelta(hours=h) for h in range(steps)]
                    self.assertEqual(rows, [(d.year, d.month, d.day, d.hour) for d in expected])
                    # the temperature of the last step run (one station: the record in every cell)
                    cells = {v for row in read_grid(os.path.join(directory, "temp.asc")) for v in row if v != ND}
                    self.assertEqual(cells, {float((steps - 1) % 24 - 5)})
                    self.assertFalse(os.path.exists(os.path.join(directory, "temp.asc.tmp")))
                    # the table's rows are written at the log interval (every step here; one process writes
                    # those of quick steps together, when its log hands their entries over), each write logged
                    # with its rows (8 bytes for each of the date's 4 columns and each value column)
                    row = 8 * (4 + len(stat_rows(os.path.join(directory, "temperature.sta"))[0][1]))
                    writes = [int(m.group(1)) for m in map(STAT_WRITE.match, log) if m]
                    if mpi:
                        self.assertEqual(writes, [row] * steps, log[-5:])
                    self.assertEqual([w % row for w in writes], [0] * len(writes), log[-5:])
                    self.assertEqual(sum(writes), row * steps, log[-5:])

    # A kill leaves no time to write: the table holds the rows written after the last step that logged its
    # progress (every fourth hour, at the hours 0, 4, ... here, where min_to_int_end is 0) and reached the
    # console: on MPI at that step, on one process when its log handed the entries of that step over (up to
    # a second of steps later), and so loses less than the log interval before the last progress line of the
    # console (the interpolator's, which it dates by the hour that begins its step and writes at the steps
    # that end at such an hour).
    def test_a_kill_leaves_the_rows_up_to_the_last_progress_line(self):
        interval = 4
        for label, command, fixture, processes, mpi in runs():
            with self.subTest(label):
                directory = self.prepare(label + " kill", fixture)
                control = os.path.join(directory, "control.ini")
                edit_file(control, "temperature.sta 0  # statistic", "temperature.sta 1001  # statistic")
                edit_file(control, "1       # log interval in hours", "%d       # log interval in hours" % interval)
                _, out, _ = self.signalled(command, directory, processes, signal.SIGKILL, steps=5)
                lines = [STEP_DATE.search(line) for line in out.split("\n")]
                shown = [datetime.datetime(int(m.group(3)), int(m.group(2)), int(m.group(1)), int(m.group(4)))
                         for m in lines if m]
                self.assertGreaterEqual(len(shown), 5, out[-2000:])
                rows = [date for date, _ in stat_rows(os.path.join(directory, "temperature.sta"))]
                expected = [START + datetime.timedelta(hours=h) for h in range(len(rows))]
                self.assertEqual(rows, [(d.year, d.month, d.day, d.hour) for d in expected])
                if mpi:
                    self.assertEqual(rows[-1][3] % interval, 0, rows[-1])
                self.assertGreater(expected[-1], shown[-1] - datetime.timedelta(hours=interval), out[-1000:])
                self.assertLess(len(rows), RECORDS)


# A discharge routing of the soil-step basin's two subbasins without channels.
ROUTING = """[routing_model]
1       # switch
60      # time step in minutes
1 2000 40 4   # specific discharge of the w-q tables
qstat.txt 2001   # statistics of routed discharge
none             # no observed discharge
0       # column descriptors
0       # steps before the goodness-of-fit sums begin
TG 1 (AE=0.6, AErel=1.0)
TG 2 (AE=0.6, AErel=1.0)
"""
FPE_REPORT = re.compile(r"fpe in i1: (\d+), i2: (\d+), i3: (\d+), i4: (\d+);a1: 60 a2: 1 a3: 0 a4: 0 a5: 0 ")


class FloatingPointSignal(FixtureCase):
    """SIGFPE sent by hand: the soil model, the surface routing and the discharge routing report it at the
    end of the step and clear their flags, so that a second signal a step later is marked and reported
    again. The coupling wait at the start of each step times the signals."""
    fixture = "soilbasin"

    def setUp(self):
        super().setUp()
        test_surfrout_program.SurfaceRoutingProgram.switch_on(None, self.dir)
        self.edit("[routing_model]\n0       # switch\n60      # time step in minutes\n", ROUTING)
        self.edit("[ExternalCoupling]\n0       # switch", coupling_section(inputs=[], outputs=[], stats=[]))
        self.edit("23      # end hour\n3       # end day", "2       # end hour\n1       # end day")

    def test_two_signals_a_step_apart_are_reported_each(self):
        p = subprocess.Popen([os.path.join(BIN, "tarnwellrzo64"), "control.ini"], cwd=self.dir,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=dict(os.environ, OMP_NUM_THREADS="1"))
        try:
            for step in range(3):
                # the program waits for the semaphore of this step, which its log says at once
                def waits():
                    return os.path.exists(self.path("Tarnwell_Diag.xml")) and self.read("Tarnwell_Diag.xml").count(
                        "waiting for external synchronisation file") > step
                deadline = time.monotonic() + 20
                while time.monotonic() < deadline and not waits():
                    time.sleep(0.005)
                self.assertTrue(waits(), "step %d: the wait is not in the log" % step)
                if step < 2:
                    os.kill(p.pid, signal.SIGFPE)
                    time.sleep(0.1)
                self.write("model.tmp", "Command=Continue;")
                os.replace(self.path("model.tmp"), self.path("model.sem"))
            out, _ = p.communicate(timeout=60)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        out = out.decode(errors="replace")
        self.assertEqual(p.returncode, 0, out[-3000:])
        self.assertEqual(out.count("floating point error\n"), 2, out[-3000:])
        # On the console each signal's line comes while its step waits, after the waiting entry and before the
        # step's reports.
        marks = re.findall(r"waiting for external synchronisation file|floating point error\n|fpe in i1", out)
        self.assertEqual(marks, (["waiting for external synchronisation file", "floating point error\n"]
                                 + ["fpe in i1"] * 3) * 2 + ["waiting for external synchronisation file"], out[-3000:])
        reports = [FPE_REPORT.match(d).groups() for _, d in self.diag() if d.startswith("fpe in")]
        # the soil model, the surface routing and the routing in each of the first two steps, with its date
        self.assertEqual(len(reports), 6, reports)
        self.assertEqual(reports[:3], [reports[0]] * 3)
        self.assertEqual(reports[3:], [reports[3]] * 3)
        self.assertEqual([int(v) for v in reports[0]], [2001, 6, 1, 0])
        self.assertEqual([int(v) for v in reports[3]], [2001, 6, 1, 1])


if __name__ == "__main__":
    main()
