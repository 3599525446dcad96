"""Soil heat transport with freezing and thawing on the soil-step fixture:
ten days of hourly air temperatures from one station (two mild days, five
days at -10 deg C, three at +10 deg C) with a rain event on the frozen soil
and one on the thawed soil. The frozen layer grows from the surface during
the frost and the thaw front ("ThawDepthTMod" and its statistic) moves down
once the air is warm; the water of every subbasin is accounted for (the
frozen water stays in the water content); the implicit and the explicit scheme agree on the temperatures;
1 and 3 threads and both MPI programs on 1, 2 and 3 processes give the same
files; a switched-on layered snow model needs the snow model's grids."""

import math
import os

from tarnwell_e2e import (WITH_MPI, edit_file, fatal_lines, FixtureCase, main, output_files, read_grid, run_program,
                          stat_values, write_speed_file, reproduction_runs)

DAYS = 10
KELSQD = {1: 2.0, 2: 3.0}  # hours
LAYERS = 5
FREEZING = -0.2  # deg C: below this a layer of the fixture's soils holds ice


def air(day):
    return 1.0 if day <= 2 else (-10.0 if day <= 7 else 10.0)


def rain(day, hour):
    """4 mm per hour for five hours on day 5 (frozen) and day 10 (thawed)."""
    return 4.0 if day in (5, 10) and 8 <= hour < 13 else 0.0


HEAT = """[heat_transfer]
1       # switch
{method}      # method of heat transfer modelling
0       # not used
0       # not used
0.5     # dTModLowBoundBase
0       # dTModLapseRate
800     # dTModCDrySoil
1500    # dTModRhoDrySoil
0.58    # dTModLamDrySoil
1e-10   # dTModKmin
0.5562  # dTModLamWat
2.33    # dTModLamIce
4187    # dTModCWater
1940    # dTModCIce20
2090    # dTModCIce0
334000  # dTModLatHeat
1000    # dTModRhoWater
1.22    # dTModFactor
0.9     # dTModSEForStat
60      # dTModShortestStep
1800    # dTModLongestStep
1       # dTModNFactorFreezing
1       # dTModNFactorThawing
temper.txt       # control point detail file of the soil temperatures
thaw.sta 2001    # statistics of the thaw depth
temper.stack     # soil temperature stack
2                # its write code
thaw.asc         # thaw depth grid
2                # its write code

"""

TEMPERATURE = """[temperature]
1       # method
$inputdir//temperature.txt   # station file
none  # no regression file   # method parameters
temperature.asc   # result grid
0       # write code
1.0     # scaling factor
temperature.sta 0   # statistic per subbasin
9999    # nodata value
2.0     # idw weight
0.5     # fraction of idw
50000   # maximum distance (m)
0       # slope of the anisotropy ellipse
1.0     # anisotropy b/a
-100    # lower limit
-100    # lower replacement
100     # upper limit
100     # upper replacement
0       # scenarios

"""


def station_file(title, value, days=DAYS):
    """A one-station file of hourly values value(day, hour) for days of January 2001."""
    lines = [title, "YY MM DD HH 850.0", "YY MM DD HH 3501200.0", "YY MM DD HH 5500800.0", "YY MM DD HH station_1"]
    for day in range(1, days + 1):
        for hour in range(24):
            lines.append("2001 1 %d %d %.2f" % (day, hour, value(day, hour)))
    return "\n".join(lines) + "\n"


def read_stack(path):
    """Per cell (row-major) the values of levels 0..n of an ASCII stack."""
    with open(path) as f:
        words = f.read().split()
    levels = int(words[23]) + 1
    values = [float(v) for v in words[24:]]
    return [values[i:i + levels] for i in range(0, len(values), levels)]


class HeatCase(FixtureCase):
    """Runs in copies of the soil-step fixture that prepare(directory, **kwargs) makes ready."""
    fixture = "soilbasin"

    def copy(self, name, **kwargs):
        d = self.fixture_copy(name)
        self.prepare(d, **kwargs)
        return d

    def run_ok(self, directory, command=None, threads=2):
        code, out = run_program(directory, command, threads=threads, timeout=600)
        self.assertEqual(code, 0, out[-3000:])

    def column(self, directory, name, s):
        return [row[s - 1] for row in stat_values(os.path.join(directory, name))]


