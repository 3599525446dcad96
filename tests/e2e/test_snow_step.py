"""The snow model's step on the example basin's January day (hourly, snow by
the temperature index, method 1, with the radiation correction, Penman-Monteith
evapotranspiration and interception on), every grid written as a
double-precision file: in each cell and hour the precipitation equals the
change of the snow storage plus the water leaving the snow cover plus the snow
evaporation, which the evapotranspiration takes from the snow before the snow
step; leaving aside that evaporation and the liquid water the evaporated
snow held, the storage grows only in hours with snowfall or rain, and shrinks
only above T0 and by at most (1 + CWH) C0 (T - T0) / 24 per hour. By the energy balance (method 5) the balance holds with the
snow model's own sublimation, and the pack and its surface stay at or below 0
°C, nodata without snow (0 °C where the step's melt took the last of it). With slides (method 8) each subbasin keeps its snow: what
the slides release equals what stops, and the subbasin's precipitation equals
its change of storage plus its outflow and evaporation. 1 and 3 threads give
the same files, and so do both MPI programs on 1, 2 and 3 processes with the
slides gathered to process 0 and handed back. The TOPMODEL program runs the
snow model too and appends its section to the storage content file."""

import os
import shutil
import unittest

from tarnwell_e2e import (BIN, EXAMPLES, ND, WITH_MPI, FixtureCase, main, output_files, run_program, write_speed_file,
                          reproduction_runs)
from tarnwell_reference import assert_matches_run

HOURS = 24
T0, C0, CWH = 0.0, 3.0, 0.1  # of the example's [snow_model]
METHOD_1 = "1       # method: temperature index (8: with slides and deposition)"
METHOD_8 = "8       # method: temperature index with slides and deposition"
METHOD_5 = "5       # method: energy balance"
TOPMODEL = os.path.join(BIN, "tarnwelltco64")


def zone_sums(grid, zones):
    sums = {}
    for r, row in enumerate(zones):
        for c, z in enumerate(row):
            if z != ND:
                sums[z] = sums.get(z, 0.0) + grid[r][c]
    return sums


