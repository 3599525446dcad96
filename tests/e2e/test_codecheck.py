"""Whole runs of the set-up's grid code checks (land use, multilayer land use,
soil types), of the cell-size grids and of response units from a given grid.

The basin is the 5 x 4 raster of tests/fixtures/basic; the code grids share
its header. Cell values after the code check are seen through the response
units: with the checked grid as the only classifier (class width 1) two cells
share a unit exactly when they hold the same table index."""

import os

from tarnwell_e2e import FixtureCase, fatal_lines, main, reproduction_runs, write_speed_file

ND = -9999
N = ND

HEADER = "ncols 5\nnrows 4\nxllcorner 3500000\nyllcorner 5500000\ncellsize 100\nNODATA_value -9999\n"
# The zone grid of the fixture: which cells lie inside the basin.
ZONES = [[N, 1, 1, 2, N], [1, 1, 2, 2, N], [N, 1, 2, 2, 2], [N, N, N, N, N]]

LANDUSE_KEYS = ("RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 100 200 366; "
                "Albedo = 0.2 0.2 0.25 0.2; rsc = 60 50 40 60; LAI = 1 2 4 1; Z0 = 0.1 0.2 0.3 0.1; "
                "VCF = 0.5 0.8 0.9 0.5; RootDepth = 0.2 0.3 0.5 0.2; AltDep = 0 0.01 -0.01 0;")


def landuse_entry(code):
    return "%d grass { method = VariableDayCount; %s }" % (code, LANDUSE_KEYS)


def soil_entry(code):
    return ("%d loam {method = MultipleHorizons; layers = 2 3 5; ksat = 1e-4 1e-5 1e-6; theta_sat = 0.45 0.40; "
            "theta_res = 0.05; alpha = 2.0; Par_n = 1.6; thickness = 0.1; }" % code)


def ascii_grid(rows):
    return HEADER + "".join(" ".join("%g" % v for v in row) + "\n" for row in rows)


def units_by_first_appearance(values):
    """Unit numbers of the basin cells: equal values share a unit, numbered in row order."""
    numbers, out = {}, []
    for vrow, zrow in zip(values, ZONES):
        line = []
        for v, z in zip(vrow, zrow):
            if z == ND or v == ND:
                line.append(ND)
                continue
            line.append(numbers.setdefault(v, len(numbers) + 1))
        out.append(line)
    return out


class Run(FixtureCase):
    threads = 2

    def configure(self, grids=(), landuse=(), soil=(), multilayer=None, spinup=None):
        """grids: (file, identifier, rows or None for a created grid); tables as lists of entry lines."""
        path = os.path.join(self.dir, "control.ini")
        with open(path) as f:
            text = f.read()
        lines = []
        for file, identifier, rows in grids:
            if rows is None:
                lines.append("$inputdir//%s %s fillcode = 0 readcode = 0" % (file, identifier))
            else:
                self.write(file, ascii_grid(rows))
                lines.append("$inputdir//%s %s fillcode = 0 readcode = 1" % (file, identifier))
        edits = [("0       # number of standard grids\n", "%d\n%s" % (len(lines), "".join(l + "\n" for l in lines))),
                 ("0       # number of land-use types\n", "%d\n%s" % (len(landuse), "".join(e + "\n" for e in landuse))),
                 ("0       # number of soil types\n", "%d\n%s" % (len(soil), "".join(e + "\n" for e in soil)))]
        if multilayer is not None:
            block = "[multilayer_landuse]\n%d\n%s\n" % (len(multilayer), "".join(e + "\n" for e in multilayer))
            edits.append(("[landuse_table]", block + "[landuse_table]"))
        if spinup is not None:
            edits.append(("[SpinUp]\n0       # switch\n", "[SpinUp]\n2\n0\n1\n%s" % spinup))
        for old, new in edits:
            self.assertIn(old, text)
            text = text.replace(old, new, 1)
        with open(path, "w") as f:
            f.write(text)

    def assertLogged(self, want, lines):
        # The diagnostics file shows a line break inside an entry as ";".
        want = want.replace("\n", ";")
        self.assertTrue(any(want in d for d in lines), (want, lines[-12:]))


