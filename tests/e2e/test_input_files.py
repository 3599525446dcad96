"""Input paths that name no readable file, and files without line ends, as a
new user gives them by mistake: a FIFO, a directory or a device given as the
control file, the zone grid, a grid or a station file ends the run at once
with a FATAL entry that names the path and what it is (a FIFO would block a
reader for ever; every run has a timeout, so a reader that blocks fails the
test instead of hanging the suite), and a control or station file without
line ends is refused at its first line instead of being read as one line of
any length."""

import os
import shutil
import struct
import subprocess

from tarnwell_e2e import EXAMPLES, WITH_MPI, FixtureCase, fatal_lines, files_named, main, mpi_command, output_files

# The diagnostics file of the programs without MPI, and that of process 0 of an MPI program.
DIAG, MPI_DIAG = "Tarnwell_Diag.xml", "Tarnwell_Diag_0.xml"
# A file without line ends, larger than the longest line the readers take (1 MiB).
NO_LINE_ENDS = "x" * (3 << 20)


class InputFiles(FixtureCase):
    def make(self, name, kind):
        """Puts a FIFO, a directory, a link to a device or a file without line ends at name."""
        path = self.path(name)
        if os.path.exists(path):
            os.remove(path)
        if kind == "fifo":
            os.mkfifo(path)
        elif kind == "directory":
            os.mkdir(path)
        elif kind == "device":
            os.symlink("/dev/zero", path)
        else:
            self.write(name, NO_LINE_ENDS)

    def expect(self, control, code, text):
        rc, out = self.run_model(control, timeout=60)
        self.assertEqual(rc, code, out[-3000:])
        fatal = fatal_lines(self.dir)
        self.assertTrue(any(text in line for line in fatal), (text, fatal[-5:]))

    def write_dem(self, kind, rows, text=None):
        """Writes the elevation model in a format and points the control file at it."""
        os.remove(self.path("dem.asc"))
        if kind == "ascii":
            self.write("dem.asc", ascii_grid(rows, text))
            return
        if kind == "double":
            with open(self.path("dem.dbl"), "wb") as f:
                f.write(double_grid(rows))
            self.edit("$inputdir//dem.asc", "$inputdir//dem.dbl")
            return
        self.write("dem.cdl", netcdf_cdl(rows))
        subprocess.run(["ncgen", "-4", "-o", self.path("dem.nc"), self.path("dem.cdl")], check=True)
        self.edit("$inputdir//dem.asc", "$inputdir//dem.nc<dem>0")

    def cases(self, control, cases):
        """(file, kind, exit code, FATAL text) in a fresh fixture copy each."""
        for name, kind, code, text in cases:
            with self.subTest(file=name, kind=kind):
                self.fresh()
                self.make(name, kind)
                self.expect(control, code, text.replace("PATH", name))


class SetUpFiles(InputFiles):
    fixture = "basic"

    def test_control_file_and_grids(self):
        self.cases("control.ini", [
            ("control.ini", "fifo", 28, "error opening control.ini: it is a FIFO (named pipe), not a regular file"),
            ("control.ini", "directory", 28, "error opening control.ini: it is a directory, not a file"),
            ("control.ini", "device", 28, "error opening control.ini: it is a device, not a regular file"),
            ("control.ini", "text", 28,
             "error reading control.ini, line 1: the line is longer than 1048576 characters"),
            ("zones.asc", "fifo", 21, "error opening ././zones.asc: it is a FIFO (named pipe), not a regular file"),
            ("zones.asc", "directory", 21, "error opening ././zones.asc: it is a directory, not a file"),
            ("dem.asc", "fifo", 21, "/dem.asc: it is a FIFO (named pipe), not a regular file"),
            ("dem.asc", "device", 21, "/dem.asc: it is a device, not a regular file"),
        ])


