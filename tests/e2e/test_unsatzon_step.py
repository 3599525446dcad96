"""The soil step in the programs, on the soil-step fixture (two subbasins, a
loam and a clay, flow times of up to four hours, three days of hourly rain
from one station with an event on the first day): soil moisture rises with
the rain, direct runoff peaks after the rain by the flow-time delay and
recedes by kelsqd, baseflow recedes with the falling water table, the water
of every subbasin is accounted for (rain = runoff + change of the soil water
+ what the linear storage still holds), also without flow times and with
ponding, and the same files come out of tarnwellrzo64 with 1 and 3 threads
and of both MPI programs with 1, 2 and 3 processes."""

import math
import os
import subprocess
import sys

from tarnwell_e2e import (FIXTURES, WITH_MPI, assert_same_files, assert_same_outputs, FixtureCase, main, run_program,
                          stat_rows, write_speed_file, reproduction_runs)

KELSQD = {1: 2.0, 2: 3.0}  # hours; the step is one hour
TABLES = ("precipitation.sta", "qd.sta", "qi.sta", "qb.sta", "qg.sta", "sb_1.sta", "sb_2.sta", "gwn.sta",
          "infex.sta", "infilt.sta", "gwstand.sta", "substeps.sta")
GRIDS = ("sb1.asc", "gwdist.asc", "qd.asc")