# A land-use grid of the codes 7, 9 and 1 over the basin (nodata outside).
LANDUSE_791 = [[N, 7, 7, 9, N], [1, 7, 9, 1, N], [N, 9, 1, 7, 7], [N, N, N, N, N]]
SOIL_53 = [[N, 5, 5, 3, N], [3, 5, 3, 5, N], [N, 3, 5, 5, 3], [N, N, N, N, N]]


class CodeChecks(Run):
    # name, grids, land-use codes, soil codes, multilayer entries, classifier, exit code,
    # lines that must be logged, lines that must not be logged, table indices expected in the classified grid
    CASES = [
        ("landuse_codes_become_indices",
         [("lu.asc", "landuse", LANDUSE_791)], [7, 9, 1], [], None, "landuse1", 0,
         ["1.: checking codes in land use grid", "2.:replacing codes in land use grid ./lu.asc",
          "7 replaced by 1 ...", "9 replaced by 2 ...", "1 replaced by 3 ..."], [],
         [[N, 1, 1, 2, N], [3, 1, 2, 3, N], [N, 2, 3, 1, 1], [N] * 5]),
        # Entry 1 has code 2 and entry 2 code 1: replacing against the unchanged copy keeps
        # the two classes apart (replacing in place would turn every cell into 2).
        ("swapped_landuse_codes",
         [("lu.asc", "landuse", [[N, 1, 1, 2, N], [2, 1, 2, 2, N], [N, 1, 1, 2, 1], [N] * 5])], [2, 1], [], None,
         "landuse1", 0, ["2 replaced by 1 ...", "1 replaced by 2 ..."], [],
         [[N, 2, 2, 1, N], [1, 2, 1, 1, N], [N, 2, 2, 1, 2], [N] * 5]),
        ("codes_equal_to_indices_are_not_replaced",
         [("lu.asc", "landuse", [[N, 1, 2, 3, N], [3, 2, 1, 1, N], [N, 1, 1, 2, 3], [N] * 5])], [1, 2, 3], [],
         None, "landuse1", 0, ["2.:replacing codes in land use grid"], [" replaced by "],
         [[N, 1, 2, 3, N], [3, 2, 1, 1, N], [N, 1, 1, 2, 3], [N] * 5]),
        # Soil codes 5 and 3 in this order; the non-whole 5.5 is matched by 5 and takes 5's index.
        ("soil_codes_swapped_order_and_non_whole",
         [("soil.asc", "soil_types", [[N, 5, 5, 3, N], [3, 5.5, 3, 5, N], [N, 3, 5, 5, 3], [N] * 5])], [], [5, 3],
         None, "soil_types", 0,
         ["1.: checking soil type codes", "2.:replacing soil type codes ./soil.asc", "5 replaced by 1 ...",
          "3 replaced by 2 ..."], [],
         [[N, 1, 1, 2, N], [2, 1, 2, 1, N], [N, 2, 1, 1, 2], [N] * 5]),
        # A code outside the basin is never tested.
        ("code_outside_basin_not_tested",
         [("soil.asc", "soil_types", [[44, 5, 5, 3, 44], [3, 5, 3, 5, 44], [N, 3, 5, 5, 3], [44] * 5])], [],
         [5, 3], None, "soil_types", 0, ["5 replaced by 1 ..."], [],
         [[N, 1, 1, 2, N], [2, 1, 2, 1, N], [N, 2, 1, 1, 2], [N] * 5]),
        ("soil_code_missing_from_table",
         [("soil.asc", "soil_types", [[N, 5, 5, 3, N], [3, 5, 4, 5, N], [N, 3, 5, 5, 3], [N] * 5])], [], [5, 3],
         None, None, 32, ["soil type 4 in grid ./soil.asc (soil_types)\nis not present in the control file"],
         ["2.:replacing soil type codes"], None),
        ("negative_soil_code_fails_too",
         [("soil.asc", "soil_types", [[N, 5, 5, 3, N], [3, 5, -3, 5, N], [N, 3, 5, 5, 3], [N] * 5])], [], [5, 3],
         None, None, 32, ["soil type -3 in grid"], [], None),
        ("nodata_soil_code_inside_basin",
         [("soil.asc", "soil_types", [[N, 5, 5, 3, N], [3, 5, N, 5, N], [N, 3, 5, 5, 3], [N] * 5])], [], [5, 3],
         None, None, 32, ["soil type -9999 in grid"], [], None),
        ("landuse_code_missing_from_table",
         [("lu.asc", "landuse", [[N, 7, 7, 9, N], [1, 7, 8, 1, N], [N, 9, 1, 7, 7], [N] * 5])], [7, 9, 1], [],
         None, None, 31,
         ["land use 8 in grid ./lu.asc (landuse)\nis not present in the land use table in the control file"],
         [], None),
        # Multilayer land use: the grid holds multilayer codes 21 and 22, their layers land-use codes.
        ("multilayer_codes_and_layers",
         [("lu.asc", "landuse", [[N, 21, 21, 22, N], [22, 21, 22, 22, N], [N, 21, 21, 22, 21], [N] * 5])],
         [7, 9], [], ["21 forest { Landuse_Layers = 9, 7; }", "22 park { Landuse_Layers = 7, -9999; }"],
         "landuse", 0,
         ["21 replaced by 1 ...", "22 replaced by 2 ...",
          "Code replacement in MultiLayer-Landuse 2: changed Layer-Code #1 from 7 to 1",
          "Code replacement in MultiLayer-Landuse 1: changed Layer-Code #2 from 7 to 1",
          "Code replacement in MultiLayer-Landuse 1: changed Layer-Code #1 from 9 to 2"], [],
         [[N, 1, 1, 2, N], [2, 1, 2, 2, N], [N, 1, 1, 2, 1], [N] * 5]),
        ("multilayer_code_missing",
         [("lu.asc", "landuse", [[N, 21, 21, 22, N], [22, 21, 7, 22, N], [N, 21, 21, 22, 21], [N] * 5])],
         [7, 9], [], ["21 forest { Landuse_Layers = 9, 7; }", "22 park { Landuse_Layers = 7, 9; }"], None, 311,
         ["land use 7 in grid ./lu.asc (landuse)\nis not present in the multilayer-landuse-table"], [], None),
        ("multilayer_first_layer_nodata",
         [("lu.asc", "landuse", [[N, 21, 21, 22, N], [22, 21, 22, 22, N], [N, 21, 21, 22, 21], [N] * 5])],
         [7, 9], [], ["21 forest { Landuse_Layers = 9, 7; }", "22 park { Landuse_Layers = -9999, 7; }"], None,
         312, ["Here, line 2 contains -9999 as first layer code."], [], None),
        ("multilayer_layer_not_in_landuse_table",
         [("lu.asc", "landuse", [[N, 21, 21, 22, N], [22, 21, 22, 22, N], [N, 21, 21, 22, 21], [N] * 5])],
         [7, 9], [], ["21 forest { Landuse_Layers = 9, 7; }", "22 park { Landuse_Layers = 7, 8; }"], None, 312,
         ["not all layer codes from landuse 22 from MultiLayer_Landuse-Table",
          "Here, code 8 is missing."], [], None),
    ]

    def test_code_checks(self):
        for name, grids, landuse, soil, multilayer, classifier, code, logged, absent, indices in self.CASES:
            with self.subTest(name):
                self.fresh()
                grids = list(grids)
                if landuse:
                    grids.append(("albedo.asc", "albedo", None))
                self.configure(grids, [landuse_entry(c) for c in landuse], [soil_entry(c) for c in soil],
                               multilayer, "1\n%s 1 linear\n" % classifier if classifier else None)
                status, out = self.run_model()
                self.assertEqual(status, code % 256, out[-2000:])  # the exit status keeps the low byte
                lines = self.diag()
                text = [d for _, d in lines]
                for want in logged:
                    self.assertLogged(want, text)
                for unwanted in absent:
                    self.assertFalse(any(unwanted in d for d in text), unwanted)
                if code:
                    fatal = [d for lvl, d in lines if lvl == 0]
                    self.assertLogged(logged[0], fatal)
                    self.assertTrue(any("Program aborted with exit code %d" % code in d for d in fatal))
                    continue
                # Equal table indices share a unit, different ones do not.
                self.assertEqual(self.grid("All_HydrologicResponseUnits"), units_by_first_appearance(indices))