class SoilHeat(HeatCase):
    def prepare(self, directory, method=11, frost=True):
        def edit(old, new):
            edit_file(os.path.join(directory, "control.ini"), old, new)
        edit("1       # start day\n6       # start month", "1       # start day\n1       # start month")
        edit("3       # end day\n6       # end month", "%d      # end day\n1       # end month" % DAYS)
        edit("1       # number of meteorological inputs", "2       # number of meteorological inputs")
        edit("[meteo_names]\nprecipitation\n", "[meteo_names]\nprecipitation\ntemperature\n")
        edit("[zone_grid]", TEMPERATURE + "[zone_grid]")
        edit("[SiltingUpModel]", HEAT.format(method=method) + "[SiltingUpModel]")
        with open(os.path.join(directory, "temperature.txt"), "w") as f:
            f.write(station_file("temperature (deg C)", lambda d, h: air(d) if frost else 1.0))
        with open(os.path.join(directory, "precipitation.txt"), "w") as f:
            f.write(station_file("precipitation (mm)", rain))

    def temperatures(self, directory, step):
        """Per valid cell the temperatures of levels 0..n after a step."""
        day, hour = divmod(step, 24)
        stack = read_stack(os.path.join(directory, "temp_200101%02d.%03d" % (day + 1, hour)))
        return [cell for cell in stack if cell[1] != -9999]

    def frozen_layers(self, directory, step):
        """The number of soil layers at or below FREEZING, summed over the cells."""
        return sum(1 for cell in self.temperatures(directory, step) for t in cell[1:] if t <= FREEZING)

    def test_frost_freezes_from_the_top_and_thaws_from_the_top(self):
        d = self.copy("frost")
        self.run_ok(d)
        # Mild days: nothing frozen; the frost: the frozen layers grow from the top.
        self.assertEqual(self.frozen_layers(d, 47), 0)
        counts = [self.frozen_layers(d, 47 + 12 * k) for k in range(1, 11)]
        self.assertEqual(counts, sorted(counts))
        cells = len(self.temperatures(d, 47))
        self.assertGreaterEqual(counts[0], cells)       # every top layer
        self.assertGreater(counts[-1], 1.5 * cells)     # and more below
        for cell in self.temperatures(d, 24 * 7 - 1):   # frozen from the top down
            frozen = [t <= FREEZING for t in cell[1:]]
            self.assertEqual(frozen, sorted(frozen, reverse=True))
        # No thaw front during the frost; once warm, the thaw depth (negative:
        # below the surface) goes down from the surface.
        for s in (0, 1, 2):
            stat = [row[s] for row in stat_values(os.path.join(d, "thaw.sta"))]
            self.assertTrue(all(v == 0 for v in stat[:24 * 7]), s)
            self.assertLess(stat[-1], -0.1)
            self.assertLess(stat[-1], stat[24 * 8 + 18])
            self.assertLess(stat[24 * 8 + 18], 0.0)
        # The grid of the last step holds what the statistic averages.
        grid = [v for row in read_grid(os.path.join(d, "thaw.asc")) for v in row if v != -9999]
        self.assertAlmostEqual(sum(grid) / len(grid), stat[-1], delta=1e-4)

    def test_the_balance_closes_through_frost_and_thaw(self):
        d = self.copy("frost")
        self.run_ok(d)
        for s in (1, 2):
            with self.subTest(subbasin=s):
                self.assert_balance(d, s)

    def assert_balance(self, d, s):
        """Rain = runoff + change of the soil water (frozen water counts in
        theta) + the change of the linear storage's content."""
        rain_ = self.column(d, "precipitation.sta", s)
        qd, qg, sb2 = (self.column(d, n, s) for n in ("qd.sta", "qg.sta", "sb_2.sta"))
        c = math.exp(-1.0 / KELSQD[s])
        storage = [c / (1 - c) * q for q in qd]
        stored = sb2[-1] - sb2[0] + storage[-1] - storage[0]
        self.assertAlmostEqual(sum(rain_[1:]), sum(qg[1:]) + stored, delta=0.02)

    def test_explicit_and_implicit_schemes_agree_on_the_frost(self):
        implicit, explicit = self.copy("implicit"), self.copy("explicit", method=1)
        self.run_ok(implicit)
        self.run_ok(explicit)
        for step in (24 * 4, 24 * 7 - 1, 24 * DAYS - 1):
            a, b = self.temperatures(implicit, step), self.temperatures(explicit, step)
            diff = max(abs(x[k] - y[k]) for x, y in zip(a, b) for k in range(1, LAYERS + 1))
            self.assertLess(diff, 1.0, step)

    def test_layered_snow_needs_the_snow_models_grids(self):
        d = self.copy("layered")
        values = ["1", "1  # method", "0.5", "0.5", "0  # fresh snow offset", "0.1", "0.1", "0.7", "0.5"]
        for name in ("swes", "swel", "tsnow", "thsnow", "hhsnow", "hgsnow", "qusnow", "thick", "dens", "upper"):
            values += [name + ".stack", "0"]
        types = ("[LayeredSnowProperties]\n1\n1 snow {method = MultipleHorizons; layers = 3; thickness = 0.1; "
                 "ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02; alpha = 5; Par_n = 2; }\n\n")
        with open(os.path.join(d, "control.ini")) as f:
            text = f.read()
        with open(os.path.join(d, "control.ini"), "w") as f:
            f.write(text.replace("[SiltingUpModel]", "[LayeredSnowModel]\n" + "\n".join(values) + "\n\n" + types +
                                 "[SiltingUpModel]"))
        # The snow model is off: the grids the snow layers write are missing at set-up.
        code, out = run_program(d, timeout=120)
        self.assertEqual(code, 33, out[-2000:])
        self.assertIn("rain_fraction not found in memory", "\n".join(fatal_lines(d)))

    def test_threads_and_processes_give_the_same_files(self):
        for method in (1, 12):
            one, three = self.copy("one_%d" % method, method=method), self.copy("three_%d" % method, method=method)
            self.run_ok(one, threads=1)
            self.run_ok(three, threads=3)
            a, b = output_files(one), output_files(three)
            self.assertEqual(sorted(a), sorted(b))
            for name in a:
                self.assertTrue(a[name] == b[name], (method, name))
        if not WITH_MPI:
            return
        reference = self.copy("reference")
        self.run_ok(reference)
        for run in reproduction_runs(threads=None):
            with self.subTest(run.label):
                d = self.copy(run.label)
                write_speed_file(d)
                self.run_ok(d, run.command, threads=1)
                for name in ("thaw.asc", "sb1.asc", "qd.asc"):
                    self.assertEqual(read_grid(os.path.join(d, name)), read_grid(os.path.join(reference, name)),
                                     name)
                self.assertEqual(self.temperatures(d, 24 * 5), self.temperatures(reference, 24 * 5))
                for name in ("qg.sta", "thaw.sta", "sb_2.sta"):
                    for x, y in zip(stat_values(os.path.join(d, name)), stat_values(os.path.join(reference, name))):
                        for u, v in zip(x, y):
                            self.assertAlmostEqual(u, v, delta=2e-5 * max(1.0, abs(v)), msg=name)


if __name__ == "__main__":
    main()