class HeaderWords(InputFiles):
    fixture = "basic"

    def test_zone_grid_and_elevation_headers(self):
        rc, out = self.run_model(timeout=60)
        self.assertEqual(rc, 0, out[-3000:])
        reference = output_files(self.dir)
        # The words of x and y tell the lower-left corner from the centre of the lower-left cell, half a cell
        # further in, for the reader of the zone grid's header and for the grid reader: the same cells, the
        # same outputs (their headers give the corner). The other words are not looked at.
        self.fresh()
        self.edit("xllcorner 3500000\nyllcorner 5500000\ncellsize 100\nNODATA_value",
                  "xllcenter 3500050\nYllCenter 5500050\ndx 100\nNODATA", name="zones.asc")
        self.edit("ncols 5\nnrows 4\nxllcorner 3500000\nyllcorner 5500000\ncellsize 100\nNODATA_value",
                  "NCOLS 5\nNROWS 4\nXLLCENTER 3500050\nYLLCORNER 5500000\nCELLSIZE 100\nnodata_value:",
                  name="dem.asc")
        rc, out = self.run_model(timeout=60)
        self.assertEqual(rc, 0, out[-3000:])
        files = output_files(self.dir)
        self.assertEqual(sorted(files), sorted(reference))
        for name in files:
            if name not in ("zones.asc", "dem.asc", "control.ini"):
                self.assertTrue(files[name] == reference[name], name)
        # a centre where the corner lies is half a cell off; a word that tells neither is refused, named
        for name, old, new, code, text in (
                ("dem.asc", "xllcorner 3500000", "xllcenter 3500000", 24, "/dem.asc has not the specified grid"),
                ("zones.asc", "yllcorner 5500000", "yllcentre 5500050", 22,
                 'error reading ././zones.asc: the header\'s word "yllcentre" (entry #4) is neither yllcorner nor '
                 'yllcenter'),
                ("dem.asc", "xllcorner 3500000", "x 3500000", 22,
                 '/dem.asc: the header\'s word "x" (entry #3) is neither xllcorner nor xllcenter')):
            with self.subTest(file=name, word=new):
                self.fresh()
                self.edit(old, new, name=name)
                self.expect("control.ini", code, text)
        # a value where a header line belongs: the header lacks a line
        for name, text in (
                ("zones.asc", 'error reading ././zones.asc: the header lacks its NODATA_value line (entry #6 is "-9999")'),
                ("dem.asc", '/dem.asc: the header lacks its cellsize line (entry #6 is "-9999")')):
            with self.subTest(file=name):
                self.fresh()
                self.edit("NODATA_value -9999\n" if name == "zones.asc" else "cellsize 100\n", "", name=name)
                self.expect("control.ini", 22, text)


# The elevation model of the basic fixture, row by row; -9999 outside the basin (zone grid).
DEM = [[-9999, 420, 410, 400, -9999],
       [430, 425, 405, 395, -9999],
       [-9999, 440, 415, 390, 385],
       [-9999, -9999, -9999, -9999, -9999]]
HEAD = "ncols 5\nnrows 4\nxllcorner 3500000\nyllcorner 5500000\ncellsize 100\nNODATA_value -9999\n"


def dem_with(marks):
    """The elevation model with the cells of marks ((row, column): value) replaced."""
    return [[marks.get((r, c), v) for c, v in enumerate(row, 1)] for r, row in enumerate(DEM, 1)]


def ascii_grid(rows, text=None):
    """An ASCII grid; text: (row, column) -> the word written there."""
    text = text or {}
    return HEAD + "".join(" ".join(text.get((r, c), "%g" % v) for c, v in enumerate(row, 1)) + "\n"
                          for r, row in enumerate(rows, 1))


def double_grid(rows):
    values = [5, 4, 3500000, 5500000, 100, -9999, 0, 0, 0, 0, 0, 0] + [v for row in rows for v in row]
    return struct.pack("<%dd" % len(values), *values)


def netcdf_cdl(rows):
    """A netCDF grid (time, lat, lon), north row first, in the text form ncgen reads."""
    words = {"nan": "NaN", "inf": "Infinity", "-inf": "-Infinity"}
    cells = ", ".join(words.get(repr(v), repr(v)) for row in rows for v in row)
    return ("netcdf dem {\ndimensions:\n time = UNLIMITED ;\n lat = 4 ;\n lon = 5 ;\nvariables:\n"
            " double lat(lat) ;\n double lon(lon) ;\n double dem(time, lat, lon) ;\n"
            "  dem:missing_value = -9999. ;\ndata:\n lat = 5500350, 5500250, 5500150, 5500050 ;\n"
            " lon = 3500050, 3500150, 3500250, 3500350, 3500450 ;\n"
            " dem = %s ;\n}\n" % cells)


