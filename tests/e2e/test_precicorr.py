"""Precipitation correction in a whole run: station values corrected before the
interpolation (rain, snow exactly at the threshold, no valid wind speed), the
grid mode with the wind speed as a standard grid, switched off, and a control
file without its section."""

import os
import re

from tarnwell_e2e import ND, FixtureCase, main

STEPS = ["precip_20010101.000", "precip_20010101.001", "precip_20010101.002"]


class PrecipitationCorrection(FixtureCase):
    fixture = "precicorr"
    threads = 2

    def step_values(self):
        """The distinct values of the basin's cells in each step's precipitation grid."""
        zones = self.grid("zones.asc")
        out = []
        for name in STEPS:
            g = self.grid(name)
            values = {round(v, 6) for line, z in zip(g, zones) for v, zz in zip(line, z) if zz != ND}
            self.assertTrue(all(v == ND for line, z in zip(g, zones) for v, zz in zip(line, z) if zz == ND))
            out.append(sorted(values))
        return out

    def test_station_mode(self):
        with open(os.path.join(self.dir, "precipitation.txt")) as f:
            stations = f.read()
        code, out = self.run_model()
        self.assertEqual(code, 0, out[-3000:])
        # 10 mm: rain with wind 4 (1.05 + 0.03 * 4), snow at exactly 0 degrees (1.2 + 0.1 * 4),
        # then snow without a valid wind speed (the constant alone); the missing station stays out.
        self.assertEqual(self.step_values(), [[11.7], [16.0], [12.0]])
        with open(os.path.join(self.dir, "precipitation.txt")) as f:
            self.assertEqual(f.read(), stations)

    def test_wind_speed_as_a_standard_grid_is_the_grid_mode(self):
        self.edit("3       # number of meteorological inputs", "2       # number of meteorological inputs")
        self.edit("temperature\nwind_speed\n", "temperature\n")
        self.edit("[standard_grids]\n0       # number of standard grids\n",
                  "[standard_grids]\n1       # number of standard grids\n"
                  "$inputdir//wind.asc wind_speed fillcode = 0 readcode = 1\n")
        code, out = self.run_model()
        self.assertEqual(code, 0, out[-3000:])
        # The grid holds wind 4 in every step, also in the last.
        self.assertEqual(self.step_values(), [[11.7], [16.0], [16.0]])

    def test_switched_off_and_missing(self):
        self.edit("1       # do_it", "0       # do_it")
        code, out = self.run_model()
        self.assertEqual(code, 0, out[-3000:])
        self.assertEqual(self.step_values(), [[10.0], [10.0], [10.0]])

        path = os.path.join(self.dir, "control.ini")
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(re.sub(r"\[precipitation_correction\][^\[]*", "", text))
        code, out = self.run_model()
        self.assertEqual(code, 17, out[-3000:])
        self.assertIn("error in control file, [precipitation_correction]; (EOF)not found!", out)


if __name__ == "__main__":
    main()
