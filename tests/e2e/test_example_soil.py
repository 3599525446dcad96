"""The example basin with the Richards soil model (examples/control_soil.ini): five summer days with a
thunderstorm on the second afternoon, evapotranspiration, ten soil layers, the flow-time zones, the
discharge routing and the irrigation of the lower reach's grassland from its river. The water of every
subbasin is accounted for (precipitation + irrigation = real evapotranspiration + runoff + change of
the soil water and of the linear storage), soil moisture rises with the storm and falls after it,
runoff recedes, and the same files come out with 1 and 3 threads and of both MPI programs with 1, 2
and 3 processes; without the routing the irrigation ends the set-up with 60."""

import math
import os
import time

from tarnwell_e2e import (EXAMPLES, ND, WITH_MPI, assert_same_files, assert_same_outputs, edit_file, fatal_lines,
                          FixtureCase, main, read_text, run_program, stat_rows, write_speed_file, write_text,
                          reproduction_runs)

CONTROL = "control_soil.ini"
KELSQD = (3.0, 2.0, 2.0, 2.0)  # hours, subbasins 1..4; the step is one hour
IRRIGATED = 4
STORM_DAY = 16  # of July: the cloudburst at 15 o'clock
TABLES = ("precipitation.sta", "irrig_sw.sta", "irrig_gw.sta", "etr.sta", "qd.sta", "qb.sta", "qg.sta",
          "sb_1.sta", "sb_2.sta", "gwstand.sta", "qstat.txt")
GRIDS = ("sb1.asc", "qd.asc")