class CellSizes(Run):
    UNIFORM = [[N, 100, 100, 100, N], [100, 100, 100, 100, N], [N, 100, 100, 100, 100], [N] * 5]

    def sizes(self, value):
        return [[value if z != ND else N for z in row] for row in ZONES]

    # name, given grids, exit code, FATAL text
    FAILURES = [
        ("area_smaller_than_x_times_y", [("csx.asc", "CellSizeX", 100), ("csy.asc", "CellSizeY", 100),
                                         ("rca.asc", "RelCellArea", 0.5)], 66,
         "Cell size Y (100, from ./csy.asc) times\ncell size X (100, from ./csx.asc) \ndivided by the mean "
         "cell area is 1 and differs from \nthe relative grid cell size 0.5 (from ./rca.asc) by more than 0.001%%"),
        ("x_zero", [("csx.asc", "CellSizeX", 0)], 66,
         "cell size in x direction is zero at row 1, column 2,\nread from file ./csx.asc"),
        ("y_zero", [("csy.asc", "CellSizeY", 0), ("rca.asc", "RelCellArea", 1)], 66,
         "cell size in y direction is zero at row 1, column 2,\nread from file ./csy.asc"),
    ]

    def test_inconsistent_or_zero_sizes_fail(self):
        for name, given, code, text in self.FAILURES:
            with self.subTest(name):
                self.fresh()
                self.configure([(f, i, self.sizes(v)) for f, i, v in given])
                status, out = self.run_model()
                self.assertEqual(status, code % 256, out[-2000:])  # the exit status keeps the low byte
                self.assertLogged(text, [d for lvl, d in self.diag() if lvl == 0])

    # name, given grids, the values of the written grids inside the basin
    ACCEPTED = [
        ("none_given", [], {"zones.$rca": 1, "zones.$csx": 100, "zones.$csy": 100}),
        ("all_given_consistent", [("csx.asc", "CellSizeX", 200), ("csy.asc", "CellSizeY", 50),
                                  ("rca.asc", "RelCellArea", 1)], {}),
        ("x_and_area_give_y", [("csx.asc", "CellSizeX", 200), ("rca.asc", "RelCellArea", 1)],
         {"zones.$csy": 50}),
        ("area_gives_square_cells", [("rca.asc", "RelCellArea", 4)], {"zones.$csx": 200, "zones.$csy": 200}),
        ("x_and_y_give_area", [("csx.asc", "CellSizeX", 200), ("csy.asc", "CellSizeY", 150)],
         {"zones.$rca": 3}),
    ]

    def test_consistent_sizes(self):
        for name, given, written in self.ACCEPTED:
            with self.subTest(name):
                self.fresh()
                self.configure([(f, i, self.sizes(v)) for f, i, v in given])
                status, out = self.run_model()
                self.assertEqual(status, 0, out[-2000:])
                for file, value in written.items():
                    self.assertEqual(self.grid(file), self.sizes(value), file)
                for f, identifier, _ in given:
                    suffix = {"CellSizeX": "$csx", "CellSizeY": "$csy", "RelCellArea": "$rca"}[identifier]
                    self.assertFalse(os.path.exists(os.path.join(self.dir, "zones." + suffix)), suffix)


