"""The layered snow pack on the soil-step fixture with heat transport: two
cold days with snowfall (air at -6 deg C), then four warm days (+8 deg C).
The snow model adds the fresh snow to the pack's levels, the soil model
carries them on top of its columns: the pack grows, thaws and its water
reaches the soil; the water of every subbasin is accounted for with the snow
water in the change of storage, also with the snow model's degree-day melt
taken from the levels, on one sub-step and on three; 1 and 3 threads and both MPI programs on 1,
2 and 3 processes give the same files."""

import math
import os

from tarnwell_e2e import (WITH_MPI, main, output_files, read_grid, stat_values, write_speed_file,
                          reproduction_runs)
from tarnwell_e2e import diag_lines, edit_file, read_text, write_text
from test_unsatzon_heat import HEAT, KELSQD, TEMPERATURE, HeatCase, read_stack, station_file
from test_unsatzon_reinfil import LINKS_LINE, add_standard_grids, set_interaction, write_links

DAYS = 6
COLD_DAYS = 2


def air(day, hour):
    return -6.0 if day <= COLD_DAYS else 8.0


def precipitation(day, hour):
    """3 mm per hour for six hours of each cold day (snow), none later."""
    return 3.0 if day <= COLD_DAYS and 8 <= hour < 14 else 0.0


SNOW = """[snow_model]
1       # switch
60      # time step in minutes
1       # method: temperature index
1.0     # transzone
1.0     # T0R
0.0     # T0
0.1     # CWH
0.5     # CRFR
0.0     # C0: the pack thaws by the soil model's heat transport, not by degree days
0.0     # C1
0.0     # C2
0.01    # z0
1.0     # RMFMIN
3.0     # RMFMAX
0.45    # ALBsnow_min
0.85    # ALBsnow_max
rainfall.asc
0
p_rain.sta 0
snowfall.asc
0
p_snow.sta 2001
snowdays.asc
0
snowdays.sta 0
snowage.asc
0
snowage.sta 0
albedo.sta 0
snowoutflow.asc
0
snowoutflow.sta 0
snowmelt.asc
0
snowmelt.sta 0
snowsolid.asc
0
snowliquid.asc
0
snowstorage.sta 2001
snowtotal.asc
0
0
snowtemp.asc
0
snowtemp.sta 0
surftemp.asc
0
surftemp.sta 0
inputmass.asc
0
inputmass.sta 0
mobilemass.asc
0
mobilemass.sta 0
deposition.asc
0
deposition.sta 0
8
20
4
0.01
1.0
1.0
1.0

"""

DEGREE_DAYS_OFF = "0.0     # C0: the pack thaws by the soil model's heat transport, not by degree days\n0.0     # C1\n0.0     # C2\n"
DEGREE_DAYS_ON = "3.0     # C0\n2.0     # C1\n0.5     # C2\n"  # the example basin's degree-day factors

LAYERED = ["1", "1  # method", "0.5", "0.5", "0  # fresh snow offset", "0.0  # drainage density", "0.1",
           "1.0  # ice share fully effective in the snow", "0.5"]
STACKS = ("swes", "swel", "tsnow", "thsnow", "hhsnow", "hgsnow", "qusnow", "thick", "dens", "upper")
TYPES = ("[LayeredSnowProperties]\n1\n1 snow {method = MultipleHorizons; layers = 3; thickness = 0.05; "
         "ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02; alpha = 5; Par_n = 2; DryDensity = 200; "
         "DryHeatCapacity = 100; DryThermalConduct = 0.2; }\n\n")