class ExampleSoil(FixtureCase):
    fixture = EXAMPLES

    def run_soil(self, directory=None, command=None, threads=2):
        code, out = run_program(directory or self.dir, command, (CONTROL,), threads=threads, timeout=300)
        self.assertEqual(code, 0, out[-3000:])
        return out

    def copy(self, name):
        d = self.fixture_copy(name, EXAMPLES)
        return d

    def column(self, name, subbasin, directory=None):
        return [v[subbasin - 1] for _, v in stat_rows(os.path.join(directory or self.dir, name))]

    def test_water_balance_soil_moisture_and_runoff(self):
        started = time.monotonic()
        self.run_soil(threads=1)
        seconds = time.monotonic() - started
        self.assertLess(seconds, 30, "one run on one core")
        self.assertEqual([(l, d) for l, d in self.diag() if l <= 1], [])
        dates = [d for d, _ in stat_rows(self.path("qg.sta"))]
        self.assertEqual(len(dates), 120)
        # The hours stamped at their ends: every day's last step ends at midnight.
        self.assertEqual((dates[0], dates[-1]), ((2001, 7, 15, 1), (2001, 7, 19, 24)))
        self.assertFalse([d for l, d in self.diag() if "without the daily land-use update" in d])
        storm = dates.index((2001, 7, STORM_DAY, 15))
        for s in (1, 2, 3, 4):
            with self.subTest(subbasin=s):
                rain = self.column("precipitation.sta", s)
                irrigation = self.column("irrig_sw.sta", s)
                self.assertEqual(self.column("irrig_gw.sta", s), [0.0] * 120)
                if s == IRRIGATED:
                    # The river gives water from the second step on (its offer of the step before).
                    self.assertGreater(sum(irrigation), 1.0)
                    self.assertEqual(irrigation[0], 0.0)
                    # An irrigation goes on until the root zone holds the water of its end's suction: the
                    # storm wets a few root zones that far, the others irrigate on with their amounts.
                    self.assertGreater(irrigation[storm + 1], 0.0)
                    self.assertLess(irrigation[storm + 1], irrigation[storm])
                else:
                    self.assertEqual(sum(irrigation), 0.0)
                et = self.column("etr.sta", s)
                qd = self.column("qd.sta", s)
                qg = self.column("qg.sta", s)
                sb2 = self.column("sb_2.sta", s)
                # Soil moisture rises with the storm and falls in the dry days after it.
                self.assertGreater(sb2[storm + 1], sb2[storm - 12] + 20)
                self.assertLess(sb2[-1], sb2[storm + 3] - 5)
                # Runoff peaks in or after the storm's hour and recedes after it.
                peak = qg.index(max(qg))
                self.assertIn(peak, range(storm, storm + 4))
                for t in range(peak + 6, 119):
                    self.assertLessEqual(qd[t + 1], qd[t], t)
                self.assertLess(qg[-1], qg[peak] / 10)
                # The water of the subbasin from the end of the first step on:
                # precipitation + irrigation = ET + runoff + change of the soil water
                # and of the direct runoff's linear storage c / (1 - c) * outflow.
                c = math.exp(-1.0 / KELSQD[s - 1])
                stored = sb2[-1] - sb2[0] + c / (1 - c) * (qd[-1] - qd[0])
                self.assertAlmostEqual(sum(rain[1:]) + sum(irrigation[1:]), sum(et[1:]) + sum(qg[1:]) + stored,
                                       delta=0.02)
        # The routed discharge of the headwater (no irrigation) recedes after the flood; at the outlet the
        # irrigation takes what the river offers, a quarter goes to the abstraction.
        headwater = [v[0] for _, v in stat_rows(self.path("qstat.txt"))]
        top = headwater.index(max(headwater))
        self.assertIn(top, range(storm, storm + 6))
        for t in range(top + 1, len(headwater) - 1):
            self.assertLessEqual(headwater[t + 1], headwater[t], t)

    def add_rain_tracer(self, directory):
        """A tracer in the rain, its concentration varying from cell to cell, with the statistics of every
        sub-model that carries it: the irrigation's ("raiirrig.sta") mixes the river water's into it."""
        control = os.path.join(directory, CONTROL)
        edit_file(control, "[substance_transport]\n0       # number of tracers\n",
                  "[substance_transport]\n1       # number of tracers\n"
                  "rain non_radioactive non_evaporating min_conc = 0 max_conc = 1000 mg/l soilini = 1 gwini = 2 "
                  "statcode = 2001 gridcode = 0 path = ./ statext = sta gridext = grd\n")
        edit_file(control, "6       # number of standard grids\n",
                  "7       # number of standard grids\n"
                  "$inputdir//rain_tracer.asc concflux_tracer_1_input fillcode = 0 readcode = 1\n")
        lines = read_text(os.path.join(directory, "zones.asc")).splitlines()
        rows = [" ".join(v if float(v) == ND else str(5 + (7 * r + 3 * c) % 11) for c, v in enumerate(line.split()))
                for r, line in enumerate(lines[6:])]
        write_text(os.path.join(directory, "rain_tracer.asc"), "\n".join(lines[:6] + rows) + "\n")

    def test_the_same_files_with_one_and_three_threads(self):
        # The irrigation sums each subbasin's records on a thread of their own, the storm scales the lower
        # reach's amounts to what its river gives, and a tracer's concentrations and table come beside them.
        for label, tracer in (("plain", False), ("tracer", True)):
            with self.subTest(label):
                one, three = self.copy(label + "_one"), self.copy(label + "_three")
                if tracer:
                    for d in (one, three):
                        self.add_rain_tracer(d)
                self.run_soil(one, threads=1)
                self.run_soil(three, threads=3)
                assert_same_files(self, one, three)
                if tracer:
                    mixed = self.column("raiirrig.sta", IRRIGATED, one)
                    self.assertGreater(max(mixed), 0.0)

    def assert_same_outputs(self, directory, reference):
        assert_same_outputs(self, directory, reference, GRIDS, TABLES)

    def test_mpi_programs_with_1_2_and_3_processes(self):
        if not WITH_MPI:
            self.skipTest("built without the MPI programs")
        self.run_soil()
        for run in reproduction_runs(threads=None):
            with self.subTest(run.label):
                d = self.copy(run.label)
                write_speed_file(d)
                self.run_soil(d, run.command, threads=1)
                self.assert_same_outputs(d, self.dir)

    def spin_up(self, directory, section, more=None):
        """Spin-up of 15 July, 11 to 13 h (the afternoon's evapotranspiration of every unit) with the section
        [SpinUp] and, when more, a further edit of the control file."""
        control = os.path.join(directory, CONTROL)
        edit_file(control, "1       # start hour", "11       # start hour")
        edit_file(control, "24      # end hour\n19       # end day", "13      # end hour\n15       # end day")
        edit_file(control, "[SpinUp]\n0       # switch", section)
        if more:
            edit_file(control, *more)

    def test_spin_up_units_with_1_2_and_3_processes(self):
        # Spin-up with response units of the soil types, made by the set-up or read as a standard grid: the
        # units and their masters are those of the whole raster on any division (a unit's cells on another
        # process than its master take the master's values), so every run writes what tarnwellrzo64 wrote.
        # The units of the standard grid go under a name of their own, not over soil.asc: a second run in
        # the same directory writes the tables of the first.
        if not WITH_MPI:
            self.skipTest("built without the MPI programs")
        units = "[SpinUp]\n1       # switch\n0\n2\n1\nsoil_types 1 linear"
        grid = ("[SpinUp]\n1       # switch\n0\n2\n0",
                ("6       # number of standard grids", "7       # number of standard grids\n"
                 "$inputdir//soil.asc HydrologicResponseUnits fillcode = 0 readcode = 1"))
        tables = ("etr.sta", "qg.sta", "gwn.sta", "qb.sta", "qd.sta", "sb_2.sta", "precipitation.sta")
        for label, section, more, unit_grids in (
                ("classes", units, None, ("All_HydrologicResponseUnits", "Master_HydrologicResponseUnits")),
                ("grid", grid[0], grid[1], ("All_HydrologicResponseUnits", "MasterHydrologicResponseUnits"))):
            reference = self.copy("rzo_" + label)
            self.spin_up(reference, section, more)
            soil = read_text(os.path.join(reference, "soil.asc"))
            self.run_soil(reference, threads=1)
            # Two periods of three steps.
            self.assertEqual(len(stat_rows(os.path.join(reference, "etr.sta"))), 6)
            if label == "grid":
                with self.subTest(label, run="second_in_the_same_directory"):
                    first = {t: read_text(os.path.join(reference, t)) for t in tables + unit_grids}
                    self.run_soil(reference, threads=1)
                    self.assertEqual(read_text(os.path.join(reference, "soil.asc")), soil)
                    for name, text in first.items():
                        self.assertEqual(read_text(os.path.join(reference, name)), text, name)
            runs = [(r.label, r.command, True) for r in reproduction_runs(threads=None)]
            runs.append(("tarnwellmpi64_2_timed", reproduction_runs(threads=None, counts=(2,))[0].command, False))
            for name, command, speed in runs:
                with self.subTest(label, run=name):
                    d = self.copy("%s_%s" % (name, label))
                    self.spin_up(d, section, more)
                    if speed:
                        write_speed_file(d)
                    self.run_soil(d, command, threads=1)
                    assert_same_outputs(self, d, reference, unit_grids, tables)

    def test_spin_up_cell_of_no_unit_is_refused(self):
        # The soil types as the one classifying grid, the first cell of the basin (row 3, column 27) without a
        # value: it would belong to no unit and have no master to take its values from. Every program
        # refuses it in the set-up, on any number of processes.
        lines = self.read("soil.asc").splitlines()
        cells = lines[8].split()
        self.assertEqual((cells[25], cells[26]), ("-9999", "2"))
        cells[26] = "-9999"
        lines[8] = " ".join(cells)
        self.write("units.asc", "\n".join(lines) + "\n")
        self.spin_up(self.dir, "[SpinUp]\n1       # switch\n0\n2\n1\nunit_classes 1 linear",
                     ("6       # number of standard grids", "7       # number of standard grids\n"
                      "$inputdir//units.asc unit_classes fillcode = 0 readcode = 1"))
        for name, command in [("tarnwellrzo64", None)] + [(r.label, r.command) for r in reproduction_runs(threads=None)]:
            with self.subTest(run=name):
                d = self.fixture_copy(name, self.dir)
                if command:
                    write_speed_file(d)
                code, out = run_program(d, command, (CONTROL,), threads=1, timeout=300)
                self.assertEqual(code, 1030 % 256, out[-3000:])  # the exit status keeps the low byte
                self.assertIn("the grid ././units.asc (unit_classes), the first that classifies the hydrologic "
                              "response units, leaves the cell in row 3, col 27 of the basin without a value", out)
                self.assertFalse(os.path.exists(os.path.join(d, "etr.sta")))

    def test_irrigation_without_the_routing_ends_the_set_up(self):
        self.edit("[routing_model]\n1       # switch", "[routing_model]\n0       # switch", name=CONTROL)
        code, out = run_program(self.dir, None, (CONTROL,), threads=1, timeout=120)
        self.assertEqual(code, 60, out[-2000:])
        self.assertIn("if irrigation is modelled, also routing has to be modelled!\n(Adress of array "
                      "maxirrig[] is NULL\n", out)
        self.assertIn("Exception 60 caught at top level", "\n".join(fatal_lines(self.dir)))


if __name__ == "__main__":
    main()
