"""Ctrl-C (SIGINT) sent to the running program: the command menu at the start
of the next step is answered through standard input.

One step without meteorological input is over at once; a spin-up with many
repetitions keeps the time loop going long enough to be interrupted. The MPI
programs run on 1, 2 and 3 processes (the wide basin, whose rows can be
shared): every process gets the signal, as from a terminal, and process 0
reads the answer that mpirun hands on from its standard input."""

import os
import shutil
import signal
import subprocess
import threading

from tarnwell_e2e import (BIN, FIXTURES, MPI_LAUNCHERS, WITH_MPI, FixtureCase, edit_file, main, mpi_command,
                          write_speed_file)

MENU = "Ctrl-C: cancel the model?"
# The steps of the MPI programs are slower (every one agrees on the command).
SERIAL_REPETITIONS = 400000
MPI_REPETITIONS = 40000


def runs():
    """(label, command, fixture, repetitions) of every program and process count."""
    yield "tarnwellrzo64", [os.path.join(BIN, "tarnwellrzo64")], "basic", SERIAL_REPETITIONS
    if not WITH_MPI:
        return
    for program in MPI_LAUNCHERS:
        for n in (1, 2, 3):
            yield "%s on %d" % (program, n), mpi_command(program, n), "wide", MPI_REPETITIONS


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

    def prepare(self, label, fixture, repetitions):
        directory = os.path.join(self.tmp, label.replace(" ", "_"))
        shutil.copytree(os.path.join(FIXTURES, fixture), directory)
        edit_file(os.path.join(directory, "control.ini"), "[SpinUp]\n0       # switch\n",
                  "[SpinUp]\n1\n0\n%d\n1\n[elevation_model] 20 linear\n" % repetitions)
        if fixture == "wide":
            write_speed_file(directory)
        return directory

    def interrupt(self, command, directory, answer, processes):
        """Starts the run, sends SIGINT to every program process once the spin-up
        repeats, answers the menu; returns (status, output)."""
        p = subprocess.Popen(command + ["control.ini"], cwd=directory, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, env=dict(os.environ, OMP_NUM_THREADS="1"))
        out = []
        running = threading.Event()

        def reader():
            for line in iter(p.stdout.readline, b""):
                out.append(line.decode(errors="replace"))
                if "SpinUp reached end of defined time range" in out[-1]:
                    running.set()
        t = threading.Thread(target=reader, daemon=True)
        t.start()
        try:
            self.assertTrue(running.wait(60), "".join(out)[-2000:])
            pids = program_processes(p.pid, command[-1])
            self.assertEqual(len(pids), processes, "".join(out)[-2000:])
            for pid in pids:
                os.kill(pid, signal.SIGINT)
            p.stdin.write(answer.encode())
            p.stdin.close()
            status = p.wait(120)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        t.join(10)
        return status, "".join(out)

    def each_run(self, answer, check):
        for label, command, fixture, repetitions in runs():
            with self.subTest(label):
                directory = self.prepare(label, fixture, repetitions)
                processes = int(label.rsplit(" ", 1)[1]) if " on " in label else 1
                status, out = self.interrupt(command, directory, answer, processes)
                check(status, out, repetitions)

    def test_answer_2_stops_at_once(self):
        def check(status, out, repetitions):
            self.assertEqual(status, 98, out[-2000:])
            self.assertIn("Cntr-C pressed! please wait...", out)
            self.assertIn(MENU, out)
            self.assertIn("program manually killed by pressing Ctrl-C and selecting 2!", out)
            # stopped without the end of the run: no further repetitions, no tear-down
            self.assertLess(out.count("SpinUp reached end"), repetitions - 1)
            self.assertNotIn("exitcode", out)
        self.each_run("2\n", check)

    # A finish given during a spin-up repetition must stay the run's result (99),
    # through the agreement of the command between processes as well.
    def test_answer_1_finishes_with_99(self):
        def check(status, out, repetitions):
            self.assertEqual(out.count(MENU), 1, out[-2000:])
            self.assertEqual(status, 99, out[-2000:])
            self.assertIn("exitcode 99", out)
            self.assertEqual(out.count("SpinUp reached end"), repetitions - 1)
        self.each_run("1\n", check)


if __name__ == "__main__":
    main()
