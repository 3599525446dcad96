"""River links in the soil model on the soil-step basin: a "river_links" grid
listed among the standard grids sets up and runs on every process count,
wherever it stands in the list; with a surface-water interaction parameter of
2 the cells of every link are solved in link order by the link's process (row
0), which leaves the soil water as it is without rivers, and with the
groundwater model and the routing the river water taken, the grids and Qg are
the same with 1, 2 and 3 processes of both MPI programs, with 1 and 3 threads
and in tarnwellrzo64."""

import os
import re

from groundwater_support import Basin, add_layer_grids, ascii_grid
from tarnwell_e2e import (WITH_MPI, FixtureCase, diag_lines, main, read_grid, read_grid_header, read_text, run_program,
                          write_speed_file, write_text, reproduction_runs)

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


def add_standard_grids(text, lines, first=False):
    """Lists more standard grids, first or last among them."""
    count = int(text.split("[standard_grids]\n", 1)[1].split()[0])
    head = "[standard_grids]\n%d      # number of standard grids\n" % count
    text = text.replace(head, "[standard_grids]\n%d      # number of standard grids\n" % (count + len(lines)))
    joined = "".join(line + "\n" for line in lines)
    if first:
        return text.replace("# number of standard grids\n", "# number of standard grids\n" + joined, 1)
    last = "$inputdir//zeros.asc real_evaporation fillcode = 0 readcode = 1\n"
    return text.replace(last, last + joined)


def set_interaction(directory, value):
    path = os.path.join(directory, "control.ini")
    write_text(path, read_text(path).replace("0       # surface water interaction\n",
                                             "%d       # surface water interaction\n" % value))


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
    """The rows of a statistics table by date (the fit blocks of the routing's table left out)."""
    rows = [line.split() for line in read_text(path).splitlines()[3:]]
    return [[float(v) for v in row[4:]] for row in rows if len(row) > 4 and row[0].isdigit()]


class RiverLinksGrid(FixtureCase):
    fixture = "soilbasin"

    def copy(self, name):
        d = self.fixture_copy(name)
        return d

    def run_at(self, directory, command=None):
        code, out = run_program(directory, command, threads=1, timeout=120)
        self.assertEqual(code, 0, out[-3000:])

    def assert_same_outputs(self, directory, reference, tables=TABLES, grids=GRIDS):
        for name in grids:
            self.assertEqual(read_grid(os.path.join(directory, name)), read_grid(os.path.join(reference, name)), name)
        for name in tables:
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
            for run in reproduction_runs(threads=None, counts=(2, 3)):
                with self.subTest(first=first, run=run.label):
                    d = self.copy("%s_%d" % (run.label, first))
                    add_links(d, first)
                    write_speed_file(d)
                    self.run_at(d, run.command)
                    self.assert_same_outputs(d, reference)


ROUTING = """[routing_model]
1       # switch
60      # time step in minutes
1 1000 20 2   # w-q tables from 1 to 1000 l/s/km2 in 20 intervals, 2 sub-intervals a step
qstat.sta 2001   # statistics of routed discharge of every subbasin, every step
observed.txt     # observed discharge (m3/s)
1       # column descriptors
2 1
0       # steps before the goodness-of-fit sums begin
TG 1 (AE=0.83, AErel=1)
TG 2 (AE=1.73, AErel=1)
 OL 1 (kh=2, kv=4, Bm=4, Bv=20, Tm=0.8, Mm=30, Mv=15, I=0.002, L=1200, AE=0.83)
"""
GROUNDWATER = """[groundwater_flow]
1       # switch
60      # time step in minutes
1       # method
200     # maxiter
1e-9    # maxerror_allowed
1       # alpha
1       # sor-parameter
0       # grid read parameter
1       # number of layers
0 0     # control_row/column
gwcontrol.txt   # control point file
heads1.asc   # heads
1   # write code
flowx1.asc   # x
0   # write code
flowy1.asc   # y
0   # write code
balance1.asc   # balance
0   # write code
"""


