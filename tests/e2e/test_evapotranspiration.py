"""Penman-Monteith on the example basin. On the clear 15 July of
control_july.ini the grassland's day sum of potential transpiration lies
within 0.5 to 1.5 times the FAO-56 grass reference evapotranspiration ET0
(equation 6) computed from the day's station means, hardly any of it falls in
the hours wholly at night and no value is negative; on 1 January
(control.ini) the basin transpires and evaporates under 1 mm a day; 1 and 3
threads and both MPI programs on 1, 2 and 3 processes write the same files."""

import math
import os
import shutil
import sys
import tempfile

from tarnwell_e2e import (EXAMPLES, ND, FixtureCase, files_named, main, read_grid, reproduction_runs, run_program,
                          write_speed_file)

sys.dont_write_bytecode = True  # nothing written into examples/
sys.path.insert(0, EXAMPLES)
sys.dont_write_bytecode = True  # no __pycache__ in examples/, which tests copy
import make_basin  # noqa: E402  (the example's own site and sun)

HOURS = 24
GRASSLAND = 2
JULY = "control_july.ini"


def station_series(path):
    """Per record hour the mean over the stations, and the stations' mean elevation."""
    with open(path) as f:
        lines = [l.split() for l in f.read().split("\n") if l.strip()]
    elevations = [float(v) for v in lines[1][4:]]
    series = {int(l[3]): sum(float(v) for v in l[4:]) / len(l[4:]) for l in lines[5:]}
    return [series[h] for h in range(1, HOURS + 1)], sum(elevations) / len(elevations)


def saturation(t):
    """FAO-56 equation 11, kPa."""
    return 0.6108 * math.exp(17.27 * t / (t + 237.3))


def fao56_reference(directory, day, month, latitude):
    """FAO-56 daily grass reference ET0 (equation 6) from the station means of the day."""
    temperature, z = station_series(os.path.join(directory, "temperature_july.txt"))
    humidity, _ = station_series(os.path.join(directory, "air_humidity_july.txt"))
    wind, _ = station_series(os.path.join(directory, "wind_speed_july.txt"))
    radiation, _ = station_series(os.path.join(directory, "global_radiation_july.txt"))
    tmax, tmin = max(temperature), min(temperature)
    t = (tmax + tmin) / 2
    es = (saturation(tmax) + saturation(tmin)) / 2                      # eq. 12
    ea = es * sum(humidity) / HOURS                                      # eq. 19 with the mean humidity
    u2 = sum(wind) / HOURS
    rs = sum(radiation) * 0.0036                                         # Wh/m2 -> MJ/m2
    doy = sum((31, 28, 31, 30, 31, 30)[:month - 1]) + day
    phi = math.radians(latitude)
    dr = 1 + 0.033 * math.cos(2 * math.pi * doy / 365)                  # eq. 23
    delta = 0.409 * math.sin(2 * math.pi * doy / 365 - 1.39)            # eq. 24
    ws = math.acos(-math.tan(phi) * math.tan(delta))                     # eq. 25
    ra = 24 * 60 / math.pi * 0.0820 * dr * (ws * math.sin(phi) * math.sin(delta)
                                            + math.cos(phi) * math.cos(delta) * math.sin(ws))  # eq. 21
    rso = (0.75 + 2e-5 * z) * ra                                         # eq. 37
    rns = 0.77 * rs                                                      # eq. 38, albedo 0.23
    sigma = 4.903e-9
    rnl = sigma * ((tmax + 273.16) ** 4 + (tmin + 273.16) ** 4) / 2 * (0.34 - 0.14 * math.sqrt(ea)) * (
        1.35 * min(rs / rso, 1.0) - 0.35)                                # eq. 39
    rn = rns - rnl
    slope = 4098 * saturation(t) / (t + 237.3) ** 2                      # eq. 13
    pressure = 101.3 * ((293 - 0.0065 * z) / 293) ** 5.26               # eq. 7
    gamma = 0.665e-3 * pressure                                          # eq. 8
    return (0.408 * slope * rn + gamma * 900 / (t + 273) * u2 * (es - ea)) / (slope + gamma * (1 + 0.34 * u2))


