"""The water balance of the whole chain on the example valley (examples/control_soil.ini) over the hours
of its storm, with every storage and flux written as a double-precision grid or stack at every step:
rain + irrigation - real evapotranspiration - the runoff the cells release - the change of every
storage (soil water of every layer, interception, snow, water on the surface) closes over every cell
and the run to rounding, for the base chain (evapotranspiration, soil model, routing) and with each
sub-model that moves water on in turn, with 1, 2 and 3 sub-steps; with the groundwater model the river
exchange joins the fluxes and the baseflow the columns still owe it the storages. Irrigation from
groundwater is no water from outside: the cells pump it from their own water table, with and without
the groundwater model. The statistics tables
tell the same within their printed precision, the real evapotranspiration of 1, 2 and 3 sub-steps
agrees, the surface routing carries tracers at their concentration, and four cases close on the MPI
programs with 2 and 3 processes.

Without the flow-time grid every cell's runoff enters its subbasin's linear storages in its step, so
the tables close with the storages' content c / (1 - c) * outflow."""

import math
import os
import re
import shutil
import struct
import sys
import tempfile
import unittest

from groundwater_support import Basin, add_layer_grids, full, groundwater_section
from tarnwell_e2e import (EXAMPLES, ND, PROGRAM, WITH_MPI, main, mpi_command, read_text, run_program, stat_rows,
                          write_speed_file, write_text)

sys.path.insert(0, EXAMPLES)
sys.dont_write_bytecode = True  # no __pycache__ in examples/, which tests copy
import make_basin  # noqa: E402  the example's river

CONTROL = "control_soil.ini"
BINARY_HEADER = 12
SUB_STEPS = (1, 2, 3)
KELSQD = (3.0, 2.0, 2.0, 2.0)  # hours, subbasins 1..4, as in the example
KELSQI = (10.0, 10.0, 10.0, 10.0)
# The balance closes to rounding of the sums of doubles (mm per cell over the run).
CELL_TOLERANCE = 1e-9
# The summer storm at 15 o'clock and the winter day's cloudburst at the same hour.
SUMMER = ((12, 16, 7), (17, 16, 7))
WINTER = ((12, 1, 1), (17, 1, 1))


def replace(text, old, new):
    assert old in text, old
    return text.replace(old, new, 1)


def set_period(text, period):
    (h0, d0, m0), (h1, d1, m1) = period
    text = re.sub(r"(?m)^\d+(\s+# start hour)\n\d+(\s+# start day)\n\d+(\s+# start month)",
                  r"%d\1\n%d\2\n%d\3" % (h0, d0, m0), text)
    return re.sub(r"(?m)^\d+(\s+# end hour)\n\d+(\s+# end day)\n\d+(\s+# end month)",
                  r"%d\1\n%d\2\n%d\3" % (h1, d1, m1), text)


def every_step(text, section):
    """Write code 2 (every step, stamped) for every grid and stack of the section that the example
    writes; the start water table stays an input only."""
    lines = text.split("\n")
    start = lines.index(section)
    end = next(k for k in range(start + 1, len(lines)) if lines[k].startswith("["))
    for k in range(start, end):
        if re.match(r"^\d+\s+# write code", lines[k]) and not lines[k - 1].startswith("groundwater_start.asc"):
            lines[k] = "2       # write code"
    return "\n".join(lines)


def section(name, source="control.ini"):
    """A section of the example's winter control file, as it stands there."""
    text = read_text(os.path.join(EXAMPLES, source))
    start = text.index("[%s]\n" % name)
    return text[start:text.index("\n[", start) + 1]


def drop_standard_grid(text, identifier):
    head, rest = text.split("[standard_grids]\n", 1)
    count, rest = rest.split("\n", 1)
    lines = rest.split("\n")
    kept = [l for l in lines if not re.match(r"^\S+\s+%s\s" % identifier, l)]
    assert len(kept) == len(lines) - 1, identifier
    return "%s[standard_grids]\n%d       # number of standard grids\n%s" % (head, int(count.split()[0]) - 1,
                                                                          "\n".join(kept))


