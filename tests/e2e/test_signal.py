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
its lines too; they are taken out before process 0's text is read."""

import datetime
import os
import re
import shutil
import signal
import subprocess
import threading

from tarnwell_e2e import (BIN, CTRL_C_NOTE, FIXTURES, MPI_LAUNCHERS, WITH_MPI, FixtureCase, diag_lines, edit_file,
                          main, mpi_command, start_report, take_out, write_speed_file, write_text)

MENU = "Ctrl-C: cancel the model?"
SPIN_UP_END = "SpinUp reached end of defined time range"
# Hourly records of the period, far more than run before the signal comes.
RECORDS = 100000
REPETITIONS = 3
START = datetime.datetime(2001, 1, 1)
# The interpolator's line of every step.
STEP_LINE = re.compile(r"temperature \d+\.\d+\.\d+ \d+\. h")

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


def runs():
    """(label, command, fixture) of every program and process count."""
    yield "tarnwellrzo64", [os.path.join(BIN, "tarnwellrzo64")], "basic"
    if not WITH_MPI:
        return
    for program in MPI_LAUNCHERS:
        for n in (1, 2, 3):
            yield "%s on %d" % (program, n), mpi_command(program, n), "wide"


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

    def interrupt(self, command, directory, answer, processes):
        """Starts the run, sends SIGINT to every program process once the first
        step has run, answers the menu; returns (status, process 0's console
        text, number of Ctrl-C notes)."""
        p = subprocess.Popen(command + ["control.ini"], cwd=directory, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, env=dict(os.environ, OMP_NUM_THREADS="1"))
        out = []
        begun, running = threading.Event(), threading.Event()

        def reader():
            for line in iter(p.stdout.readline, b""):
                out.append(line.decode(errors="replace"))
                begun.set()
                if STEP_LINE.search(out[-1]):
                    running.set()
        t = threading.Thread(target=reader, daemon=True)
        t.start()
        pids = []
        try:
            # Every process has started once process 0 prints its banner: they
            # are looked up then, so that the signal follows the first step
            # closely.
            self.assertTrue(begun.wait(60), "no output")
            pids = program_processes(p.pid, command[-1])
            self.assertEqual(len(pids), processes, "".join(out)[-2000:])
            self.assertTrue(running.wait(60), "".join(out)[-2000:])
            for pid in pids:
                os.kill(pid, signal.SIGINT)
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
        self.assertFalse(t.is_alive(), "console output not closed")
        text, counts = take_out("".join(out), start_report(processes, threads=1) + [CTRL_C_NOTE])
        # at most what every process prints (test_mpi_programs checks the start reports)
        most = [1] * (2 * processes - 2) + [processes, processes]
        self.assertTrue(all(c <= m for c, m in zip(counts, most)), (counts, text[:3000]))
        return status, text, counts[-1]

    def each_run(self, answer, check):
        for label, command, fixture in runs():
            with self.subTest(label):
                directory = self.prepare(label, fixture)
                processes = int(label.rsplit(" ", 1)[1]) if " on " in label else 1
                status, out, notes = self.interrupt(command, directory, answer, processes)
                self.assertGreaterEqual(notes, 1, out[-2000:])
                self.assertEqual(out.count(MENU), 1, out[-2000:])
                # The log entries, counted in process 0's diagnostics file, which
                # no other process writes into.
                log = [d for _, d in diag_lines(directory, "Tarnwell_Diag_0.xml" if " on " in label else
                                                "Tarnwell_Diag.xml")]
                check(status, out, log)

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
        self.each_run("1\n", check)


if __name__ == "__main__":
    main()
