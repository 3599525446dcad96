"""A run continued from its saved state: on the soil-step fixture extended to
four days (the rain event repeated on the fourth), a four-day run and a
two-day run continued for two days with read code 1 from its state file and
its grids and stacks (written as double-precision binary at the last step)
give the same soil grids and stacks and the same runoff within the six
significant digits of the state file; with tarnwellrzo64 on 1 and 3
threads and with both MPI programs on 1, 2 and 3 processes, each process
reading its own "storage.ftz_<p>"."""

import os

from tarnwell_e2e import (WITH_MPI, edit_file, FixtureCase, main, read_text, run_program, stat_rows, write_speed_file,
                          write_text, reproduction_runs)

# Grids and stacks of the columns' state, written at the last step and read with read code 1.
STATE = ("theta.stack", "hh.stack", "gwdist.asc", "gwtheta.asc", "gwlevel.asc", "baseflow.asc")
TABLES = ("qd.sta", "qb.sta", "qg.sta", "sb_2.sta", "gwn.sta")


def stat_table(path):
    """{date: [values]} of a statistics table."""
    return dict(stat_rows(path))


class Restart(FixtureCase):
    fixture = "soilbasin"

    def basin(self, name, start_day, end_day, read_code=0, state_from=None):
        d = self.fixture_copy(name)
        control = os.path.join(d, "control.ini")
        station = os.path.join(d, "precipitation.txt")
        lines = read_text(station).splitlines()
        day1 = [l for l in lines if l.startswith("2001 6 1 ")]
        write_text(station, "\n".join(lines + [l.replace("2001 6 1 ", "2001 6 4 ", 1) for l in day1]) + "\n")
        edit_file(control, "1       # start day", "%d       # start day" % start_day)
        edit_file(control, "3       # end day", "%d       # end day" % end_day)
        edit_file(control, "WriteAsciiGrids = 1\nWriteDoubleGrids = 0", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1")
        for output in ("theta.stack         # Theta output", "hh.stack            # hh output",
                       "gwdist.asc          # GWSTAND output", "gwtheta.asc         # GWtheta output",
                       "gwlevel.asc         # GWLEVEL output", "baseflow.asc        # DELTAGW output"):
            text = read_text(control)
            at = text.index(output) + len(output) + 1
            end = text.index("\n", at)
            write_text(control, text[:at] + "3                   # its write code: the last step" + text[end:])
        edit_file(control, "0       # read code of the storage grids", "%d       # read code" % read_code)
        if state_from:
            edit_file(control, "InitialStateDirectory = $inputdir", "InitialStateDirectory = %s/" % state_from)
        return d

    def run_in(self, d, command=None, threads=2, processes=1):
        if command:
            write_speed_file(d)
        code, out = run_program(d, command, threads=threads, timeout=300)
        self.assertEqual(code, 0, out[-3000:])
        for p in range(processes):
            self.assertIn("[unsatzon_model]\n", read_text(os.path.join(d, "storage.ftz_%d" % p)))

    def check_continued(self, command=None, threads=2, processes=1, label="rzo"):
        whole = self.basin(label + "_whole", 1, 4)
        first = self.basin(label + "_first", 1, 2)
        self.run_in(whole, command, threads, processes)
        self.run_in(first, command, threads, processes)
        second = self.basin(label + "_second", 3, 4, read_code=1, state_from=first)
        self.run_in(second, command, threads, processes)
        for name in STATE:
            with open(os.path.join(whole, name), "rb") as a, open(os.path.join(second, name), "rb") as b:
                self.assertTrue(a.read() == b.read(), "%s differs after the restart" % name)
        for name in TABLES:
            full, continued = stat_table(os.path.join(whole, name)), stat_table(os.path.join(second, name))
            self.assertEqual(len(continued), 48, name)
            for date, values in continued.items():
                for x, y in zip(values, full[date]):
                    self.assertAlmostEqual(x, y, delta=1e-5 * max(1.0, abs(y)), msg="%s %s" % (name, date))
        # The restart is no cold start: the second half differs from one.
        cold = self.basin(label + "_cold", 3, 4)
        self.run_in(cold, command, threads, processes)
        self.assertNotEqual(stat_table(os.path.join(cold, "sb_2.sta")), stat_table(os.path.join(second, "sb_2.sta")))

    def test_continued_run_gives_the_files_of_one_run_on_1_and_3_threads(self):
        for threads in (1, 3):
            with self.subTest(threads=threads):
                self.check_continued(threads=threads, label="t%d" % threads)

    def test_mpi_programs_continue_from_their_own_state_files(self):
        if not WITH_MPI:
            self.skipTest("built without the MPI programs")
        for run in reproduction_runs(threads=None):
            with self.subTest(run.label):
                self.check_continued(run.command, threads=1, processes=run.processes,
                                     label=run.label)

    def test_a_changed_storage_constant_stops_the_continued_run(self):
        first = self.basin("first", 1, 2)
        self.run_in(first)
        second = self.basin("second", 3, 4, read_code=1, state_from=first)
        edit_file(os.path.join(second, "control.ini"), "2 3     # kelsqd (h)", "2.02 3  # kelsqd (h)")
        code, out = run_program(second, timeout=300)
        self.assertEqual(code, 71, out[-2000:])
        self.assertIn("error in storage file content reading kelsqd:", out)


if __name__ == "__main__":
    main()