def add_standard_grid(text, line):
    head, rest = text.split("[standard_grids]\n", 1)
    count, rest = rest.split("\n", 1)
    return "%s[standard_grids]\n%d       # number of standard grids\n%s\n%s" % (head, int(count.split()[0]) + 1,
                                                                            line, rest)


def base(text, directory):
    """The example without its irrigation, interflow from every subbasin, no flow-time zones, every grid
    in double precision at every step."""
    for old, new in (("WriteAsciiGrids = 1", "WriteAsciiGrids = 0"), ("WriteDoubleGrids = 0", "WriteDoubleGrids = 1"),
                     ("precipitation.asc   # result grid\n3", "precipitation.asc   # result grid\n2"),
                     ("etr.asc          # real transpiration\n0", "etr.asc          # real transpiration\n2"),
                     ("0 0 0 0   # channel network density: no interflow", "20 20 20 20   # channel network density"),
                     ("[irrigation]\n1       # switch", "[irrigation]\n0       # switch")):
        text = replace(text, old, new)
    text = drop_standard_grid(text, "flow_times")
    return every_step(set_period(text, SUMMER), "[unsatzon_model]")


def irrigation(text, directory):
    return replace(text, "[irrigation]\n0       # switch", "[irrigation]\n1       # switch")


def groundwater_irrigation(text, directory):
    """The example's irrigation type pumping its water from the groundwater of the cells' soil."""
    return replace(text, "1 irrigated_grassland 3 2 0.8 0.3", "1 irrigated_grassland 3 1 0.8 0.3")


def interception(text, directory):
    ours = section("interception_model").replace("0       # write code", "2       # write code")
    ours = ours.replace("10      # write code: sum over the run", "2       # write code")
    ours = ours.replace("icstore.sta 0", "icstore.sta 2001")
    return replace(text, "[interception_model]\n0       # switch\n60      # time step in minutes\n", ours)


def snow(text, directory):
    """The winter day with the snow model, at most 0.5 deg C (the upper limit of the temperature's
    interpolation): the storm falls as rain and snow, the snow melts slowly and holds liquid water."""
    for name in ("temperature", "precipitation", "wind_speed", "global_radiation", "air_humidity"):
        text = replace(text, "%s_summer.txt" % name, "%s.txt" % name)
    text = replace(text, "1000    # upper limit\n1000    # upper replacement", "0.5     # upper limit\n0.5     # upper replacement")
    ours = re.sub(r"(?m)^0(\s+# write code)", r"2\1", section("snow_model"))
    text = replace(text, "[snow_model]\n0       # switch\n60      # time step in minutes\n", ours)
    return set_period(text, WINTER)


def zone_rows(directory):
    """The header lines and the rows of the example's subbasin grid."""
    head = read_text(os.path.join(directory, "zones.asc")).split("\n")
    return "\n".join(head[:6]) + "\n", [[float(v) for v in line.split()] for line in head[6:] if line.strip()]


def write_cells(directory, name, value):
    """A grid of the example's raster: value(row, column, zone) in the basin, nodata outside."""
    head, rows = zone_rows(directory)
    cells = [[ND if z == ND else value(r, c, z) for c, z in enumerate(row)] for r, row in enumerate(rows)]
    write_text(os.path.join(directory, name), head + "".join(" ".join("%g" % v for v in row) + "\n" for row in cells))


def on_river(r, c):
    return abs(r - make_basin.river_row(c)) < 0.5


def river_grids(directory, depth=lambda c: 1.0):
    """The example's main river (make_basin.river_row) as river cells 3 m wide, depth(column) deep (1 m)."""
    for name, value in (("riverdepth.asc", depth), ("riverwidth.asc", lambda c: 3.0), ("surfstore.asc", None)):
        write_cells(directory, name, lambda r, c, z: value(c) if value and on_river(r, c) else 0.0)


