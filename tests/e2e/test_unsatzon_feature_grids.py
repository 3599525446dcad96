"""Grids of the soil model that describe a feature only some cells have: the
ponding depth ("max_ponding_storage"), the drains ("drainage_depth" with
"drainage_distance") and the clay layer ("clay_depth"). Given only where the
feature is, with nodata in the other cells of the basin (fill code 0), they
run and write the same files as the grids with 0 in those cells, which means
no pond, no drain and no clay layer, on one process and on 2 and 3 processes
of both MPI programs; the ponding depth keeps nodata where it has none when
it is scaled to mm. A grid of a quantity the column computes with in every
cell (a root depth) with such holes is still refused with 22. A lake (the
soil's lake cells and the discharge routing's lake) reads the ponding depth
of its cells only: on the soil example, nodata outside the lake writes the
files of 0 there, on 1 and 2 processes."""

import os

import test_continued_run
from tarnwell_e2e import (EXAMPLES, WITH_MPI, FixtureCase, assert_same_outputs, main, output_files, read_grid,
                          read_text, run_program, stat_rows, write_speed_file, write_text, reproduction_runs)

NODATA = "-9999"
# (grid, file, value in the cells with the feature): 20 mm of ponding, a clay layer from 0.6 m, drains at
# 0.3 m 5 m apart (m each), above the water table of 0.5 m.
FEATURES = (("max_ponding_storage", "pond_depth.asc", "0.02"),
            ("clay_depth", "clay_depth.asc", "0.6"),
            ("drainage_depth", "drain_depth.asc", "0.3"),
            ("drainage_distance", "drain_distance.asc", "5"))
TABLES = ("qd.sta", "qi.sta", "qb.sta", "qg.sta", "sb_1.sta", "sb_2.sta", "gwn.sta", "infex.sta", "pond.sta",
          "qdrain.sta", "gwstand.sta")
GRIDS = ("sb1.asc", "gwdist.asc", "qd.asc")


def has_feature(row, column):
    """A third of the cells, in diagonal bands over both subbasins."""
    return (row + 2 * column) % 3 == 0


def feature_grid(zones, value, elsewhere):
    """The zone grid's basin with value in the cells of the feature and elsewhere in its other cells."""
    lines = [l for l in read_text(zones).split("\n") if l.strip()]
    rows = []
    for r, line in enumerate(lines[6:]):
        rows.append(" ".join(v if v == NODATA else (value if has_feature(r, c) else elsewhere)
                             for c, v in enumerate(line.split())))
    return "\n".join(lines[:6] + rows) + "\n"


