"""Links planted under the names a run writes: whoever can write into an
output directory that several users share must not make a run write a file
elsewhere.

On the soil-step fixture with the output directory "out/" a run over the
first two hours of June writes sb1.asc, qd.asc and theta.stack at every step
(each under "<name>.tmp", renamed onto its name at once, theta.stack through
the state commit), the columns' state with hh.stack at its last step, the
subbasin statistics tables (qi.sta, ...) in place, the compiled control file
"control.ini.$$$" and its lock "out/Tarnwell_run.lock"; with netCDF grids
sb1.asc.nc in place. A symbolic link under
a temporary name is replaced by the file the run writes; a symbolic link under
a name written in place, or a second name of a file (a hard link) under the
lock's name, ends the run at once with that file's code and a FATAL entry
naming it. The file a planted link points to never changes. The same names
holding ordinary files (a stale temporary, a table or a lock of an earlier
run) are written over as before; a table of an earlier run that the user
cannot write (made read-only, checked as an unprivileged user, since root
writes anyway) ends the set-up with 15 and the reason, and a table name without
room for the suffix of its temporary with the table's code and the limit, the
tables left as they were."""

import hashlib
import os
import shutil
import stat

from tarnwell_e2e import PROGRAM, WITH_MPI, FixtureCase, edit_file, fatal_lines, main, reproduction_runs, runnable_by, \
    run_program, write_speed_file, write_text
from test_state_commit import STATE_OUTPUTS, configure, outputs

OUT = "out"
# The unprivileged user for whom a table is read-only.
NOBODY = 65534
# Every step: theta.stack (state), sb1.asc and qd.asc; the rest of the columns' state at the last step.
CODES = {**{o.split()[0]: 3 for o in STATE_OUTPUTS}, "theta.stack": 1, "sb1.asc": 1, "qd.asc": 1}
TEMPORARIES = ("out/theta.stack.tmp", "out/hh.stack.tmp", "out/qd.asc.tmp", "out/sb1.asc.tmp",
               "out/storage.ftz_0.tmp")
