"""Set-up of a simulation: the minimal basin completes, broken control files
end with a FATAL entry and the code as exit status."""

import os

from tarnwell_e2e import FixtureCase, diag_lines, main, read_grid_header, reproduction_runs, write_speed_file


class BasinCase(FixtureCase):
    threads = 1


class MinimalBasin(BasinCase):
    def test_setup_completes_and_writes_copy_and_regions(self):
        code, out = self.run_model()
        self.assertEqual(code, 0, out[-3000:])
        lines = diag_lines(self.dir)
        self.assertFalse([d for lvl, d in lines if lvl == 0], "no FATAL entry expected")
        self.assertTrue(any("compiling symbols in control file control.ini" in d for _, d in lines))

        with open(os.path.join(self.dir, "control.ini.$$$")) as f:
            copy = f.read()
        self.assertNotIn("$", copy)
        self.assertNotIn("#", copy)
        self.assertIn("\n./zones.asc\n", copy)
        self.assertIn("InitialStateDirectory = ./\n", copy)
        self.assertTrue(copy.startswith("\n[output_interval]\n"), copy[:80])

        header, rows = read_grid_header(os.path.join(self.dir, "MPIRegions_0"))
        self.assertEqual((header["ncols"], header["nrows"], header["cellsize"]), (5, 4, 100))
        _, zones = read_grid_header(os.path.join(self.dir, "zones.asc"))
        expected = [[0.0 if z != -9999 else -9999.0 for z in row] for row in zones]
        self.assertEqual(rows, expected)

    def test_zone_grid_read_whole_from_the_state_directory(self):
        # With InitialStateDirectory the zone grid's header, which defines the raster, comes from the file its
        # values come from: a zone grid of six columns in the working directory is not looked at.
        os.mkdir(self.path("state"))
        for name in ("zones.asc", "dem.asc"):
            os.rename(self.path(name), os.path.join(self.dir, "state", name))
        self.edit("InitialStateDirectory = $inputdir", "InitialStateDirectory = state/")
        self.edit("$inputdir//zones.asc", "zones.asc")
        self.edit("$inputdir//dem.asc", "dem.asc")
        self.write("zones.asc", "ncols 6\nnrows 4\nxllcorner 3500000\nyllcorner 5500000\ncellsize 100\n"
                                "NODATA_value -9999\n" + "1 1 1 1 1 1\n" * 4)
        _, zones = read_grid_header(os.path.join(self.dir, "state", "zones.asc"))
        # The raster of five columns takes one process.
        for run in [None] + list(reproduction_runs(threads=None, counts=(1,))):
            with self.subTest(run.label if run else "tarnwellrzo64"):
                if run:
                    write_speed_file(self.dir)
                code, out = self.run_model(command=run.command if run else None)
                self.assertEqual(code, 0, out[-3000:])
                header, rows = read_grid_header(self.path("MPIRegions_0"))
                self.assertEqual((header["ncols"], header["nrows"]), (5, 4))
                self.assertEqual([[v == -9999 for v in row] for row in rows],
                                 [[z == -9999 for z in row] for row in zones])


