"""The permafrost thaw depth on the example basin's January day (hourly, snow
by the temperature index): with "ThawCoeffPermaFrost" and
"PermafrostThawDepth" among the standard grids and the section [permafrost],
the snow model counts per cell the snow-free days (snow storage up to
Max_SWE_SnowFree) and the days under snow. Each hour the thaw depth of a
snow-free cell is the coefficient times the square root of its snow-free
days, so it grows as the root of the time; under snow it stays until the
snow has lain Min_Snow_Age_Refreeze days, then drops to 0 with the
snow-free days. The root depth of the first vegetation layer never exceeds
the thaw depth."""

import math

from tarnwell_e2e import EXAMPLES, ND, FixtureCase, main, read_text

HOURS = 24
COEFFICIENT, START_DEPTH = 0.2, 0.5
MIN_SNOW_AGE_REFREEZE, MAX_SWE_SNOW_FREE = 0.27, 2.0  # days (between 6 and 7 hours), mm
NROWS, XLL, YLL, CELL = 36, 3500000, 5500000, 100


class Permafrost(FixtureCase):
    fixture = EXAMPLES

    def prepare(self):
        self.edit("WriteAsciiGrids = 1", "WriteAsciiGrids = 0")
        self.edit("WriteDoubleGrids = 0", "WriteDoubleGrids = 1")
        self.edit("9       # number of standard grids", "11       # number of standard grids\n"
                  "thawcoeff.asc ThawCoeffPermaFrost fillcode = 0 readcode = 0 defaultValue = %g\n"
                  "thaw.asc PermafrostThawDepth fillcode = 0 readcode = 0 defaultValue = %g writecode = 2"
                  % (COEFFICIENT, START_DEPTH))
        self.edit("end of control file",
                  "[permafrost]\n1       # method\n%g     # Min_Snow_Age_Refreeze (days)\n"
                  "%g     # Max_SWE_SnowFree (mm)\nthaw.sta 2001   # thaw depth statistics\n"
                  "1e-9    # reduced k_sat (m/s)\n\nend of control file" % (MIN_SNOW_AGE_REFREEZE, MAX_SWE_SNOW_FREE))

    def special_output(self, symbol, cells):
        xs = " ".join("%d" % (XLL + CELL * c + CELL // 2) for _, c in cells)
        ys = " ".join("%d" % (YLL + CELL * (NROWS - 1 - r) + CELL // 2) for r, _ in cells)
        self.edit("[special_output]\n0       # switch: no tables of chosen cells\n60      # time step in minutes\n",
                  "[special_output]\n1\n60\nnumfiles = 1;\ntable {\n  header = %s_at_cells;\n  filename = %s.txt;\n"
                  "  entity {\n    ID = cells;\n    Symbol = %s;\n    Xcoords = %s;\n    Ycoords = %s;\n  }\n}\n"
                  % (symbol, symbol, symbol, xs, ys))

    def test_the_thaw_depth_grows_with_the_root_of_the_snow_free_days_and_refreezes_under_snow(self):
        self.prepare()
        zones = self.grid("zones.asc")
        cells = [(r, c) for r, row in enumerate(zones) for c, z in enumerate(row) if z != ND]
        self.special_output("root_depth1", cells)
        code, out = self.run_model(threads=2, timeout=300)
        self.assertEqual(code, 0, out[-3000:])
        free = {rc: 0.0 for rc in cells}
        cover = {rc: 0.0 for rc in cells}
        depth = {rc: START_DEPTH for rc in cells}
        rows = [line.split("\t") for line in read_text(self.path("root_depth1.txt")).split("\n") if line][3:]
        self.assertEqual(len(rows), HOURS)
        grown = refrozen = kept = 0
        for h in range(HOURS):  # the row of the hour stamped h + 1
            snow = self.grid("snowtotal_20010101.%03d" % (h + 1))
            thaw = self.grid("thaw_20010101.%03d" % (h + 1))
            roots = [float(v) for v in rows[h][4:]]
            for k, (r, c) in enumerate(cells):
                rc = (r, c)
                if snow[r][c] <= MAX_SWE_SNOW_FREE:
                    cover[rc] = 0.0
                    free[rc] += 1 / 24.0
                    depth[rc] = COEFFICIENT * math.sqrt(free[rc])
                    grown += 1
                else:
                    cover[rc] += 1 / 24.0
                    if cover[rc] >= MIN_SNOW_AGE_REFREEZE:
                        refrozen += depth[rc] > 0
                        free[rc] = depth[rc] = 0.0
                    else:
                        kept += 1
                self.assertAlmostEqual(thaw[r][c], depth[rc], delta=1e-9, msg=(h, r, c))
                self.assertLessEqual(roots[k], thaw[r][c] + 1e-6, (h, r, c))
        self.assertGreater(grown, 100)
        self.assertGreater(refrozen, 10)
        self.assertGreater(kept, 10)
        lines = self.read("thaw.sta").split("\n")
        self.assertEqual(lines[1], "thaw_depth_in_m__submodel:snow_model")


if __name__ == "__main__":
    main()