class NetcdfCoordinates(InputFiles):
    """An elevation model in netCDF whose coordinate variables place it on the zone grid (cell centres, north row
    first; double or float coordinates) runs as the ASCII one; shifted by 10 km or 11 m, or of 50 m cells for the
    basin's 100 m, it is refused with 24, the file named."""
    fixture = "basic"

    def test_coordinates_are_checked_against_the_zone_grid(self):
        if not shutil.which("ncgen"):
            self.skipTest("ncgen is not installed")
        rc, out = self.run_model(timeout=60)
        self.assertEqual(rc, 0, out[-3000:])
        reference = files_named(self.dir, ("dem.$",))
        lons = "lon = 3500050, 3500150, 3500250, 3500350, 3500450 ;"
        # At these coordinates only the rounding of the stored type is allowed: 11 m (a ninth of a cell) is refused.
        cases = (("on the basin", lons, lons, 0),
                 ("float coordinates", "double lon(lon)", "float lon(lon)", 0),
                 ("10 km east", lons, "lon = 3510050, 3510150, 3510250, 3510350, 3510450 ;", 24),
                 ("11 m east", lons, "lon = 3500061, 3500161, 3500261, 3500361, 3500461 ;", 24),
                 ("50 m cells", lons, "lon = 3500025, 3500075, 3500125, 3500175, 3500225 ;", 24))
        for label, old, new, code in cases:
            with self.subTest(label):
                self.fresh()
                os.remove(self.path("dem.asc"))
                self.write("dem.cdl", netcdf_cdl(DEM).replace(old, new))
                subprocess.run(["ncgen", "-4", "-o", self.path("dem.nc"), self.path("dem.cdl")], check=True)
                self.edit("$inputdir//dem.asc", "$inputdir//dem.nc<dem>0")
                if code == 0:
                    rc, out = self.run_model(timeout=60)
                    self.assertEqual(rc, 0, out[-3000:])
                    self.assertEqual(files_named(self.dir, ("dem.$",)), reference)
                else:
                    self.expect("control.ini", code, "./dem.nc<dem>0 has not the specified grid measures (in "
                                "defaults): its coordinate variable lon places the columns (west to east)")


class ControlFileLineEnds(InputFiles):
    """A control file with the line ends of Windows tools (CR LF) or of old Mac tools (CR alone) runs as the one
    with line feeds: the same output files, the compiled copy of the control file among them."""
    fixture = "basic"

    def test_lf_crlf_and_cr_alone_run_alike(self):
        plain = self.read("control.ini")
        outputs = {}
        for what, end in (("LF", "\n"), ("CRLF", "\r\n"), ("CR", "\r")):
            with self.subTest(what):
                self.fresh()
                with open(self.path("control.ini"), "w", newline="") as f:
                    f.write(plain.replace("\n", end))
                rc, out = self.run_model(timeout=60)
                self.assertEqual(rc, 0, out[-3000:])
                files = output_files(self.dir)
                del files["control.ini"]
                outputs[what] = files
        self.assertIn("control.ini.$$$", outputs["LF"])
        for what, files in outputs.items():
            self.assertEqual(sorted(files), sorted(outputs["LF"]), what)
            for name in files:
                self.assertTrue(files[name] == outputs["LF"][name], (what, name))


