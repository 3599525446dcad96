"""One process of an MPI run whose file operation fails where the others' go
through (as on a machine whose view of the output directory is read-only,
lacks the files, or whose disk is full): every process ends within seconds
with the code of the failed operation, and process 0 names the file, the
process and the reason. The one process is started through a wrapper that
gives it its own view (the launcher's form "-np k program : -np 1 wrapper
program"): a read-only bind mount of the directory, or an empty file system
over it, in a mount namespace of its own; or the test hook that fails its
writes into one file. A hang fails the test by its timeout.

Cases: the shared binary stack of the test driver written by 2 and 3
processes with process 0, a middle one or the last one read-only; the stack
and a binary grid read with a process that lacks the file; written with a process whose writes fail;
written with a value that only the last process finds not finite (it ends
alone while the file is open). The soil model's example on one step: its
state stack that every process writes ("theta.stack") with the last process
read-only; its division grid ("MPIRegions_0"), which process 0 alone writes,
with process 0 read-only; with text grids, the storage content file that
every process writes of its own, with process 1 read-only. Both MPI
libraries."""

import os
import re
import subprocess
import time

from tarnwell_e2e import BIN, EXAMPLES, MPI_LAUNCHERS, WITH_MPI, FixtureCase, edit_file, fatal_lines, main, \
    read_text, run, write_speed_file, write_text

# Launcher, program and stack test driver of each library.
LIBRARIES = {
    "openmpi": (MPI_LAUNCHERS["tarnwellmpi64"], "tarnwellmpi64", "tarnwell_stackio_openmpi"),
    "mpich": (MPI_LAUNCHERS["tarnwellmpi64-mpich"], "tarnwellmpi64-mpich", "tarnwell_stackio_mpich"),
}
# Seconds a run may take: far more than a failing run needs (about 2; 6 when a process other than 0 fails
# alone, which waits for process 0's word first), far less than a hang.
TIMEOUT = 40
READ_ONLY = "Read-only file system"
HOOK = os.path.join(BIN, "libtarnwell_kill_at_open.so")

# The shell commands of the views of a directory ("$0" in them): read-only, or an empty file system over it.
VIEWS = {
    "read-only": 'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0"',
    "absent": 'mount -t tmpfs none "$0"',
}
MOUNT_WRAPPER = """#!/bin/sh
# Starts the command with a view of %(dir)s of its own.
exec unshare -m sh -c '%(view)s && exec "$@"' "%(dir)s" "$@"
"""
FULL_WRAPPER = """#!/bin/sh
# Starts the command as process %(rank)d, whose writes into %(name)s fail as on a full disk.
exec env LD_PRELOAD=%(hook)s FAIL_WRITES_TO=%(name)s KILL_RANK=%(rank)d "$@"
"""


def set_value(control, key, value):
    """Sets the value of a key line of the control file."""
    text, n = re.subn(r"^%s = \S+" % key, "%s = %s" % (key, value), read_text(control), count=1, flags=re.M)
    assert n == 1, key
    write_text(control, text)


def views_work(directory):
    """Whether this machine lets the test give a process a view of a directory of its own."""
    probe = VIEWS["read-only"] + ' && ! touch "$0/probe" 2>/dev/null'
    try:
        r = subprocess.run(["unshare", "-m", "sh", "-c", probe, directory], capture_output=True, timeout=20)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return r.returncode == 0 and not os.path.exists(os.path.join(directory, "probe"))


def mpmd(launcher, processes, wrapped_rank, command, wrapper):
    """The launcher's command line of processes copies of command, the one of wrapped_rank through wrapper."""
    count = launcher[-1]
    line = list(launcher[:-1])
    groups = [(wrapped_rank, False), (1, True), (processes - wrapped_rank - 1, False)]
    for n, wrapped in groups:
        if n <= 0:
            continue
        if len(line) > len(launcher) - 1:
            line.append(":")
        line += [count, str(n)] + ([wrapper] if wrapped else []) + command
    return line


