"""The step profile of a run whose command line sets the diagnostics level DEBUG
(-diaglevel:DEBUG; the default level alone reports nothing): one DEBUG entry per
part of the step (its seconds over the run), the whole steps, the time the
threads of the cell loops waited and the peak memory; the parts add up to the
whole steps. The parts are read from the report itself: the parts of the time
loop around the sub-models' parts, which the program's table of sub-models
gives. Every loop gets the whole team, so its threads wait; with the OpenMP
run time's dynamic adjustment on (OMP_DYNAMIC=true) the light loops of the
small fixture run alone; the results are the same. The parts and the level
are checked for each program of PROGRAMS: the Richards program on its soil
fixture, the TOPMODEL program on its example, whose soil model also times
its infiltration and its statistics."""

import collections
import os
import re

import unittest

from tarnwell_e2e import (BIN, EXAMPLES, FIXTURES, FixtureCase, DYNAMIC_TEAMS, MPI_LAUNCHERS, WITH_MPI, diag_lines,
                          edit_file, main, mpi_command, output_files, run_program)

# The parts of the time loop before and after the sub-models' parts.
LOOP_PARTS_BEFORE = ("meteorological input", "land use")
LOOP_PARTS_AFTER = ("exchanges, waiting", "exchanges, moving data", "output", "rest of the step")
TOTALS = ("whole step", "threads waiting")
ENTRY = re.compile(r"^step profile: (.+?) +([0-9.]+) s$")
# The console lines of an MPI program start with the process number.
RANK_PREFIX = re.compile(r"^\(mpi-rank +\d+\) ")
BUSY = re.compile(r"busy time of process (\d+): +([0-9.]+) s for (\d+) cells")
EXTREMES = re.compile(r"processes in (.+?) +busiest (\d+) +([0-9.]+) s, idlest (\d+) +([0-9.]+) s$")
LOOPS = re.compile(r"cell loops of (.+?) +([0-9.]+) s, threads busy +([0-9.]+) s, starting +([0-9.]+) s, "
                   r"waiting +([0-9.]+) s, (\d+) loops$")

# A program with its fixture and control file, the edit that shortens the run to a few hourly steps, and the
# sub-models' parts its report must name (in this order).
Program = collections.namedtuple("Program", "name command fixture control shorten parts")
PROGRAMS = (
    Program("tarnwellrzo64", None, "soilbasin", "control.ini",
            ("23      # end hour\n3       # end day", "2       # end hour\n1       # end day"), ("soil model",)),
    Program("tarnwelltco64", [os.path.join(BIN, "tarnwelltco64")], EXAMPLES, "control_topmodel.ini",
            ("24      # end hour\n5       # end day", "3       # end hour\n1       # end day"),
            ("soil model", "infiltration", "soil model statistics", "discharge routing")),
)


def without_state(files):
    """The files but the state files and the division's grid, which name the processes of the run."""
    return {name: data for name, data in files.items() if not name.startswith(("storage.ftz", "MPIRegions"))}


