"""The glacier variant of the example (make_basin.py --glacier: firn-free ice
on the headwater cells above 700 m, method 11) over its January day (its
station hours are stamped 1 to 24 and its glacier evaluation date is that
day), every glacier grid written each hour as a double-precision file:
- ice melts only in hours above T0 and only on cells whose glacier snow is
  gone, and there it always melts;
- the runoff of subbasin 1 ("glacier_melt_total(firn+ice)__") follows the two
  linear storages of ice and of snow on glaciers, each fed by the hour's
  mean melt over the subbasin divided by its glacier share;
- the yearly update runs once, in the step of hour 24, and the new area of
  each glacier (the sum of its fractions times the cell area) is the area of
  the volume-area law for its first volume plus the year's mass balance
  (snowfall and rain less the melt of glacier snow and ice and less the
  evaporation of glacier snow, which the evapotranspiration books, times
  the fraction, / 0.85 / 1000 times the cell area), within 1e-5 cells;
- 6 degrees warmer, the balance is negative and every glacier shrinks.
Both MPI programs on 1, 2 and 3 processes give the glacier grids and
statistics of the OpenMP program."""

import math
import os
import shutil
import subprocess
import sys

from tarnwell_e2e import (EXAMPLES, ND, WITH_MPI, FixtureCase, main, mpi_command, output_files, read_text, run_program,
                          write_speed_file, reproduction_runs)
from tarnwell_reference import assert_matches_run

MAKE_BASIN = os.path.join(EXAMPLES, "make_basin.py")
HOURS = range(1, 25)
T0, DDF_ICE, K_ICE, K_SNOW = 0.0, 6.0, 200.0, 20.0  # of the variant's [snow_model] and [ice_firn]
C, GAMMA, CELL_AREA = 28.5, 1.36, 0.01  # the volume-area law, km² per cell
HOURLY = ("meltice", "meltfirn", "meltglac", "solidglac", "snowfall", "rainfall", "evapglac")


def warm_up(path, warmer):
    """The values of a station file rise by warmer."""
    out = []
    for line in read_text(path).split("\n"):
        parts = line.split()
        if len(parts) > 4 and parts[0] == "2001":
            parts[4:] = ["%.2f" % (float(v) + warmer) for v in parts[4:]]
            line = " ".join(parts)
        out.append(line)
    with open(path, "w") as f:
        f.write("\n".join(out))