class NanOutsideTheBasin(InputFiles):
    """A cell outside the basin that holds NaN (or an infinity) reads as nodata in every grid format: the run
    writes the same grids as with -9999 there, in the programs with and without MPI; inside the basin it is
    refused."""
    fixture = "basic"

    def outputs(self, command):
        rc, out = self.run_model(command=command, timeout=60)
        self.assertEqual(rc, 0, out[-3000:])
        return files_named(self.dir, ("dem.$", "zones.$"))

    def test_same_outputs_as_nodata_and_refused_inside(self):
        nan, inf = float("nan"), float("inf")
        kinds = ["ascii", "double"] + (["netcdf"] if shutil.which("ncgen") else [])
        # the MPI program on one process: the 5-column raster has no room for the strips of two (the
        # parallel reads of several processes are tested in test_mpi_stackio.py)
        commands = [None] + ([mpi_command("tarnwellmpi64", 1)] if WITH_MPI else [])
        outside = {(1, 1): nan, (2, 5): -inf, (4, 3): nan}
        for command in commands:
            label = "tarnwellrzo64" if command is None else "tarnwellmpi64"
            self.fresh()
            reference = self.outputs(command)
            self.assertIn("dem.$sl", reference)
            for kind in kinds:
                with self.subTest(kind=kind, run=label):
                    self.fresh()
                    self.write_dem(kind, dem_with(outside), {(1, 1): "nan", (2, 5): "-inf", (4, 3): "-nan"})
                    self.assertEqual(self.outputs(command), reference)
                with self.subTest(kind=kind, run=label, cell="inside"):
                    self.fresh()
                    self.write_dem(kind, dem_with({(2, 2): nan}), {(2, 2): "nan"})
                    rc, out = self.run_model(command=command, timeout=60)
                    self.assertEqual(rc, 22, out[-3000:])
                    self.assertIn("in row 2, col 2", out)


class ValuesNoBasinHas(InputFiles):
    """An elevation or a slope angle that no basin has, in a cell of the basin, ends the run at set-up with 22
    naming the grid and the cell (1e308 m made NaN of the air pressure, which reached the soil model's table
    look-ups); every value a basin can have runs, and so does any value outside the basin."""
    fixture = "basic"

    def refused(self, text, command=None):
        rc, out = self.run_model(command=command, timeout=60)
        self.assertEqual(rc, 22, out[-3000:])
        fatal = fatal_lines(self.dir, DIAG if command is None else MPI_DIAG)
        self.assertTrue(any(text in line for line in fatal), (text, fatal[-3:]))

    def test_elevation(self):
        dem = "the grid ././dem.%s ([elevation_model]) holds %s m in row 2, col 2 of the basin, a value no basin " \
              "has: no basin lies below -20000 m or above 20000 m"
        for kind, value, shown in (("ascii", 1e308, "1e+308"), ("ascii", 1e10, "1e+10"), ("ascii", 1e30, "1e+30"),
                                   ("ascii", -1e308, "-1e+308"), ("ascii", 20000.5, "20000.5"),
                                   ("double", 1e308, "1e+308")):
            with self.subTest(kind=kind, value=value):
                self.fresh()
                self.write_dem(kind, dem_with({(2, 2): value}))
                self.refused(dem % ("asc" if kind == "ascii" else "dbl", shown))
        if WITH_MPI:
            self.fresh()
            self.write_dem("ascii", dem_with({(2, 2): 1e308}))
            self.refused(dem % ("asc", "1e+308"), mpi_command("tarnwellmpi64", 1))
        # below the sea, the highest summit, both bounds; outside the basin anything
        self.fresh()
        self.write_dem("ascii", dem_with({(2, 2): -430, (2, 3): 8849, (3, 3): -20000, (3, 4): 20000, (1, 1): 1e308,
                                          (4, 2): -1e308}))
        rc, out = self.run_model(timeout=60)
        self.assertEqual(rc, 0, out[-3000:])

    def test_slope_angle(self):
        self.edit("[standard_grids]\n0", "[standard_grids]\n1\n$inputdir//slope.asc slope_angle fillcode = 0 readcode = 1")
        for cells, code in (({(2, 2): -1}, 22), ({(2, 2): 90.5}, 22), ({(2, 2): 0, (2, 3): 90, (1, 1): -1}, 0)):
            with self.subTest(cells=cells):
                self.write("slope.asc", ascii_grid([[cells.get((r, c), 5) for c in range(1, 6)] for r in range(1, 5)]))
                if code:
                    self.refused("the grid ././slope.asc (slope_angle) holds %g degrees in row 2, col 2 of the basin, "
                                 "a value no basin has: a slope angle lies between 0 and 90 degrees" % cells[(2, 2)])
                else:
                    rc, out = self.run_model(timeout=60)
                    self.assertEqual(rc, 0, out[-3000:])


