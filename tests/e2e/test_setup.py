"""Set-up of a simulation: the minimal basin completes, broken control files
end with a FATAL entry and the code as exit status."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

BIN = os.path.abspath(os.environ.get("TARNWELL_BIN", "build"))
FIXTURES = os.path.abspath(os.environ.get("TARNWELL_FIXTURES", "tests/fixtures"))
PROGRAM = os.path.join(BIN, "tarnwellrzo64")
BASIC = os.path.join(FIXTURES, "basic")
PI = "{http://www.wldelft.nl/fews/PI}"


def diag_lines(directory):
    """(level, description) of every line of the diagnostics file."""
    root = ET.parse(os.path.join(directory, "Tarnwell_Diag.xml")).getroot()
    return [(int(line.get("level")), line.get("description")) for line in root.iter(PI + "line")]


def run(directory, control="control.ini"):
    return subprocess.run([PROGRAM, control], cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=120, env=dict(os.environ, OMP_NUM_THREADS="1"))


def read_ascii_grid(path):
    with open(path) as f:
        lines = f.read().split("\n")
    header = {}
    for line in lines[:6]:
        key, value = line.split()
        header[key.lower()] = float(value)
    rows = [[float(v) for v in line.split()] for line in lines[6:] if line.strip()]
    return header, rows


class BasinCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnwell_setup_")
        self.dir = os.path.join(self.tmp, "basin")
        shutil.copytree(BASIC, self.dir)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def edit(self, old, new, name="control.ini", count=1):
        path = os.path.join(self.dir, name)
        with open(path) as f:
            text = f.read()
        self.assertIn(old, text)
        with open(path, "w") as f:
            f.write(text.replace(old, new, count))


class MinimalBasin(BasinCase):
    def test_setup_completes_and_writes_copy_and_regions(self):
        result = run(self.dir)
        self.assertEqual(result.returncode, 0, result.stdout.decode(errors="replace")[-3000:])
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

        header, rows = read_ascii_grid(os.path.join(self.dir, "MPIRegions_0"))
        self.assertEqual((header["ncols"], header["nrows"], header["cellsize"]), (5, 4, 100))
        _, zones = read_ascii_grid(os.path.join(self.dir, "zones.asc"))
        expected = [[0.0 if z != -9999 else -9999.0 for z in row] for row in zones]
        self.assertEqual(rows, expected)


class BrokenControlFiles(BasinCase):
    # name, edits of (file, old text, new text), exit code, text of the FATAL entry
    CASES = [
        ("missing_section", [("control.ini", "[model_time]", "[model_tim]")], 17, "[model_time]"),
        ("missing_radiation_correction", [("control.ini", "[radiation_correction]", "[radiation]")], 17,
         "[radiation_correction]"),
        ("not_a_number", [("control.ini", "2001    # start year", "two    # start year")], 17, "starting year in"),
        ("missing_zone_grid", [("control.ini", "$inputdir//zones.asc", "$inputdir//nozones.asc")], 21,
         "error opening ./nozones.asc"),
        ("undefined_symbol", [("control.ini", "$inputdir//dem.asc", "$demdir//dem.asc")], 17,
         "undefined symbol at line"),
        ("output_list_order", [("control.ini", "2       # number of subbasins in the output list\n1\n2",
                                "3\n4\n4\n9")], 97, "order of subbasin codes in output_list"),
        ("fillcode_missing", [("control.ini", "0       # number of standard grids",
                               "1\n./dem.asc slope_source readcode = 0")], 17, "error reading the fillcode"),
        ("invalid_zone_code", [("zones.asc", "-9999 1 2 2 2", "-9999 1 2 2 32768")], 3, "invalid zone code"),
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
                result = run(self.dir)
                out = result.stdout.decode(errors="replace")
                self.assertEqual(result.returncode, code, out[-2000:])
                lines = diag_lines(self.dir)
                fatal = [d for lvl, d in lines if lvl == 0]
                self.assertTrue(any(text in d for d in fatal), (text, fatal))
                self.assertTrue(any("Program aborted with exit code %d" % code in d for d in fatal))

    def test_value_that_is_not_a_number_logs_the_next_line(self):
        self.edit("2001    # start year", "two    # start year")
        result = run(self.dir)
        self.assertEqual(result.returncode, 17)
        debug = [d for lvl, d in diag_lines(self.dir) if lvl == 4]
        self.assertTrue(any("Next line in Tarnwell control file" in d for d in debug), debug)
        self.assertTrue(any(d.strip() == "two" for d in debug), debug)

    def test_missing_control_file(self):
        result = run(self.dir, "absent.ini")
        self.assertEqual(result.returncode, 28)
        fatal = [d for lvl, d in diag_lines(self.dir) if lvl == 0]
        self.assertTrue(any("error opening absent.ini" in d for d in fatal), fatal)


if __name__ == "__main__":
    unittest.main()
