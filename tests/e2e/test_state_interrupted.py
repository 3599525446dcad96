"""A run killed (or failing) at any point of saving its state leaves the
whole old state or the whole new one: a continued run afterwards reads one
of them, or refuses a mixed set naming the odd file.

On the soil-step fixture a run over the first two hours of June writes the
state of the columns (every grid and stack read back with read code 1) and
its storage content file. A continued run over the next two hours (read code
1) writes theta.stack (a stack, written by every process in the MPI
programs) and gwdist.asc (a grid, written by process 0) at every step, the
rest of the columns' state at its last step, and its storage content file. The hook loaded with LD_PRELOAD kills the
continued run at each rename of its state commit in turn (or makes a rename
fail); the run started afterwards in that directory must write exactly what
the continued run writes from the untouched old state ("old"), or what it
writes when started again after a complete continued run ("new"). Without
the journals, a mixed set is told by the mark of the storage content file
(renamed first): a grid equal to the one its commit replaced is refused, a
grid of any other content (a state updated between the runs) is read as it
stands with a WARNING."""

import os
import re
import shutil
import struct

from tarnwell_e2e import (BIN, WITH_MPI, FixtureCase, diag_lines, fatal_lines, main, mpi_command, read_text,
                          run_program, write_speed_file, write_text)
from test_state_commit import STATE_OUTPUTS, TEMPORARY_SUFFIX, configure, outputs

HOOK = os.path.join(BIN, "libtarnwell_kill_at_open.so")
JOURNAL = "Tarnwell_state.journal_"
# Written at every step by the continued run; the fixture's other outputs of
# every step are switched off.
EVERY_STEP = {"theta.stack": 1, "gwdist.asc": 1}
QUIET = {output.split()[0]: 0 for output in STATE_OUTPUTS + ("sb1.asc", "qd.asc")}
MPI_PROGRAM = "tarnwellmpi64"
# The files the state commit renames: the hook counts only their renames, not those of the grids that reach
# their names as soon as they are written (the derived grids of the set-up).
COMMIT_FILES = ",".join([JOURNAL, "storage.ftz"] + [o.split()[0] for o in STATE_OUTPUTS])


def start(directory):
    configure(directory, 1, 1, 0, hours=(0, 1), codes=dict(QUIET, **{o.split()[0]: 3 for o in STATE_OUTPUTS}))


def continued(directory):
    # The rest of the columns' state at the last step: the run after it continues from them as well.
    configure(directory, 1, 1, 1, hours=(2, 3),
              codes={**QUIET, **{o.split()[0]: 3 for o in STATE_OUTPUTS}, **EVERY_STEP})


def leftovers(directory):
    return sorted(n for n in os.listdir(directory) if n.endswith(TEMPORARY_SUFFIX) or n.startswith(JOURNAL))