class GivenResponseUnits(Run):
    GIVEN = [[N, 7, 7, 3, N], [3, 7, 12, 12, 5], [N, N, 12, 3, 3], [N] * 5]

    def test_units_from_a_given_grid(self):
        # Valid columns: 2-4, 1-4, 2-5. A nodata cell within them forms a unit of its own. The units go under
        # a name of their own, never over the given grid, so that a second run in the same directory reads
        # the same grid and makes the same units.
        self.configure([("hru.asc", "HydrologicResponseUnits", self.GIVEN)], spinup="0\n")
        given = self.read("hru.asc")
        for run in ("first", "second"):
            with self.subTest(run):
                status, out = self.run_model()
                self.assertEqual(status, 0, out[-2000:])
                self.assertEqual(self.read("hru.asc"), given)
                self.assertEqual(self.grid("All_HydrologicResponseUnits"),
                                 [[N, 1, 1, 2, N], [2, 1, 3, 3, 5], [N, 4, 3, 2, 2], [N] * 5])
                self.assertEqual(self.grid("MasterHydrologicResponseUnits"),
                                 [[N, 1, N, 2, N], [N, N, 3, N, N], [N, 4, N, N, N], [N] * 5])
                for name in ("All_HydrologicResponseUnits_000", "MasterHydrologicResponseUnits_000"):
                    self.assertTrue(os.path.exists(os.path.join(self.dir, name)), name)

    def test_units_of_a_run_before_given_as_the_grid(self):
        # The units a run wrote, given to the next as its grid in the output directory: that file is not
        # written over; the masters are.
        self.configure([("All_HydrologicResponseUnits", "HydrologicResponseUnits", self.GIVEN)], spinup="0\n")
        given = self.read("All_HydrologicResponseUnits")
        status, out = self.run_model()
        self.assertEqual(status, 0, out[-2000:])
        self.assertEqual(self.read("All_HydrologicResponseUnits"), given)
        warnings = [d for level, d in self.diag() if level == 2]
        self.assertIn("the hydrologic response units are not written to ./All_HydrologicResponseUnits: it is the "
                      "grid ././All_HydrologicResponseUnits they are made from", warnings)
        self.assertEqual(self.grid("MasterHydrologicResponseUnits"),
                         [[N, 1, N, 2, N], [N, N, 3, N, N], [N, 4, N, N, N], [N] * 5])

    def test_missing_grid_fails(self):
        self.configure(spinup="0\n")
        status, out = self.run_model()
        self.assertEqual(status, 1030 % 256, out[-2000:])  # the exit status keeps the low byte
        fatal = [d for _, d in self.diag()]
        self.assertTrue(any("standard grid with identifier HydrologicResponseUnits not found" in d for d in fatal))