# A name written in place, the code its failure to open ends the run with, the name the FATAL entry gives, and
# whether the grids are written as netCDF (created by the netCDF library, which follows a link itself).
REFUSED = (("out/qi.sta", 15, "out/qi.sta", False),
           ("control.ini.$$$", 28, "control.ini.$$$", False),
           ("out/sb1.asc.nc", 26, "out/sb1.asc.nc", True))


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class PlantedLinks(FixtureCase):
    fixture = "soilbasin"

    def prepared(self, name, command=None):
        """A copy of the fixture writing into out/ (binary grids and stacks); for an MPI program with the speed
        file, so that every run divides the raster alike."""
        d = self.fixture_copy(name)
        if command:
            write_speed_file(d)
        configure(d, 1, 1, 0, hours=(0, 1), codes=CODES)
        edit_file(os.path.join(d, "control.ini"), "DefaultOutputDirectory = ./", "DefaultOutputDirectory = out/")
        os.mkdir(os.path.join(d, OUT))
        return d

    def outside(self, name):
        """A file outside the run's directory that a planted link points to; returns (path, its digest)."""
        path = os.path.join(self.tmp, name)
        write_text(path, "a file of another user: %s\n" % name)
        return path, digest(path)

    def reference(self, command=None, label="reference"):
        d = self.prepared(label, command)
        code, out = run_program(d, command, threads=1, timeout=300)
        self.assertEqual(code, 0, out[-3000:])
        return outputs(os.path.join(d, OUT))

    def check_replaced(self, names, command=None, label="rzo"):
        """Links planted under the temporary names are replaced: the run writes what it writes without them."""
        expected = self.reference(command, label + "_reference")
        d = self.prepared(label + "_planted", command)
        targets = []
        for n in names:
            target, before = self.outside(label + "_" + n.replace("/", "_"))
            os.symlink(target, os.path.join(d, n))
            targets.append((n, target, before))
        code, out = run_program(d, command, threads=1, timeout=300)
        self.assertEqual(code, 0, out[-3000:])
        mine = outputs(os.path.join(d, OUT))
        self.assertEqual(sorted(mine), sorted(expected))
        self.assertEqual([n for n in mine if mine[n] != expected[n]], [])
        for n, target, before in targets:
            self.assertEqual(digest(target), before, n)
            self.assertFalse(os.path.islink(os.path.join(d, n[:-len(".tmp")])), n)

    def test_links_under_temporary_names_are_replaced(self):
        for name in TEMPORARIES:
            with self.subTest(name=name):
                self.check_replaced([name], label=name.replace("/", "_").replace(".", "_"))

    def test_links_under_stack_temporaries_of_the_mpi_programs_are_replaced(self):
        if not WITH_MPI:
            self.skipTest("built without the MPI programs")
        for run in reproduction_runs(threads=None, counts=(2, 3)):
            with self.subTest(run=run.label):
                self.check_replaced(["out/theta.stack.tmp", "out/hh.stack.tmp"], run.command, run.label)

    def refused(self, name, plant, code, named, netcdf=False):
        d = self.prepared("refused_" + name.replace("/", "_").replace(".", "_").replace("$", "d"))
        if netcdf:
            edit_file(os.path.join(d, "control.ini"), "WriteNetcdfGrids = 0", "WriteNetcdfGrids = 1")
        target, before = self.outside(name.replace("/", "_"))
        plant(target, os.path.join(d, name))
        status, out = run_program(d, threads=1, timeout=60)
        self.assertEqual(status, code, out[-3000:])
        fatal = " ".join(fatal_lines(d))
        self.assertIn(named, fatal)
        self.assertEqual(digest(target), before)
        return fatal

    def test_links_under_names_written_in_place_end_the_run(self):
        for name, code, named, netcdf in REFUSED:
            with self.subTest(name=name):
                fatal = self.refused(name, os.symlink, code, named, netcdf)
                self.assertIn("symbolic link", fatal)

    def test_a_table_the_user_cannot_write_is_refused_before_any_step(self):
        if os.geteuid() == 0 and not shutil.which("setpriv"):
            self.skipTest("running as root without setpriv: no user for whom a table is read-only")
        prefix = [] if os.geteuid() != 0 else ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                                               "--clear-groups", "--", "env", "HOME=%s" % self.tmp]
        d = self.prepared("protected")
        code, out = run_program(d, threads=1, timeout=300)
        self.assertEqual(code, 0, out[-3000:])
        os.chmod(self.tmp, 0o755)
        if prefix:
            for root, dirs, files in os.walk(d):
                for n in [root] + [os.path.join(root, f) for f in dirs + files]:
                    os.chown(n, NOBODY, NOBODY)
        table = os.path.join(d, OUT, "qi.sta")
        os.chmod(table, 0o444)
        before = {n: digest(os.path.join(d, OUT, n)) for n in os.listdir(os.path.join(d, OUT)) if n.endswith(".sta")}
        command = runnable_by(prefix, [PROGRAM], os.path.join(self.tmp, "bin"))
        code, out = run_program(d, prefix + command, threads=1, timeout=300)
        self.assertEqual(code, 15, out[-3000:])
        self.assertIn("error opening \nout/qi.sta (Permission denied)", out)
        self.assertNotIn("end of initialization reached", out)
        self.assertEqual(stat.S_IMODE(os.stat(table).st_mode), 0o444)
        self.assertEqual({n: digest(os.path.join(d, OUT, n)) for n in before}, before)
        self.assertEqual([n for n in os.listdir(os.path.join(d, OUT)) if n.endswith(".tmp")], [])
        # made writable again, it is replaced as before
        os.chmod(table, 0o644)
        code, out = run_program(d, prefix + command, threads=1, timeout=300)
        self.assertEqual(code, 0, out[-3000:])
        self.assertEqual(digest(table), before["qi.sta"])

    def test_a_table_name_without_room_for_the_temporary_suffix_is_refused_with_the_limit(self):
        d = self.prepared("long_name")
        # the statistics table's entry gives the reason after the name, a detail file's (with a control cell
        # in the basin) in an entry of its own
        cases = (("statistics table", "\nqi.sta ", "\n%s ", 15, "out/%s (a table"),
                 ("detail file", "0 0     # control point row and column\nqbottom.txt",
                  "2 8     # control point row and column\n%s", 62, "out/%s: a table"))
        for label, old, new, code, named in cases:
            for length in (252, 255):
                with self.subTest(label, length=length):
                    name = "q" * (length - 4) + ".txt"
                    edit_file(os.path.join(d, "control.ini"), old, new % name)
                    status, out = run_program(d, threads=1, timeout=300)
                    edit_file(os.path.join(d, "control.ini"), new % name, old)
                    self.assertEqual(status, code, out[-3000:])
                    fatal = " ".join(fatal_lines(d))
                    self.assertIn((named + " is started under its name with \".tmp\" appended") % name, fatal)
                    self.assertIn("give it a name of at most 251 characters", fatal)
                    left = [n for n in os.listdir(os.path.join(d, OUT)) if n.endswith((".txt", ".sta", ".tmp"))]
                    self.assertEqual(left, [])

    def test_a_hard_link_under_the_lock_name_ends_the_run(self):
        fatal = self.refused("out/Tarnwell_run.lock", os.link, 75, "out/Tarnwell_run.lock")
        self.assertIn("hard link", fatal)

    def test_ordinary_files_under_these_names_are_written_over(self):
        expected = self.reference()
        d = self.prepared("ordinary")
        for n in TEMPORARIES + tuple(name for name, _, _, netcdf in REFUSED if not netcdf) + ("out/Tarnwell_run.lock",):
            write_text(os.path.join(d, n), "left by an earlier run\n")
        code, out = run_program(d, threads=1, timeout=300)
        self.assertEqual(code, 0, out[-3000:])
        mine = outputs(os.path.join(d, OUT))
        self.assertEqual(sorted(mine), sorted(expected))
        self.assertEqual([n for n in mine if mine[n] != expected[n]], [])


if __name__ == "__main__":
    main()
