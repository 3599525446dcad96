"""Interception on the example's January day (method 1, Penman-Monteith on),
with its grids and the real evapotranspiration written every step as
double-precision files: in every cell, step and layer the input equals the
throughfall plus the interception evaporation plus the change of storage, the
store never holds more than the land use's capacity, the forest intercepts
more than the grassland, and the total real evapotranspiration is the sum of
interception and soil evaporation and the real transpiration (no snow model,
no snow evaporation), also with the soil model on, whose real transpiration and
soil evaporation the sums then take; 1 and 3 threads and both MPI programs on
1, 2 and 3 processes write the same files."""

import os
import sys

from tarnwell_e2e import EXAMPLES, FIXTURES, ND, FixtureCase, files_named, main, reproduction_runs, write_speed_file

sys.dont_write_bytecode = True  # nothing written into examples/
sys.path.insert(0, EXAMPLES)
sys.dont_write_bytecode = True  # no __pycache__ in examples/, which tests copy
import make_basin  # noqa: E402  (the example's land-use table)

HOURS = 24
FOREST, GRASSLAND = 1, 2
THICKNESS = 0.2  # mm per unit of leaf area: the section's value, no land use gives a capacity
# Write codes of the copy: every step (12: and the sum over the run, as in the example).
WRITTEN = (("throughfall.asc  # throughfall\n0", "2"), ("intercept.asc    # interception evaporation\n10", "12"),
           ("icstore.asc      # interception storage\n0", "2"), ("etr.asc          # real transpiration\n0", "2"),
           ("evar.asc         # real soil evaporation\n0", "2"))
NAMES = ("throughfall", "intercept", "icstore", "etr", "evar")


class Interception(FixtureCase):
    fixture = EXAMPLES

    def setUp(self):
        super().setUp()
        zones = self.grid("zones.asc")
        self.landuse = self.grid("landuse.asc")
        self.cells = [(r, c) for r, row in enumerate(zones) for c, z in enumerate(row) if z != ND]

    def prepare(self):
        # the input of interception is the precipitation: without the snow cover in between
        self.edit("[snow_model]\n1       # switch", "[snow_model]\n0       # switch")
        self.edit("WriteAsciiGrids = 1", "WriteAsciiGrids = 0")
        self.edit("WriteDoubleGrids = 0", "WriteDoubleGrids = 1")
        for old, code in WRITTEN:
            self.edit(old, old[:old.rindex("\n") + 1] + code)

    def run_ok(self, *args, **kwargs):
        code, out = self.run_model(*args, **kwargs)
        self.assertEqual(code, 0, out[-3000:])
        return out

    def step(self, name, hour):
        return self.grid("%s_20010101.%03d" % (name, hour))

    def test_the_water_of_every_layer_is_kept(self):
        self.prepare()
        self.run_ok(threads=2)
        # Leaf area of 1 January: the first value of each land use.
        leaf_area = {code: lai[0] for code, _, _, _, lai, _, _, _ in make_basin.LANDUSE}
        previous = {rc: 0.0 for rc in self.cells}
        intercepted = {FOREST: 0.0, GRASSLAND: 0.0}
        for h in range(1, HOURS + 1):  # the hour stamps
            rain = self.step("precipitation", h)
            through = [self.step("throughfall", h), self.step("throughfall_Layer_1", h)]
            evaporated = [self.step("intercept", h), self.step("intercept_Layer_1", h)]
            stored = [self.step("icstore", h), self.step("icstore_Layer_1", h)]
            real = [self.step("etr", h), self.step("etr_Layer_1", h)]
            soil = self.step("evar", h)
            for r, c in self.cells:
                s = stored[1][r][c]
                self.assertAlmostEqual(rain[r][c], through[1][r][c] + evaporated[1][r][c] + s - previous[(r, c)],
                                       delta=1e-9, msg=(h, r, c))
                capacity = THICKNESS * leaf_area[int(self.landuse[r][c])]
                self.assertLessEqual(s, capacity + 1e-12, (h, r, c))
                previous[(r, c)] = s
                # one layer: layer 0 is layer 1
                for grids in (through, evaporated, stored):
                    self.assertEqual(grids[0][r][c], grids[1][r][c])
                # without a snow model there is no snow evaporation
                total = evaporated[0][r][c] + soil[r][c] + real[1][r][c]
                self.assertAlmostEqual(real[0][r][c], total, delta=1e-12, msg=(h, r, c))
                use = int(self.landuse[r][c])
                if use in intercepted:
                    intercepted[use] += evaporated[1][r][c] + (s if h == HOURS else 0)
        forest = [rc for rc in self.cells if self.landuse[rc[0]][rc[1]] == FOREST]
        grass = [rc for rc in self.cells if self.landuse[rc[0]][rc[1]] == GRASSLAND]
        self.assertGreater(intercepted[FOREST] / len(forest), 1.5 * intercepted[GRASSLAND] / len(grass))
        self.assertGreater(intercepted[GRASSLAND], 0)

    def soil_model_on(self):
        """The Richards soil model of the soil-step fixture on the example's four subbasins."""
        with open(os.path.join(FIXTURES, "soilbasin", "control.ini")) as f:
            fixture = f.read()
        section = fixture[fixture.index("[unsatzon_model]"):fixture.index("[SiltingUpModel]")]
        section = section.replace("1 2     # subbasin codes", "1 4     # subbasin codes")
        text = self.read("control.ini")
        start = text.index("[unsatzon_model]")
        self.write("control.ini", text[:start] + section + text[text.index("\n[", start) + 1:])
        # the example lists "zonegrid_soilmodel" already
        self.edit("9       # number of standard grids\n",
                  "10       # number of standard grids\n"
                  "$inputdir//flowtimes.asc flow_times fillcode = 0 readcode = 1\n")

    def test_with_the_soil_model_the_sums_take_its_real_evapotranspiration(self):
        self.prepare()
        self.soil_model_on()
        self.run_ok(threads=2)
        soil_total = transpired = 0.0
        for h in range(1, HOURS + 1):  # the hour stamps
            real = [self.step("etr", h), self.step("etr_Layer_1", h)]
            soil = self.step("evar", h)
            evaporated = self.step("intercept", h)
            for r, c in self.cells:
                self.assertAlmostEqual(real[0][r][c], evaporated[r][c] + soil[r][c] + real[1][r][c], delta=1e-12,
                                       msg=(h, r, c))
                self.assertGreaterEqual(min(real[1][r][c], soil[r][c]), 0, (h, r, c))
                soil_total += soil[r][c]
                transpired += real[1][r][c]
        # the soil model's sub-steps filled both
        self.assertGreater(soil_total, 0)
        self.assertGreater(transpired, 0)

    def test_threads_and_processes_write_the_same_files(self):
        self.prepare()
        self.run_ok(threads=1)

        def files():
            return files_named(self.dir, NAMES)

        reference = files()
        # nine grids every step and at the end under their own names, and two sums
        self.assertEqual(len(reference), 9 * (HOURS + 1) + 2)
        for run in reproduction_runs():
            with self.subTest(run.label):
                self.fresh()
                self.prepare()
                if run.processes:
                    write_speed_file(self.dir)
                self.run_ok(command=run.command, threads=run.threads)
                found = files()
                self.assertEqual(sorted(found), sorted(reference))
                for name, data in reference.items():
                    self.assertTrue(found[name] == data, "%s differs (%s)" % (name, run.label))


if __name__ == "__main__":
    main()
