"""Inputs the programs must refuse, run as a new user would: a soil layer
without thickness, "nan" or "inf" in a grid file, a zone-grid header whose
cell size is 0 or so large that the cell areas overflow, and counts in the
tables that announce far more than follows (run under a cap of the address
space, so that a reader that trusted them would fail instead of growing).
Each run ends at set-up with its code and a FATAL entry naming the input;
none ends with 0. Values of the land-use, soil and irrigation tables that no plant or soil has are refused
likewise (a Julian day of no year, and a station record out of step, when they are due), while the values at
the edges of their ranges run. A grid followed by far more data than the programs may
hold (a sparse file of zero bytes) is read under the cap with a WARNING. A relative output directory with the statistics of every
vegetation layer switched on runs to its end and writes each layer's table
into that directory once."""

import os
import resource
import subprocess

from tarnwell_e2e import BIN, EXAMPLES, FixtureCase, diag_lines, fatal_lines, main

# Address space of a refused run: far below what a trusted count allocates.
ADDRESS_CAP = 2 << 30


def run_capped(command, directory, cap=ADDRESS_CAP):
    """Runs a program on two threads under an address-space cap; returns the finished process."""
    environment = dict(os.environ, OMP_NUM_THREADS="2")
    return subprocess.run(command, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          errors="replace", timeout=120, env=environment,
                          preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (cap, cap)))


class Refusals(FixtureCase):
    def run_case(self, program, control, edits, code, text):
        """Applies the edits (file, old text, new text), runs program on control and expects the exit code and
        a FATAL entry holding text."""
        for name, old, new in edits:
            self.edit(old, new, name=name)
        r = run_capped([os.path.join(BIN, program), control], self.dir)
        self.assertEqual(r.returncode, code % 256, r.stdout[-3000:])
        fatal = [line.replace(";", "\n") for line in fatal_lines(self.dir)]
        self.assertTrue(any(text in line for line in fatal), (text, fatal[-5:]))

    def runs(self, program, control, forms):
        """(name, edits) in a fresh fixture copy each: every form runs to its end."""
        for what, edits in forms:
            with self.subTest(what):
                self.fresh()
                for name, old, new in edits:
                    self.edit(old, new, name=name)
                r = run_capped([os.path.join(BIN, program), control], self.dir)
                self.assertEqual(r.returncode, 0, r.stdout[-3000:])

    def cases(self, program, control, cases):
        """(name, edits, exit code, FATAL text) in a fresh fixture copy each."""
        for name, edits, code, text in cases:
            with self.subTest(name):
                self.fresh()
                self.run_case(program, control, edits, code, text)


def both(old, new):
    """The same edit of the zone grid's and the elevation model's header, which must agree."""
    return [("zones.asc", old, new), ("dem.asc", old, new)]


class SetUpRefusals(Refusals):
    fixture = "basic"

    def test_grid_values_and_headers(self):
        self.cases("tarnwellrzo64", "control.ini", [
            ("nan_in_dem", [("dem.asc", "430 425 405", "430 nan 405")], 22,
             "dem.asc in ASCII-Format in row 2, col 2"),
            ("inf_in_zones", [("zones.asc", "1 1 2 2 -9999", "1 1 inf 2 -9999")], 22,
             "in ASCII-Format in row 2, col 3"),
            ("cell_size_0", both("cellsize 100", "cellsize 0"), 66,
             "the cell size 0 in the header of ././zones.asc is not a positive finite size"),
            ("cell_size_nan", both("cellsize 100", "cellsize nan"), 66,
             "the cell size nan in the header of ././zones.asc is not a positive finite size"),
            ("cell_area_overflows", both("cellsize 100", "cellsize 1e300"), 66,
             "gives cell areas whose sum over the raster is not finite"),
            ("corner_inf", both("xllcorner 3500000", "xllcorner inf"), 22,
             "error reading ././zones.asc: header value #3 (inf) is not a number"),
            ("rows_beyond_the_file", both("nrows 4", "nrows 1000000000"), 22,
             "more cells than the file of"),
        ])

    def test_tracer_settings(self):
        def tracer(name="chloride", soilini="1", gwini="5", count="1"):
            line = ("%s non_radioactive evaporating min_conc = 0 max_conc = 100 mg/l soilini = %s gwini = %s "
                    "statcode = 0 gridcode = 0 path = ./ statext = sta gridext = asc" % (name, soilini, gwini))
            return [("control.ini", "0       # number of tracers", "%s\n%s" % (count, line))]
        self.cases("tarnwellrzo64", "control.ini", [
            ("name_leads_elsewhere", tracer(name="../chloride"), 56,
             "error reading parameters for tracer 1: the name ../chloride begins with \"../\""),
            ("soilini_nan", tracer(soilini="nan"), 56,
             "error in soilini for tracer 1: the start concentration nan lies outside 0 to 1e+06"),
            ("gwini_huge", tracer(gwini="1e308"), 56,
             "error in gwini for tracer 1: the start concentration 1e+308 lies outside 0 to 1e+06"),
            ("count_negative", tracer(count="-1"), 17,
             "[substance_transport]: the number of tracers must not be negative (0 to 9 tracers) (given: -1)"),
        ])
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "unsat.sta")))


