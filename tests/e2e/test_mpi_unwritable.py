"""One process of an MPI run that cannot write where the others can (as on a
machine whose view of the output directory is read-only): every process ends
within seconds with the code of the failed write, and process 0 names the
file, the process and the reason. One process is given a read-only bind mount
of the output directory in a mount namespace of its own, through a wrapper
that starts it (the launcher's form "-np k program : -np 1 wrapper program").
A hang fails the test by its timeout.

Cases: the shared binary stack of the test driver written by 2 and 3
processes with process 0, a middle one or the last one read-only; the soil
model's example on one step, whose state stack every process writes
("theta.stack") with the last process read-only, and whose division grid
("MPIRegions_0") process 0 alone writes with process 0 read-only; both MPI
libraries."""

import os
import subprocess
import time

from tarnwell_e2e import BIN, EXAMPLES, MPI_LAUNCHERS, WITH_MPI, FixtureCase, edit_file, fatal_lines, main, run, \
    write_speed_file

# Launcher, program and stack test driver of each library.
LIBRARIES = {
    "openmpi": (MPI_LAUNCHERS["tarnwellmpi64"], "tarnwellmpi64", "tarnwell_stackio_openmpi"),
    "mpich": (MPI_LAUNCHERS["tarnwellmpi64-mpich"], "tarnwellmpi64-mpich", "tarnwell_stackio_mpich"),
}
# Seconds a run may take: far more than a failing run needs (about 2), far less than a hang.
TIMEOUT = 40
READ_ONLY = "Read-only file system"

WRAPPER = """#!/bin/sh
# Starts the command with a read-only view of %(dir)s of its own.
exec unshare -m sh -c 'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && exec "$@"' "%(dir)s" "$@"
"""


def read_only_mounts_work(directory):
    """Whether this machine lets the test give a process a read-only view of a directory."""
    try:
        r = subprocess.run(["unshare", "-m", "sh", "-c", 'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && '
                            '! touch "$0/probe" 2>/dev/null', directory], capture_output=True, timeout=20)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return r.returncode == 0 and not os.path.exists(os.path.join(directory, "probe"))


def mpmd(launcher, processes, read_only_rank, command, wrapper):
    """The launcher's command line of processes copies of command, the one of read_only_rank through wrapper."""
    count = launcher[-1]
    line = list(launcher[:-1])
    groups = [(read_only_rank, False), (1, True), (processes - read_only_rank - 1, False)]
    for n, wrapped in groups:
        if n <= 0:
            continue
        if len(line) > len(launcher) - 1:
            line.append(":")
        line += [count, str(n)] + ([wrapper] if wrapped else []) + command
    return line


class OneProcessCannotWrite(FixtureCase):
    fixture = None

    def setUp(self):
        if not WITH_MPI:
            self.skipTest("built without the MPI programs")
        super().setUp()
        self.out = os.path.join(self.dir, "out")
        os.mkdir(self.out)
        if not read_only_mounts_work(self.out):
            self.skipTest("no read-only bind mount in a mount namespace of its own here (needs root)")
        self.wrapper = os.path.join(self.tmp, "read_only_out.sh")
        with open(self.wrapper, "w") as f:
            f.write(WRAPPER % {"dir": self.out})
        os.chmod(self.wrapper, 0o755)

    def run_ending(self, command, directory):
        start = time.monotonic()
        r = run(command, directory, threads=1, timeout=TIMEOUT)
        return r.returncode, r.stdout, time.monotonic() - start

    def assert_ends_with(self, rc, out, seconds, code, entry):
        self.assertEqual(rc, code, out[-3000:])
        self.assertIn(entry, out, out[-3000:])
        # ended by the agreement or the abort, not by a timeout of the library
        self.assertLess(seconds, 15, out[-3000:])

    def test_shared_stack_driver(self):
        write_speed_file(self.dir)
        name = os.path.join(self.out, "s.bin")
        for library, (launcher, _, driver) in LIBRARIES.items():
            for processes, read_only in ((2, 0), (2, 1), (3, 1), (3, 2)):
                with self.subTest(library=library, processes=processes, read_only=read_only):
                    command = [os.path.join(BIN, driver), "write", name, "7", "20", "2", "d", "cells"]
                    rc, out, seconds = self.run_ending(
                        mpmd(launcher, processes, read_only, command, self.wrapper), self.dir)
                    where = " on process %d" % read_only
                    self.assert_ends_with(rc, out, seconds, 18,
                                          "error creating %s%s (%s)" % (name, where, READ_ONLY))
                    if read_only:
                        # the failing process names its own failure too
                        self.assertIn("(mpi-rank %2d) FATAL: error creating %s (%s)" % (read_only, name, READ_ONLY),
                                      out)

    def test_soil_model_example(self):
        run_dir = self.fixture_copy("example", EXAMPLES)
        control = os.path.join(run_dir, "control_soil.ini")
        # one step, binary stacks, the outputs in the directory that one process sees read-only
        for old, new in (("24      # end hour", "1      # end hour"), ("19       # end day", "15       # end day"),
                         ("WriteAsciiGrids = 1", "WriteAsciiGrids = 0"), ("WriteDoubleGrids = 0", "WriteDoubleGrids = 1"),
                         ("DefaultOutputDirectory = ./", "DefaultOutputDirectory = %s/" % self.out)):
            edit_file(control, old, new)
        write_speed_file(run_dir)
        for library, (launcher, program, _) in LIBRARIES.items():
            command = [os.path.join(BIN, program), "control_soil.ini"]
            for processes, read_only, code, name in ((2, 1, 18, "theta.stack.tmp"), (3, 2, 18, "theta.stack.tmp"),
                                                     (3, 0, 26, "MPIRegions_0")):
                with self.subTest(library=library, processes=processes, read_only=read_only):
                    for f in os.listdir(self.out):
                        os.remove(os.path.join(self.out, f))
                    rc, out, seconds = self.run_ending(
                        mpmd(launcher, processes, read_only, command, self.wrapper), run_dir)
                    path = os.path.join(self.out, name)
                    entry = ("error creating %s on process %d (%s)" % (path, read_only, READ_ONLY) if read_only else
                             "error creating %s for writing in binary mode. (%s)" % (path, READ_ONLY))
                    self.assert_ends_with(rc, out, seconds, code, entry)
                    fatal = fatal_lines(run_dir, "Tarnwell_Diag_0.xml")
                    self.assertIn(entry, fatal)
                    self.assertIn("Program aborted with exit code %d" % code, fatal)


if __name__ == "__main__":
    main()
