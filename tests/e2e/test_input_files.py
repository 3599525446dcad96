"""Input paths that name no readable file, and files without line ends, as a
new user gives them by mistake: a FIFO, a directory or a device given as the
control file, the zone grid, a grid or a station file ends the run at once
with a FATAL entry that names the path and what it is (a FIFO would block a
reader for ever; every run has a timeout, so a reader that blocks fails the
test instead of hanging the suite), and a control or station file without
line ends is refused at its first line instead of being read as one line of
any length."""

import os

from tarnwell_e2e import EXAMPLES, FixtureCase, fatal_lines, main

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
            ("zones.asc", "fifo", 21, "error opening ./zones.asc: it is a FIFO (named pipe), not a regular file"),
            ("zones.asc", "directory", 21, "error opening ./zones.asc: it is a directory, not a file"),
            ("dem.asc", "fifo", 21, "/dem.asc: it is a FIFO (named pipe), not a regular file"),
            ("dem.asc", "device", 21, "/dem.asc: it is a device, not a regular file"),
        ])


class HeaderWords(InputFiles):
    fixture = "basic"

    def test_zone_grid_and_elevation_headers(self):
        capitals = [(name, "ncols 5\nnrows 4\nxllcorner 3500000\nyllcorner 5500000\ncellsize 100\nNODATA_value",
                     "NCOLS 5\nNROWS 4\nXLLCORNER 3500000\nYLLCORNER 5500000\nCELLSIZE 100\nNODATA_VALUE")
                    for name in ("zones.asc", "dem.asc")]
        for old_name, old, new in capitals:
            self.edit(old, new, name=old_name)
        rc, out = self.run_model(timeout=60)
        self.assertEqual(rc, 0, out[-3000:])
        for name, code, text in (
                ("zones.asc", 22, 'error reading ./zones.asc: the header lacks its NODATA_value line (entry #6 is "-9999")'),
                ("dem.asc", 22, '/dem.asc: the header lacks its NODATA_value line (entry #6 is "-9999")')):
            with self.subTest(file=name):
                self.fresh()
                self.edit("NODATA_value -9999\n", "", name=name)
                self.expect("control.ini", code, text)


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
