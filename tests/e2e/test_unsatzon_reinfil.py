"""River links in the soil model on the soil-step basin: a "river_links" grid
listed among the standard grids sets up and runs on every process count,
wherever it stands in the list."""

import os
import shutil

from tarnwell_e2e import (FIXTURES, MPI_LAUNCHERS, WITH_MPI, FixtureCase, main, mpi_command, read_grid,
                          read_text, run_program, write_speed_file, write_text)

ND = "-9999"
# The soil-step outputs compared between runs.
TABLES = ("qd.sta", "qb.sta", "qg.sta", "sb_2.sta", "gwstand.sta", "infilt.sta")
GRIDS = ("sb1.asc", "gwdist.asc", "qd.asc")
LINKS_LINE = "$inputdir//links.asc river_links fillcode = 0 readcode = 1\n"


def grid_lines(directory, name):
    return read_text(os.path.join(directory, name)).splitlines()


def write_links(directory):
    """Link 1 runs down column 12 (subbasin 1) through every row, so it crosses
    each process boundary; link 2 runs along row 8 in subbasin 2."""
    lines = grid_lines(directory, "zones.asc")
    rows = []
    for r, line in enumerate(lines[6:]):
        values = line.split()
        rows.append(" ".join(ND if v == ND else ("1" if c == 11 else "2" if r == 7 and c > 11 else "0")
                             for c, v in enumerate(values)))
    write_text(os.path.join(directory, "links.asc"), "\n".join(lines[:6] + rows) + "\n")


def add_links(directory, first):
    """Lists the links grid first or last among the standard grids."""
    path = os.path.join(directory, "control.ini")
    text = read_text(path).replace("11      # number of standard grids\n", "12      # number of standard grids\n")
    if first:
        text = text.replace("12      # number of standard grids\n", "12      # number of standard grids\n" + LINKS_LINE)
    else:
        last = "$inputdir//zeros.asc real_evaporation fillcode = 0 readcode = 1\n"
        text = text.replace(last, last + LINKS_LINE)
    write_text(path, text)
    write_links(directory)


def read_table(path):
    return [[float(v) for v in line.split()[4:]] for line in read_text(path).splitlines()[3:]]


class RiverLinksGrid(FixtureCase):
    fixture = "soilbasin"

    def copy(self, name):
        d = os.path.join(self.tmp, name)
        shutil.copytree(os.path.join(FIXTURES, self.fixture), d)
        return d

    def run_at(self, directory, command=None):
        code, out = run_program(directory, command, threads=1, timeout=120)
        self.assertEqual(code, 0, out[-3000:])

    def assert_same_outputs(self, directory, reference):
        for name in GRIDS:
            self.assertEqual(read_grid(os.path.join(directory, name)), read_grid(os.path.join(reference, name)), name)
        for name in TABLES:
            mine, theirs = read_table(os.path.join(directory, name)), read_table(os.path.join(reference, name))
            self.assertEqual(len(mine), len(theirs), name)
            for a, b in zip(mine, theirs):
                for x, y in zip(a, b):
                    self.assertAlmostEqual(x, y, delta=2e-5 * max(1.0, abs(y)), msg=name)

    def test_links_grid_anywhere_in_the_list_sets_up_on_every_process(self):
        # Process 0 alone reads the grid before the division; the others got it
        # only when it stood first, and a process without it looked up no grid
        # behind it, so the processes parted in set-up and waited for ever.
        if not WITH_MPI:
            self.skipTest("built without the MPI programs")
        for first in (False, True):
            reference = self.copy("serial_%d" % first)
            add_links(reference, first)
            self.run_at(reference)
            for program in MPI_LAUNCHERS:
                for n in (2, 3):
                    with self.subTest(first=first, program=program, processes=n):
                        d = self.copy("%s_%d_%d" % (program, n, first))
                        add_links(d, first)
                        write_speed_file(d)
                        self.run_at(d, mpi_command(program, n))
                        self.assert_same_outputs(d, reference)


if __name__ == "__main__":
    main()
