"""How a run ends when its console goes away, and when its time loop fails.

A console whose reader goes away (a pipe closed by a quit pager, a dead tee or
a log collector) loses only the console: the run goes on and writes the tables
and the state that a run with a console writes, and its diagnostics file ends
with its exit code, whether the pipe closes at the banner, during the set-up
or during the time loop. (The MPI launchers pass the processes' output on
themselves, and one whose own output is a closed pipe ends the job: Open MPI's
mpirun sends the processes SIGTERM, MPICH's mpiexec dies of the signal and its
processes with it. The programs it starts cannot prevent that.)

A FATAL in the time loop (here the precipitation station file ends at 20 h
while the temperature file goes on: 52 at the step of 21 h) keeps every table
row of the steps before it, as SIGTERM and SIGHUP do, and saves no state: the
tables equal those of a run whose period ends at 20 h, on one process and on 2
processes of both MPI programs. So does a failure whose code lies above those
of the signals (a temperature mean beyond the range of doubles at 21 h: 160),
where the table that failed keeps its rows before it too."""

import os
import re
import subprocess

from test_state_commit import STATE_NAMES, configure, outputs
from tarnwell_e2e import (BIN, MPI_LAUNCHERS, WITH_MPI, FixtureCase, assert_same_outputs, diag_lines, edit_file,
                          fatal_lines, main, mpi_command, read_text, run_program, stat_rows, write_text)

# The tables of the soil-step fixture written every step.
TABLES = ("precipitation.sta", "gwstand.sta", "gwn.sta", "sb_1.sta", "sb_2.sta", "infex.sta", "qd.sta", "qi.sta",
          "qb.sta", "qg.sta")


def run_until_closed(directory, command, closes, timeout=120):
    """Runs command in directory with its console (stdout and stderr) a pipe that is read until closes(text
    read so far) holds, then closed. Returns (exit status, the console text read)."""
    environment = dict(os.environ, OMP_NUM_THREADS="1")
    process = subprocess.Popen(command, cwd=directory, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, env=environment)
    read = b""
    try:
        while not closes(read.decode(errors="replace")):
            chunk = process.stdout.read1(4096)
            if not chunk:
                break
            read += chunk
        process.stdout.close()
        return process.wait(timeout=timeout), read.decode(errors="replace")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


class ConsoleGoesAway(FixtureCase):
    fixture = "soilbasin"

    def test_a_closed_console_pipe_leaves_the_files_of_a_run_with_a_console(self):
        configure(self.dir, 1, 1, 0, hours=(0, 5))
        reference = self.fixture_copy("reference", self.dir)
        code, console = run_program(reference, threads=1)
        self.assertEqual(code, 0, console[-2000:])
        for name in STATE_NAMES:
            self.assertTrue(os.path.exists(os.path.join(reference, name)), name)
        # The console at the banner, in the set-up (the zone ranking comes before the soil model is made) and in
        # the time loop (after the first step's precipitation line).
        setup_line = "ranking zones from"
        step_line = re.compile(r"precipitation +1\.6\.2001 +0\. h")
        self.assertIn(setup_line, console.lower())
        self.assertTrue(step_line.search(console), console[:3000])
        points = {
            "the banner": lambda text: len(text) >= 200,
            "the set-up": lambda text: setup_line in text.lower(),
            "the time loop": lambda text: step_line.search(text) is not None,
        }
        for label, closes in points.items():
            with self.subTest(closed_at=label):
                directory = self.fixture_copy("closed at " + label, os.path.join(self.tmp, "run"))
                code, read = run_until_closed(directory, [os.path.join(BIN, "tarnwellrzo64"), "control.ini"],
                                              closes)
                self.assertTrue(closes(read), read[-2000:])
                self.assertEqual(code, 0, read[-2000:])
                mine, theirs = outputs(directory), outputs(reference)
                self.assertEqual(sorted(mine), sorted(theirs))
                self.assertEqual([n for n in theirs if mine[n] != theirs[n]], [])
                last = [d for _, d in diag_lines(directory)[-3:]]
                self.assertEqual(last[:2], ["exitcode 0", "o.k.;;the end."])
                self.assertTrue(last[2].startswith("Tarnwell finished at "), last)