class InterruptedCommit(FixtureCase):
    fixture = "soilbasin"

    def setUp(self):
        super().setUp()
        if not os.path.exists(HOOK):
            self.skipTest("the kill hook is not built")

    def run_to_end(self, directory, command):
        code, out = run_program(directory, command, threads=1, timeout=300)
        self.assertEqual(code, 0, out[-3000:])
        self.assertEqual(leftovers(directory), [])

    def prepare(self, label, command=None):
        """The directory after the first run (old state), and the outputs of a continued run from the old
        state and from the new one."""
        first = self.fixture_copy(label + "_start")
        if command:
            write_speed_file(first)
        start(first)
        self.run_to_end(first, command)
        continued(first)
        once = shutil.copytree(first, os.path.join(self.tmp, label + "_once"))
        self.run_to_end(once, command)
        old = outputs(once)
        self.run_to_end(once, command)
        return first, {"old": old, "new": outputs(once)}

    def interrupted(self, first, name, hook, command=None):
        """A copy of first with the continued run ended by the hook; returns (directory, exit status, console)."""
        d = shutil.copytree(first, os.path.join(self.tmp, name))
        code, out = run_program(d, command, threads=1, timeout=300,
                                env=dict(hook, LD_PRELOAD=HOOK, KILL_AT_RENAME_OF=COMMIT_FILES))
        return d, code, out

    def state_found(self, d, results, command=None):
        """What the run started after the interrupted one read: "old" or "new"."""
        self.run_to_end(d, command)
        mine = outputs(d)
        found = [label for label, theirs in results.items() if mine == theirs]
        self.assertEqual(len(found), 1, "neither the old nor the new state: %s" % sorted(
            n for n in mine if mine[n] != results["new"].get(n)))
        return found[0]

    def kill_at_every_rename(self, label, renames, command=None):
        """renames: the number of renames of the commit on each process."""
        first, results = self.prepare(label, command)
        for rank, count in enumerate(renames):
            found = []
            for k, after in [(k, "0") for k in range(1, count + 1)] + [(count, "1")]:
                with self.subTest(label=label, process=rank, rename=k, after=after):
                    hook = {"KILL_AT_RENAME": str(k), "KILL_AT_RENAME_AFTER": after}
                    if command:
                        hook["KILL_RANK"] = str(rank)
                    d, code, out = self.interrupted(first, "%s_%d_%d_%s" % (label, rank, k, after), hook, command)
                    self.assertNotEqual(code, 0, out[-2000:])
                    self.assertIn("reached end of simulation sucessfully", out)
                    self.assertNotEqual(leftovers(d), [])
                    found.append(self.state_found(d, results, command))
                    warnings = [t for level, t in diag_lines(d, self.diag_name(command)) if level == 2]
                    self.assertTrue(any("state commit of an earlier run" in t for t in warnings), warnings)
            # Process 0 renames its journal into place first: before that the old state counts, from then on the
            # new one. The other processes rename only after it.
            self.assertEqual(found, ["old" if rank == 0 else "new"] + ["new"] * count, rank)

    @staticmethod
    def bytes_of(directory, name):
        with open(os.path.join(directory, name), "rb") as f:
            return f.read()

    @staticmethod
    def diag_name(command):
        return "Tarnwell_Diag_0.xml" if command else "Tarnwell_Diag.xml"

    # The renames: process 0's journal, its storage content file, theta.stack and gwdist.asc; process 1 its
    # storage content file.
    def test_a_kill_at_any_rename_leaves_a_whole_state(self):
        self.kill_at_every_rename("rzo", (4,))

    def test_a_kill_of_either_process_at_any_rename_leaves_a_whole_state(self):
        if not WITH_MPI:
            self.skipTest("built without the MPI programs")
        self.kill_at_every_rename("mpi", (4, 1), mpi_command(MPI_PROGRAM, 2))

    def test_grids_written_every_step_change_with_the_state(self):
        # Killed in the last step, when gwdist.asc is written the second time: the first write must not have
        # replaced the old state's grid.
        first, results = self.prepare("steps")
        d, code, out = self.interrupted(first, "killed", {"KILL_AT_OPEN": "gwdist.asc", "KILL_AT_OPEN_COUNT": "2"})
        self.assertNotEqual(code, 0, out[-2000:])
        self.assertEqual(self.state_found(d, results), "old")

    def test_a_failed_rename_keeps_the_new_state_for_the_next_run(self):
        first, results = self.prepare("failed")
        # The journal, the storage content file, theta.stack, then gwdist.asc fails.
        d, code, out = self.interrupted(first, "failed", {"FAIL_AT_RENAME": "4"})
        self.assertEqual(code, 18, out[-2000:])
        fatal = " ".join(fatal_lines(d))
        self.assertIn("gwdist.asc.tmp cannot be renamed", fatal)
        self.assertIn("complete under these names: ./gwdist.asc.tmp ./hh.stack.tmp ./gwtheta.asc.tmp ./gwlevel.asc.tmp "
                      "./baseflow.asc.tmp (journal", fatal)
        self.assertEqual(leftovers(d), sorted([JOURNAL + "0", "gwdist.asc.tmp", "hh.stack.tmp", "gwtheta.asc.tmp",
                                               "gwlevel.asc.tmp", "baseflow.asc.tmp"]))
        self.assertEqual(self.state_found(d, results), "new")

    def test_a_mixed_set_is_refused_naming_the_odd_file(self):
        first, _ = self.prepare("mixed")
        d, code, _ = self.interrupted(first, "mixed", {"KILL_AT_RENAME": "2"})
        self.assertNotEqual(code, 0)
        os.remove(os.path.join(d, "gwdist.asc.tmp"))
        found = leftovers(d)
        code, out = run_program(d, threads=1, timeout=300)
        self.assertEqual(code, 71, out[-2000:])
        fatal = " ".join(fatal_lines(d))
        self.assertIn("./gwdist.asc is not the file that commit wrote, and its new version ./gwdist.asc.tmp is "
                      "missing", fatal)
        # The journals are the only record of the new state: the entry says to keep them.
        self.assertNotIn("remove", fatal)
        self.assertIn("so keep them", fatal)
        self.assertEqual(leftovers(d), found)

    def test_a_copy_of_a_directory_with_an_interrupted_commit_completes(self):
        # Killed past the point (process 0's journal and storage content file renamed, theta.stack and gwdist.asc
        # not): a copy of the directory, whose files all have other inodes, completes the commit as the directory
        # itself does. And the advice of a refusal holds: the new gwdist.asc removed, the run refuses naming it;
        # put back from a copy of the directory, the next run completes the commit.
        first, results = self.prepare("copied")
        d, code, _ = self.interrupted(first, "copied", {"KILL_AT_RENAME": "2", "KILL_AT_RENAME_AFTER": "1"})
        self.assertNotEqual(code, 0)
        backup = shutil.copytree(d, os.path.join(self.tmp, "copied_backup"))
        copy = shutil.copytree(d, os.path.join(self.tmp, "copied_copy"))
        self.assertEqual(self.state_found(copy, results), "new")
        warnings = [t for level, t in diag_lines(copy) if level == 2]
        self.assertTrue(any("completed from its journal" in t for t in warnings), warnings)
        os.remove(os.path.join(d, "gwdist.asc.tmp"))
        code, out = run_program(d, threads=1, timeout=300)
        self.assertEqual(code, 71, out[-2000:])
        self.assertIn("put the file named back (from a copy of the state directory)", " ".join(fatal_lines(d)))
        shutil.copyfile(os.path.join(backup, "gwdist.asc.tmp"), os.path.join(d, "gwdist.asc.tmp"))
        self.assertEqual(self.state_found(d, results), "new")

    def elsewhere(self, d, name):
        """A working directory apart from d, with the control file of d naming d by its absolute path for the
        inputs, the state and the outputs."""
        other = os.path.join(self.tmp, name)
        os.mkdir(other)
        text = read_text(os.path.join(d, "control.ini"))
        for old, new in (("$set $inputdir = ./", "$set $inputdir = %s/" % d),
                         ("DefaultOutputDirectory = ./", "DefaultOutputDirectory = %s/" % d)):
            self.assertIn(old, text)
            text = text.replace(old, new, 1)
        write_text(os.path.join(other, "control.ini"), text)
        for name in os.listdir(d):
            if name.startswith("MpiSpeedFactor"):
                shutil.copyfile(os.path.join(d, name), os.path.join(other, name))
        return other

    @staticmethod
    def journal_paths_of_an_older_build(d):
        """The journals as a build before wrote them: every name with the directory the killed run saw."""
        for name in os.listdir(d):
            if name.startswith(JOURNAL):
                lines = read_text(os.path.join(d, name)).split("\n")
                for k in range(2, len(lines) - 2):
                    if lines[k] and lines[k] != "end of journal":
                        words = lines[k].split(" ")
                        words[-1] = "./" + words[-1]
                        lines[k] = " ".join(words)
                write_text(os.path.join(d, name), "\n".join(lines))

    def test_a_journal_is_completed_from_another_working_directory(self):
        # Killed past the point (process 0's journal renamed into place, its storage content file renamed, the rest
        # not), the commit is completed by a run in another working directory that names the state directory by
        # its absolute path, from journals as this build writes them and as an older one did.
        runs = [("rzo", None)]
        if WITH_MPI:
            runs += [("%s_%d" % (p, n), mpi_command(p, n)) for p in ("tarnwellmpi64", "tarnwellmpi64-mpich")
                     for n in (2, 3)]
        for label, command in runs:
            first, results = self.prepare(label, command)
            for form in ("as written", "older build"):
                with self.subTest(label=label, journal=form):
                    name = "%s_%s" % (label, form.replace(" ", "_"))
                    d, code, out = self.interrupted(first, name, {"KILL_AT_RENAME": "2", "KILL_AT_RENAME_AFTER": "1"},
                                                    command)
                    self.assertNotEqual(code, 0, out[-2000:])
                    if form == "older build":
                        self.journal_paths_of_an_older_build(d)
                    other = self.elsewhere(d, name + "_elsewhere")
                    code, out = run_program(other, command, threads=1, timeout=300)
                    self.assertEqual(code, 0, out[-3000:])
                    self.assertEqual(leftovers(d), [])
                    warnings = [t for level, t in diag_lines(other, self.diag_name(command)) if level == 2]
                    self.assertTrue(any("completed from its journal" in t for t in warnings), warnings)
                    # The continued run from the completed state wrote the state the one from the new state
                    # writes (its tables name the inputs by other paths).
                    mine = outputs(d)
                    state = [n for n in results["new"] if n.startswith("storage.ftz_")] + [
                        o.split()[0] for o in STATE_OUTPUTS]
                    self.assertEqual(sorted(n for n in state if mine.get(n) != results["new"][n]), [])

    @staticmethod
    def edit_one_value(path):
        """One value of a double-precision grid or stack (its last one that is a water table or a water content)
        a hundredth smaller, as a state updated from an observation (a water content at saturation made larger
        would be one no cell can hold, which test_state_bounds refuses)."""
        with open(path, "rb") as f:
            values = list(struct.unpack("<%dd" % (os.path.getsize(path) // 8), f.read()))
        k = next(k for k in reversed(range(len(values))) if 0 < values[k] < 100)
        values[k] *= 0.99
        with open(path, "wb") as f:
            f.write(struct.pack("<%dd" % len(values), *values))

    def test_files_of_different_commits_are_refused_naming_them(self):
        # A commit killed past its point (process 0's journal and storage content file renamed, the grids and
        # stacks not) whose journals are removed, as a user might: the new mark stands beside the grids of the
        # commit before, each named where it is not the new one. The same for a water table of the commit
        # before put into a later state.
        first, results = self.prepare("marks")
        d, code, _ = self.interrupted(first, "killed", {"KILL_AT_RENAME": "2", "KILL_AT_RENAME_AFTER": "1"})
        self.assertNotEqual(code, 0)
        grids = [o.split()[0] for o in STATE_OUTPUTS]
        self.assertEqual(leftovers(d), sorted([JOURNAL + "0"] + [n + TEMPORARY_SUFFIX for n in grids]))
        renewed = [n for n in grids if self.bytes_of(d, n) != self.bytes_of(d, n + TEMPORARY_SUFFIX)]
        self.assertIn("theta.stack", renewed)
        old = self.fixture_copy("old", first)
        # Killed alike and completed in place (a copy of the journals' files is no file they name), then continued
        # once more: a third state, whose commit replaced the water table of the second.
        new, _, _ = self.interrupted(first, "new", {"KILL_AT_RENAME": "2", "KILL_AT_RENAME_AFTER": "1"})
        second_water_table = self.bytes_of(new, "gwdist.asc" + TEMPORARY_SUFFIX)
        self.run_to_end(new, None)
        self.assertNotEqual(self.bytes_of(new, "gwdist.asc"), second_water_table)
        state = grids + ["storage.ftz_0"]

        def water_table_of_the_second(c):
            with open(os.path.join(c, "gwdist.asc"), "wb") as f:
                f.write(second_water_table)

        cases = (("journals removed", d, None, renewed),
                 ("the water table of the commit before", new, water_table_of_the_second, ["gwdist.asc"]))
        for label, source, change, named in cases:
            with self.subTest(label):
                c = self.fixture_copy("case_" + label.replace(" ", "_"), source)
                for n in leftovers(c):
                    os.remove(os.path.join(c, n))
                if change:
                    change(c)
                code, out = run_program(c, threads=1, timeout=300)
                self.assertEqual(code, 71, out[-2000:])
                fatal = " ".join(fatal_lines(c))
                self.assertIn("not of one commit", fatal)
                self.assertIn("the file that commit replaced", fatal)
                for n in state:
                    self.assertEqual("./%s (" % n in fatal, n in named, (n, fatal))

        # Allowed: the whole state of either commit, a state of an older build without the marks; and, read as they
        # stand with a WARNING naming each, a grid or stack changed after the commit (one value of the water table
        # and of the theta stack), every changed one under the mark of the build before (without the files the
        # commit replaced), and the grids of a state two commits older beside the storage content file.
        def edited(c):
            for n in ("gwdist.asc", "theta.stack"):
                self.edit_one_value(os.path.join(c, n))

        def older_mark(c):
            path = os.path.join(c, "storage.ftz_0")
            text = read_text(path)
            at = text.index(" (the files they replace")
            write_text(path, text[:text.rindex("\n", 0, at) + 1] + "\n")
            edited(c)

        def older_build(c):
            path = os.path.join(c, "storage.ftz_0")
            text = read_text(path)
            write_text(path, text[:text.index("[state_commit]")])

        def storage_of_the_third(c):
            shutil.copyfile(os.path.join(new, "storage.ftz_0"), os.path.join(c, "storage.ftz_0"))

        two_commits_older = [n for n in grids if self.bytes_of(old, n) != self.bytes_of(new, n)]
        for label, source, change, warned in (
                ("old", old, None, []), ("new", new, None, []), ("older build", old, older_build, []),
                ("edited", new, edited, ["gwdist.asc", "theta.stack"]),
                ("edited under an older mark", new, older_mark, ["gwdist.asc", "theta.stack"]),
                ("storage file of a later state", old, storage_of_the_third, two_commits_older)):
            with self.subTest(allowed=label):
                c = self.fixture_copy("allowed_" + label.replace(" ", "_"), source)
                if change:
                    change(c)
                self.run_to_end(c, None)
                warnings = [t for level, t in diag_lines(c) if level == 2 and "it is read as it stands" in t]
                self.assertEqual(sorted(re.search(r"the state file (\S+) is not", t).group(1) for t in warnings),
                                 ["./" + n for n in sorted(warned)], warnings)
                for t in warnings:
                    self.assertEqual("older build" in t, label == "edited under an older mark", t)
                if label == "edited":
                    # the edited values are read: the state the run ends with is not that of the run from the
                    # state as written
                    unedited = self.fixture_copy("unedited", new)
                    self.run_to_end(unedited, None)
                    self.assertTrue([n for n in grids if self.bytes_of(c, n) != self.bytes_of(unedited, n)])

    def test_a_failed_write_on_one_process_ends_every_process_with_the_old_state(self):
        if not WITH_MPI:
            self.skipTest("built without the MPI programs")
        command = mpi_command(MPI_PROGRAM, 2)
        first, results = self.prepare("write", command)
        d = shutil.copytree(first, os.path.join(self.tmp, "write_failed"))
        state = [o.split()[0] for o in STATE_OUTPUTS] + ["storage.ftz_0", "storage.ftz_1"]
        before = {n: self.bytes_of(d, n) for n in state}
        # Process 1 cannot create its storage content file.
        os.makedirs(os.path.join(d, "storage.ftz_1.tmp", "in_the_way"))
        code, out = run_program(d, command, threads=1, timeout=300)
        self.assertEqual(code, 64, out[-2000:])
        self.assertIn("process 1 could not save its part of the state",
                      " ".join(fatal_lines(d, self.diag_name(command))))
        self.assertEqual(leftovers(d), ["storage.ftz_1.tmp"])
        self.assertEqual([n for n in state if self.bytes_of(d, n) != before[n]], [])
        shutil.rmtree(os.path.join(d, "storage.ftz_1.tmp"))
        self.assertEqual(self.state_found(d, results, command), "old")


if __name__ == "__main__":
    main()