SURFACE_ROUTING = """[SurfaceRoutingModel]
1       # switch
60      # time step in minutes
2       # method for flowpath-calculation
qdsr.sta 2001   # direct runoff
qisr.sta 2001   # interflow
qbsr.sta 2001   # baseflow
qgsr.sta 2001   # total runoff
velocity.stk    # velocity stack
0
fluxes.stk      # flux stack
0
0.001   # maximum iteration error for A_NL
10      # maximum iteration steps for A_NL
1e-6    # maximum iteration error for velocity
30      # maximum iteration steps for velocity
60      # minimum sub time step
900     # maximum sub time step
0.01    # minimum flow depth of crop roughness
1       # concentration factor
0       # read code
srstor.sta 2001
"""


def surface_routing(text, directory):
    """The overland flow to the example's river cells, the water left on the surface written every step."""
    river_grids(directory)
    for line in ("$inputdir//riverdepth.asc river_depth fillcode = 0 readcode = 1",
                 "$inputdir//riverwidth.asc river_width fillcode = 0 readcode = 1",
                 "$inputdir//surfstore.asc river_links fillcode = 0 readcode = 1",
                 "$inputdir//surfstore.asc SurfStorSiltingUp fillcode = 0 readcode = 1 writecode = 2 "
                 "outname = surfstore.asc"):
        text = add_standard_grid(text, line)
    return replace(text, "[SurfaceRoutingModel]\n0       # switch\n60      # time step in minutes\n", SURFACE_ROUTING)


# Two tracers of one concentration in the rain, the soil and the groundwater: an evaporating one (carried as
# a concentration) and a non-evaporating one (carried as an amount).
TRACER_CONCENTRATION = 10.0
TRACERS = ("isotope", "evaporating"), ("chloride", "non_evaporating")


def tracers(text, directory):
    write_cells(directory, "tracer_input.asc", lambda r, c, z: TRACER_CONCENTRATION)
    for t in range(1, len(TRACERS) + 1):
        text = add_standard_grid(text, "$inputdir//tracer_input.asc concflux_tracer_%d_input fillcode = 0 readcode = 1"
                                 % t)
    lines = ["%s non_radioactive %s min_conc = 0 max_conc = 1000 mg/l soilini = %g gwini = %g statcode = 2001 "
             "gridcode = 0 path = ./ statext = sta gridext = grd" % (name, kind, TRACER_CONCENTRATION,
                                                                     TRACER_CONCENTRATION)
             for name, kind in TRACERS]
    return replace(text, "[substance_transport]\n0       # number of tracers\n",
                   "[substance_transport]\n%d       # number of tracers\n%s\n" % (len(TRACERS), "\n".join(lines)))


def silting_up(text, directory):
    """The silting-up of the example's fields, tilled a week before the storm, on the surface routing."""
    ours = re.sub(r"(?m)^0(\s+# write code)", r"2\1", section("SiltingUpModel"))
    text = replace(text, "SoilTillage = 305;", "SoilTillage = 190;")
    # Method 2: the formula with an initial infiltration rate of 5 mm/h, a crusted field.
    ours = replace(ours, "1       # method: the built-in formula", "2       # method")
    ours = replace(ours, "0       # read code of the state grids: start at 0\n",
                   "0       # read code of the state grids: start at 0\n5\n12.2\n0.52\n-0.64\n0.013\n-1.03\n0.7\n-0.19\n")
    return replace(text, "[SiltingUpModel]\n0       # switch\n60      # time step in minutes\n", ours)


# A gravel aquifer: with the storm's recharge the valley floor drains into the slopes' foot, and cells
# of the upper slopes run dry within a sub-step.
AQUIFER_CONDUCTIVITY = 1e-2  # m/s
RIVER_LEAKAGE = 1e-5  # 1/s