def wholly_night(day, month, hour):
    """The step that ends at the record's hour has no sun in any of its minutes."""
    return all(make_basin.sine_of_sun_altitude(day, month, hour - 1 + m / 60.0) <= 0 for m in range(61))


def etp_files(directory):
    return files_named(directory, "etp")


class PenmanMonteith(FixtureCase):
    fixture = EXAMPLES

    @classmethod
    def setUpClass(cls):
        # One run of the July day on one thread, shared: the FAO check reads
        # its grids, the other runs compare their files with it.
        cls.july_tmp = tempfile.mkdtemp(prefix="tarnwell_penmanmonteith_july_")
        cls.july_dir = os.path.join(cls.july_tmp, "run")
        shutil.copytree(EXAMPLES, cls.july_dir)
        cls.july_run = run_program(cls.july_dir, args=(JULY,), threads=1)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.july_tmp, ignore_errors=True)

    def july(self, name):
        """A grid of the shared July run; the run must have ended normally."""
        code, out = self.july_run
        self.assertEqual(code, 0, out[-3000:])
        return read_grid(os.path.join(self.july_dir, name))

    def setUp(self):
        super().setUp()
        zones = self.grid("zones.asc")
        landuse = self.grid("landuse.asc")
        self.cells = [(r, c) for r, row in enumerate(zones) for c, z in enumerate(row) if z != ND]
        self.grass = [rc for rc in self.cells if landuse[rc[0]][rc[1]] == GRASSLAND]

    def run_ok(self, *args, **kwargs):
        code, out = self.run_model(*args, **kwargs)
        self.assertEqual(code, 0, out[-3000:])
        return out

    def mean(self, grid, cells):
        return sum(grid[r][c] for r, c in cells) / len(cells)

    def test_a_clear_july_day_against_the_fao_reference(self):
        day_sum = self.july("etp_Layer_1.sum")
        et0 = fao56_reference(self.july_dir, 15, 7, make_basin.LATITUDE)
        self.assertTrue(3 < et0 < 8, et0)
        grass = self.mean(day_sum, self.grass)
        self.assertTrue(0.5 * et0 <= grass <= 1.5 * et0, (grass, et0))
        night, total = 0.0, 0.0
        for h in range(1, HOURS + 1):  # the hour stamps
            step = self.july("etp_Layer_1_20010715.%03d" % h)
            self.assertTrue(all(step[r][c] >= 0 for r, c in self.cells), h)
            value = self.mean(step, self.grass)
            total += value
            if wholly_night(15, 7, h):
                night += value
        self.assertAlmostEqual(total, grass, delta=1e-4 * grass)
        self.assertLess(night, 0.05 * grass)
        # layer 0 holds the transpiration and the soil evaporation
        self.assertGreater(self.mean(self.july("etp.sum"), self.grass), grass)

    def test_a_january_day_evaporates_little(self):
        self.run_ok(threads=2)
        self.assertLess(self.mean(self.grid("etp.sum"), self.cells), 1.0)
        self.assertGreater(self.mean(self.grid("etp.sum"), self.cells), 0.0)

    def test_threads_and_processes_write_the_same_files(self):
        self.july("etp.sum")
        reference = etp_files(self.july_dir)
        self.assertEqual(len(reference), HOURS * 2 + 4)
        for run in reproduction_runs():
            with self.subTest(run.label):
                self.fresh()
                if run.processes:
                    write_speed_file(self.dir)
                self.run_ok(JULY, command=run.command, threads=run.threads)
                files = etp_files(self.dir)
                self.assertEqual(sorted(files), sorted(reference))
                for name, data in reference.items():
                    self.assertTrue(files[name] == data, "%s differs (%s)" % (name, run.label))


if __name__ == "__main__":
    main()
