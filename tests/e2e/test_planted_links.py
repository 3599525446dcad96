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
run) are written over as before."""

import hashlib
import os
import shutil

from tarnwell_e2e import WITH_MPI, FixtureCase, edit_file, fatal_lines, main, reproduction_runs, run_program, \
    write_speed_file, write_text
from test_state_commit import STATE_OUTPUTS, configure, outputs

OUT = "out"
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
                if not name.endswith(".sta"):
                    self.assertIn("symbolic link", fatal)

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
