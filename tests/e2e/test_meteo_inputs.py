"""Station files and settings of the meteorological inputs that a user may get
wrong, through the Richards program on the small raster of
test_meteo_methods: what is refused (exit code and FATAL text), what is
pointed out (one WARNING per input and step), and the forms of a station file
that still run as the plain one."""

import os
import unittest

import test_meteo_methods as basin
from tarnwell_e2e import (BIN, WITH_MPI, FixtureCase, diag_lines, fatal_lines, main, mpi_command, read_text,
                          reproduction_runs, run_program)

MPI_PROGRAM = os.path.join(BIN, "tarnwellmpi64")
START, END = (0, 1, 1, 2001), (3, 1, 1, 2001)
STEPS = 4


def cells_inside():
    return [(r, c) for r in range(basin.NROWS) for c in range(basin.NCOLS) if basin.inside(r, c)]


class MeteoInputs(FixtureCase):
    fixture = None

    def setUp(self):
        super().setUp()
        basin.write_grid(self.path("zones.asc"), lambda r, c: 1 if c < basin.NCOLS // 2 else 2)
        basin.write_grid(self.path("dem.asc"), basin.cell_elevation)
        basin.write_station_file(self.path("stations.txt"))
        self.plain = self.read("stations.txt")

    def run_inputs(self, sections, names, directory=None, command=None, start=START, end=END):
        directory = directory or self.dir
        with open(os.path.join(directory, "control.ini"), "w") as f:
            f.write(basin.control(sections, names, start=start, end=end))
        return run_program(directory, command, threads=2, timeout=120)

    def warnings(self, name="Tarnwell_Diag.xml"):
        """The WARNING entries of the diagnostics file (the console shows them without their prefix)."""
        return [text for level, text in diag_lines(self.dir, name) if level == 2]

    def temperature(self, name="temperature", method=1, **options):
        """The section of an input (by default temperature by method 1) whose grid is written as <name>.asc."""
        options.setdefault("write_code", 1)
        return basin.section(name, method, name + ".asc", **options)

    def test_bad_station_files_and_settings_are_refused_naming_file_and_line(self):
        lines = self.plain.split("\n")
        # line 6 is the row of 31.12.2000 22 h, line 8 the start row 1.1.2001 0 h, line 9 the row of 1 h
        assert lines[8].startswith("2001 1 1 1 ")

        def row(number, date):
            changed = list(lines)
            changed[number - 1] = date + changed[number - 1][len("2001 1 1 1"):]
            return "\n".join(changed)

        def item(number, old, new):
            changed = list(lines)
            changed[number - 1] = changed[number - 1].replace(old, new, 1)
            return "\n".join(changed)

        elevation = "%.1f" % basin.station_elevation(2)
        x = "%.1f" % basin.STATIONS[3][0]
        row9 = lines[8].split()
        comma = "\n".join(lines[:1] + [l.replace(".", ",") for l in lines[1:]])
        comma_text = " is not a number (a decimal comma: the values of a station file take a decimal point)"
        cases = [
            # a file written with decimal commas would name no station and give no value: named at line 2
            ("decimal commas", comma, 19, 'line 2: the elevation of station 1, "%s", %s'
             % (("%.1f" % basin.station_elevation(0)).replace(".", ","), comma_text.lstrip())),
            ("a decimal comma in line 2", item(2, " " + elevation, " " + elevation.replace(".", ",")), 19,
             'line 2: the elevation of station 3, "%s",%s' % (elevation.replace(".", ","), comma_text)),
            ("a decimal comma in a row", item(9, " " + row9[5] + " ", " " + row9[5].replace(".", ",") + " "), 19,
             'line 9: station values 2: "%s"%s' % (row9[5].replace(".", ","), comma_text)),
            ("day 32", row(9, "2001 1 32 1"), 19, "line 9: the day 32 does not exist in 1.2001 (days 1 to 31)"),
            ("month 13", row(9, "2001 13 1 1"), 19, "line 9: the month 13 does not exist (months 1 to 12)"),
            ("hour 25", row(9, "2001 1 1 25"), 19, "line 9: the hour 25 does not exist (hours 0 to 24)"),
            ("29 February of a common year", row(6, "2001 2 29 1"), 19,
             "line 6: the day 29 does not exist in 2.2001 (days 1 to 28)"),
            ("NaN elevation", item(2, " " + elevation, " nan"), 19,
             "line 2: the elevation of station 3 is NaN, not a finite number"),
            ("infinite x", item(3, " " + x, " 1e400"), 19,
             "line 3: the x coordinate of station 4 is infinite, not a finite number"),
            ("names line missing", "\n".join(lines[:4] + lines[7:]), 19,
             "line 5: the line of station names is missing: line 5 is the data row of 1.1.2001, hour 0"),
        ]
        for what, text, code, message in cases:
            with self.subTest(what):
                self.write("stations.txt", text)
                rc, out = self.run_inputs([self.temperature()], ["temperature"])
                self.assertEqual(rc, code, out[-3000:])
                fatal = "\n".join(fatal_lines(self.dir))
                self.assertIn("error reading stations.txt, " + message, fatal)
                # on a console line of its own, also when it came during the search for the start date
                for line in (l for l in out.splitlines() if message in l):
                    self.assertIn(line.strip().replace("FATAL: ", "", 1), fatal)
        self.write("stations.txt", self.plain)
        # a nodata value whose marker no integer holds
        rc, out = self.run_inputs([self.temperature().replace("9999  # nodata", "1e308  # nodata")], ["temperature"])
        self.assertEqual(rc, 17, out[-3000:])
        self.assertIn("error in control file, [temperature]: the nodata value 1e+308 of temperature lies "
                      "beyond +-2147483646", "\n".join(fatal_lines(self.dir)))

    def test_records_off_the_interval_and_values_beyond_the_stations_run_with_a_warning(self):
        # line 8 is the start row 1.1.2001 0 h, line 9 the row of 1 h, line 10 that of 2 h
        lines = self.plain.split("\n")
        assert lines[9].startswith("2001 1 1 2 ")
        self.run_inputs([self.temperature()], ["temperature"])
        plain_grid = self.read("temperature.asc")
        more = "stations.txt, line %%d: the row holds more values than the %d stations of the header lines 2 to 4: " \
               "the values after the last station's are skipped" % len(basin.STATIONS)
        more_end = "stations.txt: %%d %%s of the period held more values than the %d stations of the header lines 2 " \
                   "to 4 (the first at line %%d)" % len(basin.STATIONS)
        off_end = "stations.txt: 1 record of the period did not lie one interval (60 minutes) after the record " \
                  "before (the first at line 10); each was taken as the next step"
        cases = [
            # what, rows, the hours of the steps, the warning, the count at the end, the grid is the plain one's
            ("row of 1 h twice", lines[:9] + lines[8:], [0, 1, 1, 2, 3],
             "stations.txt, line 10: the record of 1.1.2001, hour 1 repeats the date of the record before (line 9): "
             "it is taken as the next step", off_end, True),
            ("row of 2 h missing", lines[:9] + lines[10:], [0, 1, 3],
             "stations.txt, line 10: the record of 1.1.2001, hour 3 lies 120 minutes after the record before, "
             "1.1.2001, hour 1 (line 9), but the records lie 60 minutes apart (from 1.1.2001, hour 0 to the next "
             "record): it is taken as the next step", off_end, True),
            ("a value more in a row", lines[:8] + [lines[8] + " 1.5"] + lines[9:], [0, 1, 2, 3], more % 9,
             more_end % (1, "row", 9), True),
            ("values more in the start row and the last", lines[:7] + [lines[7] + " 1.5"] + lines[8:10] +
             [lines[10] + " 2 3"] + lines[11:], [0, 1, 2, 3], more % 8, more_end % (2, "rows", 8), True),
        ]
        for what, changed, hours, warning, at_end, same in cases:
            with self.subTest(what):
                self.write("stations.txt", "\n".join(changed))
                rc, out = self.run_inputs([self.temperature()], ["temperature"])
                self.assertEqual(rc, 0, out[-3000:])
                self.assertEqual([int(h) for _, _, _, h in basin.steps(out, "temperature")], hours, out[-3000:])
                warnings = self.warnings()
                self.assertEqual([w for w in warnings if w.startswith("stations.txt, line")],
                                 [warning + "; further such %s of the file are counted"
                                  % ("rows" if "values" in warning else "records")])
                self.assertIn(at_end + ("" if "values" not in at_end else
                                        "; the values after the last station's were skipped"), warnings)
                if same:
                    self.assertEqual(self.read("temperature.asc"), plain_grid)

    def test_a_calendar_without_29_february_runs_with_one_warning(self):
        hours = [(2004, 2, 28, 22), (2004, 2, 28, 23), (2004, 3, 1, 0), (2004, 3, 1, 1), (2004, 3, 1, 2)]
        basin.write_station_file(self.path("stations.txt"), rows=hours)
        rc, out = self.run_inputs([self.temperature()], ["temperature"], start=(22, 28, 2, 2004), end=(2, 1, 3, 2004))
        self.assertEqual(rc, 0, out[-3000:])
        self.assertEqual(len(basin.steps(out, "temperature")), len(hours), out[-3000:])
        self.assertEqual([w for w in self.warnings() if w.startswith("stations.txt")], [
            "stations.txt, line 8: the record of 1.3.2004, hour 0 lies 1500 minutes after the record before, "
            "28.2.2004, hour 23 (line 7), but the records lie 60 minutes apart (from 28.2.2004, hour 22 to the next "
            "record): it is taken as the next step; further such records of the file are counted",
            "stations.txt: 1 record of the period did not lie one interval (60 minutes) after the record before (the "
            "first at line 8); each was taken as the next step"])

    def test_month_outputs_of_365_and_366_day_data_over_a_leap_year(self):
        # Daily precipitation of January to March 1992, once with and once without 29 February, the same value at
        # every station: each month's sum is the sum of that month's days, and the grid itself is written at the
        # month's last record.
        import datetime
        days = [datetime.date(1992, 1, 1) + datetime.timedelta(days=i) for i in range(91)]
        for leap_day in (True, False):
            with self.subTest(leap_day=leap_day):
                self.fresh()
                rows = [d for d in days if leap_day or (d.month, d.day) != (2, 29)]
                value = {d: 0.5 + (i * 37 % 23) * 0.25 for i, d in enumerate(rows)}
                head = self.plain.splitlines()[:5]
                self.write("stations.txt", "\n".join(head + [
                    "%d %d %d 24 %s" % (d.year, d.month, d.day, " ".join(["%.4f" % value[d]] * len(basin.STATIONS)))
                    for d in rows]) + "\n")
                rc, out = self.run_inputs([basin.section("precipitation", 1, "precipitation.asc", write_code=36)],
                                          ["precipitation"], start=(24, 1, 1, 1992), end=(24, 31, 3, 1992))
                self.assertEqual(rc, 0, out[-3000:])
                february = "precipitation_1992022%d.024" % (9 if leap_day else 8)
                self.assertEqual(sorted(f for f in os.listdir(self.dir) if f.startswith("precipitation_")), [
                    "precipitation_19920131.024", february, "precipitation_19920331.024", "precipitation_9201.sum",
                    "precipitation_9202.sum", "precipitation_9203.sum"])
                for month in (1, 2, 3):
                    want = sum(v for d, v in value.items() if d.month == month)
                    grid = self.grid("precipitation_92%02d.sum" % month)
                    last = max(d for d in rows if d.month == month)
                    stamped = self.grid("precipitation_%s.024" % last.strftime("%Y%m%d"))
                    for r, c in cells_inside():
                        self.assertAlmostEqual(grid[r][c], want, places=3, msg=(month, r, c))
                        self.assertAlmostEqual(stamped[r][c], value[last], places=3, msg=(month, r, c))
                if leap_day or not WITH_MPI:
                    continue
                # Two processes close the months as one does: the same files, byte for byte.
                one = {f: self.read(f) for f in os.listdir(self.dir) if f.startswith("precipitation_")}
                two = os.path.join(self.tmp, "two")
                os.mkdir(two)
                for f in ("zones.asc", "dem.asc", "stations.txt"):
                    with open(os.path.join(two, f), "w") as out:
                        out.write(self.read(f))
                rc, out = self.run_inputs([basin.section("precipitation", 1, "precipitation.asc", write_code=36)],
                                          ["precipitation"], directory=two, command=mpi_command("tarnwellmpi64", 2),
                                          start=(24, 1, 1, 1992), end=(24, 31, 3, 1992))
                self.assertEqual(rc, 0, out[-3000:])
                self.assertEqual({f: read_text(os.path.join(two, f)) for f in os.listdir(two)
                                  if f.startswith("precipitation_")}, one)

    def test_a_missing_second_record_names_the_files_and_lines_of_both_inputs(self):
        # The interval of a file is set by its first two records: without the row of 1 h (line 9) the first input's
        # steps are 2 h apart, and the second input, whose records are 1 h apart, is on another date.
        lines = self.plain.split("\n")
        assert lines[8].startswith("2001 1 1 1 ")
        self.write("gap.txt", "\n".join(lines[:8] + lines[9:]))
        for first, second, failing in (("gap.txt", "stations.txt", "precipitation"),
                                       ("stations.txt", "gap.txt", "precipitation")):
            with self.subTest(first=first):
                sections = [self.temperature(files=(first,)),
                            basin.section("precipitation", 4, "p.asc", files=(second,), lower=(0, 0))]
                rc, out = self.run_inputs(sections, ["temperature", "precipitation"])
                self.assertEqual(rc, 52, out[-3000:])
                fatal = "\n".join(fatal_lines(self.dir))
                self.assertIn("error in date columns of %s" % failing, fatal)
                source = {"gap.txt": "gap.txt, line 9, after the record of 1.1.2001 0. h at line 8",
                          "stations.txt": "stations.txt, line 9, after the record of 1.1.2001 0. h at line 8"}
                self.assertIn("the record of precipitation in use is that of " + source[second], fatal)
                self.assertIn("the step's date is that of the record of temperature in use, " + source[first], fatal)

    def test_a_run_whose_inputs_all_end_early_says_so(self):
        # every input ends at 2 h, the period at 3 h; a file that reaches the end of the period says nothing
        self.write("short.txt", "\n".join(self.plain.split("\n")[:10]) + "\n")
        for files, end_warning in ((("short.txt", "short.txt"), True), (("stations.txt", "stations.txt"), False)):
            with self.subTest(files=files):
                sections = [self.temperature(files=files[:1]),
                            basin.section("precipitation", 4, "p.asc", files=files[1:], lower=(0, 0))]
                rc, out = self.run_inputs(sections, ["temperature", "precipitation"])
                self.assertEqual(rc, 0, out[-3000:])
                early = [w for w in self.warnings() if w.startswith("the run ends after its step")]
                self.assertEqual(early, ["the run ends after its step of 1.1.2001 2. h, before the end of the period "
                                         "at 1.1.2001 3. h: the records of temperature precipitation end there"]
                                 if end_warning else [])
                self.assertEqual(len(basin.steps(out, "temperature")), 3 if end_warning else STEPS)

    def test_an_input_whose_records_end_first_is_named(self):
        # temperature holds only its start row: the run ends after the first step, naming it
        self.write("short.txt", "\n".join(self.plain.split("\n")[:8]) + "\n")
        sections = [self.temperature(files=("short.txt",)),
                    basin.section("precipitation", 4, "p.asc", lower=(0, 0))]
        rc, out = self.run_inputs(sections, ["temperature", "precipitation"])
        self.assertEqual(rc, 52, out[-3000:])
        self.assertIn("the records of temperature end with 1.1.2001 0. h, while precipitation has a record "
                      "of 1.1.2001 1. h", "\n".join(fatal_lines(self.dir)))
        self.assertNotIn("error in date columns of precipitation", out)

    def test_the_forms_of_a_station_file_that_still_run_alike(self):
        plain = self.plain
        lines = plain.split("\n")
        assert lines[7].startswith("2001 1 1 0 ") and lines[11].startswith("2001 1 1 4 ")
        crlf = plain.replace("\n", "\r\n")
        forms = {
            "LF": plain,
            "CRLF": crlf,
            "CR": plain.replace("\n", "\r"),
            "BOM and CRLF": "\ufeff" + crlf,
            "tabs and trailing blanks": "\n".join(l.replace(" ", "\t") + " \t " for l in plain.split("\n")),
            "no line end after the last row": plain.rstrip("\n"),
            # only the records of the period must lie one step apart
            "a gap before the start": "\n".join(lines[:6] + lines[7:]),
            "a gap after the end": "\n".join(lines[:12] + lines[13:]),
            "a note after the values": "\n".join(l + " checked" if i >= 5 and l else l for i, l in enumerate(lines)),
        }
        grids = {}
        for what, text in forms.items():
            with self.subTest(what):
                with open(self.path("stations.txt"), "w", newline="") as f:
                    f.write(text)
                rc, out = self.run_inputs([self.temperature()], ["temperature"])
                self.assertEqual(rc, 0, out[-3000:])
                self.assertEqual(len(basin.steps(out, "temperature")), STEPS, out[-3000:])
                grids[what] = self.read("temperature.asc")
        for what, grid in grids.items():
            self.assertEqual(grid, grids["LF"], what)

    def uniform_rows(self, hours=(1, 2)):
        """The plain station file with every station at 0 in the rows of the given hours of 1.1.2001."""
        lines = self.plain.split("\n")
        for h in hours:
            k = lines.index(next(l for l in lines if l.startswith("2001 1 1 %d " % h)))
            lines[k] = "2001 1 1 %d " % h + " ".join(["0"] * len(basin.STATIONS))
        return "\n".join(lines)

    def radius_warnings(self, name="Tarnwell_Diag.xml"):
        return [w for w in self.warnings(name) if "search radius" in w]

    def test_no_station_in_the_search_radius_is_one_warning_per_step_with_the_cell_count(self):
        # A radius of 1 m: only the cells whose corner is within 1 m of a station get a value.
        # The corners are the cell's lower-left; a station 100 m east and 150 m north of one lies 50 m off.
        # In the rows of 1 h and 2 h every station reports 0: those steps are not interpolated, yet their cells
        # are as far from the stations.
        self.write("stations.txt", self.uniform_rows())
        section = self.temperature(max_distance=1, lower=(-50, -50))
        rc, out = self.run_inputs([section], ["temperature"])
        self.assertEqual(rc, 0, out[-3000:])
        grid = self.grid("temperature.asc")
        missing = sum(1 for r, c in cells_inside() if grid[r][c] == -50)
        self.assertGreater(missing, 100)
        self.assertEqual(self.radius_warnings(),
                         ["no station within the specified search radius for %d cells of temperature at 1.1.2001 %d. h"
                          % (missing, h) for h in range(STEPS)] +
                         ["temperature had cells without a station within the specified search radius in %d steps of "
                          "the run (the first at 1.1.2001 0. h, at most %d cells in a step)" % (STEPS, missing)])
        self.assertNotIn(" at x=", out)
        # switched off in [output_interval]
        text = basin.control([section], ["temperature"], start=START, end=END)
        old = "1       # warnings when no station lies within the search radius"
        self.assertIn(old, text)
        self.write("control.ini", text.replace(old, "0       # no warnings"))
        rc, out = self.run_model(threads=2)
        self.assertEqual(rc, 0, out[-3000:])
        self.assertNotIn("search radius", out)

    @unittest.skipUnless(WITH_MPI and os.path.exists(MPI_PROGRAM), "MPI programs not built")
    def test_the_search_radius_warning_counts_the_cells_of_all_processes(self):
        self.write("stations.txt", self.uniform_rows(hours=(2,)))
        section = self.temperature(max_distance=1)
        lines = []
        for run in reproduction_runs(threads=None, programs=("tarnwellmpi64",)):
            rc, out = self.run_inputs([section], ["temperature"], command=run.command)
            self.assertEqual(rc, 0, out[-3000:])
            lines.append(self.radius_warnings("Tarnwell_Diag_0.xml"))
        self.assertEqual(len(lines[0]), STEPS + 1, lines)
        self.assertTrue(lines[0][-1].startswith("temperature had cells without a station within the specified "
                                                "search radius in %d steps of the run" % STEPS), lines[0])
        self.assertEqual(lines[1], lines[0])
        self.assertEqual(lines[2], lines[0])

    def test_steps_without_a_valid_station_value_are_warned_and_counted(self):
        # the row of 1 h holds only values beyond the nodata bound
        lines = self.plain.split("\n")
        lines[8] = "2001 1 1 1 " + " ".join(["12000"] * len(basin.STATIONS))
        self.write("stations.txt", "\n".join(lines))
        rc, out = self.run_inputs([self.temperature("t%d" % method, method, lower=(-60, -70), write_code=2)
                                   for method in (1, 4, 10, 12)], ["t1", "t4", "t10", "t12"])
        self.assertEqual(rc, 0, out[-3000:])
        warnings = self.warnings()
        for method in (1, 4, 12):
            name = "t%d" % method
            self.assertEqual([w for w in warnings if w.startswith("no valid station value for %s " % name)],
                             ["no valid station value for %s at 1.1.2001 1. h (stations.txt: no value from -9999 to "
                              "9999): every cell gets the lower replacement -70" % name])
            self.assertIn("%s had no valid station value in 1 step of the run (the first at 1.1.2001 1. h): their "
                          "cells got the lower replacement -70" % name, warnings)
            self.assertEqual({v for row in self.grid(name + "_20010101.001") for v in row} - {basin.ND}, {-70})
            self.assertNotIn(-70, {v for row in self.grid(name + "_20010101.002") for v in row})
        # the regression from the stations has nothing to fit: no replacement is named
        self.assertIn("no valid station value for t10 at 1.1.2001 1. h (stations.txt: no value from -9999 to 9999)",
                      warnings)
        self.assertIn("t10 had no valid station value in 1 step of the run (the first at 1.1.2001 1. h)", warnings)
        # The marker of a missing value is no number of the grid, whatever the nodata bound makes of it:
        # 0 leaves only values of 0 valid (marker -1), -9999 none (marker 9998).
        for nodata in ("0", "-9999"):
            with self.subTest(nodata=nodata):
                self.write("stations.txt", self.plain)
                section = self.temperature(lower=(-60, -70)).replace("9999  # nodata", nodata + "  # nodata")
                rc, out = self.run_inputs([section], ["temperature"])
                self.assertEqual(rc, 0, out[-3000:])
                warnings = self.warnings()
                self.assertTrue(any(w.startswith("the nodata value of temperature is %s:" % nodata) for w in warnings))
                self.assertEqual({self.grid("temperature.asc")[r][c] for r, c in cells_inside()}, {-70})
                self.assertEqual(len([w for w in warnings if w.startswith("no valid station value for temperature")]),
                                 STEPS)
        # a station file without station columns (its rows hold their dates only) gives no value at all: refused
        self.write("stations.txt", "\n".join(l if k == 0 or k == 4 else " ".join(l.split()[:4]) for k, l in
                                             enumerate(self.plain.split("\n"))))
        rc, out = self.run_inputs([self.temperature(lower=(-60, -70))], ["temperature"])
        self.assertEqual(rc, 19, out[-3000:])
        self.assertIn("error reading stations.txt, line 2: no station: no number follows the 4 leading items, so the "
                      "file gives no value at all", "\n".join(fatal_lines(self.dir)))
        self.assertNotIn("no valid station value", out)


if __name__ == "__main__":
    main()
