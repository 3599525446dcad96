"""Single values of the control file as the programs read them, on copies of
the example basin: a number that cannot be held as the whole number it is
turned into ends the set-up with 17 naming the line; a decimal comma and an
inverse-distance fraction outside 0 to 1 run on with a WARNING; a start
before the first record of a station file and a TOPMODEL parameter list a
value short end with FATAL entries that name the file and date, or the line
where the list began. The forms the control file allows still run without
these messages."""

import os
import shutil

from tarnwell_e2e import BIN, EXAMPLES, FixtureCase, diag_lines, edit_file, fatal_lines, main, run_program

RICHARDS, TOPMODEL = "control.ini", "control_topmodel.ini"
PROGRAMS = {RICHARDS: "tarnwellrzo64", TOPMODEL: "tarnwelltco64"}

TIME_SHIFT = "0.0     # time shift of data time to local time"
# The first sections of the example: temperature (method 11, which blends by
# the fraction of idw) and then precipitation (method 1).
IDW_WEIGHT = "2.0     # idw weight"
IDW_FRACTION = "0.5     # fraction of idw"
SCALING = "1.0     # scaling factor"
SDINI = "0.3 0.3 0.25 0.2   # SDini"
# The lines of precipitation from its scaling factor on.
PRECIPITATION = SCALING + "\nprecipitation.sta 2001   # statistic per subbasin, every step\n9999    # nodata value\n"


class ValueReadings(FixtureCase):
    fixture = None

    def copy(self, name, control, edits=()):
        """A copy of the example with the edits (old, new, count) of the control file."""
        d = os.path.join(self.tmp, name)
        shutil.copytree(EXAMPLES, d)
        for old, new, count in edits:
            edit_file(os.path.join(d, control), old, new, count)
        return d

    def run_case(self, name, control, edits):
        d = self.copy(name, control, edits)
        status, out = run_program(d, [os.path.join(BIN, PROGRAMS[control])], (control,), threads=2)
        return d, status, out

    @staticmethod
    def entries(d, level):
        return [text for lv, text in diag_lines(d) if lv == level]

    def assert_refused(self, control, cases):
        """cases: (label, edits, exit code, texts all in one FATAL entry). On the console the entry begins a line
        of its own: a progress line open when it came (generating region weight grids ...) ends first."""
        for label, edits, code, texts in cases:
            with self.subTest(label):
                d, status, out = self.run_case(label, control, edits)
                self.assertEqual(status, code, out[-2500:])
                fatal = fatal_lines(d)
                entry = [f for f in fatal if all(t in f for t in texts)]
                self.assertTrue(entry, (texts, fatal[-3:]))
                console = [line for line in out.splitlines() if texts[0] in line]
                self.assertTrue(console, out[-2500:])
                for line in console:
                    self.assertIn(line.strip(), entry[0])
                shutil.rmtree(d)

    def test_numbers_beyond_the_whole_number_they_become_are_refused(self):
        self.assert_refused(RICHARDS, [
            ("time_shift", [(TIME_SHIFT, "1e20    # time shift", 1)], 17,
             ["[coordinates], line 4: the time shift of data time to lokal time 1e+20 lies beyond -2147483648 to "
              "2147483647"]),
            ("time_shift_negative", [(TIME_SHIFT, "-3e9    # time shift", 1)], 17,
             ["[coordinates], line 4", "-3e+09 lies beyond"]),
            ("idw_weight", [(IDW_WEIGHT, "1e308   # idw weight", 1)], 17,
             ["[temperature], line of the idw-weight: 1e+308 lies beyond -2147483.648 to 2147483.647 (1000 times "
              "the value is held as a whole number)"]),
            ("transition_distance", [("0       # transition distance between regions (m)", "1e300", 1)], 17,
             ["[region_transition_distance], line 1: the transition distance 1e+300 lies beyond"]),
            ("idw_weight_of_a_later_input", [(PRECIPITATION + IDW_WEIGHT, PRECIPITATION + "-5e6", 1)], 17,
             ["[precipitation], line of the idw-weight: -5e+06 lies beyond"]),
        ])

    def test_a_decimal_comma_and_a_fraction_beyond_0_to_1_run_on_with_a_warning(self):
        # The second scaling factor is that of precipitation; the fraction of
        # precipitation (method 1) is not used, so it is not pointed out.
        d, status, out = self.run_case("warned", RICHARDS, [
            (PRECIPITATION + IDW_WEIGHT + "\n" + IDW_FRACTION, PRECIPITATION + IDW_WEIGHT + "\n5", 1),
            (PRECIPITATION, PRECIPITATION.replace(SCALING, "0,7     # scaling factor"), 1),
            (IDW_FRACTION, "1e20    # fraction of idw", 1),
        ])
        self.assertEqual(status, 0, out[-2500:])
        warnings = self.entries(d, 2)
        comma = [w for w in warnings if "decimal mark" in w]
        self.assertEqual(len(comma), 1, comma)
        self.assertIn('scaling factor for precipitation: the line "0,7"', comma[0])
        self.assertIn("is read as 0 (a comma ends the number", comma[0])
        self.assertIn("not as 0.7: the decimal mark is a point", comma[0])
        fraction = [w for w in warnings if "fraction of idw" in w]
        self.assertEqual(len(fraction), 1, fraction)
        self.assertIn("[temperature], line of the fraction of idw: 1e+20 lies outside 0 to 1", fraction[0])
        self.assertIn("(method 11)", fraction[0])

    def test_the_allowed_forms_run_without_these_messages(self):
        d, status, out = self.run_case("allowed", RICHARDS, [
            (TIME_SHIFT, "-1.5    # time shift", 1),
            (IDW_WEIGHT, "3.0     # idw weight", 2),
            (IDW_FRACTION, "1       # fraction of idw", 1),
            (SCALING, "1.0, a comment after a comma", 1),
        ])
        self.assertEqual(status, 0, out[-2500:])
        self.assertEqual(fatal_lines(d), [])
        messages = [w for w in self.entries(d, 2) if "decimal mark" in w or "fraction of idw" in w]
        self.assertEqual(messages, [])

    def test_a_start_before_the_first_record_names_file_and_date_in_the_fatal_entry(self):
        start = [("1       # start hour", "%s       # start hour", 1), ("1       # start day", "%s       # start day", 1),
                 ("1       # start month", "%s       # start month", 1), ("2001    # start year", "%s    # start year", 1)]

        def edits(hour, day, month, year):
            return [(old, new % value, n) for (old, new, n), value in zip(start, (hour, day, month, year))]

        self.assert_refused(RICHARDS, [
            ("before_the_first_day", edits(1, 31, 12, 2000), 51,
             ["temperature.txt dosnt contain date 31.12.2000, hour 1(feof)!"]),
            ("hour_0", edits(0, 1, 1, 2001), 51, ["temperature.txt dosnt contain date 1.1.2001, hour 0(feof)!"]),
        ])

    def test_a_topmodel_list_a_value_short_names_the_line_where_it_began(self):
        self.assert_refused(TOPMODEL, [
            ("sdini_short", [(SDINI, "0.3 0.3 0.25   # SDini", 1)], 10,
             ["error reading QDsnow[", "the values may have run on from the line of SDini",
              "left 3 of its numbers: \"0.3 0.3 0.25 / 10 10 10 10\""]),
        ])


if __name__ == "__main__":
    main()