class OneProcessFails(FixtureCase):
    fixture = None

    def setUp(self):
        if not WITH_MPI:
            self.skipTest("built without the MPI programs")
        super().setUp()
        self.out = os.path.join(self.dir, "out")
        os.mkdir(self.out)
        if not views_work(self.out):
            self.skipTest("no mount namespace with a read-only bind mount of its own here (unshare -m and mount "
                          "need root or CAP_SYS_ADMIN)")

    def wrapper(self, text, **values):
        path = os.path.join(self.tmp, "wrapper_%d.sh" % len(os.listdir(self.tmp)))
        with open(path, "w") as f:
            f.write(text % values)
        os.chmod(path, 0o755)
        return path

    def view(self, name):
        return self.wrapper(MOUNT_WRAPPER, dir=self.out, view=VIEWS[name])

    def run_ending(self, command, directory):
        start = time.monotonic()
        r = run(command, directory, threads=1, timeout=TIMEOUT)
        return r.returncode, r.stdout, time.monotonic() - start

    def assert_ends_with(self, rc, out, seconds, code, *texts):
        self.assertEqual(rc, code, out[-3000:])
        for text in texts:
            self.assertIn(text, out, out[-3000:])
        # ended by the agreement or the abort, not by a timeout of the library
        self.assertLess(seconds, 15, out[-3000:])

    def test_shared_stack_driver(self):
        write_speed_file(self.dir)
        name = os.path.join(self.out, "s.bin")
        shape = ["7", "20", "2", "d", "cells"]
        for library, (launcher, _, driver) in LIBRARIES.items():
            program = os.path.join(BIN, driver)
            # the files the readers read, written by one process: a stack, and a grid (a stack of no levels)
            grid = os.path.join(self.out, "g.bin")
            for path, levels in ((name, "2"), (grid, "0")):
                rc, out, _ = self.run_ending(launcher + ["1", program, "write", path, "7", "20", levels, "d", "cells"],
                                             self.dir)
                self.assertEqual(rc, 0, out[-3000:])
            read_only, absent = self.view("read-only"), self.view("absent")
            cases = [
                # (mode, processes, the process with a view of its own, its wrapper, code, what it meets)
                ("write", 2, 0, read_only, 18, "error creating", READ_ONLY),
                ("write", 2, 1, read_only, 18, "error creating", READ_ONLY),
                ("write", 3, 1, read_only, 18, "error creating", READ_ONLY),
                ("write", 3, 2, read_only, 18, "error creating", READ_ONLY),
                ("read", 2, 1, absent, 19, "error opening", "No such file or directory"),
                ("read", 3, 1, absent, 19, "error opening", "No such file or directory"),
            ]
            for processes in (2, 3):
                last = processes - 1
                full = self.wrapper(FULL_WRAPPER, hook=HOOK, name="s.bin", rank=last)
                cases.append(("write", processes, last, full, 18, "write error", ""))
            cases.append(("grid", 3, 2, absent, 19, "error opening", "No such file or directory"))
            for mode, processes, rank, wrapper, code, what, why in cases:
                with self.subTest(library=library, mode=mode, processes=processes, rank=rank, wrapper=wrapper):
                    command = [program, mode, name] + shape if mode != "grid" else [program, mode, grid, "7", "20",
                                                                                   "0", "d", "cells"]
                    rc, out, seconds = self.run_ending(mpmd(launcher, processes, rank, command, wrapper), self.dir)
                    path = command[2]
                    self.assert_ends_with(rc, out, seconds, code, "%s %s on process %d (%s" % (what, path, rank, why))
                    if rank:
                        # the failing process names its own failure too
                        self.assertIn("(mpi-rank %2d) FATAL: %s %s (%s" % (rank, what, path, why), out)

    def test_value_one_process_alone_refuses(self):
        # The last process finds a value that is not finite while the file is open: it ends alone, and every
        # other process, waiting in the file's next collective call, ends with its code.
        write_speed_file(self.dir)
        name = os.path.join(self.out, "nan.bin")
        for library, (launcher, _, driver) in LIBRARIES.items():
            for processes in (2, 3):
                with self.subTest(library=library, processes=processes):
                    command = launcher + [str(processes), os.path.join(BIN, driver), "writenan", name, "7", "20", "2",
                                          "d", "cells"]
                    rc, out, seconds = self.run_ending(command, self.dir)
                    self.assert_ends_with(rc, out, seconds, 160, "(mpi-rank %2d) in modul stackio_driver: stack %s"
                                          % (processes - 1, name), "is not finite (nan)")

    def test_soil_model_example(self):
        run_dir = self.fixture_copy("example", EXAMPLES)
        control = os.path.join(run_dir, "control_soil.ini")
        # one step, the outputs in the directory that one process sees read-only
        for old, new in (("24      # end hour", "1      # end hour"), ("19       # end day", "15       # end day"),
                         ("DefaultOutputDirectory = ./", "DefaultOutputDirectory = %s/" % self.out)):
            edit_file(control, old, new)
        write_speed_file(run_dir)
        read_only = self.view("read-only")
        storage = "FATAL: process 1 could not save its part of the state at the end of the run (code 64)"
        cases = [
            # (grids in binary, processes, the read-only process, code, the FATAL entry)
            (True, 2, 1, 18, "error creating %s/theta.stack.tmp on process 1 (%s)" % (self.out, READ_ONLY)),
            (True, 3, 2, 18, "error creating %s/theta.stack.tmp on process 2 (%s)" % (self.out, READ_ONLY)),
            (True, 3, 0, 26, "error creating %s/MPIRegions_0 for writing in binary mode. (%s)" % (self.out, READ_ONLY)),
            # text grids: process 1 writes only its own storage content file
            (False, 2, 1, 64, storage),
        ]
        for library, (launcher, program, _) in LIBRARIES.items():
            command = [os.path.join(BIN, program), "control_soil.ini"]
            for binary, processes, rank, code, entry in cases:
                with self.subTest(library=library, binary=binary, processes=processes, read_only=rank):
                    set_value(control, "WriteAsciiGrids", 0 if binary else 1)
                    set_value(control, "WriteDoubleGrids", 1 if binary else 0)
                    for f in os.listdir(self.out):
                        os.remove(os.path.join(self.out, f))
                    rc, out, seconds = self.run_ending(mpmd(launcher, processes, rank, command, read_only), run_dir)
                    self.assert_ends_with(rc, out, seconds, code, entry.replace("FATAL: ", ""))
                    fatal = fatal_lines(run_dir, "Tarnwell_Diag_0.xml")
                    self.assertIn(entry.replace("FATAL: ", ""), "\n".join(fatal))
                    self.assertIn("Program aborted with exit code %d" % code, fatal)
                    # the state before the run stays: no state file of this run reached its name
                    self.assertFalse([f for f in os.listdir(self.out) if f.startswith(("theta.stack", "storage.ftz"))
                                      and not f.endswith(".tmp")], os.listdir(self.out))


if __name__ == "__main__":
    main()