class GlacierStep(FixtureCase):
    fixture = EXAMPLES

    def prepare(self, warmer=0.0):
        subprocess.run([sys.executable, MAKE_BASIN, "--glacier", self.dir], check=True)
        if warmer:
            warm_up(self.path("temperature_glacier.txt"), warmer)
        edit = lambda old, new: self.edit(old, new, name="control_glacier.ini")
        edit("WriteAsciiGrids = 1", "WriteAsciiGrids = 0")
        edit("WriteDoubleGrids = 0", "WriteDoubleGrids = 1")
        edit("GlacierizedCells fillcode = 0 readcode = 1", "GlacierizedCells fillcode = 0 readcode = 1 writecode = 2 outname = glacfrac.asc")
        for stem in ("meltfirn.asc   # firn melt", "meltice.asc    # ice melt", "solidglac.asc", "meltglac.asc",
                     "rainfall.asc     # rainfall", "snowfall.asc     # snowfall", "evapglac.asc"):
            edit(stem + "\n0       # write code", stem + "\n2       # write code")

    def run_ok(self, command=None):
        code, out = self.run_model("control_glacier.ini", command=command, threads=2, timeout=300)
        self.assertEqual(code, 0, out[-3000:])

    def hourly(self, name, hour):
        return self.grid("%s_20010101.%03d" % (name, hour))

    def glacier_cells(self):
        fractions = self.grid("glacierized.asc")
        codes = self.grid("glaciercodes.asc")
        return fractions, codes, [(r, c) for r, row in enumerate(fractions) for c, f in enumerate(row) if f > 0]

    def areas(self, fractions, codes):
        out = {}
        for r, row in enumerate(codes):
            for c, g in enumerate(row):
                if g > 0 and fractions[r][c] > 0:
                    out[g] = out.get(g, 0.0) + fractions[r][c] * CELL_AREA
        return out

    def test_ice_melt_runoff_and_the_yearly_area(self):
        self.prepare()
        self.run_ok()
        fractions, codes, cells = self.glacier_cells()
        zones = self.grid("zones.asc")
        sub1 = [(r, c) for r, row in enumerate(zones) for c, z in enumerate(row) if z == 1]
        share = sum(max(0.0, min(1.0, fractions[r][c])) for r, c in sub1) / len(sub1)
        balance = {rc: 0.0 for rc in cells}
        melted = warm_covered = 0
        q_ice = q_snow = 0.0
        runoff = [float(line.split("\t")[4]) for line in self.read("qglac.sta").split("\n")[3:] if line]
        self.assertEqual(len(runoff), len(HOURS))
        for k, h in enumerate(HOURS):
            g = {name: self.hourly(name, h) for name in HOURLY}
            T = self.hourly("tkorr", h)
            for r, c in cells:
                ice = g["meltice"][r][c]
                if ice > 0:
                    melted += 1
                    self.assertGreater(T[r][c], T0, (h, r, c))
                    self.assertEqual(g["solidglac"][r][c], 0, (h, r, c))
                elif T[r][c] > T0 and g["solidglac"][r][c] == 0:
                    self.fail("no ice melt on a warm snow-free glacier cell %s" % ((h, r, c),))
                else:
                    warm_covered += T[r][c] > T0
                self.assertEqual(g["meltfirn"][r][c], 0)  # no firn
                balance[(r, c)] += (g["snowfall"][r][c] + g["rainfall"][r][c] - g["meltglac"][r][c] - ice
                                    - g["evapglac"][r][c])
            # the subbasin means of the hour's melt, weighted by the fractions
            x_ice = sum(fractions[r][c] * g["meltice"][r][c] for r, c in sub1 if fractions[r][c] > 0) / len(sub1)
            x_snow = sum(fractions[r][c] * g["meltglac"][r][c] for r, c in sub1 if fractions[r][c] > 0) / len(sub1)
            q_ice = q_ice * math.exp(-1 / K_ICE) + (1 - math.exp(-1 / K_ICE)) * x_ice / share
            q_snow = q_snow * math.exp(-1 / K_SNOW) + (1 - math.exp(-1 / K_SNOW)) * x_snow / share
            self.assertAlmostEqual(runoff[k], share * (q_ice + q_snow), delta=1e-5, msg=h)  # the last digit of the table
        self.assertGreater(melted, 20)
        self.assertGreater(warm_covered, 20)
        # the update ran once
        self.assertEqual(sum(text.startswith("Glacierbalance") for _, text in self.diag()), 1)
        before = self.areas(fractions, codes)
        after = self.areas(self.hourly("glacfrac", 24), codes)
        self.assertEqual(self.areas(self.hourly("glacfrac", 23), codes), before)
        for glacier, area in before.items():
            change = sum(fractions[r][c] * balance[(r, c)] / 0.85 / 1000 * CELL_AREA
                         for r, c in cells if codes[r][c] == glacier)
            expected = ((C * area ** GAMMA + change) / C) ** (1 / GAMMA)
            self.assertAlmostEqual(after[glacier], expected, delta=1e-5 * CELL_AREA, msg=glacier)
            self.assertNotEqual(after[glacier], area)

    def test_a_negative_balance_shrinks_every_glacier(self):
        self.prepare(warmer=6.0)
        self.run_ok()
        fractions, codes, _ = self.glacier_cells()
        before = self.areas(fractions, codes)
        after = self.areas(self.hourly("glacfrac", 24), codes)
        self.assertEqual(len(before), 2)
        for glacier, area in before.items():
            self.assertLess(after.get(glacier, 0.0), area, glacier)


    def test_the_mpi_programs_give_the_glacier_grids_and_statistics_of_one_process(self):
        """Also with the snow slides (method 8), which move the snow of both parts of a glacier cell."""
        if not WITH_MPI:
            self.skipTest("no MPI programs in this build")
        for method in ("1", "8"):
            with self.subTest(method=method):
                self.fresh()
                self.prepare()
                self.edit("1       # method: temperature index (8: with slides and deposition)",
                          method + "       # method", name="control_glacier.ini")
                self.edit("gmb.asc        # glacier mass balance\n0       # write code",
                          "gmb.asc        # glacier mass balance\n2       # write code", name="control_glacier.ini")
                self.run_ok()
                reference = {n: v for n, v in output_files(self.dir).items()
                             if n.endswith(".sta") or "_20010101." in n}
                self.assertIn("glacfrac_20010101.024", reference)
                # after the yearly update the balance is nodata outside the basin and a number inside
                zones, balance = self.grid("zones.asc"), self.hourly("gmb", 24)
                for zone_row, row in zip(zones, balance):
                    self.assertEqual([v == ND for v in row], [z == ND for z in zone_row])
                if method == "8":
                    self.assertIn("inputmass.sta", reference)
                for run in reproduction_runs(threads=None):
                    self.compare_mpi_run(reference, run.program, run.processes)

    def compare_mpi_run(self, reference, program, processes):
        directory = os.path.join(self.tmp, "mpi%d" % processes)
        shutil.copytree(self.dir, directory)
        for name in reference:
            os.remove(os.path.join(directory, name))
        write_speed_file(directory)
        code, out = run_program(directory, mpi_command(program, processes), ("control_glacier.ini",),
                                threads=1, timeout=300,
                                env={"OMPI_ALLOW_RUN_AS_ROOT": "1", "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM": "1"})
        self.assertEqual(code, 0, out[-3000:])
        assert_matches_run(self, reference, self.dir, directory,
                           "differs from one process (%s on %d)" % (program, processes))
        shutil.rmtree(directory)


if __name__ == "__main__":
    main()