class TrailingData(Refusals):
    fixture = "basic"

    def test_data_after_the_last_row_take_no_memory(self):
        # 768 MiB of zero bytes after the elevation model's last row (no disk: a sparse file), 512 MiB of address
        # space: the values are read, the rest is skipped with a WARNING that names the file
        with open(self.path("dem.asc"), "r+b") as f:
            f.truncate(768 << 20)
        r = run_capped([os.path.join(BIN, "tarnwellrzo64"), "control.ini"], self.dir, cap=512 << 20)
        self.assertEqual(r.returncode, 0, r.stdout[-3000:])
        warnings = [d for level, d in diag_lines(self.dir) if level == 2]
        self.assertIn("the grid file ././dem.asc holds 1 values after its 4 rows of 5 columns; they are ignored",
                      warnings)


class SoilRefusals(Refusals):
    fixture = "soilbasin"

    def test_soil_and_irrigation_tables(self):
        self.cases("tarnwellrzo64", "control.ini", [
            ("thickness_0", [("control.ini", "layers = 2 3; thickness = 0.2;", "layers = 2 3; thickness = 0.2 0;")],
             29, "soil type 1, layer 3: the thickness 0 m is not positive"),
            ("layer_count", [("control.ini", "layers = 2 3; thickness = 0.2; ksat = 8e-06",
                              "layers = 2000000000; thickness = 0.2; ksat = 8e-06")],
             29, "a soil column holds at most 1000"),
        ])
        # the table as the last section of the file
        self.fresh()
        self.write("control.ini", self.read("control.ini") + "\n[irrigation_table]\n100000000\n1 drip 3 0 60 5\n")
        self.run_case("tarnwellrzo64", "control.ini",
                      [("control.ini", "[irrigation]\n0       # switch", "[irrigation]\n1       # switch")], 29,
                      "100000000 irrigation types announced, but the section ends after 1 of them")


# The [irrigation] section switched on (or left off) after an irrigation table of one type of method 3 whose
# suctions at the start and at the end are given.
def irrigation(psi_dry, psi_wet="0.3", switch="1"):
    return [("control.ini", "[irrigation]\n0       # switch",
             "[irrigation_table]\n1\n1 drip 3 2 %s %s\n\n[irrigation]\n%s       # switch" % (psi_dry, psi_wet, switch))]