class SnowPack(HeatCase):
    def prepare(self, directory, method=11, layered=True, degree_days=False, sub_steps=1):
        path = os.path.join(directory, "control.ini")

        def edit(old, new):
            edit_file(path, old, new)
        edit("1       # start day\n6       # start month", "1       # start day\n1       # start month")
        edit("3       # end day\n6       # end month", "%d       # end day\n1       # end month" % DAYS)
        edit("[soil_surface_groundwater_substeps]\n1       # number", "[soil_surface_groundwater_substeps]\n%d       # number"
             % sub_steps)
        edit("1       # number of meteorological inputs", "2       # number of meteorological inputs")
        edit("[meteo_names]\nprecipitation\n", "[meteo_names]\nprecipitation\ntemperature\n")
        edit("[zone_grid]", TEMPERATURE + "[zone_grid]")
        edit("[snow_model]\n0       # switch\n60      # time step in minutes\n\n", SNOW if not degree_days else
             SNOW.replace(DEGREE_DAYS_OFF, DEGREE_DAYS_ON))
        stacks = []
        for name in STACKS:
            stacks += [name + ".stack", "2" if name in ("swes", "upper") else "0"]
        pack = "[LayeredSnowModel]\n" + "\n".join(LAYERED + stacks) + "\n\n" + TYPES if layered else ""
        edit("[SiltingUpModel]", HEAT.format(method=method) + pack + "[SiltingUpModel]")
        with open(os.path.join(directory, "temperature.txt"), "w") as f:
            f.write(station_file("temperature (deg C)", air, DAYS))
        with open(os.path.join(directory, "precipitation.txt"), "w") as f:
            f.write(station_file("precipitation (mm)", precipitation, DAYS))

    def check_balance(self, d):
        for s in (1, 2):
            with self.subTest(subbasin=s):
                snow = self.column(d, "snowstorage.sta", s)
                peak = 24 * COLD_DAYS - 1
                self.assertGreater(snow[peak], 25.0)       # 36 mm fell as snow
                self.assertLess(snow[-1], 0.01 * snow[peak])  # and melted away
                sb2 = self.column(d, "sb_2.sta", s)
                self.assertGreater(sb2[-1] - sb2[peak], 5.0)  # the soil took the melt water
                rain = self.column(d, "precipitation.sta", s)
                qd, qg = self.column(d, "qd.sta", s), self.column(d, "qg.sta", s)
                c = math.exp(-1.0 / KELSQD[s])
                storage = [c / (1 - c) * q for q in qd]
                stored = sb2[-1] - sb2[0] + storage[-1] - storage[0] + snow[-1] - snow[0]
                self.assertAlmostEqual(sum(rain[1:]), sum(qg[1:]) + stored, delta=0.05)

    def test_the_pack_grows_thaws_into_the_soil_and_the_balance_closes(self):
        d = self.copy("pack")
        self.run_ok(d)
        self.check_balance(d)
        # The pack's levels: snow on every cell at the end of the cold days, none at the end.
        cold = read_stack(os.path.join(d, "swes_200101%02d.023" % COLD_DAYS))
        last = read_stack(os.path.join(d, "swes_200101%02d.023" % DAYS))
        cells = [i for i, cell in enumerate(cold) if cell[0] != -9999]
        self.assertTrue(cells)
        self.assertTrue(all(cold[i][0] > 20.0 for i in cells))
        self.assertTrue(all(last[i][0] < 0.5 for i in cells))

    def test_the_upper_snow_index_follows_the_solid_water_and_is_ns_plus_1_after_the_melt_out(self):
        # Every hour's "upperIndexSnow" is the smallest level holding solid water, nS + 1 = 4 once the pack has
        # melted out (from day 4 on); the grid the run ends with, which a continued run reads, holds 4 as well.
        d = self.copy("melt_out")
        self.run_ok(d)
        levels = 3
        stamps = sorted(f[len("upper_"):] for f in os.listdir(d) if f.startswith("upper_"))
        self.assertEqual(len(stamps), 24 * DAYS)
        melted_out = 0
        for stamp in stamps:
            upper = [v for row in read_grid(os.path.join(d, "upper_" + stamp)) for v in row]
            solid = read_stack(os.path.join(d, "swes_" + stamp))
            for i, cell in enumerate(solid):
                if cell[0] == -9999:
                    continue
                want = next((k for k in range(1, levels + 1) if cell[k] > 0), levels + 1)
                self.assertEqual(upper[i], want, (stamp, i, cell))
                melted_out += want == levels + 1
        self.assertGreater(melted_out, 0)
        last = [v for row in read_grid(os.path.join(d, "upper_" + stamps[-1])) for v in row]
        self.assertEqual({v for v in last if v != -9999}, {levels + 1.0})
        self.assertEqual(read_grid(os.path.join(d, "upper.stack")), read_grid(os.path.join(d, "upper_" + stamps[-1])))

    def test_the_degree_day_melt_of_the_pack_reaches_the_soil(self):
        # The snow model melts the levels by degree days as well: the melt it
        # takes out of them enters the soil once, in one sub-step or in three.
        for sub_steps in (1, 3):
            with self.subTest(sub_steps=sub_steps):
                d = self.copy("degree_days_%d" % sub_steps, degree_days=True, sub_steps=sub_steps)
                self.run_ok(d)
                self.check_balance(d)

    def test_threads_and_processes_give_the_same_files(self):
        one, three = self.copy("one"), self.copy("three")
        self.run_ok(one, threads=1)
        self.run_ok(three, threads=3)
        a, b = output_files(one), output_files(three)
        self.assertEqual(sorted(a), sorted(b))
        for name in a:
            self.assertTrue(a[name] == b[name], name)
        if not WITH_MPI:
            return
        for run in reproduction_runs(threads=None):
            with self.subTest(run.label):
                d = self.copy(run.label)
                write_speed_file(d)
                self.run_ok(d, run.command, threads=1)
                for name in ("sb1.asc", "qd.asc"):
                    self.assertEqual(read_grid(os.path.join(d, name)), read_grid(os.path.join(one, name)), name)
                for step in ("%02d.023" % COLD_DAYS, "%02d.011" % (COLD_DAYS + 1)):
                    name = "swes_200101" + step
                    self.assertEqual(read_stack(os.path.join(d, name)), read_stack(os.path.join(one, name)), name)
                for name in ("qg.sta", "snowstorage.sta", "sb_2.sta"):
                    for x, y in zip(stat_values(os.path.join(d, name)), stat_values(os.path.join(one, name))):
                        for u, v in zip(x, y):
                            self.assertAlmostEqual(u, v, delta=2e-5 * max(1.0, abs(v)), msg=name)

    def test_river_link_cells_solved_in_row_0_carry_the_pack(self):
        # The link cells solved in row 0 take their snow stacks and the snow
        # model's grids along: the same files as solved in their own rows.
        def linked(name, layered=True):
            d = self.copy(name, layered=layered)
            write_links(d)
            path = os.path.join(d, "control.ini")
            write_text(path, add_standard_grids(read_text(path), [LINKS_LINE.strip()]))
            set_interaction(d, 2)
            return d

        def values_per_cell(d):
            lines = [t for _, t in diag_lines(d) if t.startswith("river links in link order")]
            self.assertEqual(len(lines), 1, lines)
            return int(lines[0].split(", ")[-1].split()[0])
        reference = self.copy("own_rows")
        self.run_ok(reference)
        for run in reproduction_runs(counts=(2, 3), label="rzo64"):
            with self.subTest(run=run.label):
                d = linked(run.label)
                write_speed_file(d)
                self.run_ok(d, run.command, threads=run.threads)
                for f in ("sb1.asc", "qd.asc"):
                    self.assertEqual(read_grid(os.path.join(d, f)), read_grid(os.path.join(reference, f)), f)
                for step in ("%02d.023" % COLD_DAYS, "%02d.011" % (COLD_DAYS + 1)):
                    f = "swes_200101" + step
                    self.assertEqual(read_stack(os.path.join(d, f)), read_stack(os.path.join(reference, f)), f)
        # Per cell nine snow stacks of nS + 1 levels and five grids more than without the pack:
        # "upperIndexSnow", "rain_fraction", "snowstorage_liquid", "snow_storage_total" and
        # "melt_from_snowcover" (the temperature index makes no surface temperature or energy balance).
        plain = linked("plain", layered=False)
        self.run_ok(plain, threads=1)
        self.assertEqual(values_per_cell(os.path.join(self.tmp, "rzo64")) - values_per_cell(plain), 9 * 4 + 5)


if __name__ == "__main__":
    main()
