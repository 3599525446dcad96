"""The snow model's set-up on the example basin switched to method 8 (the
temperature index with snow slides and deposition): the run logs the model's build line,
heads its eleven statistics tables, and the deposition limit "max_deposition"
that process 0 derives from the slope, taken by the special output at chosen
cells, is 0 from maxDepositionSlope on and falls linearly below it, highest on
the gentlest cell."""

import os

from tarnwell_e2e import EXAMPLES, ND, FixtureCase, main, stat_values

NROWS, XLL, YLL, CELL = 36, 3500000, 5500000, 100
MAX_SLOPE, MAX_FACTOR = 8.0, 20.0  # maxDepositionSlope and maxDepositionFactor of the example
# Statistics file of the example -> title of its table.
STATISTICS = {
    "snowoutflow.sta": "snow_melt_(effective_outflow_from_snow_cover)___",
    "snowmelt.sta": "snow_melt_only(effective_outflow_from_snow_cover)___",
    "snowstorage.sta": "snow_storage_in_mm___",
    "snowdays.sta": "snow_days____",
    "snowage.sta": "snow_age____",
    "p_snow.sta": "p_snow____",
    "p_rain.sta": "p_rain____",
    "albedo.sta": "albedo____",
    "inputmass.sta": "input_mass____",
    "mobilemass.sta": "mobile_mass____",
    "deposition.sta": "deposition____",
}
METHOD_1 = "1       # method: temperature index (8: with slides and deposition)"
SPECIAL_OUTPUT_OFF = "[special_output]\n0       # switch: no tables of chosen cells\n60      # time step in minutes\n"


def special_output(symbol, cells, filename):
    xs = " ".join("%d" % (XLL + CELL * c + CELL // 2) for _, c in cells)
    ys = " ".join("%d" % (YLL + CELL * (NROWS - 1 - r) + CELL // 2) for r, _ in cells)
    return ("[special_output]\n1\n60\nnumfiles = 1;\ntable {\n  header = %s_at_cells;\n  filename = %s;\n"
            "  entity {\n    ID = cells;\n    Symbol = %s;\n    Xcoords = %s;\n    Ycoords = %s;\n  }\n}\n"
            % (symbol, filename, symbol, xs, ys))


class SnowSetUp(FixtureCase):
    fixture = EXAMPLES

    def setUp(self):
        super().setUp()
        self.edit(METHOD_1, "8       # method: temperature index with slides and deposition")

    def test_the_run_logs_the_model_and_heads_every_statistic(self):
        code, out = self.run_model(threads=2, timeout=300)
        self.assertEqual(code, 0, out[-2000:])
        self.assertTrue(any(level == 4 and text.startswith("file snowmod, compiled at ") for level, text in self.diag()))
        for name, title in STATISTICS.items():
            with self.subTest(name):
                lines = self.read(name).split("\n")
                self.assertEqual(lines[0].split("\t"), ["YY", "MM", "DD", "HH", '"1"', '"2"', '"3"', '"4"',
                                                        "tot_average"])
                self.assertEqual(lines[1], title + "_submodel:snow_model")
                self.assertTrue(lines[2].startswith("--\t--\t--\t--\t"))
                self.assertEqual(len([l for l in lines[3:] if l]), 24)
        # the energy-balance statistics are made only for the methods 5, 6, 7 and 11
        self.assertFalse(os.path.exists(self.path("snowtemp.sta")))

    def test_the_deposition_limit_follows_the_slope(self):
        zones = self.grid("zones.asc")
        cells = [(r, c) for r, row in enumerate(zones) for c, z in enumerate(row) if z != ND]
        # the slope is the elevation model's, derived at set-up (dem.$sl): run once for it
        self.edit(SPECIAL_OUTPUT_OFF, special_output("max_deposition", cells, "maxdep.txt"))
        code, out = self.run_model(threads=2, timeout=300)
        self.assertEqual(code, 0, out[-2000:])
        slope = self.grid("dem.$sl")
        rows = stat_values(self.path("maxdep.txt"))
        self.assertEqual(len(rows), 24)
        values = rows[0]
        self.assertEqual(len(values), len(cells))
        steep = 0
        for (r, c), v in zip(cells, values):
            s = slope[r][c]
            expected = 0.0 if s >= MAX_SLOPE else MAX_FACTOR * (1 - s / MAX_SLOPE)
            steep += s >= MAX_SLOPE
            self.assertAlmostEqual(v, expected, delta=1e-5 * MAX_FACTOR, msg=(r, c, s))
        self.assertTrue(0 < steep < len(cells), steep)
        gentlest = min(range(len(cells)), key=lambda k: slope[cells[k][0]][cells[k][1]])
        self.assertEqual(values[gentlest], max(values))
        # a limit of the set-up: the same in every step
        self.assertTrue(all(row == values for row in rows))


if __name__ == "__main__":
    main()
