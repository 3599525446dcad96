"""The step profile of a run whose command line sets the diagnostics level DEBUG
(-diaglevel:DEBUG; the default level alone reports nothing): one DEBUG entry per
part of the step (its seconds over the run), the whole steps, the time the
threads of the cell loops waited and the peak memory; the parts add up to the
whole steps. The parts are read from the report itself: the parts of the time
loop around the sub-models' parts, which the program's table of sub-models
gives. Every loop gets the whole team, so its threads wait; with the OpenMP
run time's dynamic adjustment on (OMP_DYNAMIC=true) the light loops of the
small fixture run alone; the results are the same."""

import re

from tarnwell_e2e import FixtureCase, DYNAMIC_TEAMS, main, output_files, run_program

# The parts of the time loop before and after the sub-models' parts.
LOOP_PARTS_BEFORE = ("meteorological input", "land use")
LOOP_PARTS_AFTER = ("exchanges", "output", "rest of the step")
TOTALS = ("whole step", "threads waiting")
ENTRY = re.compile(r"^step profile: (.+?) +([0-9.]+) s$")


class StepProfile(FixtureCase):
    fixture = "soilbasin"

    def setUp(self):
        super().setUp()
        # Three hourly steps.
        self.edit("23      # end hour\n3       # end day", "2       # end hour\n1       # end day")

    def profile(self, out):
        entries = {}
        for line in out.splitlines():
            m = ENTRY.match(line.strip())
            if m:
                entries[m.group(1)] = float(m.group(2))
        return entries

    def run_debug(self, threads, dynamic, directory=None):
        code, out = run_program(directory or self.dir, args=("control.ini", "-diaglevel:DEBUG"), threads=threads,
                                env={DYNAMIC_TEAMS: dynamic})
        self.assertEqual(code, 0, out[-3000:])
        return out

    def test_parts_add_up_to_the_steps(self):
        out = self.run_debug(2, "false")
        entries = self.profile(out)
        names = list(entries)
        # The parts in the order of the report, then the totals.
        self.assertEqual(tuple(names[-2:]), TOTALS)
        parts = names[:-2]
        self.assertEqual(tuple(parts[:2]), LOOP_PARTS_BEFORE)
        self.assertEqual(tuple(parts[-3:]), LOOP_PARTS_AFTER)
        self.assertIn("soil model", parts[2:-3])
        total = sum(entries[p] for p in parts)
        # Each value is rounded to a microsecond.
        self.assertAlmostEqual(total, entries["whole step"], delta=1e-5 * len(parts))
        self.assertGreater(entries["soil model"], 0.0)
        self.assertEqual(entries["exchanges"], 0.0)
        peak = re.search(r"peak resident memory: (\d+) KiB", out)
        self.assertIsNotNone(peak)
        self.assertGreater(int(peak.group(1)), 1000)
        # The entries are DEBUG lines of the diagnostics file too.
        debug = [d for level, d in self.diag() if level == 4 and d.startswith("step profile:")]
        # One entry per part: no part is named twice.
        self.assertEqual(len(debug), len(parts) + len(TOTALS))

    def test_nothing_reported_without_the_level_on_the_command_line(self):
        for args in (("control.ini",), ("control.ini", "-diaglevel:INFO")):
            with self.subTest(args=args):
                code, out = self.run_model(*args, threads=2)
                self.assertEqual(code, 0, out[-3000:])
                self.assertNotIn("step profile", out)
                self.assertNotIn("peak resident memory", out)

    def test_results_the_same_with_and_without_dynamic_teams(self):
        team_dir = self.fixture_copy("team", self.dir)
        self.run_debug(3, "true")
        adjusted = output_files(self.dir)
        team = self.run_debug(3, "false", team_dir)
        self.assertGreater(self.profile(team)["threads waiting"], 0.0)
        self.assertEqual(output_files(team_dir), adjusted)


if __name__ == "__main__":
    main()
