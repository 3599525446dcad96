"""The soil-temperature pre-spin-up in tarnwellrzo64 and the MPI programs: the
soil-step fixture with heat transport and an air temperature from one
station (10 C on the first day, -5 C on the second, 2 C on the third; the
interval ends an hour after each record, so hour 23 ends a day) runs its pass
over the temperature first, writes the degree days, the mean air
temperature and the profile, and starts the soil from that profile rather
than from the linear cold-start profile; the same files come out of both
MPI programs on 1, 2 and 3 processes. Without heat transport it stops with
1040."""

import os
import re

from tarnwell_e2e import (FIXTURES, WITH_MPI, FixtureCase, edit_file, fatal_lines, main, read_grid, read_text,
                          run_program, write_speed_file, write_text, reproduction_runs)

DAYS = {1: 10.0, 2: -5.0, 3: 2.0}
OUTPUTS = ("FreezingDegreeDays", "thawingDegreeDays", "AnnualTemperature", "Soil_Temperature_Stack")


class PreSpinUp(FixtureCase):
    fixture = "soilbasin"

    def basin(self, name, pre_spin_up=1, heat=True):
        d = self.fixture_copy(name)
        control = os.path.join(d, "control.ini")
        text = read_text(control)
        rows = ["2001 6 %d %d %.2f" % (day, hour, t) for day, t in DAYS.items() for hour in range(24)]
        write_text(os.path.join(d, "temperature.txt"),
                   "temperature (C)\nYY MM DD HH 850.0\nYY MM DD HH 3501200.0\nYY MM DD HH 5500800.0\n"
                   "YY MM DD HH station_1\n" + "\n".join(rows) + "\n")
        section = re.search(r"\[precipitation\]\n.*?\n\n", text, re.S).group(0)
        temperature = (section.replace("[precipitation]", "[temperature]")
                       .replace("precipitation.txt", "temperature.txt").replace("precipitation.asc", "temperature.asc")
                       .replace("precipitation.sta 2001", "temperature.sta 0")
                       .replace("0      # lower limit\n0      # lower replacement", "-60    # lower limit\n-60    # lower replacement"))
        text = text.replace("[precipitation]\n", temperature + "[precipitation]\n", 1)
        text = text.replace("1       # number of meteorological inputs", "2       # number of meteorological inputs")
        text = text.replace("[meteo_names]\nprecipitation\n", "[meteo_names]\ntemperature\nprecipitation\n")
        text = text.replace("0       # min_to_int_end in minutes", "60      # min_to_int_end in minutes")
        text = text.replace("[SpinUp]\n0       # switch\n",
                            "[SpinUp]\n1       # switch\n%d       # doTemperaturePreSpinUp\n1       # repeatCnt\n"
                            "1       # numGrids\nsoil_types 1 linear   # one unit per soil type\n" % pre_spin_up)
        if heat:
            fixture = read_text(os.path.join(FIXTURES, "soilmodel", "control.ini"))
            heat_section = re.search(r"\[heat_transfer\]\n.*?\n\n", fixture, re.S).group(0)
            heat_section = heat_section.replace("temper.stack     # soil temperature stack\n0 ",
                                                "temper.stack     # soil temperature stack\n3 ")
            text = text.replace("[SiltingUpModel]", heat_section + "[SiltingUpModel]", 1)
        write_text(control, text)
        return d

    def run_in(self, d, command=None, threads=2, expect=0):
        if command:
            write_speed_file(d)
        code, out = run_program(d, command, threads=threads, timeout=300)
        self.assertEqual(code, expect, out[-3000:])
        return out

    def test_pass_writes_the_sums_and_starts_the_soil_from_its_profile(self):
        d = self.basin("pre")
        self.run_in(d)
        for name in OUTPUTS:
            self.assertTrue(os.path.isfile(os.path.join(d, name)), name)
        cells = lambda g: [v for row in g for v in row if v != -9999.0]
        thawing = cells(read_grid(os.path.join(d, "thawingDegreeDays")))
        freezing = cells(read_grid(os.path.join(d, "FreezingDegreeDays")))
        annual = cells(read_grid(os.path.join(d, "AnnualTemperature")))
        self.assertTrue(thawing and len(thawing) == len(freezing) == len(annual))
        for th, f, a in zip(thawing, freezing, annual):
            self.assertAlmostEqual(th, 12.0, places=4)
            self.assertAlmostEqual(f, 5.0, places=4)
            self.assertAlmostEqual(a, 7.0 / 3.0, places=4)
        self.assertIn("pre-SpinUp reached end of defined time range", read_text(os.path.join(d, "Tarnwell_Diag.xml")))
        # A run without the pass starts from the linear profile: its end state differs.
        cold = self.basin("cold", pre_spin_up=0)
        self.run_in(cold)
        self.assertFalse(os.path.exists(os.path.join(cold, "Soil_Temperature_Stack")))
        with open(os.path.join(d, "temper.stack"), "rb") as a, open(os.path.join(cold, "temper.stack"), "rb") as b:
            self.assertNotEqual(a.read(), b.read())

    def test_mpi_programs_write_the_files_of_one_process(self):
        if not WITH_MPI:
            self.skipTest("built without the MPI programs")
        serial = self.basin("serial")
        self.run_in(serial)
        for run in reproduction_runs(threads=None):
            with self.subTest(run.label):
                d = self.basin(run.label)
                self.run_in(d, run.command, threads=1)
                for name in ("FreezingDegreeDays", "thawingDegreeDays", "AnnualTemperature"):
                    self.assertEqual(read_grid(os.path.join(d, name)), read_grid(os.path.join(serial, name)),
                                     name)
                with open(os.path.join(d, "Soil_Temperature_Stack"), "rb") as a, \
                        open(os.path.join(serial, "Soil_Temperature_Stack"), "rb") as b:
                    self.assertTrue(a.read() == b.read())

    def test_without_heat_transport_the_pass_stops_with_1040(self):
        d = self.basin("noheat", heat=False)
        self.run_in(d, expect=1040 % 256)
        self.assertIn("heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!",
                      fatal_lines(d))


if __name__ == "__main__":
    main()
