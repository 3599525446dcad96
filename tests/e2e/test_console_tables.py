"""The tables of a run and its console: a set-up refused after the tables were started leaves the tables of the
run before in the directory, and one killed there leaves its heads, which the next run of its tables replaces; "-diagfile:/dev/stdout" writes the diagnostics document into the console wherever
the console goes (a terminal, a file, a pipe), while a link under the default name is still refused; an MPI run
whose console goes away (piped into head) keeps the table rows of the steps it finished, which it writes out at
the log interval."""

import os
import signal
import subprocess
import xml.etree.ElementTree as ET

from tarnwell_e2e import (BIN, EXAMPLES, MPI_LAUNCHERS, PI, PROGRAM, WITH_MPI, FixtureCase, fatal_lines, main,
                          mpi_command, read_text, run_program, stat_rows)

SOIL = "control_soil.ini"
# Tables of every kind the example writes: zonal statistics, the discharge table, the reservoir and
# abstraction tables and the point table of the special output.
TABLES = ("etr.sta", "sb_1.sta", "qd.sta", "qstat.txt", "reservoir_1.txt", "abstraction_1.txt", "wq_table.001")
# The test hook that kills a run at a chosen rename.
HOOK = os.path.join(BIN, "libtarnwell_kill_at_open.so")


def dated_rows(path):
    """The lines of a table that begin with a year."""
    with open(path) as f:
        return [line for line in f if line.split() and line.split()[0].isdigit() and len(line.split()) > 4]


class RefusedReRun(FixtureCase):
    """A good run, then runs in the same directory that the set-up refuses, early (an unreadable grid, 22) and
    after every table was started (a storage file name without room for the temporary suffix): the good run's
    tables stay as they were, and no temporary head is left."""
    fixture = EXAMPLES

    def test_refused_set_up_keeps_the_tables_of_the_run_before(self):
        rc, out = run_program(self.dir, args=(SOIL,), threads=2, timeout=300)
        self.assertEqual(rc, 0, out[-3000:])
        good = {name: read_text(self.path(name)) for name in TABLES}
        for name in TABLES:
            self.assertTrue(dated_rows(self.path(name)), name)
        control = self.read(SOIL)
        refusals = (
            ("unreadable grid", "groundwater_start.asc", None, 22, "groundwater_start.asc"),
            ("state name too long", SOIL, ("storage.ftz   #", "s" * 249 + ".ftz   #"), None,
             "beyond the file system's limit"),
        )
        for label, name, change, code, text in refusals:
            with self.subTest(label):
                original = self.read(name)
                if change is None:
                    self.write(name, original.replace("ncols", "ncols x", 1))
                else:
                    self.write(name, original.replace(*change))
                rc, out = run_program(self.dir, args=(SOIL,), threads=2, timeout=300)
                self.write(name, original)
                self.assertNotEqual(rc, 0, out[-3000:])
                if code is not None:
                    self.assertEqual(rc, code, out[-3000:])
                self.assertTrue(any(text in line for line in fatal_lines(self.dir)), fatal_lines(self.dir)[-3:])
                for table in TABLES:
                    self.assertEqual(read_text(self.path(table)), good[table], table)
                self.assertEqual([f for f in os.listdir(self.dir) if f.endswith(".tmp")], [])
        self.assertEqual(self.read(SOIL), control)

    def test_heads_of_a_killed_set_up_are_replaced_by_the_next_run_of_the_tables(self):
        if not os.path.exists(HOOK):
            self.skipTest("the kill hook is not built")
        rc, out = run_program(self.dir, args=(SOIL,), threads=2, timeout=300)
        self.assertEqual(rc, 0, out[-3000:])
        good = {name: read_text(self.path(name)) for name in TABLES}
        # killed at the first rename of a head onto its name: every head is still a temporary (the water-level
        # table is written in place)
        heads = [name for name in TABLES if not name.startswith("wq_table")]
        rc, out = run_program(self.dir, args=(SOIL,), threads=2, timeout=300,
                              env={"LD_PRELOAD": HOOK, "KILL_AT_RENAME": "1",
                                   "KILL_AT_RENAME_OF": ",".join(name + ".tmp" for name in heads)})
        self.assertEqual(rc, -signal.SIGKILL, out[-3000:])
        self.assertNotIn("end of initialization reached", out)
        for name in TABLES:
            self.assertEqual(read_text(self.path(name)), good[name], name)
        for name in heads:
            self.assertTrue(os.path.isfile(self.path(name + ".tmp")), name)
        rc, out = run_program(self.dir, args=(SOIL,), threads=2, timeout=300)
        self.assertEqual(rc, 0, out[-3000:])
        for name in TABLES:
            self.assertEqual(read_text(self.path(name)), good[name], name)
        self.assertEqual([f for f in os.listdir(self.dir) if f.endswith(".tmp")], [])


def document_in(text):
    """The diagnostics document within a console text: from its head to its end."""
    start = text.find("<?xml")
    end = text.find("</Diag>\n", start)
    if start < 0 or end < 0:
        return None
    return ET.fromstring(text[start:end + len("</Diag>\n")])