class TableValueRefusals(Refusals):
    """Values of the land-use, soil and irrigation tables that no plant or soil has, and a soil-table count above
    its entries; beside them the forms that still run."""
    fixture = "soilbasin"

    def test_values_no_plant_or_soil_has(self):
        landuse = "landuse table code 1 (grassland): "
        self.cases("tarnwellrzo64", "control.ini", [
            ("JulDays going back", [("control.ini", "JulDays = 1 110 200 366", "JulDays = 1 200 110 366")], 29,
             landuse + "JulDays 110 (value 3) lies before 200 (value 2): the fix-point days must not go back"),
            ("psi_dry nan", irrigation("nan"), 29,
             "[irrigation_table], irrigation type 1 (code 1, drip): psi_dry nan m is no suction of a soil"),
            ("psi_wet negative", irrigation("0.8", "-0.3"), 29,
             "[irrigation_table], irrigation type 1 (code 1, drip): psi_wet -0.3 m is no suction of a soil"),
            ("soil count above the entries", [("control.ini", "2       # number of soil types", "3")], 29,
             "soil table: 3 soil types announced, but entry 3 is the section header [irrigation]"),
        ])

    def test_value_lists_read_partly_are_refused(self):
        lai = "landuse table code 1 (grassland): the values of \"LAI\" could not be read completely: "
        self.cases("tarnwellrzo64", "control.ini", [
            ("decimal comma", [("control.ini", "LAI = 1 2 4 1", "LAI = 1,5 2 4 1")], 29,
             lai + "\"1,5 2 4 1\" holds 5 numbers: one for each of the 4 JulDays is due (values are separated by "
             "blanks or commas, and the decimal mark is a point)"),
            ("a value more than JulDays", [("control.ini", "LAI = 1 2 4 1", "LAI = 1 2 4 1 7")], 29,
             lai + "\"1 2 4 1 7\" holds 5 numbers: one for each of the 4 JulDays is due"),
            ("a value less than JulDays", [("control.ini", "LAI = 1 2 4 1", "LAI = 1 2 4")], 29,
             lai + "\"1 2 4\" holds 3 numbers: one for each of the 4 JulDays is due"),
        ])

    def test_roughness_and_canopy_resistance_are_limited_with_a_warning(self):
        """A Z0 of 0 or below runs as 0.01 and a negative rsc as 0, as stored tables rely on; a WARNING names
        the entry and the value."""
        landuse = "landuse table code 1 (grassland): "
        cases = [
            ("Z0 0", "Z0 = 0.02 0.05", "Z0 = 0.02 0",
             landuse + "Z0 0 (value 2) is not above 0: the roughness length is taken as 0.01 m"),
            ("Z0 negative", "Z0 = 0.02", "Z0 = -0.02",
             landuse + "Z0 -0.02 (value 1) is not above 0: the roughness length is taken as 0.01 m"),
            ("rsc negative", "rsc = 80 60 50", "rsc = 80 60 -1",
             landuse + "rsc -1 (value 3) is negative: the canopy resistance is taken as 0"),
        ]
        for what, old, new, text in cases:
            with self.subTest(what):
                self.fresh()
                self.edit(old, new)
                r = run_capped([os.path.join(BIN, "tarnwellrzo64"), "control.ini"], self.dir)
                self.assertEqual(r.returncode, 0, r.stdout[-3000:])
                warnings = [d for level, d in diag_lines(self.dir) if level == 2]
                self.assertTrue(any(text in line for line in warnings), (text, warnings[-5:]))

    def test_the_edges_of_the_ranges_and_other_forms_still_run(self):
        forms = [
            ("smallest values", [("control.ini", "Z0 = 0.02", "Z0 = 1e-06"), ("control.ini", "rsc = 80", "rsc = 0"),
                                 ("control.ini", "JulDays = 1 110 200", "JulDays = 1 110 110")]),
            ("soil values wrapped over lines, a blank line between the types",
             [("control.ini", "ksat = 8e-06 3e-06;", "ksat = 8e-06\n    3e-06;"),
              ("control.ini", "Par_n = 1.5; }\n", "Par_n = 1.5; }\n\n")]),
            ("irrigation off, its table unread", irrigation("nan", switch="0")),
            ("land-use values wrapped over lines, with tabs, commas and extra blanks",
             [("control.ini", "LAI = 1 2 4 1;", "LAI =\t1\t2\n      4   1 ;"),
              ("control.ini", "VCF = 0.5 0.8 0.9 0.5;", "VCF = 0.5, 0.8,0.9 ,\t0.5;")]),
        ]
        self.runs("tarnwellrzo64", "control.ini", forms)


class JulianDayRefusal(Refusals):
    fixture = EXAMPLES

    def test_a_julian_day_of_no_year_names_the_land_use_and_the_table(self):
        self.run_case("tarnwellrzo64", "control.ini",
                      [("control.ini", "JulDays = 1 110 200 366; Albedo = 0.12", "JulDays = 1 110 200 400; Albedo = 0.12")],
                      152, "altitude correction resulted in a Julian day of 400 for fix point 4 (JD should be "
                      "between 1 and 366): [landuse_table], land use 1 (forest): JulDays 400 (value 4) is no day of "
                      "the year")


def old_soil_lines(loam_fcap):
    """The two soil types of the TOPMODEL example as old one-line entries (code, name, FCap, mSB, ksat_topmodel,
    suction), the first with the given FCap."""
    with open(os.path.join(EXAMPLES, "control_topmodel.ini")) as f:
        blocks = [l for l in f.read().split("\n") if l.startswith(("1 loam {", "2 loamy_sand {"))]
    return [("control_topmodel.ini", blocks[0], "1 loam %s 42 2e-06 300" % loam_fcap),
            ("control_topmodel.ini", blocks[1], "2 loamy_sand 18 38 3e-05 110")]