class SnowStep(FixtureCase):
    fixture = EXAMPLES

    def prepare(self, method_line=METHOD_1):
        self.edit(METHOD_1, method_line)
        self.edit("WriteAsciiGrids = 1", "WriteAsciiGrids = 0")
        self.edit("WriteDoubleGrids = 0", "WriteDoubleGrids = 1")
        self.edit("snowevap.asc     # snow evaporation\n0       # write code",
                  "snowevap.asc     # snow evaporation\n2       # write code")
        for name in ("rainfall", "snowfall", "inputmass", "mobilemass", "deposition", "snowtemp", "surftemp"):
            self.edit("%s.asc" % name, "%s.asc" % name)
            text = self.read("control.ini")
            at = text.index("%s.asc" % name)
            end = text.index("\n", text.index("\n", at) + 1)
            self.write("control.ini", text[:at] + text[at:end].replace("0       # write code",
                                                                      "2       # write code") + text[end:])

    def run_ok(self, threads=2):
        code, out = self.run_model(threads=threads, timeout=300)
        self.assertEqual(code, 0, out[-3000:])

    def hourly(self, name, hour):
        return self.grid("%s_20010101.%03d" % (name, hour))

    def test_every_cell_keeps_its_water_and_melts_by_the_degree_day_factor(self):
        self.prepare()
        self.run_ok()
        zones = self.grid("zones.asc")
        cells = [(r, c) for r, row in enumerate(zones) for c, z in enumerate(row) if z != ND]
        before = {rc: 0.0 for rc in cells}
        grew = shrank = evaporations = 0
        for h in range(1, HOURS + 1):  # the hour stamps
            P, total = self.hourly("precipitation", h), self.hourly("snowtotal", h)
            out = self.hourly("snowoutflow", h)
            T = self.hourly("tkorr", h)  # the snow model's temperature: corrected for the exposure
            snow, rain = self.hourly("snowfall", h), self.hourly("rainfall", h)
            evaporated = self.hourly("snowevap", h)
            for r, c in cells:
                change = total[r][c] - before[(r, c)]
                self.assertAlmostEqual(P[r][c], change + out[r][c] + evaporated[r][c], delta=1e-9, msg=(h, r, c))
                evaporations += evaporated[r][c] > 0
                self.assertAlmostEqual(P[r][c], snow[r][c] + rain[r][c], delta=1e-12)
                # Net of the evaporation; the evaporated snow held up to CWH times itself of liquid
                # water, which may leave with the outflow even without melt.
                change += evaporated[r][c]
                freed = CWH * evaporated[r][c]
                if change > 1e-12:
                    grew += 1
                    self.assertTrue(snow[r][c] > 0 or rain[r][c] > 0, (h, r, c))
                if change < -freed - 1e-12:
                    shrank += 1
                    self.assertGreater(T[r][c], T0, (h, r, c))
                    self.assertLessEqual(-change, (1 + CWH) * C0 * (T[r][c] - T0) / 24 + freed + 1e-12, (h, r, c))
                before[(r, c)] = total[r][c]
        self.assertGreater(grew, 100)
        self.assertGreater(shrank, 100)
        self.assertGreater(evaporations, 100)

    def test_the_energy_balance_books_its_sublimation_and_keeps_the_pack_at_or_below_0(self):
        """Method 5 on the evapotranspiration's cloudiness, corrected radiation and humidity: the snow
        model's own sublimation and condensation are the snow evaporation, which its total real
        evapotranspiration of the step takes after the snow step, and which the snow evaporation file
        shows (written after the snow step has set it)."""
        self.prepare(METHOD_5)
        for old, code in (("etr.asc          # real transpiration\n0", "2"),
                          ("evar.asc         # real soil evaporation\n0", "2"),
                          ("intercept.asc    # interception evaporation\n10", "12")):
            self.edit(old, old[:old.rindex("\n") + 1] + code)
        self.run_ok()
        zones = self.grid("zones.asc")
        cells = [(r, c) for r, row in enumerate(zones) for c, z in enumerate(row) if z != ND]
        before = {rc: 0.0 for rc in cells}
        covered = sublimated = 0
        for h in range(1, HOURS + 1):  # the hour stamps
            P, total = self.hourly("precipitation", h), self.hourly("snowtotal", h)
            out = self.hourly("snowoutflow", h)
            pack, surface = self.hourly("snowtemp", h), self.hourly("surftemp", h)
            real, transpired = self.hourly("etr", h), self.hourly("etr_Layer_1", h)
            intercepted, soil = self.hourly("intercept", h), self.hourly("evar", h)
            written = self.hourly("snowevap", h)
            for r, c in cells:
                evaporated = real[r][c] - intercepted[r][c] - soil[r][c] - transpired[r][c]
                self.assertAlmostEqual(written[r][c], evaporated, delta=1e-9, msg=(h, r, c))
                change = total[r][c] - before[(r, c)]
                self.assertAlmostEqual(P[r][c], change + out[r][c] + evaporated, delta=1e-9, msg=(h, r, c))
                sublimated += abs(evaporated) > 1e-9
                if total[r][c] > 0:
                    covered += 1
                    for t in (pack[r][c], surface[r][c]):
                        self.assertTrue(200 < t <= 273.16, (h, r, c, t))
                else:
                    # nodata, or 0 deg C where the step's melt took the last snow after the balance
                    self.assertIn((pack[r][c], surface[r][c]), ((ND, ND), (273.16, 273.16)), (h, r, c))
                before[(r, c)] = total[r][c]
        self.assertGreater(covered, 1000)
        self.assertGreater(sublimated, 100)

    def test_slides_keep_the_snow_of_every_subbasin(self):
        self.prepare(METHOD_8)
        self.run_ok()
        zones = self.grid("zones.asc")
        last = {z: 0.0 for z in (1, 2, 3, 4)}
        released = 0.0
        for h in range(1, HOURS + 1):  # the hour stamps
            moved = zone_sums(self.hourly("inputmass", h), zones)
            stopped = zone_sums(self.hourly("deposition", h), zones)
            mobile = zone_sums(self.hourly("mobilemass", h), zones)
            total = zone_sums(self.hourly("snowtotal", h), zones)
            P = zone_sums(self.hourly("precipitation", h), zones)
            out = zone_sums(self.hourly("snowoutflow", h), zones)
            evaporated = zone_sums(self.hourly("snowevap", h), zones)
            for z in (1, 2, 3, 4):
                self.assertAlmostEqual(moved[z], stopped[z] + mobile[z], delta=1e-9, msg=(h, z))
                self.assertAlmostEqual(P[z], total[z] - last[z] + out[z] + evaporated[z], delta=1e-8, msg=(h, z))
                last[z] = total[z]
                released += moved[z]
        self.assertGreater(released, 1)

    def test_one_and_three_threads_give_the_same_files(self):
        self.prepare(METHOD_8)
        results = []
        for threads in (1, 3):
            self.run_ok(threads)
            results.append(output_files(self.dir, skip=("Tarnwell_Diag.xml", "modell_0.log")))
            for name in results[-1]:
                if name.endswith((".sta",)) or "_20010101." in name:
                    os.remove(self.path(name))
        self.assertEqual(sorted(results[0]), sorted(results[1]))
        for name in results[0]:
            self.assertTrue(results[0][name] == results[1][name], name)

    @unittest.skipUnless(WITH_MPI, "the MPI programs are not built")
    def test_the_mpi_programs_slide_on_process_0_as_one_process_does(self):
        self.prepare(METHOD_8)
        self.run_ok()
        reference = {n: v for n, v in output_files(self.dir).items()
                     if n.endswith(".sta") or "_20010101." in n}
        for run in reproduction_runs(threads=None):
            with self.subTest(run.label):
                directory = os.path.join(self.tmp, run.label)
                shutil.copytree(EXAMPLES, directory)
                for name in ("control.ini",):
                    shutil.copy(self.path(name), os.path.join(directory, name))
                write_speed_file(directory)
                code, out = run_program(directory, run.command, threads=run.threads, timeout=300,
                                        env={"OMPI_ALLOW_RUN_AS_ROOT": "1",
                                             "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM": "1"})
                self.assertEqual(code, 0, out[-3000:])
                # sums over the processes: the tables within one unit of the printed digit
                assert_matches_run(self, reference, self.dir, directory, "differs from tarnwellrzo64's")

    def test_the_topmodel_program_runs_the_snow_model_and_saves_its_section(self):
        control = self.read("control.ini")
        start = control.index("[snow_model]")
        section = control[start:control.index("\n[", start) + 1]
        topmodel = self.read("control_topmodel.ini")
        old = topmodel.index("[snow_model]")
        topmodel = topmodel[:old] + section + topmodel[topmodel.index("\n[", old) + 1:]
        self.write("control_topmodel.ini", topmodel)
        code, out = run_program(self.dir, [TOPMODEL], ("control_topmodel.ini",), threads=2, timeout=300)
        self.assertEqual(code, 0, out[-3000:])
        self.assertIn("file snowmod, compiled at", out)
        rows = [l for l in self.read("snowstorage.sta").split("\n") if l]
        self.assertGreater(len(rows), 3 + 24)
        state = [n for n in os.listdir(self.dir) if n.startswith("storage") and not n.endswith(".sta")]
        self.assertTrue(state, os.listdir(self.dir))
        text = self.read(state[0])
        at = text.index("[snow_model]\n4 (number of subasins)\n")
        self.assertIn("4\t0.000000(TG code and Qsnow_slr value)\n\n[snow_albedo]\n", text[at:])


if __name__ == "__main__":
    main()