def add_rivers(directory):
    """Link cells become rivers 1 m deep and 3 m wide that leak into a
    groundwater layer below the soil; the routing carries subbasin 1 through
    its channel into subbasin 2, so link 1 draws on a river that carries
    water. River infiltration and exfiltration are counted per subbasin."""
    write_links(directory)
    _, zones = read_grid_header(os.path.join(directory, "zones.asc"))
    _, links = read_grid_header(os.path.join(directory, "links.asc"))
    head = "\n".join(grid_lines(directory, "zones.asc")[:6]) + "\n"
    basin = Basin(nrows=len(zones), ncols=len(zones[0]), layers=1)
    basin.zones = zones
    basin.thickness = {1: [[1.0] * basin.ncols for _ in range(basin.nrows)]}
    basin.kx = {1: [[2e-5] * basin.ncols for _ in range(basin.nrows)]}
    basin.ky = {1: [[2e-5] * basin.ncols for _ in range(basin.nrows)]}
    basin.fixh = {1: [[float(ND)] * basin.ncols for _ in range(basin.nrows)]}
    basin.fixq = {1: [[float(ND)] * basin.ncols for _ in range(basin.nrows)]}
    standard = add_layer_grids(directory, basin, head)
    river = [[(v if v == float(ND) else (0.3 if v > 0 else 0.0)) for v in row] for row in links]
    write_text(os.path.join(directory, "riverdepth.asc"), ascii_grid(river, head=head))
    write_text(os.path.join(directory, "riverwidth.asc"),
               ascii_grid([[v if v == float(ND) else (3.0 if v > 0 else 0.0) for v in row] for row in river], head=head))
    write_text(os.path.join(directory, "kolmation.asc"),
               ascii_grid([[v if v == float(ND) else 1e-2 for v in row] for row in river], head=head))
    standard += ["$inputdir//riverdepth.asc river_depth fillcode = 0 readcode = 1",
                 "$inputdir//riverwidth.asc river_width fillcode = 0 readcode = 1",
                 "$inputdir//kolmation.asc kolmation fillcode = 0 readcode = 1",
                 "$inputdir//links.asc river_links fillcode = 0 readcode = 1"]
    path = os.path.join(directory, "control.ini")
    text = add_standard_grids(read_text(path), standard)
    text = text.replace("[groundwater_flow]\n0       # switch\n60      # time step in minutes\n", GROUNDWATER)
    text = text.replace("[routing_model]\n0       # switch\n60      # time step in minutes\n", ROUTING)
    text = text.replace("gwin.sta         0", "gwin.sta         2001").replace("gwex.sta         0",
                                                                              "gwex.sta         2001")
    write_text(path, text)
    rows = ["2001 6 %d %d 0.05" % (1 + h // 24, h % 24) for h in range(72)]
    write_text(os.path.join(directory, "observed.txt"),
               "observed discharge (m3/s)\nYY MM DD HH outlet\n" + "\n".join(rows) + "\n")
    set_interaction(directory, 2)


class InOrderReinfiltration(FixtureCase):
    fixture = "soilbasin"

    copy = RiverLinksGrid.copy
    run_at = RiverLinksGrid.run_at
    assert_same_outputs = RiverLinksGrid.assert_same_outputs

    def row0_line(self, directory, name="Tarnwell_Diag.xml"):
        lines = [d for _, d in diag_lines(directory, name) if d.startswith("river links in link order")]
        self.assertEqual(len(lines), 1, lines)
        return lines[0]

    def test_links_solved_in_row_0_leave_the_soil_water_as_without_rivers(self):
        # Without the groundwater model no cell is a river cell: solving the
        # link cells in row 0 of their link's process must give every value
        # the solve in their own rows gives, bit for bit.
        # The control point lies on link 1: its records come from the solve in row 0.
        control = ("0 0     # control point", "5 12    # control point")
        reference = self.copy("reference")
        write_links(reference)
        path = os.path.join(reference, "control.ini")
        write_text(path, add_standard_grids(read_text(path), [LINKS_LINE.strip()]).replace(*control))
        self.run_at(reference)
        for run in reproduction_runs(label="rzo64"):
            with self.subTest(run=run.label):
                d = self.copy(run.label)
                write_links(d)
                path = os.path.join(d, "control.ini")
                write_text(path, add_standard_grids(read_text(path), [LINKS_LINE.strip()]).replace(*control))
                set_interaction(d, 2)
                write_speed_file(d)
                code, out = run_program(d, run.command, threads=run.threads, timeout=120)
                self.assertEqual(code, 0, out[-3000:])
                for f in GRIDS + TABLES:
                    self.assertEqual(read_text(os.path.join(d, f)), read_text(os.path.join(reference, f)), f)
                # With one process the link's process owns the control cell.
                if run.processes in (None, 1):
                    for f in ("other.txt", "etr.txt", "theta.txt"):
                        self.assertEqual(read_text(os.path.join(d, f)), read_text(os.path.join(reference, f)), f)
        # 28 link cells, all solved by process 0 in the serial program.
        self.assertRegex(self.row0_line(os.path.join(self.tmp, "rzo64")),
                         r"^river links in link order: 28 cells in row 0 of process 0, \d+ values per cell$")

    def test_river_water_taken_in_link_order_on_every_process_count(self):
        # Link 1 crosses every process boundary and its river runs dry: each
        # cell takes what the cells above it left, so only the link order
        # gives the same river water, soil water, heads and runoff everywhere.
        reference = self.copy("reference")
        add_rivers(reference)
        self.run_at(reference)
        taken = [row[0] for row in read_table(os.path.join(reference, "gwin.sta"))]
        routed = [row[0] for row in read_table(os.path.join(reference, "qstat.sta"))]
        self.assertGreater(max(taken), 0.1)
        self.assertTrue(any(q == 0 for q in routed), routed)
        for run in reproduction_runs(label="threads_3"):
            with self.subTest(run=run.label):
                d = self.copy(run.label)
                add_rivers(d)
                write_speed_file(d)
                code, out = run_program(d, run.command, threads=run.threads, timeout=180)
                self.assertEqual(code, 0, out[-3000:])
                self.assert_same_outputs(d, reference, tables=TABLES + ("gwin.sta", "gwex.sta", "qstat.sta"),
                                         grids=GRIDS + ("heads1.asc",))

    def test_set_up_by_interaction_parameter_links_and_tracers(self):
        tracer = ("[substance_transport]\n1       # number of tracers\n"
                  "chloride non_radioactive evaporating min_conc = 0 max_conc = 100 mg/l soilini = 1 gwini = 5 "
                  "statcode = 0 gridcode = 0 path = ./ statext = sta gridext = grd\n")
        # (interaction parameter, with the links grid, with a tracer, exit code, the set-up's line)
        cases = [(0, True, False, 0, None), (1, True, False, 0, None),
                 (2, False, False, 0, "river links in link order: 0 cells in row 0 of process 0, 0 values per cell"),
                 (2, True, True, 1150, None)]
        for value, links, tracers, code, line in cases:
            with self.subTest(value=value, links=links, tracers=tracers):
                self.fresh()
                if links:
                    add_links(self.dir, False)
                set_interaction(self.dir, value)
                if tracers:
                    self.edit("[substance_transport]\n0       # number of tracers\n", tracer)
                    # The soil model's tracer input at the top of the columns.
                    self.write("control.ini", add_standard_grids(self.read("control.ini"), [
                        "$inputdir//zeros.asc concflux_tracer_1_input fillcode = 0 readcode = 1"]))
                status, out = self.run_model(threads=1)
                self.assertEqual(status, code % 256, out[-3000:])  # the exit status keeps the low byte
                found = [d for _, d in self.diag() if d.startswith("river links in link order")]
                self.assertEqual(found, [line] if line else [])
                fatal = [d for level, d in self.diag() if level == 0]
                if code:
                    self.assertIn("prepareMPIReinfiltration() doesn't allow tracers yet", fatal)
                else:
                    self.assertEqual(fatal, [])


if __name__ == "__main__":
    main()