class StepProfile(FixtureCase):
    fixture = "soilbasin"

    def setUp(self):
        super().setUp()
        # Three hourly steps.
        self.edit("23      # end hour\n3       # end day", "2       # end hour\n1       # end day")

    def program_copy(self, program):
        """A copy of the program's fixture, shortened to a few steps."""
        directory = self.fixture_copy(program.name, os.path.join(FIXTURES, program.fixture))
        edit_file(os.path.join(directory, program.control), *program.shorten)
        return directory

    def profile(self, out):
        entries = {}
        for line in out.splitlines():
            m = ENTRY.match(RANK_PREFIX.sub("", line.strip()))
            if m:
                entries[m.group(1)] = float(m.group(2))
        return entries

    def run_debug(self, threads, dynamic, directory=None, command=None, control="control.ini"):
        code, out = run_program(directory or self.dir, command, args=(control, "-diaglevel:DEBUG"),
                                threads=threads, env={DYNAMIC_TEAMS: dynamic})
        self.assertEqual(code, 0, out[-3000:])
        return out

    def test_parts_add_up_to_the_steps(self):
        for program in PROGRAMS:
            with self.subTest(program=program.name):
                directory = self.program_copy(program)
                out = self.run_debug(2, "false", directory, program.command, program.control)
                entries = self.profile(out)
                names = list(entries)
                # The parts in the order of the report, then the totals.
                self.assertEqual(tuple(names[-2:]), TOTALS)
                parts = names[:-2]
                self.assertEqual(tuple(parts[:2]), LOOP_PARTS_BEFORE)
                self.assertEqual(tuple(parts[-4:]), LOOP_PARTS_AFTER)
                submodels = parts[2:-4]
                self.assertEqual([p for p in submodels if p in program.parts], list(program.parts))
                total = sum(entries[p] for p in parts)
                # Each value is rounded to a microsecond.
                self.assertAlmostEqual(total, entries["whole step"], delta=1e-5 * len(parts))
                for part in program.parts:
                    self.assertGreater(entries[part], 0.0, part)
                self.assertEqual(entries["exchanges, waiting"], 0.0)
                self.assertEqual(entries["exchanges, moving data"], 0.0)
                peak = re.search(r"peak resident memory: (\d+) KiB", out)
                self.assertIsNotNone(peak)
                self.assertGreater(int(peak.group(1)), 1000)
                # The entries are DEBUG lines of the diagnostics file too.
                debug = [d for level, d in diag_lines(directory) if level == 4 and d.startswith("step profile:")]
                # One entry per part: no part is named twice.
                self.assertEqual(len(debug), len(parts) + len(TOTALS))

    def loops(self, out):
        """Per part its cell loops: wall seconds, thread-seconds busy, starting and waiting at the end, their
        number."""
        return {m.group(1): tuple(float(m.group(k)) for k in range(2, 7))
                for m in (LOOPS.search(line.strip()) for line in out.splitlines()) if m}

    def test_cell_loops_of_each_part_account_for_their_threads(self):
        """Per part, the threads' busy, starting and waiting seconds add up to between the loops' wall seconds
        (a loop of one row runs on one thread) and the team times them, and the wall seconds lie within the
        part's; one thread neither starts late nor waits. The soil model's loops are reported; the waiting
        of all parts is the total's."""
        for threads in (1, 3):
            with self.subTest(threads=threads):
                out = self.run_debug(threads, "false")
                entries, loops = self.profile(out), self.loops(out)
                self.assertIn("soil model", loops, out[-3000:])
                self.assertGreater(loops["soil model"][1], 0.0)
                for part, (wall, busy, starting, waiting, count) in loops.items():
                    self.assertIn(part, entries)
                    self.assertGreaterEqual(count, 1, part)
                    # Each value is rounded to a microsecond.
                    self.assertLessEqual(wall, entries[part] + 1e-6, part)
                    self.assertLessEqual(busy + starting + waiting, threads * wall + 4e-6 * threads, part)
                    self.assertGreaterEqual(busy + starting + waiting, wall - 4e-6, part)
                    if threads == 1:
                        self.assertAlmostEqual(busy, wall, delta=max(0.05 * wall, 1e-5))
                waited = sum(l[2] + l[3] for l in loops.values())
                self.assertAlmostEqual(waited, entries["threads waiting"], delta=2e-6 * (len(loops) + 1))

    def test_calls_of_switched_off_sub_models_are_marked(self):
        # The fixture runs the soil model on interpolated precipitation, every other sub-model off.
        out = self.run_debug(1, "false")
        calls = [RANK_PREFIX.sub("", line.strip()) for line in out.splitlines() if "the step's calls:" in line]
        self.assertTrue(calls, out[-3000:])
        off = [c for c in calls if c.endswith("(switched off in this run)")]
        for name in ("irrigation RunTimeStep", "SurfaceRoutingModel RunTimeStep", "groundwater_flow RunTimeStep"):
            self.assertTrue(any(name in c for c in off), (name, calls))
        # A call marked off lists no grids; the soil model's call is not marked.
        self.assertFalse([c for c in off if "; writes" in c or "; reads" in c])
        self.assertFalse([c for c in off if "unsatzon_model RunTimeStep" in c])
        self.assertTrue([c for c in calls if "unsatzon_model RunTimeStep; reads \"precipitation\"" in c])

    def test_busy_time_of_the_one_process(self):
        out = self.run_debug(2, "false")
        entries = self.profile(out)
        busy = BUSY.findall(out)
        self.assertEqual(len(busy), 1, out[-3000:])
        self.assertEqual(busy[0][0], "0")
        # One process has no busiest and idlest of a part.
        self.assertNotIn("processes in", out)
        self.assertAlmostEqual(float(busy[0][1]), entries["whole step"], delta=2e-6)
        zones = [l.split() for l in open(self.path("zones.asc")).read().split("\n")[6:] if l.strip()]
        self.assertEqual(int(busy[0][2]), sum(v != "-9999" for row in zones for v in row))

    @unittest.skipUnless(WITH_MPI, "built without MPI")
    def test_exchanges_split_into_waiting_and_moving_data(self):
        """Each program on 2 and 3 processes: the exchanges are timed as waiting for the others and moving
        data, the parts still add up to the steps (of the process that took longest), every process reports
        its busy time (its steps less their waiting, at most the longest steps) with its cells, and the files
        are those of one process."""
        reference = self.fixture_copy("reference", self.dir)
        self.run_debug(1, "false", reference)
        expected = output_files(reference)
        for program in MPI_LAUNCHERS:
            for processes in (2, 3):
                with self.subTest(program=program, processes=processes):
                    directory = self.fixture_copy("%s_%d" % (program, processes), self.dir)
                    out = self.run_debug(1, "false", directory, mpi_command(program, processes))
                    entries = self.profile(out)
                    parts = list(entries)[:-2]
                    self.assertEqual(tuple(parts[-4:]), LOOP_PARTS_AFTER)
                    self.assertGreater(entries["exchanges, waiting"], 0.0)
                    self.assertGreater(entries["exchanges, moving data"], 0.0)
                    busy = BUSY.findall(out)
                    self.assertEqual([int(b[0]) for b in busy], list(range(processes)), out[-3000:])
                    for _, seconds, _ in busy:
                        self.assertGreater(float(seconds), 0.0)
                        self.assertLessEqual(float(seconds), entries["whole step"] + 1e-6)
                    self.check_busiest_and_idlest(out, entries, processes)
                    counts = [int(n) for n in re.findall(r"MPI num cells: (\d+) for instance: \d+", out)]
                    self.assertEqual(sum(int(b[2]) for b in busy), sum(counts))
                    self.assertEqual(without_state(output_files(directory)), without_state(expected))

    def check_busiest_and_idlest(self, out, entries, processes):
        """Per part that took time the busiest process (whose seconds are the profile's, the most any
        process spent) and the idlest, once each (which process they are depends on the machine's load)."""
        extremes = {m.group(1): (int(m.group(2)), float(m.group(3)), int(m.group(4)), float(m.group(5)))
                    for m in (EXTREMES.search(line.strip()) for line in out.splitlines()) if m}
        parts = list(entries)[:-2]
        # Every part that took time (a part under half a microsecond shows 0 in the profile but may be named).
        self.assertLessEqual({p for p in parts if entries[p] > 0}, set(extremes), out[-3000:])
        self.assertLessEqual(set(extremes), set(parts))
        for part, (busiest, most, idlest, least) in extremes.items():
            self.assertIn(busiest, range(processes), part)
            self.assertIn(idlest, range(processes), part)
            self.assertAlmostEqual(most, entries[part], delta=2e-6, msg=part)
            self.assertLessEqual(least, most, part)

    def test_nothing_reported_without_the_level_on_the_command_line(self):
        for program in PROGRAMS:
            directory = self.program_copy(program)
            for level in ((), ("-diaglevel:INFO",)):
                with self.subTest(program=program.name, level=level):
                    code, out = run_program(directory, program.command, (program.control,) + level, threads=2)
                    self.assertEqual(code, 0, out[-3000:])
                    self.assertNotIn("step profile", out)
                    self.assertNotIn("peak resident memory", out)
                    self.assertNotIn("busy time", out)

    def test_results_the_same_with_and_without_dynamic_teams(self):
        team_dir = self.fixture_copy("team", self.dir)
        self.run_debug(3, "true")
        adjusted = output_files(self.dir)
        team = self.run_debug(3, "false", team_dir)
        self.assertGreater(self.profile(team)["threads waiting"], 0.0)
        self.assertEqual(output_files(team_dir), adjusted)


if __name__ == "__main__":
    main()
