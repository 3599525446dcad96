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
normally leaves no temporary file."""

import os
import shutil

from tarnwell_e2e import (BIN, FIXTURES, WITH_MPI, FixtureCase, main, read_text, run_program, write_speed_file,
                          write_text, reproduction_runs)

HOOK = os.path.join(BIN, "libtarnwell_kill_at_open.so")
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

    def test_a_run_killed_while_saving_its_state_leaves_the_old_state(self):
        self.check_killed_runs("rzo")

    def test_mpi_programs_killed_while_saving_their_state_leave_the_old_state(self):
        if not WITH_MPI:
            self.skipTest("built without the MPI programs")
        for run in reproduction_runs(threads=None):
            self.check_killed_runs(run.label, run.command, run.processes, ("after",))


if __name__ == "__main__":
    main()