class BrokenControlFiles(BasinCase):
    # name, edits of (file, old text, new text), exit code, text of the FATAL entry
    CASES = [
        ("missing_section", [("control.ini", "[model_time]", "[model_tim]")], 17, "[model_time]"),
        ("missing_radiation_correction", [("control.ini", "[radiation_correction]", "[radiation]")], 17,
         "[radiation_correction]"),
        ("not_a_number", [("control.ini", "2001    # start year", "two    # start year")], 17, "starting year in"),
        ("missing_zone_grid", [("control.ini", "$inputdir//zones.asc", "$inputdir//nozones.asc")], 21,
         "error opening ././nozones.asc"),
        ("undefined_symbol", [("control.ini", "$inputdir//dem.asc", "$demdir//dem.asc")], 17,
         "undefined symbol at line"),
        ("output_list_order", [("control.ini", "2       # number of subbasins in the output list\n1\n2",
                                "3\n4\n4\n9")], 97, "order of subbasin codes in output_list"),
        ("fillcode_missing", [("control.ini", "0       # number of standard grids",
                               "1\n./dem.asc slope_source readcode = 0")], 17, "error reading the fillcode"),
        ("invalid_zone_code", [("zones.asc", "-9999 1 2 2 2", "-9999 1 2 2 32768")], 3, "invalid zone code"),
        ("value_with_a_blank", [("control.ini", "$set $inputdir = ./", "$set $inputdir = ./my basin/")], 17,
         "the value of symbol $inputdir at line 3 holds a blank"),
        ("path_with_a_blank", [("control.ini", "$inputdir//dem.asc", "$inputdir//in put/dem.asc")], 21,
         "error opening ././in: there is no such file; the line of [elevation_model] reads \"./in put/dem.asc\", "
         "but a file name ends at its first blank (a path with blanks cannot be used)"),
        ("all_nodata", [("zones.asc", "-9999 1 1 2 -9999\n1 1 2 2 -9999\n-9999 1 2 2 2",
                         "-9999 -9999 -9999 -9999 -9999\n-9999 -9999 -9999 -9999 -9999\n"
                         "-9999 -9999 -9999 -9999 -9999")], 7, "are NODATA"),
    ]

    def test_broken_control_files(self):
        for name, edits, code, text in self.CASES:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                for file, old, new in edits:
                    self.edit(old, new, name=file)
                status, out = self.run_model()
                self.assertEqual(status, code, out[-2000:])
                lines = diag_lines(self.dir)
                fatal = [d for lvl, d in lines if lvl == 0]
                self.assertTrue(any(text in d for d in fatal), (text, fatal))
                self.assertTrue(any("Program aborted with exit code %d" % code in d for d in fatal))

    def test_file_names_followed_by_a_comment(self):
        self.edit("$inputdir//zones.asc", "$inputdir//zones.asc  the subbasins")
        self.edit("$inputdir//dem.asc", "$inputdir//dem.asc\tm a.s.l.")
        code, out = self.run_model()
        self.assertEqual(code, 0, out[-2000:])
        self.assertTrue(os.path.isfile(self.path("dem.$sl")))

    def test_value_that_is_not_a_number_logs_the_next_line(self):
        self.edit("2001    # start year", "two    # start year")
        code, _ = self.run_model()
        self.assertEqual(code, 17)
        debug = [d for lvl, d in diag_lines(self.dir) if lvl == 4]
        self.assertTrue(any("Next line in Tarnwell control file" in d for d in debug), debug)
        self.assertTrue(any(d.strip() == "two" for d in debug), debug)

    def test_directories_without_closing_slash(self):
        # A value that names a directory is that directory; the files go into it.
        os.mkdir(os.path.join(self.dir, "out"))
        self.edit("DefaultOutputDirectory = ./", "DefaultOutputDirectory = ./out")
        code, out = self.run_model()
        self.assertEqual(code, 0, out[-2000:])
        warnings = [d for lvl, d in diag_lines(self.dir) if lvl == 2]
        self.assertIn("DefaultOutputDirectory = ./out names a directory without a closing \"/\": ./out/ is used",
                      warnings)
        self.assertTrue(os.path.isfile(os.path.join(self.dir, "out", "MPIRegions_0")), os.listdir(self.dir))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "outMPIRegions_0")))

    def test_unknown_output_key_is_named_in_a_warning(self):
        known = "is none of WriteAsciiGrids, WriteDoubleGrids, WriteNetcdfGrids, InitialStateDirectory and " \
                "DefaultOutputDirectory"
        code, out = self.run_model()
        self.assertEqual(code, 0, out[-2000:])
        self.assertFalse([d for lvl, d in diag_lines(self.dir) if lvl == 2 and known in d])
        # (edit, key named): one letter short, another case, a key of no section
        for old, new, key in (("WriteAsciiGrids = 1", "WriteAsciiGrid = 1", "WriteAsciiGrid"),
                              ("WriteDoubleGrids = 0", "  writedoublegrids = 0", "writedoublegrids"),
                              ("DefaultOutputDirectory = ./", "DefaultOutputDirectory = ./\nOutputDir = out/",
                               "OutputDir")):
            with self.subTest(key):
                self.fresh()
                self.edit(old, new)
                code, out = self.run_model()
                self.assertEqual(code, 0, out[-2000:])
                warnings = [d for lvl, d in diag_lines(self.dir) if lvl == 2]
                line = new.split("\n")[-1].strip()
                self.assertIn("[output_interval]: the key %s %s: the line \"%s\" is ignored" % (key, known, line),
                              warnings)

    def test_missing_control_file(self):
        code, _ = self.run_model("absent.ini")
        self.assertEqual(code, 28)
        fatal = [d for lvl, d in diag_lines(self.dir) if lvl == 0]
        self.assertTrue(any("error opening absent.ini" in d for d in fatal), fatal)


if __name__ == "__main__":
    main()