class TimeLoopFailure(FixtureCase):
    """The fixture with a second input, temperature from a station file of its own over the whole period."""
    fixture = "soilbasin"

    def prepare(self, name, end_hour=23, cut=False, huge=False):
        """cut: the precipitation records end at 20 h. huge: the temperature is scaled by 1e304, so that a
        station value of 9000 at 21 h (huge="inf") makes the sum of its cells infinite."""
        directory = self.fixture_copy(name, os.path.join(self.tmp, "run"))
        configure(directory, 1, 1, 0, hours=(0, end_hour))
        control = os.path.join(directory, "control.ini")
        text = read_text(control)
        section = text[text.index("[precipitation]"):text.index("[zone_grid]")]
        temperature = section.replace("[precipitation]", "[temperature]").replace(
            "precipitation.txt", "temperature.txt").replace("precipitation.asc", "temperature.asc").replace(
            "precipitation.sta", "temperature.sta")
        if huge:
            limits = "%s    # upper limit\n%s    # upper replacement"
            temperature = temperature.replace("1.0     # scaling factor", "1e304   # scaling factor").replace(
                limits % ("1000", "1000"), limits % ("1e308", "1e308"))
        edit_file(control, "1       # number of meteorological inputs", "2       # number of meteorological inputs")
        edit_file(control, "[meteo_names]\nprecipitation\n", "[meteo_names]\nprecipitation\ntemperature\n")
        edit_file(control, "[zone_grid]", temperature + "[zone_grid]")
        records = read_text(os.path.join(directory, "precipitation.txt"))
        if huge == "inf":
            records = re.sub(r"(?m)^(2001 6 1 21 ).*$", r"\g<1>9000", records)
        write_text(os.path.join(directory, "temperature.txt"), records)
        if cut:
            lines = records.splitlines()
            last = next(i for i, line in enumerate(lines) if line.startswith("2001 6 1 20 "))
            write_text(os.path.join(directory, "precipitation.txt"), "\n".join(lines[:last + 1]) + "\n")
        return directory

    def test_a_fatal_in_the_time_loop_keeps_the_rows_of_the_steps_before_it(self):
        reference = self.prepare("until 20 h", end_hour=20)
        code, out = run_program(reference, threads=1)
        self.assertEqual(code, 0, out[-2000:])
        expected = {name: stat_rows(os.path.join(reference, name)) for name in TABLES + ("temperature.sta",)}
        self.assertEqual([d for d, _ in expected["qd.sta"]][-1], (2001, 6, 1, 20))
        runs = [("tarnwellrzo64", None)]
        if WITH_MPI:
            runs += [(program, mpi_command(program, 2)) for program in MPI_LAUNCHERS]
        for label, command in runs:
            with self.subTest(program=label):
                directory = self.prepare("failing " + label, cut=True)
                code, out = run_program(directory, command, threads=1, timeout=180)
                self.assertEqual(code, 52, out[-3000:])
                diag = "Tarnwell_Diag_0.xml" if command else "Tarnwell_Diag.xml"
                log = [d for _, d in diag_lines(directory, diag)]
                self.assertIn("the statistics tables are written up to the failed step, the state at the end of "
                              "the run is not saved", log)
                self.assertIn("Program aborted with exit code 52", fatal_lines(directory, diag))
                if command:
                    assert_same_outputs(self, directory, reference, [], list(expected))
                else:
                    for name, rows in expected.items():
                        self.assertEqual(stat_rows(os.path.join(directory, name)), rows, name)
                for name in STATE_NAMES:
                    self.assertFalse(os.path.exists(os.path.join(directory, name)), name)

    def test_a_failure_with_a_code_above_the_signals_keeps_the_rows_of_the_steps_before_it(self):
        reference = self.prepare("until 20 h", end_hour=20, huge=True)
        code, out = run_program(reference, threads=1)
        self.assertEqual(code, 0, out[-2000:])
        directory = self.prepare("failing", huge="inf")
        code, out = run_program(directory, threads=1)
        self.assertEqual(code, 160, out[-3000:])
        self.assertIn("statistics table ./temperature.sta: the value of subbasin 1 is not finite (inf) at the step "
                      "1.6.2001 21 h", fatal_lines(directory))
        self.assertIn("the statistics tables are written up to the failed step, the state at the end of the run is "
                      "not saved", [d for _, d in diag_lines(directory)])
        for name in TABLES + ("temperature.sta",):
            rows, expected = stat_rows(os.path.join(directory, name)), stat_rows(os.path.join(reference, name))
            self.assertEqual(len(expected), 21, name)
            # the precipitation row of 21 h was complete before the temperature's failed
            self.assertEqual(rows[:21], expected, name)
            self.assertEqual([d for d, _ in rows[21:]], [(2001, 6, 1, 21)] if name == "precipitation.sta" else [],
                             name)
        for name in STATE_NAMES:
            self.assertFalse(os.path.exists(os.path.join(directory, name)), name)


if __name__ == "__main__":
    main()
