"""How a run ends when its console goes away.

A console whose reader goes away (a pipe closed by a quit pager, a dead tee or
a log collector) loses only the console: the run goes on and writes the tables
and the state that a run with a console writes, and its diagnostics file ends
with its exit code, whether the pipe closes at the banner, during the set-up
or during the time loop. The MPI launchers pass the processes' output on
themselves; one whose own output is a closed pipe ends the job (Open MPI's
mpirun aborts it, MPICH's mpiexec dies of the signal), which no program it
starts can prevent; under a launcher whose console is kept (the test's pipe
read to its end) a program's own closed console is the serial case."""

import os
import re
import subprocess

from test_state_commit import STATE_NAMES, configure, outputs
from tarnwell_e2e import BIN, FixtureCase, diag_lines, main, run_program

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


if __name__ == "__main__":
    main()