class TopmodelRefusals(Refusals):
    fixture = EXAMPLES

    def test_soil_values_no_soil_has_and_records_out_of_step(self):
        soil = "[soil_table], soil type 1 (loam): "
        self.cases("tarnwelltco64", "control_topmodel.ini", [
            ("FCap negative in an old one-line entry", old_soil_lines("-1"), 30,
             soil + "FCap -1 (field capacity, volume percent) lies outside 0 to 100"),
            ("FCap negative", [("control_topmodel.ini", "FCap = 30", "FCap = -1")], 29,
             soil + "FCap -1 (field capacity, volume percent) lies outside 0 to 100"),
            ("mSB 0", [("control_topmodel.ini", "mSB = 42", "mSB = 0")], 29,
             soil + "mSB 0 (maximum soil storage, volume percent) is not above 0 and at most 100"),
            ("ksat_topmodel negative", [("control_topmodel.ini", "ksat_topmodel = 2e-06", "ksat_topmodel = -2e-06")],
             29, soil + "ksat_topmodel -2e-06 is negative"),
            # line 8 is the row of 3 h, line 9 that of 4 h: the repeated row is the next step of temperature, which
            # dates the steps, while the other inputs go on to 4 h
            ("a station row repeated", [("temperature.txt", "\n2001 1 1 4 ", "\n2001 1 1 3 ")], 52,
             "the step's date is that of the record of temperature in use, ./temperature.txt, line 9, after the "
             "record of 1.1.2001 3. h at line 8"),
            # without the second row (2 h) the first two records of temperature lie 2 h apart, unlike the modules' step
            ("the second station row missing",
             [("temperature.txt", "2001 1 1 2 -3.73 -4.14 -3.09 -3.44 -1.33 -4.83 -4.87\n", "")], 17,
             "(the records of temperature dated 1.1.2001 1 h and 1.1.2001 3 h: ./temperature.txt, line 7, after the "
             "record of 1.1.2001 1. h at line 6)"),
        ])

    def test_soil_values_at_the_edges_and_old_entries_still_run(self):
        forms = [
            ("edges", [("control_topmodel.ini", "FCap = 30; mSB = 42; ksat_topmodel = 2e-06",
                        "FCap = 0; mSB = 100; ksat_topmodel = 0")]),
            ("old one-line entries", old_soil_lines("30")),
        ]
        self.runs("tarnwelltco64", "control_topmodel.ini", forms)

    def test_nan_in_the_topographic_index(self):
        # in the first cell of the basin (outside it "nan" is nodata)
        with open(self.path("zones.asc")) as f:
            zones = [line.split() for line in f.read().split("\n")[6:]]
        r, c = next((r, c) for r, row in enumerate(zones) for c, v in enumerate(row) if v != "-9999")
        with open(self.path("topindex.asc")) as f:
            lines = f.read().split("\n")
        values = lines[6 + r].split()
        values[c] = "nan"
        lines[6 + r] = " ".join(values)
        self.write("topindex.asc", "\n".join(lines))
        self.run_case("tarnwelltco64", "control_topmodel.ini", [], 22,
                      "topindex.asc in ASCII-Format in row %d, col %d: the value nan is not a number" % (r + 1, c + 1))


class RelativeOutputDirectory(FixtureCase):
    fixture = EXAMPLES

    def test_layer_statistics_are_written_into_it_once(self):
        os.mkdir(self.path("out"))
        self.edit("DefaultOutputDirectory = ./", "DefaultOutputDirectory = out/")
        self.edit("etr.sta 0", "etr.sta 2001")
        self.edit("throughfall.sta 0", "throughfall.sta 2001")
        code, out = self.run_model(threads=2)
        self.assertEqual(code, 0, out[-3000:])
        for name in ("etr.sta", "etr_Layer_1.sta", "throughfall.sta", "throughfall_Layer_1.sta"):
            with open(self.path(os.path.join("out", name))) as f:
                self.assertGreater(len(f.read().split("\n")), 24, name)  # head and one row per step
        self.assertFalse(os.path.exists(self.path(os.path.join("out", "out"))))


if __name__ == "__main__":
    main()