def groundwater(text, directory):
    """One groundwater layer under the soil model (its storage coefficient and thickness those of the soil
    columns, no fixed heads or inflows: the basin's edge is closed), the river cells exchanging water with
    it: upstream the bed lies above the water table and the river infiltrates, downstream the layer
    exfiltrates into it."""
    head, rows = zone_rows(directory)
    aquifer = Basin(nrows=len(rows), ncols=len(rows[0]), layers=1)
    aquifer.zones = rows
    for grids, value in ((aquifer.kx, AQUIFER_CONDUCTIVITY), (aquifer.ky, AQUIFER_CONDUCTIVITY),
                         (aquifer.fixh, ND), (aquifer.fixq, ND)):
        grids[1] = full(aquifer.nrows, aquifer.ncols, value)
    standard = add_layer_grids(directory, aquifer, head=head)
    river_grids(directory, depth=lambda c: 0.5 if c < len(rows[0]) // 2 else 1.0)
    write_cells(directory, "kolmation.asc", lambda r, c, z: RIVER_LEAKAGE if on_river(r, c) else 0.0)
    write_cells(directory, "riverlinks.asc", lambda r, c, z: z if on_river(r, c) else 0.0)
    for line in standard + ["$inputdir//riverdepth.asc river_depth fillcode = 0 readcode = 1",
                            "$inputdir//riverwidth.asc river_width fillcode = 0 readcode = 1",
                            "$inputdir//riverlinks.asc river_links fillcode = 0 readcode = 1",
                            "$inputdir//kolmation.asc kolmation fillcode = 0 readcode = 1"]:
        text = add_standard_grid(text, line)
    ours = groundwater_section(aquifer, maxiter=500, maxerror=1e-12, heads_code=2, flux_code=0, balance_code=0)
    text = replace(text, "[groundwater_flow]\n0       # switch\n60      # time step in minutes\n", ours)
    text = replace(text, "0       # surface water interaction", "2       # surface water interaction")
    for name in ("gwin", "gwex"):
        text = replace(text, "%s.sta 0" % name, "%s.sta 2001" % name)
    return text


# Case -> the changes of the control file, in order, and the storages written as grids beside the
# soil water (their file stems).
CASES = {
    "base": ([base], ()),
    "interception": ([base, interception], ("icstore",)),
    "snow": ([base, snow], ("snowtotal",)),
    "irrigation": ([base, irrigation], ()),
    "groundwater irrigation": ([base, irrigation, groundwater_irrigation], ()),
    "surface": ([base, surface_routing, tracers], ("surfstore",)),
    "silting-up": ([base, surface_routing, silting_up], ("surfstore",)),
    "groundwater": ([base, groundwater], ()),
    "groundwater irrigation from the layer": ([base, groundwater, irrigation, groundwater_irrigation], ()),
}
# Case -> a grid that shows its sub-model at work: the sum over the steps of its basin mean exceeds the
# value (mm): the interception storage, the snow pack, the irrigation, the river cells' take, the runoff
# of the silted-up fields.
AT_WORK = {"interception": ("icstore", 1.0), "snow": ("snowtotal", 10.0), "irrigation": ("irrig", 0.01),
           # (three cells, 1.3 mm an hour while the table stands above the lowest layer)
           "groundwater irrigation": ("irrig", 0.002), "groundwater irrigation from the layer": ("irrig", 0.002),
           "surface": ("qd", 0.05), "silting-up": ("qdsu", 0.5), "groundwater": ("gwex", 0.05)}
# Cases whose water moves from cell to cell: their balance closes over the basin.
LATERAL = ("surface", "silting-up", "groundwater", "groundwater irrigation from the layer")


def inflows(case):
    """The water into the cells (file stems): the irrigation from the rivers (from groundwater the cells pump it
    themselves), with the groundwater model what the rivers give."""
    changes = CASES[case][0]
    from_rivers = irrigation in changes and groundwater_irrigation not in changes
    water = ("precipitation", "irrig") if from_rivers else ("precipitation",)
    return water + (("gwin",) if groundwater in CASES[case][0] else ())


def outflows(case):
    """The water out of the cells (file stems); the real evapotranspiration holds the interception and snow
    evaporation, the direct runoff with the surface routing what its river cells take. With the groundwater
    model the baseflow leaves the columns into the river ("gwex"), and "baseflow" is the groundwater model's
    rate that the next sub-step takes from each column."""
    return ("etr", "qd", "qi") + (("gwex",) if groundwater in CASES[case][0] else ("baseflow",))


# The irrigation type of the example: the suctions (m) that start and end it; the water content its
# thresholds take from layer 2 of each soil type (theta_sat, theta_res, alpha, n of the example's soil table).
IRRIGATION_SUCTIONS = (0.8, 0.3)
SOIL_WATER = {1: (0.45, 0.06, 2.0, 1.5), 2: (0.41, 0.04, 5.0, 2.0)}


def retention(soil, suction):
    """The water content at a suction (m) by van Genuchten's retention function."""
    saturated, residual, alpha, n = soil
    return residual + (saturated - residual) / (1 + (alpha * suction) ** n) ** (1 - 1 / n)


def binary(path):
    with open(path, "rb") as f:
        data = f.read()
    return struct.unpack("<%dd" % (len(data) // 8), data)


class Run:
    """The grids of one run, by file stem and step stamp."""

    def __init__(self, directory):
        self.dir = directory
        self.stamps = sorted(n[len("precipitation_"):] for n in os.listdir(directory)
                             if re.match(r"^precipitation_\d{8}\.\d{3}$", n))

    def grid(self, stem, stamp):
        return binary(os.path.join(self.dir, "%s_%s" % (stem, stamp)))[BINARY_HEADER:]

    def stack(self, stem, stamp):
        values = binary(os.path.join(self.dir, "%s_%s" % (stem, stamp)))
        cells = values[BINARY_HEADER:]
        levels = len(cells) // (int(values[0]) * int(values[1]))
        return [cells[k * levels:(k + 1) * levels] for k in range(len(cells) // levels)]

    def soil_water(self, stamp):
        """The water of every layer of each cell (mm): water content times the layer's thickness."""
        water = []
        for theta, heights in zip(self.stack("thet", stamp), self.stack("hgeo", stamp)):
            water.append(ND if theta[1] == ND else
                         sum(theta[k] * (heights[k - 1] - heights[k]) * 1000 for k in range(1, len(theta))
                             if theta[k] != ND))
        return water


def cell_balance(run, case, sub_steps):
    """Per basin cell, from the end of the first step to the end of the last: the fluxes' sums, the storages'
    changes, and the residual; the basin's cells."""
    first, last = run.stamps[0], run.stamps[-1]
    before, after = run.soil_water(first), run.soil_water(last)
    cells = [k for k, v in enumerate(before) if v != ND]
    into, out = inflows(case), outflows(case)
    totals = {name: [0.0] * len(before) for name in into + out}
    for stamp in run.stamps[1:]:
        for name in into + out:
            values = run.grid(name, stamp)
            for k in cells:
                totals[name][k] += values[k]
    change = {"soil": [0.0 if b == ND else a - b for a, b in zip(after, before)]}
    for stem in CASES[case][1]:
        a, b = run.grid(stem, first), run.grid(stem, last)
        change[stem] = [b[k] - a[k] for k in range(len(a))]
    if groundwater in CASES[case][0]:
        # The water the groundwater model has moved and the columns still have to give (mm): part of the
        # soil water belongs to the groundwater already.
        mm = 3600.0 / sub_steps * 1000
        a, b = run.grid("baseflow", first), run.grid("baseflow", last)
        change["baseflow"] = [0.0 if a[k] == ND else -(b[k] - a[k]) * mm for k in range(len(a))]
    residual = {k: sum(totals[n][k] for n in into) - sum(totals[n][k] for n in out)
                - sum(c[k] for c in change.values()) for k in cells}
    return totals, change, residual, cells


def basin_total(run, stem):
    """The basin mean of a grid summed over the steps after the first (mm), as cell_balance sums the fluxes."""
    total = 0.0
    for stamp in run.stamps[1:]:
        values = [v for v in run.grid(stem, stamp) if v != ND]
        total += sum(values) / len(values)
    return total


class Table:
    """A statistics table per subbasin: the subbasins' values of every step (without the basin column),
    their area shares and one unit of the last printed decimal of its values."""

    def __init__(self, directory, name):
        path = os.path.join(directory, name)
        self.name = name
        self.rows = [v[:-1] for _, v in stat_rows(path)]
        lines = read_text(path).split("\n")
        self.shares = [float(v) for v in next(l for l in lines if l.startswith("--")).split()[4:-1]]
        words = [w for l in lines if re.match(r"^\d{4}\s", l) for w in l.split()[4:-1]]
        self.unit = max(10.0 ** -len(w.split(".")[1]) if "." in w else 1.0 for w in words)

    def basin(self, step, factors=None):
        """The basin's value of a step: the subbasins' values by their shares (each times its factor)."""
        factors = factors or [1.0] * len(self.shares)
        return sum(s * f * v for s, f, v in zip(self.shares, factors, self.rows[step]))


def content(hours):
    """Content of a linear storage per mm of its outflow in a step of one hour."""
    c = math.exp(-1.0 / hours)
    return c / (1 - c)


# Case -> tables of the storages beside the soil water; with the surface routing its tables of the runoff
# and of the linear storages' outflow take the soil model's place.
STORAGE_TABLES = {"interception": ("icstore.sta",), "snow": ("snowstorage.sta",), "surface": ("srstor.sta",),
                  "silting-up": ("srstor.sta",)}
RUNOFF_TABLES = {"surface": ("qgsr.sta", "qdsr.sta", "qisr.sta"), "silting-up": ("qgsr.sta", "qdsr.sta", "qisr.sta")}


class WaterBalance(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tarnwell_water_balance_")
        cls.runs = {}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def prepare(self, case, sub_steps, label):
        directory = os.path.join(self.tmp, "%s_%d_%s" % (case, sub_steps, label))
        shutil.copytree(EXAMPLES, directory)
        path = os.path.join(directory, CONTROL)
        text = read_text(path)
        for change in CASES[case][0]:
            text = change(text, directory)
        text = replace(text, "[soil_surface_groundwater_substeps]\n1 ",
                       "[soil_surface_groundwater_substeps]\n%d " % sub_steps)
        write_text(path, text)
        write_speed_file(directory)
        return directory

    def run_case(self, case, sub_steps, command=None, label="rzo64"):
        key = (case, sub_steps, label)
        if key not in self.runs:
            directory = self.prepare(case, sub_steps, label)
            code, out = run_program(directory, command or [PROGRAM], (CONTROL,), threads=1, timeout=300)
            write_text(os.path.join(directory, "console.txt"), out)
            self.assertEqual(code, 0, out[-3000:])
            type(self).runs[key] = directory
        return self.runs[key]

    def check_grids(self, case, sub_steps, directory):
        run = Run(directory)
        self.assertEqual(len(run.stamps), 6, directory)
        totals, change, residual, cells = cell_balance(run, case, sub_steps)
        mean = lambda values: sum(values[k] for k in cells) / len(cells)
        means = {n: mean(t) for n, t in totals.items()}, {n: mean(c) for n, c in change.items()}
        if case in LATERAL:
            self.assertLess(abs(mean(residual)), CELL_TOLERANCE, means)
        else:
            worst = max(cells, key=lambda k: abs(residual[k]))
            self.assertLess(abs(residual[worst]), CELL_TOLERANCE,
                            "cell %d: %s, changes %s" % (worst, {n: t[worst] for n, t in totals.items()},
                                                        {n: c[worst] for n, c in change.items()}))
        return means

    def check_tables(self, case, directory, grids):
        """The basin's balance from the tables, and the tables' sums against the grids'."""
        table = lambda name: Table(directory, name)
        runoff, direct, inter = (table(n) for n in RUNOFF_TABLES.get(case, ("qg.sta", "qd.sta", "qi.sta")))
        irrigated = irrigation in CASES[case][0]
        # The groundwater irrigation moves water within the cells' columns.
        into = [table("precipitation.sta")] + ([table("irrig_sw.sta")] if irrigated else [])
        if groundwater in CASES[case][0]:
            into.append(table("gwin.sta"))
        et = table("etr.sta")
        storages = [table("sb_2.sta")] + [table(n) for n in STORAGE_TABLES.get(case, ())]
        steps = range(1, len(et.rows))
        last = len(et.rows) - 1
        flow = lambda t: sum(t.basin(k) for k in steps)
        change = lambda t, f=None: t.basin(last, f) - t.basin(0, f)
        kd, ki = [content(h) for h in KELSQD], [content(h) for h in KELSQI]
        residual = (sum(flow(t) for t in into) - flow(et) - flow(runoff) - sum(change(t) for t in storages)
                    - change(direct, kd) - change(inter, ki))
        # Each printed value is within half a unit of its last decimal.
        allowed = (len(steps) * (sum(t.unit for t in into) + et.unit + runoff.unit)
                   + 2 * sum(t.unit for t in storages) + 2 * (max(kd) * direct.unit + max(ki) * inter.unit))
        self.assertLess(abs(residual), allowed, "%s: the tables' balance leaves %g mm" % (directory, residual))
        totals, changes = grids
        for name, t in (("precipitation", into[0]), ("etr", et)):
            self.assertAlmostEqual(flow(t), totals[name], delta=len(steps) * t.unit, msg=name)
        if irrigated:
            pumped = table("irrig_gw.sta")
            self.assertAlmostEqual(flow(into[1]) + flow(pumped), basin_total(Run(directory), "irrig"),
                                   delta=len(steps) * (into[1].unit + pumped.unit))

    def assert_groundwater_at_work(self, directory):
        """The layer moves water from cell to cell (the basin mean of |baseflow| at the rates of the steps'
        last sub-steps, mm over the run), and the rivers give water to it too (mm summed over the cells)."""
        run = Run(directory)
        moved = 0.0
        for stamp in run.stamps:
            rates = [abs(v) for v in run.grid("baseflow", stamp) if v != ND]
            moved += sum(rates) / len(rates) * 3600.0 * 1000
        self.assertGreater(moved, 1.0)
        self.assertGreater(sum(sum(v for v in run.grid("gwin", s) if v != ND) for s in run.stamps), 1.0)
        # "baseflow" is written once a step (a second write of a stamp would add "_001").
        self.assertEqual([n for n in os.listdir(directory) if re.match(r"^baseflow_\d{8}\.\d{3}_\d+$", n)], [])

    def test_every_cell_closes_with_1_2_and_3_sub_steps(self):
        for case in CASES:
            for n in SUB_STEPS:
                with self.subTest(case=case, sub_steps=n):
                    directory = self.run_case(case, n)
                    grids = self.check_grids(case, n, directory)
                    self.check_tables(case, directory, grids)
                    self.assertGreater(grids[0]["precipitation"], 10.0)
                    if case in AT_WORK:
                        stem, least = AT_WORK[case]
                        run = Run(directory)
                        means = [[v for v in run.grid(stem, s) if v != ND] for s in run.stamps]
                        self.assertGreater(sum(sum(m) / len(m) for m in means), least, stem)
                    if groundwater in CASES[case][0]:
                        self.assert_groundwater_at_work(directory)


    def test_surface_routing_keeps_the_tracers_concentration(self):
        """The runoff of the surface routing's subbasins carries the tracers at the concentration they have
        everywhere: the evaporating one at exactly that, the other one raised by the soil's evaporation by
        a few percent at most, with 1, 2 and 3 sub-steps."""
        for n in SUB_STEPS:
            directory = self.run_case("surface", n)
            for (name, kind), raised in zip(TRACERS, (0.0, 0.05)):
                with self.subTest(sub_steps=n, tracer=kind):
                    table = Table(directory, name[:3] + "Surfa.sta")
                    values = [v for row in table.rows for v in row]
                    self.assertEqual(len(table.rows), 6)
                    # Printed with six digits.
                    self.assertGreaterEqual(min(values), TRACER_CONCENTRATION * (1 - 1e-5))
                    self.assertLessEqual(max(values), TRACER_CONCENTRATION * (1 + raised + 1e-5))

    def test_real_evapotranspiration_does_not_depend_on_the_sub_steps(self):
        """The example's chain with its irrigation: finer sub-steps take the water from a root zone that
        dries within the step, so the totals differ by a few parts in a thousand (1 % allowed); a step that
        kept the last sub-step only would report a half or a third."""
        totals = [sum(Table(self.run_case("irrigation", n), "etr.sta").basin(k) for k in range(6)) for n in SUB_STEPS]
        self.assertGreater(totals[0], 2.0)
        for n, total in zip(SUB_STEPS[1:], totals[1:]):
            self.assertAlmostEqual(total, totals[0], delta=0.01 * totals[0], msg="%d sub-steps" % n)

    def test_soil_moisture_irrigation_goes_on_to_the_upper_threshold(self):
        """The example's irrigation (method 3) starts where the root zone is drier than the suction of its
        start and gives that amount in every step until the root zone holds the water of the suction of its
        end; then it pauses until the root zone is drier than the start again. The storm wets some root
        zones above the start's threshold only, which irrigate on, and with 2 and 3 sub-steps a few beyond
        the end's."""
        for n in SUB_STEPS:
            directory = self.run_case("irrigation", n)
            run = Run(directory)
            soils = [float(v) for line in read_text(os.path.join(directory, "soil.asc")).split("\n")[6:]
                     for v in line.split()]
            amounts = [run.grid("irrig", s) for s in run.stamps]
            # The root zone's water content that the irrigation of a step reads: the end of the step before.
            root_zone = [run.grid("sb05", s) for s in run.stamps]
            started = sorted({k for a in amounts for k, v in enumerate(a) if v > 0})
            self.assertGreater(len(started), 10)
            for k in started:
                first = next(i for i, a in enumerate(amounts) if a[k] > 0)
                low, high = (retention(SOIL_WATER[int(soils[k])], IRRIGATION_SUCTIONS[0]),
                             retention(SOIL_WATER[int(soils[k])], IRRIGATION_SUCTIONS[1]))
                running = True
                for i in range(first + 1, len(amounts)):
                    with self.subTest(sub_steps=n, cell=k, step=run.stamps[i]):
                        wet = root_zone[i - 1][k]
                        if running:
                            running = wet < high
                            self.assertEqual(amounts[i][k], amounts[first][k] if running else 0.0)
                        elif wet >= low:
                            self.assertEqual(amounts[i][k], 0.0)

    def test_mpi_programs_close_the_balance(self):
        """Four cases on the MPI programs, with cells on every process."""
        if not WITH_MPI:
            self.skipTest("built without the MPI programs")
        for (case, n), (program, processes) in ((("base", 3), ("tarnwellmpi64", 2)),
                                                (("silting-up", 2), ("tarnwellmpi64-mpich", 3)),
                                                (("groundwater", 3), ("tarnwellmpi64", 3)),
                                                (("groundwater irrigation from the layer", 2), ("tarnwellmpi64", 2))):
            with self.subTest(case=case, sub_steps=n, program=program, processes=processes):
                label = "%s_%d" % (program, processes)
                directory = self.run_case(case, n, mpi_command(program, processes), label)
                self.assertEqual(len(re.findall(r"MPI num cells: [1-9]\d* for instance",
                                                read_text(os.path.join(directory, "console.txt")))), processes)
                self.check_tables(case, directory, self.check_grids(case, n, directory))


if __name__ == "__main__":
    main()