class ElevationOnTwoProcesses(InputFiles):
    """The elevation refused on 2 processes of both MPI programs: every process ends with the code."""
    fixture = EXAMPLES

    def test_both_mpi_programs(self):
        if not WITH_MPI:
            self.skipTest("no MPI programs in this build")
        with open(self.path("zones.asc")) as f:
            zones = [line.split() for line in f.read().split("\n")[6:]]
        r, c = next((r, c) for r, row in enumerate(zones) for c, v in enumerate(row) if v != "-9999")
        lines = self.read("dem.asc").split("\n")
        values = lines[6 + r].split()
        values[c] = "1e308"
        lines[6 + r] = " ".join(values)
        self.write("dem.asc", "\n".join(lines))
        for program in ("tarnwellmpi64", "tarnwellmpi64-mpich"):
            with self.subTest(program=program):
                rc, out = self.run_model(command=mpi_command(program, 2), timeout=120)
                self.assertEqual(rc, 22, out[-3000:])
                self.assertTrue(any("holds 1e+308 m in row %d, col %d of the basin" % (r + 1, c + 1) in line
                                    for line in fatal_lines(self.dir, MPI_DIAG)))


class NetcdfWithoutVariable(InputFiles):
    """A netCDF grid named without "<variable>" ends the run with 50 naming the file and the control-file line
    that names it; the same file named with its variable runs."""
    fixture = "basic"

    def test_the_file_and_the_line_are_named(self):
        if not shutil.which("ncgen"):
            self.skipTest("ncgen is not installed")
        self.write_dem("netcdf", DEM)
        rc, out = self.run_model(timeout=60)
        self.assertEqual(rc, 0, out[-3000:])
        self.edit("$inputdir//dem.nc<dem>0", "$inputdir//dem.nc")
        self.expect("control.ini", 50, "Give netcdf input files as filename<varname>timestep. The netCDF file "
                    "././dem.nc is named without the variable to read in the control file, [elevation_model]: "
                    "\"./dem.nc\": give it as ./dem.nc<varname>timestep")


class CutNetcdf(InputFiles):
    """A classic netCDF elevation model cut to half of its size ends the run with 26 naming it (the library
    would read the missing cells as fill values); the whole file runs."""
    fixture = "basic"

    def test_cut_classic_file_is_refused(self):
        if not shutil.which("ncgen"):
            self.skipTest("ncgen is not installed")
        # many records, so that half of the file cuts the values and not the header
        self.write("dem.cdl", netcdf_cdl(DEM).replace("dem = ", "dem = " + ", ".join(["0"] * 20 * 20) + ", "))
        os.remove(self.path("dem.asc"))
        self.edit("$inputdir//dem.asc", "$inputdir//dem.nc<dem>20")
        subprocess.run(["ncgen", "-k", "classic", "-o", self.path("dem.nc"), self.path("dem.cdl")], check=True)
        rc, out = self.run_model(timeout=60)
        self.assertEqual(rc, 0, out[-3000:])
        size = os.path.getsize(self.path("dem.nc"))
        os.truncate(self.path("dem.nc"), size // 2)
        self.expect("control.ini", 26, "the netCDF file ././dem.nc is shorter than its header declares: it holds %d "
                    "bytes, its header places values up to byte %d" % (size // 2, size))


class StationFiles(InputFiles):
    fixture = EXAMPLES

    def test_station_file(self):
        self.cases("control.ini", [
            ("temperature.txt", "fifo", 49,
             "error opening ./temperature.txt: it is a FIFO (named pipe), not a regular file"),
            ("temperature.txt", "directory", 49, "error opening ./temperature.txt: it is a directory, not a file"),
            ("temperature.txt", "text", 19,
             "error reading ./temperature.txt, line 1: the line is longer than 1048576 characters"),
        ])


if __name__ == "__main__":
    main()