class DiagnosticsToTheConsole(FixtureCase):
    """"-diagfile:/dev/stdout" with the console sent to a file and into a pipe: the run ends with 0 and the
    console holds the whole document among its lines; a symbolic link under the default name is refused (320,
    whose exit status is 320 modulo 256)."""
    fixture = "basic"

    def shell(self, line):
        return subprocess.run(line, shell=True, cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=120)

    def test_document_goes_where_the_console_goes(self):
        program = PROGRAM
        cases = (
            ("file", "%s control.ini -diagfile:/dev/stdout > out.txt; echo rc=$?" % program, "out.txt"),
            ("pipe", "set -o pipefail; %s control.ini -diagfile:/dev/stdout | cat > out.txt; echo rc=$?" % program,
             "out.txt"),
        )
        for label, line, output in cases:
            with self.subTest(label):
                self.fresh()
                r = self.shell("bash -c '%s'" % line.replace("'", "'\\''"))
                self.assertIn("rc=0", r.stdout, r.stdout[-3000:])
                text = self.read(output)
                self.assertNotIn("symbolic link", text)
                root = document_in(text)
                self.assertIsNotNone(root, text[-2000:])
                lines = [l.get("description") for l in root.iter(PI + "line")]
                self.assertTrue(lines[0].startswith("Tarnwell start at"), lines[:2])
                self.assertTrue(lines[-1].startswith("Tarnwell finished at"), lines[-2:])
                self.assertTrue(any("end of initialization reached" in l for l in lines))
                # The console's own lines stand between the document's elements.
                self.assertIn("\nend of initialization reached...\n\t<line level=\"4\" description= \"end of "
                              "initialization reached...\"/>\n", text)
                self.assertFalse(os.path.exists(self.path("Tarnwell_Diag.xml")))

    def test_link_the_user_names_is_followed(self):
        """A -diagfile name that is a link to a file writes the document into that file, emptied first."""
        self.write("target.xml", "an older text\n")
        os.symlink("target.xml", self.path("run.xml"))
        rc, out = run_program(self.dir, args=("control.ini", "-diagfile:run.xml"), timeout=60)
        self.assertEqual(rc, 0, out[-3000:])
        self.assertTrue(os.path.islink(self.path("run.xml")))
        self.assertFalse(os.path.exists(self.path("Tarnwell_Diag.xml")))
        self.assertEqual(fatal_lines(self.dir, "target.xml"), [])
        self.assertTrue(self.read("target.xml").startswith("<?xml"))

    def test_link_under_the_default_name_is_refused(self):
        os.symlink("elsewhere.xml", self.path("Tarnwell_Diag.xml"))
        rc, out = run_program(self.dir, timeout=60)
        self.assertEqual(rc, 320 % 256, out[-3000:])
        self.assertIn("is a symbolic link, which is not followed", out)
        self.assertFalse(os.path.exists(self.path("elsewhere.xml")))


class ConsoleGoneUnderMpi(FixtureCase):
    """The Richards MPI programs on two processes, their console piped into head, which quits after a part of
    the run's console: the launcher ends the job, and the tables hold the rows of the steps before, the same as
    those of a whole run."""
    fixture = EXAMPLES

    def test_tables_keep_the_rows_of_finished_steps(self):
        if not WITH_MPI:
            self.skipTest("no MPI programs in this build")
        reference = self.fixture_copy("reference", EXAMPLES)
        rc, out = run_program(reference, args=(SOIL,), threads=2, timeout=300)
        self.assertEqual(rc, 0, out[-3000:])
        whole = {name: dated_rows(os.path.join(reference, name)) for name in ("etr.sta", "qstat.txt")}
        for program in MPI_LAUNCHERS:
            with self.subTest(program):
                self.fresh()
                launcher = " ".join(mpi_command(program, 2))
                # The console of the set-up (about 16 kB) and of the first steps: the steps' entries go out
                # several steps at a time, and the first of these writes meets the closed pipe.
                line = "timeout 200 %s %s < /dev/null | head -c 24000 > /dev/null" % (launcher, SOIL)
                env = dict(os.environ, OMP_NUM_THREADS="1")
                subprocess.run(["bash", "-c", line], cwd=self.dir, env=env, timeout=260, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
                # The processes of the job are gone before the launcher's end reports it.
                for name, rows in whole.items():
                    got = dated_rows(self.path(name))
                    self.assertGreater(len(got), 0, name)
                    self.assertLess(len(got), len(rows), name)
                    self.assertEqual([r.split()[:4] for r in got], [r.split()[:4] for r in rows[:len(got)]], name)
                    for mine, theirs in zip(got, rows):
                        for a, b in zip(mine.split()[4:], theirs.split()[4:]):
                            self.assertAlmostEqual(float(a), float(b), delta=2e-5 * max(1.0, abs(float(b))),
                                                   msg=name)


if __name__ == "__main__":
    main()