class ResponseUnitsOfEveryBasinCell(Run):
    """A cell of the basin without a value in the first classifying grid would belong to no unit, with no
    master to take its values from: the set-up refuses it with every program and process count. Nodata
    outside the basin, or in a later classifying grid, still runs."""

    def runs(self):
        # The raster of five columns takes one process (the example basin shows more).
        return [("tarnwellrzo64", None)] + [(r.label, r.command) for r in reproduction_runs(threads=None, counts=(1,))]

    def run_classified(self, command, *grids):
        self.fresh()
        self.configure([("class_%d.asc" % k, "classes_%d" % k, rows) for k, rows in enumerate(grids, 1)],
                       spinup="%d\n%s" % (len(grids), "".join("classes_%d 1 linear\n" % k
                                                             for k in range(1, len(grids) + 1))))
        if command:
            write_speed_file(self.dir)
        return self.run_model(command=command, threads=1)

    def test_a_basin_cell_without_a_value_is_refused(self):
        # Basin cells (2, 3) and (3, 4) without a value: the first in row order is named.
        holes = [[N, 1, 1, 2, N], [1, 1, N, 2, N], [N, 1, 2, N, 2], [N] * 5]
        for label, command in self.runs():
            with self.subTest(label):
                status, out = self.run_classified(command, holes)
                self.assertEqual(status, 1030 % 256, out[-2000:])  # the exit status keeps the low byte
                self.assertIn("the grid ././class_1.asc (classes_1), the first that classifies the hydrologic "
                              "response units, leaves the cell in row 2, col 3 of the basin without a value (nodata)",
                              out)
                self.assertIn("Program aborted with exit code 1030", out)
                if not command:
                    self.assertTrue([d for d in fatal_lines(self.dir) if "leaves the cell in row 2, col 3" in d])
                # Refused in the set-up: no unit grid is written.
                self.assertFalse(os.path.exists(self.path("All_HydrologicResponseUnits")))

    def test_grids_without_a_hole_in_the_basin_run(self):
        # Values outside the basin in the first grid are not used; the cell (2, 2) without a value in the
        # second grid forms the unit of its first class alone.
        first = [[3, 1, 1, 2, 4], [1, 1, 2, 2, N], [N, 1, 2, 2, 2], [5] * 5]
        second = [[N, 5, 5, 5, N], [5, N, 5, 6, N], [N, 5, 5, 5, 5], [N] * 5]
        for label, command in self.runs():
            with self.subTest(label):
                status, out = self.run_classified(command, first, second)
                self.assertEqual(status, 0, out[-2000:])
                self.assertEqual(self.grid("All_HydrologicResponseUnits"),
                                 [[N, 1, 1, 2, N], [1, 3, 2, 4, N], [N, 1, 2, 2, 2], [N] * 5])


if __name__ == "__main__":
    main()