class SoilStep(FixtureCase):
    fixture = "soilbasin"

    def run_soil(self, command=None, threads=2, directory=None):
        code, out = run_program(directory or self.dir, command, threads=threads, timeout=300)
        self.assertEqual(code, 0, out[-3000:])
        return out

    def copy(self, name):
        """A fresh copy of the fixture beside self.dir."""
        d = self.fixture_copy(name)
        return d

    def column(self, name, subbasin, directory=None):
        return [values[subbasin - 1] for _, values in stat_rows(os.path.join(directory or self.dir, name))]

    def test_fixture_files_are_those_the_generator_writes(self):
        fresh = os.path.join(self.tmp, "fresh")
        os.mkdir(fresh)
        subprocess.run([sys.executable, os.path.join(FIXTURES, "soilbasin", "make_fixture.py"), fresh], check=True)
        for name in sorted(os.listdir(fresh)):
            with self.subTest(name), open(os.path.join(fresh, name)) as a, open(self.path(name)) as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_rain_wets_the_soil_and_runs_off_through_the_flow_time_zones(self):
        self.run_soil()
        log = self.read("modell_0.log")
        self.assertIn("flow time distribution:\nTG\t   1\t(  4\tZonen):", log)
        self.assertIn("TG\t   2\t(  4\tZonen):", log)
        for s in (1, 2):
            with self.subTest(subbasin=s):
                rain = self.column("precipitation.sta", s)
                self.assertEqual(len(rain), 72)
                sb2 = self.column("sb_2.sta", s)
                qd = self.column("qd.sta", s)
                qb = self.column("qb.sta", s)
                qg = self.column("qg.sta", s)
                qi = self.column("qi.sta", s)
                # Soil moisture rises with the rain.
                self.assertGreater(sb2[12], sb2[5] + 10)
                # Direct runoff comes after the rain's peak, by the flow time and the storage.
                peak_rain, peak_runoff = rain.index(max(rain)), qd.index(max(qd))
                self.assertGreater(peak_runoff, peak_rain)
                self.assertEqual(sum(qd[:8]), 0.0)
                # Without inflow the storage empties by exp(-dt / kelsqd).
                ratio = math.exp(-1.0 / KELSQD[s])
                for t in range(30, 40):
                    self.assertAlmostEqual(qd[t + 1] / qd[t], ratio, delta=2e-4 / qd[t] + 1e-4, msg=t)
                # Baseflow recedes as the water table falls after the event.
                table = self.column("gwstand.sta", s)
                for t in range(30, 71):
                    self.assertLess(qb[t + 1], qb[t], t)
                    self.assertLess(table[t + 1], table[t], t)
                self.assertGreater(table[30], table[5])
                # Total runoff is the sum of its parts; no interflow in this basin.
                for t in range(72):
                    self.assertAlmostEqual(qg[t], qd[t] + qi[t] + qb[t], delta=3e-6)
                    self.assertEqual(qi[t], 0.0)
                self.assert_balance(s)

    def assert_balance(self, s, directory=None, ponding=False):
        """The water of subbasin s from the end of the first (dry) step on: rain =
        runoff + change of the soil water (and of the ponded water) + the change
        of the linear storage's content c / (1 - c) * outflow (the flow-time
        queue is empty at both ends)."""
        rain = self.column("precipitation.sta", s, directory)
        qd = self.column("qd.sta", s, directory)
        qg = self.column("qg.sta", s, directory)
        sb2 = self.column("sb_2.sta", s, directory)
        c = math.exp(-1.0 / KELSQD[s])
        storage = [c / (1 - c) * q for q in qd]
        stored = sb2[-1] - sb2[0] + storage[-1] - storage[0]
        if ponding:
            pond = self.column("pond.sta", s, directory)
            stored += pond[-1] - pond[0]
        self.assertAlmostEqual(sum(rain[1:]), sum(qg[1:]) + stored, delta=0.01)

    def test_without_flow_times_the_runoff_reaches_the_outlet_in_its_step(self):
        delayed = self.copy("delayed")
        self.run_soil(directory=delayed)
        self.edit("11      # number of standard grids", "10      # number of standard grids")
        self.edit("$inputdir//flowtimes.asc flow_times fillcode = 0 readcode = 1\n", "")
        self.run_soil()
        log = self.read("modell_0.log")
        self.assertIn("flow time distribution will not be calculated since no flow time grid was provided\n", log)
        self.assertNotIn("Zonen", log)
        for s in (1, 2):
            with self.subTest(subbasin=s):
                # All of a step's runoff arrives at once: an earlier and higher peak.
                qd, late = self.column("qd.sta", s), self.column("qd.sta", s, delayed)
                self.assertLess(qd.index(max(qd)), late.index(max(late)))
                self.assertGreater(max(qd), max(late))
                self.assert_balance(s)

    def write_flow_times(self, directory, seconds, cell=None):
        """The fixture's flow times with seconds in the cell (row, column from 1, file order), or in every
        valid cell without one."""
        lines = self.read("flowtimes.asc").split("\n")
        rows = [line.split() for line in lines[6:] if line]
        if cell:
            self.assertNotEqual(rows[cell[0] - 1][cell[1] - 1], "-9999")
        for r, row in enumerate(rows, start=1):
            for c, v in enumerate(row, start=1):
                if v != "-9999" and (cell is None or (r, c) == cell):
                    row[c - 1] = seconds
        with open(os.path.join(directory, "flowtimes.asc"), "w") as f:
            f.write("\n".join(lines[:6] + [" ".join(row) for row in rows]) + "\n")

    def assert_refused_flow_time(self, code, out, seconds, cell):
        self.assertEqual(code, 6, out[-3000:])
        self.assertIn("the flow time %s s of the cell in row %d, column %d of ./flowtimes.asc asks for "
                      % ((seconds.replace("e", "e+"),) + cell), out)
        self.assertIn("flow-time zones of the 60 minutes step; a subbasin holds at most 100000 zones, "
                      "flow times up to 3.6e+08 s", out)

    def test_flow_times_beyond_any_queue_end_the_set_up(self):
        """A flow time that asks for more zones than a queue holds (100000 steps), in one cell or in every cell,
        ends the set-up at once naming the first such cell, its flow time and the bound; on 2 and 3 processes
        process 0 names a cell of the last process."""
        for label, seconds, cell in (("one cell of 1e11 s", "1e11", (3, 9)), ("one cell of 1e14 s", "1e14", (3, 9)),
                                     ("every cell of 1e12 s", "1e12", None)):
            with self.subTest(label):
                d = self.copy(label.replace(" ", "_"))
                self.write_flow_times(d, seconds, cell)
                code, out = run_program(d, timeout=60)
                self.assert_refused_flow_time(code, out, seconds, cell or (1, 9))
        if not WITH_MPI:
            return
        last = (16, 12)
        for run in reproduction_runs(threads=None, counts=(2, 3)):
            with self.subTest(run.label):
                d = self.copy(run.label)
                self.write_flow_times(d, "1e14", last)
                write_speed_file(d)
                code, out = run_program(d, run.command, threads=run.threads, timeout=60)
                self.assert_refused_flow_time(code, out, "1e14", last)

    def test_ponded_water_is_stored_and_counted(self):
        self.edit("0       # pond parameter", "1       # pond parameter")
        self.edit("pond.sta         0", "pond.sta         2001")
        self.edit("11      # number of standard grids", "12      # number of standard grids")
        self.edit("$inputdir//zeros.asc real_evaporation fillcode = 0 readcode = 1\n",
                  "$inputdir//zeros.asc real_evaporation fillcode = 0 readcode = 1\n"
                  "$inputdir//ponding.asc max_ponding_storage fillcode = 0 readcode = 1\n")
        # 4 mm of ponding storage (m) in every valid cell.
        with open(self.path("zeros.asc")) as f:
            lines = f.read().splitlines()
        cells = [" ".join("0.004" if v == "0" else v for v in line.split()) for line in lines[6:]]
        self.write("ponding.asc", "\n".join(lines[:6] + cells) + "\n")
        self.run_soil()
        # The clay ponds in the storm.
        self.assertGreater(max(max(self.column("pond.sta", s)) for s in (1, 2)), 0.1)
        for s in (1, 2):
            with self.subTest(subbasin=s):
                self.assert_balance(s, ponding=True)

    def test_the_same_files_with_one_and_three_threads(self):
        one, three = self.copy("one"), self.copy("three")
        self.run_soil(threads=1, directory=one)
        self.run_soil(threads=3, directory=three)
        assert_same_files(self, one, three)

    def assert_same_outputs(self, directory, reference):
        assert_same_outputs(self, directory, reference, GRIDS, TABLES)

    def run_mpi_like_serial(self, counts, prepare=lambda d: None):
        if not WITH_MPI:
            self.skipTest("built without the MPI programs")
        prepare(self.dir)
        self.run_soil()
        for run in reproduction_runs(threads=None, counts=counts):
            with self.subTest(run.label):
                d = self.copy(run.label)
                prepare(d)
                write_speed_file(d)
                self.run_soil(run.command, threads=run.threads, directory=d)
                self.assert_same_outputs(d, self.dir)

    def test_mpi_programs_with_1_2_and_3_processes(self):
        self.run_mpi_like_serial((1, 2, 3))

    def test_mpi_programs_with_a_subbasin_missing_on_a_process(self):
        """Subbasin 1 in the north rows, 2 in the south: with 3 processes the
        outer ones hold cells of one subbasin only."""
        def by_rows(d):
            with open(os.path.join(d, "zones.asc")) as f:
                lines = f.read().splitlines()
            rows = [" ".join(v if v == "-9999" else ("1" if r < 8 else "2") for v in line.split())
                    for r, line in enumerate(lines[6:])]
            with open(os.path.join(d, "zones.asc"), "w") as f:
                f.write("\n".join(lines[:6] + rows) + "\n")
        self.run_mpi_like_serial((3,), by_rows)
        log = self.read("modell_0.log")
        self.assertIn("TG\t   1\t", log)
        self.assertIn("TG\t   2\t", log)


if __name__ == "__main__":
    main()