class FeatureGrids(FixtureCase):
    fixture = "soilbasin"

    def with_features(self, d, elsewhere):
        """Ponding, drains and the clay layer on, their grids given with elsewhere outside the features;
        the ponding and drainage tables written, the ponding depth written back in mm."""
        control = os.path.join(d, "control.ini")
        text = read_text(control)
        for old, new in (("0       # pond parameter", "1       # pond parameter"),
                         ("0       # drainage parameter", "1       # drainage parameter"),
                         ("0       # clay parameter", "1       # clay parameter"),
                         ("pond.sta         0", "pond.sta         2001"),
                         ("qdrain.sta       0", "qdrain.sta       2001"),
                         ("2       # ini_gw_level", "0.5     # ini_gw_level"),
                         ("11      # number of standard grids", "15      # number of standard grids")):
            self.assertIn(old, text)
            text = text.replace(old, new, 1)
        lines = "".join("$inputdir//%s %s fillcode = 0 readcode = 1%s\n"
                        % (name, grid, " writecode = 3 outname = pond_mm.asc" if grid == "max_ponding_storage" else "")
                        for grid, name, _ in FEATURES)
        anchor = "$inputdir//zeros.asc real_evaporation fillcode = 0 readcode = 1\n"
        text = text.replace(anchor, anchor + lines, 1)
        write_text(control, text)
        for _, name, value in FEATURES:
            write_text(os.path.join(d, name), feature_grid(os.path.join(d, "zones.asc"), value, elsewhere))

    def run_soil(self, d, command=None):
        code, out = run_program(d, command, threads=2, timeout=300)
        self.assertEqual(code, 0, out[-3000:])
        return out

    def test_nodata_outside_the_features_runs_as_none(self):
        zeros = self.fixture_copy("zeros")
        self.with_features(zeros, "0")
        self.run_soil(zeros)
        holes = self.fixture_copy("holes")
        self.with_features(holes, NODATA)
        out = self.run_soil(holes)
        self.assertNotIn("without a value (nodata)", out)
        # The features work: water ponds and the drains run.
        for name in ("pond.sta", "qdrain.sta"):
            with self.subTest(name):
                self.assertGreater(max(max(v) for _, v in stat_rows(os.path.join(holes, name))), 0.01)
        # Every output the same as with 0 outside the features.
        assert_same_outputs(self, holes, zeros, GRIDS, TABLES, tolerance=0)
        for name in GRIDS + TABLES:
            with self.subTest(name):
                self.assertEqual(read_text(os.path.join(holes, name)), read_text(os.path.join(zeros, name)))
        # The ponding depth in mm: 20 in the ponds, nodata (not a scaled -9999) in the other cells of the basin.
        zones = read_grid(os.path.join(holes, "zones.asc"))
        pond = read_grid(os.path.join(holes, "pond_mm.asc"))
        for r, row in enumerate(zones):
            for c, zone in enumerate(row):
                if zone != -9999:
                    self.assertAlmostEqual(pond[r][c], 20.0 if has_feature(r, c) else -9999.0, msg=(r, c))
        if not WITH_MPI:
            return
        for run in reproduction_runs(threads=None, counts=(2, 3)):
            with self.subTest(run.label):
                d = self.fixture_copy(run.label)
                self.with_features(d, NODATA)
                write_speed_file(d)
                self.run_soil(d, run.command)
                assert_same_outputs(self, d, holes, GRIDS, TABLES)

    def test_a_root_depth_with_holes_is_still_refused(self):
        self.with_features(self.dir, NODATA)
        write_text(self.path("roots.asc"), feature_grid(self.path("zones.asc"), "0.3", NODATA))
        self.edit("15      # number of standard grids", "16      # number of standard grids")
        self.edit("$inputdir//zeros.asc real_evaporation fillcode = 0 readcode = 1\n",
                  "$inputdir//zeros.asc real_evaporation fillcode = 0 readcode = 1\n"
                  "$inputdir//roots.asc root_depth1 fillcode = 0 readcode = 1\n")
        code, out = run_program(self.dir, None, threads=2, timeout=120)
        self.assertEqual(code, 22, out[-3000:])
        self.assertIn("roots.asc (root_depth1) leaves ", out)
        self.assertIn("unsatzon_model needs a value in every cell of the basin", out)


class LakePondingDepth(FixtureCase):
    fixture = EXAMPLES

    def lake_run(self, name, elsewhere, command=None):
        """The soil example's first day with a lake in subbasin 1 (the soil's lake cells and the discharge
        routing's lake): the ponding depth up to the crest in the lake cells, elsewhere in the others."""
        d = self.fixture_copy(name)
        test_continued_run.write_lake_grids(d)
        path = os.path.join(d, "maxpond.asc")
        lines = read_text(path).split("\n")
        write_text(path, "\n".join(lines[:6] + [" ".join(elsewhere if v == "0.01" else v for v in l.split())
                                                for l in lines[6:]]))
        control = os.path.join(d, "control_soil.ini")
        text = test_continued_run.with_lake(0)(read_text(control))
        self.assertIn("19       # end day", text)
        text = text.replace("19       # end day", "16       # end day", 1)
        write_text(control, text)
        if command:
            write_speed_file(d)
        code, out = run_program(d, command, ("control_soil.ini",), threads=2, timeout=300)
        self.assertEqual(code, 0, out[-3000:])
        self.assertTrue(os.path.exists(os.path.join(d, "W_V_Table_01.dat")))
        return d

    def test_nodata_outside_the_lake_gives_the_files_of_0(self):
        zeros = self.lake_run("zeros", "0")
        holes = self.lake_run("holes", NODATA)
        mine, theirs = output_files(holes), output_files(zeros)
        self.assertEqual(sorted(mine), sorted(theirs))
        for name in mine:
            if name != "maxpond.asc":
                self.assertTrue(mine[name] == theirs[name], name)
        for run in reproduction_runs(threads=None, counts=(2,)):
            with self.subTest(run.label):
                d = self.lake_run(run.label, NODATA, run.command)
                for name in ("qstat.txt", "reservoir_1.txt", "W_V_Table_01.dat"):
                    self.assertEqual(read_text(os.path.join(d, name)), read_text(os.path.join(holes, name)), name)


if __name__ == "__main__":
    main()
