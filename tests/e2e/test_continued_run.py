"""The example chain (examples/control_soil.ini: evapotranspiration, the irrigation from the river, the soil
model, the flow-time zones and the discharge routing) over its first two days, against its first day and a half
continued with read code 1 from the state it wrote (double-precision grids, the state grids written at the last
step, the outputs in a directory of their own): every table of the continued half and the state grids at its end
are those of the uninterrupted run; on tarnwellrzo64 and on 2 processes of both MPI programs. The split at noon of
the second day lies after a daily land-use update, in a day of sunshine and in the irrigation. A chain of 30 daily
runs, each continued from the one before, gives every value of every table of one run over the 30 days; a state
whose soil queues hold six significant digits, as the builds before wrote them, continues within their rounding.
Also: a continued run whose state grids are missing, or whose water table is the start table of read code 2, is
refused with the names to write; and on 2 processes the queues' content in the state file of process 1 reaches
the outlet. A cold variant of the chain
(the January weather, below freezing, with the interception and the snow cover of control.ini on), split at
noon in the snowfall, in sunshine, and continued over the cloudburst and midnight, continues alike: the
interception storage, the snow pack, its liquid water, age and snow-covered days, the albedo it left for the
first step's evapotranspiration, and with the energy balance the pack and surface temperatures. The lateral chain
(the surface routing, one to three groundwater layers, with and without a lake and the silting-up model, all from
the first step), split after the cloudburst, continues with every table, grid and stack of the whole run, on
tarnwellrzo64 and on 2 processes of both MPI programs (one of them without speed files), whose whole runs write
the lateral models' grids and stacks of tarnwellrzo64."""

import datetime
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import time

from groundwater_support import Basin, add_layer_grids, full, groundwater_section, layer_grid_lines
from tarnwell_e2e import (BIN, EXAMPLES, MPI_LAUNCHERS, ND, WITH_MPI, FixtureCase, diag_lines, edit_file, fatal_lines,
                          main, mpi_command, read_text, reproduction_runs, run_in_rank_copies, run_program, stat_rows,
                          write_speed_file, write_text)
import test_water_balance as balance  # the module only (the example's river and sections): its tests stay there

CONTROL = "control_soil.ini"
# The grids and stacks of the columns' state; the water table's line names the start table of read code 2.
STATE = ("theta.stack", "hh.stack", "groundwater_start.asc", "baseflow.asc", "gwlevel.asc", "gwtheta.asc")
WHOLE = ((1, 15), (24, 16))
FIRST = ((1, 15), (12, 16))
SECOND = ((13, 16), (24, 16))
STORM_SECOND = ((17, 16), (24, 16))
# The cold variant: 1 January from 1 o'clock to 6 o'clock of the next day, split at noon in the snowfall, before
# the cloudburst of 15 o'clock.
COLD_WHOLE = ((1, 1), (6, 2))
COLD_FIRST = ((1, 1), (12, 1))
COLD_SECOND = ((13, 1), (6, 2))
# Its state grids of the interception (of every layer: "_Layer_1" follows the name) and the snow model, written
# at the last step and read by read code 1.
COLD_STATE = ("icstore.asc", "snowdays.asc", "snowage.asc", "snowsolid.asc", "snowliquid.asc", "snowtotal.asc")
# A relative tolerance of the tables of a continued run: within the rounding of the statistics that the
# processes reduce, and of a state whose queues hold six significant digits (the form of an older build).
RELATIVE = 2e-5

# The daily chain: the five summer days repeated over 30 days from 15 July (into August), one leg a day.
CHAIN_START = datetime.date(2001, 7, 15)
CHAIN_DAYS = 30
METEO = ("temperature", "precipitation", "wind_speed", "global_radiation", "air_humidity")


def chain_day(k):
    return CHAIN_START + datetime.timedelta(days=k)


def repeated_weather(d):
    """The example's station files of the five summer days, repeated day by day over the chain's days."""
    for name in METEO:
        path = os.path.join(d, "%s_summer.txt" % name)
        lines = read_text(path).split("\n")
        head, records = lines[:5], [l for l in lines[5:] if l.strip()]
        assert len(records) == 5 * 24, name
        rows = []
        for k in range(CHAIN_DAYS):
            day = chain_day(k)
            for record in records[(k % 5) * 24:(k % 5 + 1) * 24]:
                words = record.split()
                rows.append(" ".join(["%d %d %d" % (day.year, day.month, day.day)] + words[3:]))
        write_text(path, "\n".join(head + rows) + "\n")


def months(start, end):
    """The chain with the months of its period (the days are set as for every chain)."""
    def variant(text):
        for old, new in (("7       # start month", "%d       # start month" % start),
                         ("7       # end month", "%d       # end month" % end)):
            assert old in text, old
            text = text.replace(old, new, 1)
        return text
    return variant


def section_of(name, source="control.ini"):
    """A section of another example's control file, up to the next section."""
    text = read_text(os.path.join(EXAMPLES, source))
    at = text.index("[%s]\n" % name)
    return text[at:text.index("\n[", at) + 1]


def cold(text):
    """The chain in the January weather, at most 0.5 deg C (the upper limit of the temperature's interpolation),
    with the interception and the snow cover of control.ini."""
    for name in ("temperature", "precipitation", "wind_speed", "global_radiation", "air_humidity"):
        text = text.replace("%s_summer.txt" % name, "%s.txt" % name, 1)
    for old, new in (("1000    # upper limit\n1000    # upper replacement", "0.5     # upper limit\n0.5     # upper replacement"),
                     ("7       # start month", "1       # start month"), ("7       # end month", "1       # end month")):
        assert old in text, old
        text = text.replace(old, new, 1)
    for name in ("interception_model", "snow_model"):
        old = "[%s]\n0       # switch\n60      # time step in minutes\n" % name
        assert old in text, old
        text = text.replace(old, section_of(name), 1)
    return text


def energy_balance(text):
    """The cold chain with the snow model's energy balance (method 5)."""
    old = "1       # method: temperature index (8: with slides and deposition)"
    text = cold(text)
    assert old in text, old
    return text.replace(old, "5       # method: energy balance", 1)


# The glacier variant of the example (make_basin.py --glacier) on the chain: its January day, split at noon, and
# the state of its glaciers, written at the last step and read by read code 1.
GLACIER_WHOLE = ((1, 1), (24, 1))
GLACIER_FIRST = ((1, 1), (12, 1))
GLACIER_SECOND = ((13, 1), (24, 1))
GLACIER_STATE = ("firn.stk", "gmb.asc", "gmbold.asc", "solidglac.asc", "liquidglac.asc", "totalglac.asc")
GLACIER_TIMEOUT = 120  # seconds; a run takes a few


def with_glaciers(variant_directory):
    """The chain in the weather of the glacier variant written in variant_directory, with its interception, snow
    cover and dynamic glaciers (method 11) on the headwater cells."""
    source = os.path.join(variant_directory, "control_glacier.ini")

    def variant(text):
        for name in ("temperature", "precipitation", "wind_speed", "global_radiation", "air_humidity"):
            text = text.replace("%s_summer.txt" % name, "%s_glacier.txt" % name, 1)
        for old, new in (("7       # start month", "1       # start month"), ("7       # end month", "1       # end month"),
                         ("6       # number of standard grids", "8       # number of standard grids\n"
                          "$inputdir//glacierized.asc GlacierizedCells fillcode = 0 readcode = 1\n"
                          "$inputdir//glaciercodes.asc GlacierCodes fillcode = 0 readcode = 1"),
                         ("\n[routing_model]\n", "\n" + section_of("ice_firn", source) + "\n[routing_model]\n")):
            assert old in text, old
            text = text.replace(old, new, 1)
        for name in ("interception_model", "snow_model"):
            old = "[%s]\n0       # switch\n60      # time step in minutes\n" % name
            assert old in text, old
            text = text.replace(old, section_of(name, source), 1)
        return text
    return variant


# Daily steps: the weather of the example as one record a day, stamped 24 (the step ends at midnight), from
# 1 January 2001 on. The daily legs of the example: January to April, continued from May to August.
DAILY_START = datetime.date(2001, 1, 1)
DAILY_LEGS = ((1, 1), (4, 30), (5, 1), (8, 31))  # (month, day) of the first leg's start and end, the second's
# The glacier variant over a year of days: the yearly update in the first step (the evaluation date is
# 1 January) and on 1 January 2002, the legs split on 10 January.
GLACIER_YEAR = 366
GLACIER_SPLIT = 10


def warming(day):
    """0 in mid-January, 1 in mid-July."""
    return (1 - math.cos(2 * math.pi * (day.timetuple().tm_yday - 15) / 365.0)) / 2


SUMMED = ("precipitation", "global_radiation")  # the inputs of a step are its sums (mm, Wh/m2), not its means


def daily_weather(suffix, days, cycle, temperature):
    """prepare(d): the station files <name><suffix>.txt of d as one record a day over days from DAILY_START: the
    day means (the sums of the precipitation and radiation) of their first cycle days taken in turn; the temperature by
    temperature(value, day) with a wave of a week on top, the precipitation of every third day none."""
    def prepare(d):
        for name in METEO:
            path = os.path.join(d, "%s%s.txt" % (name, suffix))
            lines = read_text(path).split("\n")
            head, records = lines[:5], [l for l in lines[5:] if l.strip()]
            means = []
            for k in range(cycle):
                hours = [[float(v) for v in r.split()[4:]] for r in records[24 * k:24 * (k + 1)]]
                means.append([sum(v) / (1 if name in SUMMED else 24) for v in zip(*hours)])
            rows = []
            for k in range(days):
                day = DAILY_START + datetime.timedelta(days=k)
                values = means[k % cycle]
                if name == "temperature":
                    values = [temperature(v, day) + 2 * math.sin(2 * math.pi * k / 7) for v in values]
                elif name == "precipitation":
                    values = [v * (k % 3) for v in values]
                rows.append(" ".join(["%d %d %d 24" % (day.year, day.month, day.day)] + ["%.2f" % v for v in values]))
            write_text(path, "\n".join(head + rows) + "\n")
    return prepare


def daily(variant, start_month, end_month, end_year=2001, month_of=7):
    """The variant (None: the example) with a step of a day in every module, over the months given."""
    def apply(text):
        if variant:
            text = variant(text)
        text = text.replace("60      # time step in minutes", "1440    # time step in minutes")
        for old, new in (("%d       # start month" % month_of, "%d       # start month" % start_month),
                         ("%d       # end month" % month_of, "%d       # end month" % end_month),
                         ("2001    # end year", "%d    # end year" % end_year)):
            assert old in text, old
            text = text.replace(old, new, 1)
        return text
    return apply


def glacier_grids_written(text):
    """The glacier fractions and codes (standard grids the yearly update changes) written at the last step."""
    for name, out in (("GlacierizedCells", "glacfrac.asc"), ("GlacierCodes", "glaccodes.asc")):
        old = "%s fillcode = 0 readcode = 1" % name
        assert old in text, old
        text = text.replace(old, old + " writecode = 3 outname = " + out, 1)
    return text


# A lake of subbasin 1 in its six lowest cells (the reservoir of the example), its crest at 604 m a.s.l.
LAKE_CELLS = 6
LAKE_CREST = 604.0
LAKE_STATE = ("pond.asc",)


def ascii_rows(path):
    lines = [l for l in read_text(path).split("\n") if l.strip()]
    return lines[:6], [[float(v) for v in l.split()] for l in lines[6:]]


def write_lake_grids(d):
    """lake.asc (code 1 at the lake cells, nodata elsewhere), maxpond.asc (m: up to the crest at the lake
    cells, 1 cm elsewhere) and the start ponding of read code 2, pond.asc (none), beside the example's grids."""
    head, zones = ascii_rows(os.path.join(d, "zones.asc"))
    _, dem = ascii_rows(os.path.join(d, "dem.asc"))
    lowest = sorted((dem[r][c], r, c) for r, row in enumerate(zones) for c, z in enumerate(row) if z == 1)
    lake = {(r, c) for _, r, c in lowest[:LAKE_CELLS]}
    codes = [[1 if (r, c) in lake else -9999 for c in range(len(row))] for r, row in enumerate(zones)]
    pond = [[LAKE_CREST - dem[r][c] if (r, c) in lake else 0.01 for c in range(len(row))] for r, row in enumerate(zones)]
    dry = [[0.0] * len(row) for row in zones]
    for name, rows in (("lake.asc", codes), ("maxpond.asc", pond), ("pond.asc", dry)):
        write_text(os.path.join(d, name), "\n".join(head + [" ".join("%.17g" % v for v in row) for row in rows]) + "\n")


def with_lake(readgrids):
    """The chain with ponding and the reservoir of subbasin 1 as a lake; readgrids: the lake model's read code
    of the first content (0: the start volume, 1: the cells' ponding)."""
    def variant(text):
        for old, new in (("6       # number of standard grids", "8       # number of standard grids\n"
                          "$inputdir//lake.asc lake_codes fillcode = 0 readcode = 1\n"
                          "$inputdir//maxpond.asc max_ponding_storage fillcode = 0 readcode = 1"),
                         ("0       # pond parameter", "1       # pond parameter"),
                         ("\n[routing_model]\n", "\n[lake_model]\n1       # switch\n1       # initialization method\n"
                          "0       # (groundwater)\n0       # (groundwater)\n%d       # readgrids\n\n"
                          "[routing_model]\n" % readgrids)):
            assert old in text, old
            text = text.replace(old, new, 1)
        return text
    return variant


# The lateral chain: the surface routing to the example's river, one to three groundwater layers below the soil
# columns, with or without the lake above and the silting-up of the fields, all from the first step, split in the
# storm: after the cloudburst of 15 o'clock, its water on the surface, in the lake, the soil and the aquifer.
LATERAL_PERIODS = (((1, 16), (24, 16)), ((1, 16), (15, 16)), ((16, 16), (24, 16)))
LATERAL_STEPS = 9
SILTING_UP_STATE = ("sdisp.asc", "rainpause.asc", "ekin.asc", "tsbb.asc")



def daily_runs():
    """The programs the daily legs run on: tarnwellrzo64, and 2 processes of Open MPI and 3 of MPICH."""
    runs = [("rzo", None)]
    if WITH_MPI:
        runs += [("tarnwellmpi64", mpi_command("tarnwellmpi64", 2)),
                 ("tarnwellmpi64-mpich", mpi_command("tarnwellmpi64-mpich", 3))]
    return runs

class LateralChain:
    """The control file and grids of one lateral chain, and the state grids its runs write at their last step
    besides the soil model's: the silting-up model's four, the water left on the surface ("SurfStorSiltingUp", a
    standard grid written as surfstore.asc and read back by its relative name from the state directory), the
    surface routing's velocities (the start values of its velocity iteration) and every layer's heads with those
    of the sub-step before."""

    def __init__(self, layers, lake, silting_up, sub_steps):
        self.layers, self.lake, self.silting_up, self.sub_steps = layers, lake, silting_up, sub_steps
        self.state = STATE + (LAKE_STATE if lake else ()) + (SILTING_UP_STATE if silting_up else ())
        # Written by the write codes of their own lines (not found by write_code_3's line names).
        self.written = ("surfstore.asc", "velocity.stk") + tuple(
            "heads%d%s.grd" % (l, old) for l in range(1, layers + 1) for old in ("", "_old"))

    def lateral_outputs(self):
        """The grids and stacks that the lateral models write at the last step (with the lake the ponding, which
        holds nodata outside the basin on any number of processes, though its start grid holds 0 there)."""
        return (self.written + ("fluxes.stk",) + (SILTING_UP_STATE if self.silting_up else ())
                + (LAKE_STATE if self.lake else ())
                + tuple("%s%d.grd" % (stem, l) for stem in ("flowx", "flowy", "balance")
                        for l in range(1, self.layers + 1)))

    def prepare(self, d):
        """The lake's grids, the river grids with the surface store (none at the start) and the aquifer's layers:
        20 m each below the soil column, conductivities of a sandy gravel, closed at the basin's edge."""
        if self.lake:
            write_lake_grids(d)
        balance.river_grids(d)
        head, rows = balance.zone_rows(d)
        aquifer = Basin(nrows=len(rows), ncols=len(rows[0]), layers=self.layers)
        for l in range(1, self.layers + 1):
            aquifer.kx[l] = [[v * 10 for v in row] for row in aquifer.kx[l]]
            aquifer.ky[l] = [[v * 10 for v in row] for row in aquifer.ky[l]]
            aquifer.fixh[l] = full(aquifer.nrows, aquifer.ncols, ND)
            aquifer.fixq[l] = full(aquifer.nrows, aquifer.ncols, ND)
        add_layer_grids(d, aquifer, head=head)

    def variant(self, text):
        """The chain with the surface routing, the groundwater layers and, if asked, the lake of subbasin 1 (its
        start volume first) and the silting-up of the fields (tilled a week before the storm, crusted: 2 mm/h at
        the start of a rain), every grid and stack of the lateral models written at the last step."""
        if self.lake:
            text = with_lake(0)(text)
        for line in ("$inputdir//riverdepth.asc river_depth fillcode = 0 readcode = 1",
                     "$inputdir//riverwidth.asc river_width fillcode = 0 readcode = 1",
                     "$inputdir//surfstore.asc river_links fillcode = 0 readcode = 1",
                     "$inputdir//surfstore.asc SurfStorSiltingUp fillcode = 0 readcode = 1 writecode = 3 "
                     "outname = surfstore.asc") + tuple(layer_grid_lines(self.layers)):
            text = balance.add_standard_grid(text, line)
        ours = balance.SURFACE_ROUTING
        for stack in ("velocity.stk    # velocity stack\n", "fluxes.stk      # flux stack\n"):
            ours = balance.replace(ours, stack + "0", stack + "3")
        text = balance.replace(text, "[SurfaceRoutingModel]\n0       # switch\n60      # time step in minutes\n", ours)
        if self.silting_up:
            ours = balance.replace(section_of("SiltingUpModel"), "1       # method: the built-in formula",
                                   "2       # method: the formula of the parameters below")
            ours = balance.replace(ours, "0       # read code of the state grids: start at 0\n",
                                   "0       # read code of the state grids: start at 0\n"
                                   "2\n12.2\n0.52\n-0.64\n0.013\n-1.03\n0.7\n-0.19\n")
            text = balance.replace(text, "SoilTillage = 305;", "SoilTillage = 190;")
            text = balance.replace(text, "[SiltingUpModel]\n0       # switch\n60      # time step in minutes\n", ours)
        ours = groundwater_section(Basin(layers=self.layers), pond="%d       # pond flag" % self.lake,
                                   heads_code=3, flux_code=3, balance_code=3)
        ours = balance.replace(ours, "0       # grid read parameter",
                               "0       # grid read parameter: heads from the soil's water table")
        text = balance.replace(text, "[groundwater_flow]\n0       # switch\n60      # time step in minutes\n", ours)
        return balance.replace(text, "[soil_surface_groundwater_substeps]\n1 ",
                               "[soil_surface_groundwater_substeps]\n%d " % self.sub_steps)


def table_words(data):
    """The dated rows of a statistics table's bytes: (date, the words of the values after the date)."""
    rows = []
    for line in data.decode().split("\n"):
        words = line.split()
        if len(words) > 4 and re.fullmatch(r"-?\d+", words[0]):
            rows.append((tuple(int(w) for w in words[:4]), words[4:]))
    return rows


def last_digit(word):
    """One unit of the last printed decimal of a number (0 for one with an exponent or without decimals)."""
    if "e" in word.lower() or "." not in word:
        return 0.0
    return 10.0 ** -len(word.split(".")[1])


def write_code_3(text, name):
    at = text.index("\n" + name) + 1
    code = text.index("\n", at) + 1
    end = text.index("\n", code)
    return text[:code] + "3       # write code: at the last step" + text[end:]


class ContinuedRun(FixtureCase):
    fixture = None

    def example(self, name, period, read_code=2, state_from=None, state=STATE, variant=None, prepare=None):
        d = os.path.join(self.tmp, name)
        shutil.copytree(EXAMPLES, d)
        if prepare:
            prepare(d)
        os.mkdir(os.path.join(d, "out"))
        path = os.path.join(d, CONTROL)
        text = read_text(path)
        if variant:
            text = variant(text)
        (start_hour, start_day), (end_hour, end_day) = period
        for old, new in (("1       # start hour\n15       # start day", "%d       # start hour\n%d       # start day"
                          % (start_hour, start_day)),
                         ("24      # end hour\n19       # end day", "%d      # end hour\n%d       # end day"
                          % (end_hour, end_day)),
                         ("WriteAsciiGrids = 1", "WriteAsciiGrids = 0"),
                         ("WriteDoubleGrids = 0", "WriteDoubleGrids = 1"),
                         ("DefaultOutputDirectory = ./", "DefaultOutputDirectory = ./out/"),
                         ("2       # read code", "%d       # read code" % read_code)):
            assert old in text, old
            text = text.replace(old, new, 1)
        if state_from:
            # The inputs stay where they are; the state comes from the first run's outputs.
            text = text.replace("$set $inputdir = ./", "$set $inputdir = %s/" % d, 1)
            text = text.replace("InitialStateDirectory = $inputdir", "InitialStateDirectory = %s/out/" % state_from, 1)
            # The interception storage, the snow and glacier grids, the silting-up grids and the groundwater heads
            # from the state, when those models are on.
            for old in ("0       # read code: the stores start empty",
                        "0       # read code of the state grids: start without snow",
                        "0       # read code of the glacier state grids: cold start",
                        "0       # read code of the state grids: start at 0",
                        "0       # grid read parameter: heads from the soil's water table"):
                text = text.replace(old, "1       # read code: from the state", 1)
            # The water left on the surface, by its relative name from the state directory.
            text = text.replace("$inputdir//surfstore.asc SurfStorSiltingUp", "surfstore.asc SurfStorSiltingUp", 1)
        for name in state:
            text = write_code_3(text, name)
        write_text(path, text)
        return d

    def run_in(self, d, command=None, code=0, speed=True, timeout=300):
        """Runs the example's control file in d; an MPI command with a speed file of equal speeds unless speed is
        false (the division is then timed anew in every run). A run beyond timeout seconds fails the test."""
        if command and speed:
            write_speed_file(d)
        status, out = run_program(d, command, (CONTROL,), threads=1, timeout=timeout)
        self.assertEqual(status, code, out[-3000:])
        return out

    def tables(self, d):
        out = os.path.join(d, "out")
        return sorted(f for f in os.listdir(out) if f.endswith(".sta") or f == "qstat.txt")

    def assert_continues(self, whole, second, steps=12, state=STATE, tables=(), loose=()):
        """The tables of the continued run (and tables, others of the output directory) are the whole run's within
        the rounding of the queues, as are the grids loose; the state grids equal its own."""
        names = self.tables(second)
        self.assertEqual(names, self.tables(whole))
        self.assertGreater(len(names), 15)
        for name in names + list(tables):
            full = dict(stat_rows(os.path.join(whole, "out", name)))
            rows = stat_rows(os.path.join(second, "out", name))
            self.assertEqual(len(rows), steps, name)
            for date, values in rows:
                for x, y in zip(values, full[date]):
                    # one unit of the last printed decimal (five) besides the relative rounding
                    self.assertAlmostEqual(x, y, delta=RELATIVE * abs(y) + 1.5e-5, msg="%s %s" % (name, date))
        for name in list(state) + list(loose):
            a, b = (self.binary(os.path.join(d, "out", name)) for d in (whole, second))
            self.assertEqual(len(a), len(b), name)
            relative = RELATIVE if name in loose else 1e-9
            for x, y in zip(a, b):
                self.assertAlmostEqual(x, y, delta=relative * max(1.0, abs(y)), msg=name)

    @staticmethod
    def binary(path):
        with open(path, "rb") as f:
            data = f.read()
        return struct.unpack("<%dd" % (len(data) // 8), data)

    def continue_chain(self, label, command, periods, variant, state, prepare, speed=True):
        """The whole run, its first part and the second part continued from the first's state; returns the
        directories of the whole run and the second part. The continued run reads every section it looks for."""
        whole = self.example(label + "_whole", periods[0], variant=variant, state=state, prepare=prepare)
        first = self.example(label + "_first", periods[1], variant=variant, state=state, prepare=prepare)
        self.run_in(whole, command, speed=speed)
        self.run_in(first, command, speed=speed)
        second = self.example(label + "_second", periods[2], read_code=1, state_from=first, variant=variant,
                              state=state, prepare=prepare)
        self.run_in(second, command, speed=speed)
        log = next(n for n in ("Tarnwell_Diag.xml", "Tarnwell_Diag_0.xml") if os.path.exists(os.path.join(second, n)))
        warnings = [d for level, d in diag_lines(second, log) if level in (1, 2)]
        self.assertFalse([w for w in warnings if "section" in w or "midnight" in w or "state directory" in w],
                         warnings)
        return whole, second

    def check_chain(self, label, command=None, periods=(WHOLE, FIRST, SECOND), steps=12, variant=None, state=STATE,
                    extra=(), prepare=None, tables=(), loose=()):
        whole, second = self.continue_chain(label, command, periods, variant, state, prepare)
        self.assert_continues(whole, second, steps, tuple(n for n in state + tuple(extra) if n not in loose), tables,
                              loose)

    def test_the_example_chain_continues_as_one_run(self):
        runs = [("rzo", None)]
        if WITH_MPI:
            runs += [(p, mpi_command(p, 2)) for p in ("tarnwellmpi64", "tarnwellmpi64-mpich")]
        for label, command in runs:
            with self.subTest(label):
                self.check_chain(label, command)

    def test_a_chain_of_daily_legs_gives_the_whole_run_value_for_value(self):
        # 30 legs of one day, each continued from the state of the one before, against one run over the 30 days:
        # every row of every table the same printed value, and the last leg's state grids and storage content
        # files those of the whole run, byte for byte. The queues of the soil model, once kept with six
        # significant digits, left the whole run in the third leg. On 2 processes (whose queues live on process 0
        # between the steps) over the first 6 days, across the storm of the second.
        runs = [("rzo", None, CHAIN_DAYS)]
        if WITH_MPI:
            runs.append(("tarnwellmpi64", mpi_command("tarnwellmpi64", 2), 6))
        for label, command, days in runs:
            with self.subTest(label):
                self.check_daily_chain(label, command, days)

    def check_daily_chain(self, label, command, days):
        last = chain_day(days - 1)
        whole = self.example("chain_%s_whole" % label, ((1, CHAIN_START.day), (24, last.day)),
                             variant=months(CHAIN_START.month, last.month), prepare=repeated_weather)
        self.run_in(whole, command)
        expected = {name: dict(table_words(self.read_bytes(whole, name))) for name in self.all_tables(whole)}
        self.assertTrue({"qstat.txt", "reservoir_1.txt", "abstraction_1.txt", "gwn.sta"} <= set(expected), expected)
        leg = None
        for k in range(days):
            day = chain_day(k)
            leg = self.example("chain_%s_%02d" % (label, k), ((1, day.day), (24, day.day)), read_code=1 if leg else 2,
                               state_from=leg, variant=months(day.month, day.month), prepare=repeated_weather)
            self.run_in(leg, command)
            self.assertEqual(self.all_tables(leg), sorted(expected))
            for name, rows in expected.items():
                produced = table_words(self.read_bytes(leg, name))
                self.assertEqual(len(produced), 24, name)
                for date, words in produced:
                    self.assertEqual(words, rows[date], "leg %d: %s %s" % (k + 1, name, date))
        files = [n for n in os.listdir(os.path.join(whole, "out")) if n.startswith("storage.ftz_")]
        self.assertEqual(len(files), 2 if command else 1)
        for name in STATE + tuple(files):
            self.assertTrue(self.read_bytes(leg, name) == self.read_bytes(whole, name), name)

    def test_a_state_whose_queues_hold_six_digits_still_continues(self):
        # The soil model's queues and linear storages as a build before wrote them ("%g"), an hour after the
        # cloudburst, whose direct runoff fills them: the state continues within their rounding, and the shares
        # rounded to six digits are taken as the run's own (no WARNING of other flow times).
        whole = self.example("six_whole", WHOLE)
        first = self.example("six_first", ((1, 15), (16, 16)))
        self.run_in(whole)
        self.run_in(first)
        path = os.path.join(first, "out", "storage.ftz_0")
        text = read_text(path)
        at = text.index("[unsatzon_model]\n")
        end = text.index("\n\n", at)
        queues = re.compile(r"^(.*) (\((?:zoneFZT_Q[DI]\.|Q[DI][di]\[).*)$", re.M)
        records = [m.group(1).split() for m in queues.finditer(text[at:end]) if "zoneFZT" in m.group(2)]
        self.assertGreater(sum(abs(float(r[1])) for r in records), 1.0)  # the water of the queues
        short = queues.sub(lambda m: " ".join(["%g" % float(v) for v in m.group(1).split()] + [m.group(2)]),
                           text[at:end])
        self.assertNotEqual(short, text[at:end])
        write_text(path, text[:at] + short + text[end:])
        second = self.example("six_second", STORM_SECOND, read_code=1, state_from=first)
        self.run_in(second)
        self.assertFalse([t for _, t in diag_lines(second) if "flow-time zones" in t])
        self.assert_continues(whole, second, 8)

    @staticmethod
    def all_tables(d):
        """The statistics, the routed discharge and the tables of the reservoir and the abstraction."""
        return sorted(f for f in os.listdir(os.path.join(d, "out")) if f.endswith((".sta", ".txt")))

    @staticmethod
    def read_bytes(d, name):
        with open(os.path.join(d, "out", name), "rb") as f:
            return f.read()

    def test_a_spin_up_leaves_the_irrigation_sections_for_the_run_that_continues(self):
        # [SpinUp] 1 switches the irrigation off; the run continued from its state irrigates and finds what the
        # spin-up left: the rivers' offers and the amounts, none.
        def spin_up(text):
            old = "[SpinUp]\n0       # switch\n"
            assert old in text
            return text.replace(old, "[SpinUp]\n1\n0\n1\n1\nsoil_types 1 linear\n", 1)
        first = self.example("spinup_first", FIRST, variant=spin_up)
        self.run_in(first)
        state = read_text(os.path.join(first, "out", "storage.ftz_0"))
        for head in ("[irrigation_offers]\n", "[irrigation]\n"):
            self.assertIn(head, state)
        second = self.example("spinup_second", SECOND, read_code=1, state_from=first)
        self.run_in(second)
        warnings = [d for level, d in diag_lines(second) if level in (1, 2)]
        self.assertFalse([w for w in warnings if "older run" in w], warnings)

    def test_the_sections_of_the_state_file_stand_in_any_order(self):
        # The sections of the first part's storage content file in the reverse order: every one is found (the
        # irrigation's offers of the rivers before the routing's section too), and the second part continues as
        # the whole run.
        whole = self.example("order_whole", WHOLE)
        first = self.example("order_first", FIRST)
        self.run_in(whole)
        self.run_in(first)
        path = os.path.join(first, "out", "storage.ftz_0")
        sections = [p for p in re.split(r"(?m)^(?=\[)", read_text(path)) if p]
        self.assertIn("[irrigation_offers]\n", [p[:p.index("\n") + 1] for p in sections])
        write_text(path, "".join(reversed(sections)))
        second = self.example("order_second", SECOND, read_code=1, state_from=first)
        self.run_in(second)
        warnings = [d for level, d in diag_lines(second) if level in (1, 2)]
        self.assertFalse([w for w in warnings if "section" in w], warnings)
        self.assert_continues(whole, second)

    def test_a_state_written_on_other_flow_times_is_taken_with_a_warning(self):
        # The continued run's zone grid with the codes of subbasins 2 (245 cells) and 3 (242) swapped, or one
        # cell of subbasin 2 moved from the first flow-time zone into the second: the queues of the state were
        # filled from cells whose flow-time zones have other shares. The queues are taken as they stand, with a
        # WARNING naming the subbasin and both shares of its first zone that differs; its own grids continue
        # without one (the chain above).
        first = self.example("cells_first", FIRST)
        self.run_in(first)

        def swap_codes(lines):
            swap = {"2": "3", "3": "2"}
            lines[6:] = [" ".join(swap.get(v, v) for v in l.split(" ")) for l in lines[6:]]

        def later_flow_time(lines):
            zones = [l.split(" ") for l in read_text(os.path.join(EXAMPLES, "zones.asc")).split("\n")]
            for r in range(6, len(lines)):
                values = lines[r].split(" ")
                for c, v in enumerate(values):
                    if v == "400" and zones[r][c] == "2":
                        values[c] = "4000"
                        lines[r] = " ".join(values)
                        return
            self.fail("no cell of subbasin 2 with the flow time 400 s")

        cases = (
            ("codes swapped", "zones.asc", swap_codes,
             [r"subbasin 2 in the state \S+/out/storage\.ftz_0 .* zone 1 has the share 0\.608163 in the state and "
              r"0\.57438 in this run \(\d of 3 zones differ\)",
              r"subbasin 3 in the state .* zone 1 has the share 0\.57438 in the state and 0\.608163 in this run"]),
            ("a flow time changed", "flowtimes.asc", later_flow_time,
             [r"subbasin 2 in the state .* zone 1 has the share 0\.608163 in the state and 0\.604082 in this run "
              r"\(2 of 3 zones differ\)"]),
        )
        for label, grid, change, expected in cases:
            with self.subTest(label):
                second = self.example("cells_second_" + label.replace(" ", "_"), SECOND, read_code=1,
                                      state_from=first)
                path = os.path.join(second, grid)
                lines = read_text(path).split("\n")
                change(lines)
                write_text(path, "\n".join(lines))
                self.run_in(second)
                warnings = [t for level, t in diag_lines(second) if level == 2 and "flow-time zones of subbasin" in t]
                self.assertEqual(len(warnings), len(expected), warnings)
                for pattern, warning in zip(expected, warnings):
                    self.assertRegex(warning, pattern)
                    self.assertIn("two codes swapped", warning)

    def test_the_cold_chain_with_interception_and_snow_continues_as_one_run(self):
        # The temperature index on tarnwellrzo64 and 2 processes; the energy balance, whose pack and surface
        # temperatures are state grids too, on tarnwellrzo64.
        runs = [("rzo", None, cold, ())]
        if WITH_MPI:
            runs.append(("tarnwellmpi64", mpi_command("tarnwellmpi64", 2), cold, ()))
        runs.append(("rzo_energy_balance", None, energy_balance, ("snowtemp.asc", "surftemp.asc")))
        for label, command, variant, temperatures in runs:
            with self.subTest(label):
                self.check_chain(label, command, (COLD_WHOLE, COLD_FIRST, COLD_SECOND), 18, variant,
                                 STATE + COLD_STATE + temperatures, ("icstore_Layer_1.asc",))

    def test_a_run_that_continues_in_part_names_the_models_that_start_cold(self):
        # The cold chain over two steps, continued with the soil's read code 0 under the interception and the snow
        # cover of the run before: a WARNING at the set-up names both sides. A run in which all continue, and the
        # first run, in which none does (the soil's read code 2 starts from a water-table grid), give none.
        state = STATE + COLD_STATE
        first = self.example("first", ((1, 1), (2, 1)), variant=cold, state=state)
        self.run_in(first)
        cases = (("none", first, None),
                 ("all", 1, None),
                 ("soil cold", 0, "the soil model (read code 0 of [unsatzon_model]) starts cold, while the "
                  "interception model (read code 1 of [interception_model]), the snow model (read code 1 of "
                  "[snow_model]) continue the run before: it takes its start values under the state of that run; "
                  "give the read codes that continue it to all of them, or start all anew"))
        for label, code, text in cases:
            with self.subTest(label):
                d = code if isinstance(code, str) else self.example(label.replace(" ", "_"), ((3, 1), (4, 1)), code,
                                                                    state_from=first, variant=cold, state=state)
                if d is not first:
                    self.run_in(d)
                cold_starts = [(level, t) for level, t in diag_lines(d) if " cold, while " in t]
                self.assertEqual(cold_starts, [(2, text)] if text else [])

    def test_dynamic_glaciers_continue_as_one_run_on_every_process_count(self):
        """The chain with the glaciers of the example's glacier variant over their January day, split at noon: the
        firn stack and the glacier grids from the state, the yearly update in the continued half. The whole run of
        tarnwellrzo64 against the halves of every program; a hang in the continued set-up fails by the timeout."""
        glacier = os.path.join(self.tmp, "glacier_variant")
        subprocess.run([sys.executable, os.path.join(EXAMPLES, "make_basin.py"), "--glacier", glacier], check=True)
        variant = with_glaciers(glacier)

        def prepare(d):
            for name in os.listdir(glacier):
                shutil.copy(os.path.join(glacier, name), d)

        state = STATE + COLD_STATE + GLACIER_STATE
        loose = ("icstore_Layer_1.asc",)
        whole = self.example("glacier_whole", GLACIER_WHOLE, state=state, variant=variant, prepare=prepare)
        self.run_in(whole, timeout=GLACIER_TIMEOUT)
        self.assertEqual(sum(text.startswith("Glacierbalance") for _, text in diag_lines(whole)), 1)
        runs = [("rzo", None)] + [(r.label, r.command) for r in reproduction_runs(threads=None)]
        for label, command in runs:
            with self.subTest(label):
                first = self.example("glacier_first_" + label, GLACIER_FIRST, state=state, variant=variant,
                                     prepare=prepare)
                self.run_in(first, command, timeout=GLACIER_TIMEOUT)
                second = self.example("glacier_second_" + label, GLACIER_SECOND, read_code=1, state_from=first,
                                      state=state, variant=variant, prepare=prepare)
                self.run_in(second, command, timeout=GLACIER_TIMEOUT)
                log = next(n for n in ("Tarnwell_Diag.xml", "Tarnwell_Diag_0.xml")
                           if os.path.exists(os.path.join(second, n)))
                self.assertEqual(sum(text.startswith("Glacierbalance") for _, text in diag_lines(second, log)), 1)
                self.assert_continues(whole, second, 12, tuple(n for n in state if n not in loose), loose=loose)

    def check_daily_legs(self, label, command, periods, variant, prepare, state, extra=()):
        """The whole run and two legs of daily steps, the second continued from the first: every row of every table
        of the second leg the whole run's printed value, its state grids, extra and storage content files byte
        for byte. periods: (whole, first, second), each (months, (hour, day) of start and end)."""
        runs = []
        for name, (months_, days), code, state_from in (("whole", periods[0], 2, None),
                                                        ("first", periods[1], 2, None),
                                                        ("second", periods[2], 1, True)):
            d = self.example("%s_%s" % (label, name), days, read_code=code, state=state,
                             state_from=runs[1] if state_from else None, variant=variant(*months_), prepare=prepare)
            # (a year of daily steps on a loaded 2-core machine takes longer than the glacier runs of a few days)
            self.run_in(d, command)
            runs.append(d)
        whole, _, second = runs
        expected = {name: dict(table_words(self.read_bytes(whole, name))) for name in self.all_tables(whole)}
        self.assertEqual(self.all_tables(second), sorted(expected))
        for name, rows in expected.items():
            produced = table_words(self.read_bytes(second, name))
            self.assertTrue(produced, name)
            for date, words in produced:
                self.assertEqual(words, rows[date], "%s %s" % (name, date))
        files = [n for n in os.listdir(os.path.join(whole, "out")) if n.startswith("storage.ftz_")]
        for name in state + tuple(extra) + tuple(files):
            self.assertTrue(self.read_bytes(second, name) == self.read_bytes(whole, name), name)
        return whole, second

    def test_daily_legs_give_the_whole_run_value_for_value(self):
        # The example with a step of a day over January to August 2001 (the weather of its summer days as day
        # means, colder in winter), continued on 1 May, on tarnwellrzo64 and on 2 and 3 processes.
        prepare = daily_weather("_summer", 243, 5, lambda t, day: t - 16 * (1 - warming(day)))
        variant = lambda first, last: daily(None, first, last)
        (m0, d0), (m1, d1), (m2, d2), (m3, d3) = DAILY_LEGS
        periods = (((m0, m3), ((24, d0), (24, d3))), ((m0, m1), ((24, d0), (24, d1))),
                   ((m2, m3), ((24, d2), (24, d3))))
        for label, command in daily_runs():
            with self.subTest(label):
                self.check_daily_legs("daily_" + label, command, periods, variant, prepare, STATE)

    def test_dynamic_glaciers_continue_across_two_yearly_updates(self):
        """The chain with the glaciers of the glacier variant in steps of a day from 1 January 2001 to 1 January
        2002, the yearly update on both: split after the first, the continued leg goes on with the glacier cells,
        codes, list and zone summary the update left and runs the second as the whole run does."""
        glacier = os.path.join(self.tmp, "glacier_variant")
        subprocess.run([sys.executable, os.path.join(EXAMPLES, "make_basin.py"), "--glacier", glacier], check=True)
        daily_weather("_glacier", GLACIER_YEAR, 1, lambda t, day: t + 16 * warming(day))(glacier)
        glaciers = with_glaciers(glacier)

        def prepare(d):
            for name in os.listdir(glacier):
                shutil.copy(os.path.join(glacier, name), d)

        def variant(last_year):
            return daily(lambda text: glacier_grids_written(glaciers(text)), 1, 1, last_year, month_of=1)

        periods = (((2002,), ((24, 1), (24, 1))), ((2001,), ((24, 1), (24, GLACIER_SPLIT))),
                   ((2002,), ((24, GLACIER_SPLIT + 1), (24, 1))))
        state = STATE + COLD_STATE + GLACIER_STATE
        for label, command in daily_runs():
            with self.subTest(label):
                whole, second = self.check_daily_legs("year_" + label, command, periods, variant, prepare, state,
                                                      ("glacfrac.asc", "glaccodes.asc"))
                updates = [sum(text.startswith("Glacierbalance") for _, text in diag_lines(d, log))
                           for d in (whole, second)
                           for log in [n for n in ("Tarnwell_Diag.xml", "Tarnwell_Diag_0.xml")
                                       if os.path.exists(os.path.join(d, n))][:1]]
                self.assertEqual(updates, [2, 1])
                # The second update changed the glaciers the continued leg started with.
                self.assertNotEqual(self.read_bytes(second, "glacfrac.asc"),
                                    self.read_bytes(self.example_dir("year_%s_first" % label), "glacfrac.asc"))
        first = self.example_dir("year_rzo_first")
        path = os.path.join(first, "out", "storage.ftz_0")
        text = read_text(path)
        at = text.index("[glacier_geometry]\n")
        end = text.index("\n[", at) + 1
        section = text[at:end]

        def continued(label):
            return self.example("year_rzo_" + label, periods[2][1], read_code=1, state=state, state_from=first,
                                variant=variant(*periods[2][0]), prepare=prepare)

        # What the run takes as whole numbers, edited: a cell's code beyond any glacier id, a glacier's first row
        # outside the raster; refused with 71 naming the file, the place and the value.
        lines = section.split("\n")
        listed = next(k for k, line in enumerate(lines) if line.endswith(" (glaciers)"))
        cases = (("code", 2, 1, "1e300", r"1e\+300 in the section \[glacier_geometry\] at the glacier grids of cell 1, "
                                        r"value 2, where a whole number from -2147483648 to 2147483647 stands"),
                 ("row", listed + 1, 4, "0", r"0 in the section \[glacier_geometry\] at the glacier list: glacier 1, "
                                              r"value 5, where a whole number from 1 to 36 stands"))
        for label, line, word, value, message in cases:
            with self.subTest("refused " + label):
                edited = list(lines)
                words = edited[line].split(" ")
                words[word] = value
                edited[line] = " ".join(words)
                write_text(path, text[:at] + "\n".join(edited) + text[end:])
                refused = continued("refused_" + label)
                self.run_in(refused, code=71, timeout=GLACIER_TIMEOUT)
                self.assertRegex("\n".join(fatal_lines(refused)), re.escape(path) + " holds " + message)
        # A state of an older build, without the section: the continued leg starts, with a WARNING naming it, from
        # the glaciers of its input grids as that build did, and so leaves the whole run.
        write_text(path, text[:at] + text[end:])
        older = continued("older")
        self.run_in(older, timeout=GLACIER_TIMEOUT)
        warnings = [t for level, t in diag_lines(older) if level == 2 and "[glacier_geometry]" in t]
        self.assertEqual(len(warnings), 1, warnings)
        self.assertIn("written by an older run", warnings[0])
        expected = dict(table_words(self.read_bytes(self.example_dir("year_rzo_whole"), "qstat.txt")))
        produced = table_words(self.read_bytes(older, "qstat.txt"))
        self.assertTrue(produced)
        self.assertTrue([date for date, words in produced if words != expected[date]])

    def example_dir(self, name):
        return os.path.join(self.tmp, name)

    def test_missing_or_foreign_state_grids_are_named(self):
        # Without the heads: refused with 21, naming them.
        first = self.example("first", FIRST, state=tuple(n for n in STATE if n != "hh.stack"))
        self.run_in(first)
        second = self.example("second", SECOND, read_code=1, state_from=first)
        self.run_in(second, code=21)
        fatal = "\n".join(fatal_lines(second))
        self.assertRegex(fatal, r"Not found:[;\s]+hh\.stack \(hydraulic heads\)")
        self.assertIn("write code", fatal)
        # Without the water table, whose name is that of the start table standing beside the state (as where
        # inputs and outputs share a directory): the start table is not read as the state, refused with 71.
        first = self.example("first_table", FIRST, state=tuple(n for n in STATE if n != "groundwater_start.asc"))
        self.run_in(first)
        shutil.copy(os.path.join(first, "groundwater_start.asc"), os.path.join(first, "out"))
        second = self.example("second_table", SECOND, read_code=1, state_from=first)
        self.run_in(second, code=71)
        fatal = "\n".join(fatal_lines(second))
        self.assertRegex(fatal, r"Not written by the run that wrote .*storage\.ftz_0[^;]*;\s+groundwater_start\.asc "
                                r"\(water table\)")
        self.assertNotIn("Not found", fatal)

    def test_the_state_continues_whatever_the_division_and_the_process_count(self):
        if not WITH_MPI:
            self.skipTest("built without the MPI programs")
        program = "tarnwellmpi64"
        whole = self.example("whole", WHOLE)
        self.run_in(whole)
        # Without a speed file, as a user runs it: the division is timed anew in each run.
        first = self.example("first", FIRST)
        self.run_program(first, mpi_command(program, 2))
        for label, command in (("timed", mpi_command(program, 2)), ("three", mpi_command(program, 3)),
                               ("one", mpi_command("tarnwellmpi64-mpich", 1)), ("rzo", None)):
            with self.subTest(label):
                second = self.example("second_" + label, SECOND, read_code=1, state_from=first)
                self.run_program(second, command)
                self.assert_continues(whole, second)
        # Speed files that move the division: 1 and 1, then 1 and 2, each process in a working directory of its
        # own (the compiled control file and the outputs in the shared directory).
        with self.subTest("moved"):
            second = self.example("second_moved", SECOND, read_code=1, state_from=first)
            edit_file(os.path.join(second, CONTROL), "DefaultOutputDirectory = ./out/",
                      "DefaultOutputDirectory = %s/out/" % second)
            result, _ = run_in_rank_copies(MPI_LAUNCHERS[program], os.path.join(BIN, program), 2, second,
                                           second + "_process", (os.path.join(second, CONTROL),),
                                           lambda d, rank: write_speed_file(d, str(rank + 1)))
            self.assertEqual(result.returncode, 0, result.stdout[-3000:])
            # Process 1 gets about a third of the 1111 cells (the first half's 2 processes about a half each).
            cells = [int(n) for n in re.findall(r"MPI num cells: (\d+) for instance: 1\b", result.stdout)]
            self.assertTrue(cells and 300 < cells[0] < 450, cells)
            self.assertNotIn("number of cells", result.stdout)
            self.assert_continues(whole, second)

    def test_a_state_of_an_older_build_of_other_processes_is_refused(self):
        if not WITH_MPI:
            self.skipTest("built without the MPI programs")
        first = self.example("first", FIRST)
        self.run_in(first, mpi_command("tarnwellmpi64", 3))
        # Without the processes' count, as an older build wrote it, whose files held each process's cells.
        for p in range(3):
            path = os.path.join(first, "out", "storage.ftz_%d" % p)
            text = read_text(path)
            self.assertIn("[state_processes]\n3 (processes", text)
            write_text(path, text[:text.index("[state_processes]")])
        second = self.example("second", SECOND, read_code=1, state_from=first)
        self.run_in(second, mpi_command("tarnwellmpi64", 2), code=71)
        log = "Tarnwell_Diag_0.xml" if os.path.exists(os.path.join(second, "Tarnwell_Diag_0.xml")) else "Tarnwell_Diag.xml"
        fatal = "\n".join(fatal_lines(second, log))
        self.assertRegex(fatal, r"written by 3 processes, by an older build.*this run has 2 processes")

    def test_processes_that_do_not_share_the_output_directory_end_together(self):
        # Each process in a working directory of its own with the outputs in "./out/": the stacks written by all
        # processes together would name a file of each; the run ends with a FATAL entry naming both, where the
        # processes waited for each other before.
        if not WITH_MPI:
            self.skipTest("built without the MPI programs")
        first = self.example("first", FIRST)
        for program in MPI_LAUNCHERS:
            with self.subTest(program):
                result, copies = run_in_rank_copies(MPI_LAUNCHERS[program], os.path.join(BIN, program), 2, first,
                                                    first + "_" + program, (os.path.join(first, CONTROL),),
                                                    timeout=120)
                self.assertEqual(result.returncode, 18, result.stdout[-3000:])
                self.assertRegex(result.stdout, r"the processes do not open one file as \./out/theta\.stack\.tmp "
                                                r"\(process 0 opens \S+_0/out/theta\.stack\.tmp")

    def test_a_value_that_is_no_finite_number_in_the_state_is_refused(self):
        COUNT = r'a count that is not a whole number \("%s"\)'
        # Each case: the line found, how many lines below it, which of its numbers, the number written there, the
        # section and the position named, and what it holds there when that is no value (a count).
        cases = (
            (r"\(reservoir 1\)$", 0, 0, "nan", "routing_model", r"position \d+"),
            (r"^0 1 \(tracer/flow index and tributary subbasin\)$", 1, 2, "inf", "routing_model", r"position \d+"),
            (r"^\[irrigation_offers\]$", 2, 1, "-inf", "irrigation_offers", "value 2 of row 1"),
            (r"^\[irrigation\]$", 2, 3, "nan", "irrigation", "value 4 of irrigation amounts"),
            (r"\(zoneFZT_QD\.", 0, 1, "nan", "unsatzon_model",
             "the record 1 of zoneFZT_QD of tracer 0 and subbasin 1"),
            (r"\(QDd\[0\]\[1\]\)$", 0, 0, "inf", "unsatzon_model", r"QDd\[0\]\[1\]"),
            (r"^\[evapotranspiration\]$", 4, 0, "NAN", "evapotranspiration", "value 1 of SSDTemp"),
            (r"^\[landuse_update\]$", 3, 9, "1e999", "landuse_update", "value 10 of VegetationStart1"),
            # Counts and positions, which a file of an older run lacks as a whole (the line or the word).
            (r"^\[landuse_update\]$", 2, 0, "nan", "landuse_update", "the number of cells of the basin", COUNT),
            (r"^\[landuse_update\]$", 2, 0, "1.5", "landuse_update", "the number of cells of the basin", COUNT),
            (r"^\[unsatzon_state_grids\]$", 1, 0, "nan", "unsatzon_state_grids",
             "the number of grids and stacks listed", COUNT),
            (r"\.qvzuq\[subchannel 1\]\)$", 0, 1, "nan", "routing_model",
             r"position \d+ \(the last queued position\)", COUNT),
            (r"\.qvzuq\[subchannel 1\]\)$", 0, 1, "inf", "routing_model",
             r"position \d+ \(the last queued position\)", COUNT),
        )
        first = self.example("first", FIRST)
        self.run_in(first)
        good = read_text(os.path.join(first, "out", "storage.ftz_0")).split("\n")
        for k, (line, below, index, value, section, position, *held) in enumerate(cases):
            with self.subTest(section=section, value=value):
                lines = list(good)
                at = next(n for n, l in enumerate(lines) if re.search(line, l)) + below
                numbers = lines[at].split(" ")
                numbers[index] = value
                lines[at] = " ".join(numbers)
                state = os.path.join(self.tmp, "state_%d" % k)
                shutil.copytree(os.path.join(first, "out"), os.path.join(state, "out"))
                write_text(os.path.join(state, "out", "storage.ftz_0"), "\n".join(lines))
                second = self.example("second_%d" % k, SECOND, read_code=1, state_from=state)
                self.run_in(second, code=71)
                held = held[0] % re.escape(value) if held else r"a value that is not a finite number \(nan or inf\)"
                self.assertRegex("\n".join(fatal_lines(second)),
                                 r"the storage content file \S+/storage\.ftz_0 holds %s in the section \[%s\] at %s:"
                                 % (held, section, position))
        # A file of an older run, whose sub-channel lines hold no last queued position, continues.
        older = re.sub(r"^(\S+) -?\d+ (\(wqtab\[local tributary \d+\]\.qvzuq)", r"\1 \2", "\n".join(good), flags=re.M)
        self.assertNotEqual(older, "\n".join(good))
        state = os.path.join(self.tmp, "state_older")
        shutil.copytree(os.path.join(first, "out"), os.path.join(state, "out"))
        write_text(os.path.join(state, "out", "storage.ftz_0"), older)
        self.run_in(self.example("second_older", SECOND, read_code=1, state_from=state))

    def test_a_state_of_other_soil_layers_is_refused(self):
        # The state stacks hold the water of the layers they were written on: another thickness is refused naming
        # the layer and both values; a soil parameter that leaves the layers as they are continues.
        loam = "1 loam {method = MultipleHorizons; layers = 2 3 5; ksat = 2e-05 5e-06 1e-06;"
        sand = "2 loamy_sand {method = MultipleHorizons; layers = 2 3 5; ksat = 0.0001 4e-05 1e-05;"
        cases = ((sand + " ThicknessScaling = 2;", 71,
                  r"the thickness of layer 1 of soil type 2 \(m\) in section \[soil_layers\] of \S+storage\.ftz_0:"
                  r"[;\s]*value in actual control is:\s+0\.2[;\s]+but value in storage file is: 0\.1\b"),
                 (loam.replace("layers = 2 3 5;", "layers = 2 3 5; thickness = 0.1 0.2;"), 71,
                  r"the thickness of layer 3 of soil type 1 \(m\)[^;]*;value in actual control is:\s+0\.2\b"),
                 (loam.replace("ksat = 2e-05", "ksat = 3e-05"), 0, None))
        first = self.example("first", FIRST)
        self.run_in(first)
        for k, (entry, code, fatal) in enumerate(cases):
            with self.subTest(entry=entry):
                second = self.example("second_%d" % k, SECOND, read_code=1, state_from=first)
                path = os.path.join(second, CONTROL)
                text = read_text(path)
                old = loam if entry.startswith("1 ") else sand
                self.assertIn(old, text)
                if "thickness = 0.1 0.2" in entry:
                    text = text.replace("thickness = 0.1;", "", 1)  # the loam's own line, above the sand's
                write_text(path, text.replace(old, entry, 1))
                self.run_in(second, code=code)
                if fatal:
                    self.assertRegex("\n".join(fatal_lines(second)), fatal)
        # A section of layers that cannot be compared is refused as well: a thickness that is not a number, a
        # count of soil types that cannot be read.
        good = read_text(os.path.join(first, "out", "storage.ftz_0"))
        head = "2 (soil types: code, layers, the thickness of every layer in m)\n"
        self.assertIn(head + "1 10 0.10000000000000001 ", good)
        for k, (label, old, new, fatal) in enumerate((
                ("thickness nan", head + "1 10 0.10000000000000001 ", head + "1 10 nan ",
                 r"the thickness of layer 1 of soil type 1 \(m\) in section \[soil_layers\] of \S+storage\.ftz_0:"
                 r"[;\s]*value in actual control is:\s+0\.1[;\s]+but value in storage file is: nan"),
                ("count unreadable", head, "two (soil types: code, layers, the thickness of every layer in m)\n",
                 r"the number of soil types in section \[soil_layers\] of \S+storage\.ftz_0:"
                 r"[;\s]*value in actual control is:\s+2[;\s]+but value in storage file is: -1"))):
            with self.subTest(label):
                state = os.path.join(self.tmp, "layers_state_%d" % k)
                shutil.copytree(os.path.join(first, "out"), os.path.join(state, "out"))
                write_text(os.path.join(state, "out", "storage.ftz_0"), good.replace(old, new, 1))
                second = self.example("layers_second_%d" % k, SECOND, read_code=1, state_from=state)
                self.run_in(second, code=71)
                self.assertRegex("\n".join(fatal_lines(second)), fatal)

    def continued_runs(self):
        """The programs a state is continued on: tarnwellrzo64 and 2 and 3 processes of both MPI programs."""
        commands = [("rzo", None)]
        if WITH_MPI:
            commands += [("%s_%d" % (p, n), mpi_command(p, n)) for p in MPI_LAUNCHERS for n in (2, 3)]
        return commands

    def state_copy(self, first, label, name, place):
        """A copy of the state that first wrote, with place(path) put in the stead of its file name."""
        state = os.path.join(self.tmp, "state_" + label)
        shutil.copytree(os.path.join(first, "out"), os.path.join(state, "out"))
        path = os.path.join(state, "out", name)
        if os.path.exists(path):
            os.remove(path)
        place(path)
        return state

    def test_a_state_file_that_is_no_regular_file_is_refused(self):
        # A FIFO would block the reader for ever (on every process, until the launcher is killed), a device feed it
        # without end, and a directory read like an empty file: each is refused within seconds with the code of
        # its file and a FATAL entry saying what stands there. The state of 2 processes where there are MPI
        # programs, so that the file of process 1 is read too.
        forms = (("fifo", os.mkfifo, "a FIFO \\(named pipe\\), not a regular file"),
                 ("zero", lambda path: os.symlink("/dev/zero", path), "a device, not a regular file"),
                 ("directory", os.mkdir, "a directory, not a file"))
        files = (("storage.ftz_0", 64), ("storage.ftz_1", 64), ("theta.stack", 21))
        first = self.example("first", FIRST)
        begun = time.monotonic()
        self.run_in(first, mpi_command("tarnwellmpi64", 2) if WITH_MPI else None)
        # A refusal takes no longer than the whole run that wrote the state (30 s at least): a machine that
        # runs slowly runs both slowly, a reader blocked for ever outlasts both.
        limit = max(30.0, 2 * (time.monotonic() - begun))
        for name, code in files:
            for form, place, what in forms:
                state = self.state_copy(first, "%s_%s" % (name, form), name, place)
                second = self.example("second_%s_%s" % (name, form), SECOND, read_code=1, state_from=state)
                for label, command in self.continued_runs():
                    with self.subTest(name, form=form, program=label):
                        started = time.monotonic()
                        status, out = run_program(second, command, (CONTROL,), threads=1, timeout=limit + 30)
                        self.assertEqual(status, code, out[-3000:])
                        self.assertLess(time.monotonic() - started, limit)
                        self.assertRegex(out, r"error opening %s: it is %s"
                                         % (re.escape(os.path.join(state, "out", name)), what))

    def test_state_files_through_links_continue(self):
        # A link to a regular file is a regular file to the reader: the storage content file and a state stack
        # given as links to the files of the state continue the run.
        first = self.example("first", FIRST)
        self.run_in(first)
        whole = self.example("whole", WHOLE)
        self.run_in(whole)
        keep = os.path.join(self.tmp, "kept")
        shutil.copytree(os.path.join(first, "out"), keep)
        state = os.path.join(self.tmp, "linked")
        shutil.copytree(os.path.join(first, "out"), os.path.join(state, "out"))
        for name in ("storage.ftz_0", "theta.stack"):
            path = os.path.join(state, "out", name)
            os.remove(path)
            os.symlink(os.path.join(keep, name), path)
        second = self.example("second", SECOND, read_code=1, state_from=state)
        self.run_in(second)
        self.assert_continues(whole, second)

    def run_program(self, d, command):
        status, out = run_program(d, command, (CONTROL,), threads=1, timeout=300)
        self.assertEqual(status, 0, out[-3000:])

    def test_queues_in_the_state_file_of_process_1_reach_the_outlet(self):
        if not WITH_MPI:
            self.skipTest("built without the MPI programs")
        command = mpi_command("tarnwellmpi64", 2)
        # Split an hour after the cloudburst, whose direct runoff fills the queues.
        first = self.example("first", ((1, 15), (16, 16)))
        self.run_in(first, command)
        second = self.example("second", STORM_SECOND, read_code=1, state_from=first)
        self.run_in(second, command)
        # The same state with the queues' sums of process 0 moved into the file of process 1.
        moved = os.path.join(self.tmp, "moved")
        shutil.copytree(os.path.join(first, "out"), os.path.join(moved, "out"))
        files = [os.path.join(moved, "out", "storage.ftz_%d" % p) for p in (0, 1)]
        texts = [read_text(f).split("\n") for f in files]
        record = re.compile(r"^(\S+) (\S+) (\S+ \S+) (\S+) (\(zoneFZT_Q[DI]\..*)$")
        heads = [[k for k, l in enumerate(t) if record.match(l)] for t in texts]
        self.assertEqual(len(heads[0]), len(heads[1]))
        water = 0.0
        for k0, k1 in zip(*heads):
            a, b = record.match(texts[0][k0]), record.match(texts[1][k1])
            self.assertEqual((float(b.group(1)), float(b.group(2)), float(b.group(4))), (0.0, 0.0, 0.0))
            water += abs(float(a.group(2)))
            texts[1][k1] = " ".join((a.group(1), a.group(2), b.group(3), a.group(4), b.group(5)))
            texts[0][k0] = " ".join(("0", "0", a.group(3), "0", a.group(5)))
        self.assertGreater(water, 1.0)
        for f, t in zip(files, texts):
            write_text(f, "\n".join(t))
        again = self.example("again", STORM_SECOND, read_code=1, state_from=moved)
        self.run_in(again, command)
        for name in ("qd.sta", "qg.sta", "qstat.txt"):
            self.assertEqual(stat_rows(os.path.join(again, "out", name)), stat_rows(os.path.join(second, "out", name)),
                             name)

    def test_a_lake_continues_with_the_content_it_ended_with(self):
        # Split an hour after the cloudburst, which fills the lake of subbasin 1; with either first content of the
        # lake model (the start volume, the cells' ponding), the continued run's lake starts from the content the
        # first half ended with: its table and every other are those of the whole run, and so is the ponding of
        # its cells (within the rounding of the soil model's queues, through which its inflow passes).
        # The start volume on every program, the cells' ponding (which the set-up takes the same way) on one.
        runs = [("rzo", None, 0), ("rzo", None, 1)]
        if WITH_MPI:
            runs += [(p, mpi_command(p, 2), 0) for p in ("tarnwellmpi64", "tarnwellmpi64-mpich")]
        for label, command, readgrids in runs:
            with self.subTest(label, readgrids=readgrids):
                self.check_chain("%s_lake%d" % (label, readgrids), command, (WHOLE, ((1, 15), (16, 16)), STORM_SECOND),
                                 8, with_lake(readgrids), STATE + LAKE_STATE, prepare=write_lake_grids,
                                 tables=("reservoir_1.txt",), loose=LAKE_STATE)

    def test_the_lateral_chain_continues_as_one_run(self):
        # Each case: the program and its processes, whether each process has a speed file, and the chain: the
        # groundwater layers, the lake, the silting-up model and the sub-steps. With the silting-up model the water
        # left on the surface goes to the soil at the start of the next step; without it stays there and flows on,
        # and so do the velocities of its cells (without the lake's ponding, on more of them).
        every, surface = (3, True, True, 2), (1, False, False, 1)
        cases = [("rzo", None, True, every), ("rzo_surface", None, True, surface)]
        if WITH_MPI:
            cases += [("tarnwellmpi64", mpi_command("tarnwellmpi64", 2), False, (2, True, False, 1)),
                      ("tarnwellmpi64-mpich", mpi_command("tarnwellmpi64-mpich", 2), True, every)]
        wholes = {}
        for label, command, speed, settings in cases:
            layers, lake, silting_up, sub_steps = settings
            with self.subTest(label, layers=layers, lake=lake, silting_up=silting_up, sub_steps=sub_steps):
                chain = LateralChain(*settings)
                whole, second = self.continue_chain("lateral_" + label, command, LATERAL_PERIODS, chain.variant,
                                                    chain.state, chain.prepare, speed)
                self.assert_same_last_step(whole, second, LATERAL_STEPS, chain.state + chain.written)
                # The whole run on 2 processes writes the lateral models' grids and stacks of tarnwellrzo64.
                if settings in wholes:
                    for name in chain.lateral_outputs():
                        with open(os.path.join(wholes[settings], "out", name), "rb") as f:
                            expected = f.read()
                        with open(os.path.join(whole, "out", name), "rb") as f:
                            self.assertTrue(f.read() == expected, name)
                wholes.setdefault(settings, whole)

    def assert_same_last_step(self, whole, second, steps, state):
        """Every file of the continued run's output directory is the whole run's (the grids of every step by their
        stamps, the others of the last step): the grids and stacks (the state among them) value for value, the
        storage content file byte for byte, the tables within one unit of their last printed decimal: a statistic
        sums the cells of every process, in the order of a division that may move from run to run."""
        def results(d):
            # Without the division and the derived grids, which a run writes beside the zone grid.
            return sorted(n for n in os.listdir(os.path.join(d, "out"))
                          if not n.startswith("MPIRegions") and "$" not in n)

        def unstamped(names):
            return [n for n in names if not re.search(r"_\d{8}\.\d{3}$", n)]

        out = os.path.join(second, "out")
        names = results(second)
        self.assertTrue(set(state) <= set(names), sorted(set(state) - set(names)))
        self.assertEqual(unstamped(names), unstamped(results(whole)))
        for name in names:
            with open(os.path.join(whole, "out", name), "rb") as f:
                expected = f.read()
            with open(os.path.join(out, name), "rb") as f:
                produced = f.read()
            if b"\0" in expected[:4096] or name.startswith("storage.ftz"):
                self.assertTrue(produced == expected, name)
                continue
            full = {date: words for date, words in table_words(expected)}
            rows = table_words(produced)
            self.assertEqual(len(rows), steps, name)
            for date, words in rows:
                self.assertEqual(len(words), len(full[date]), "%s %s" % (name, date))
                for x, y in zip(words, full[date]):
                    self.assertLessEqual(abs(float(x) - float(y)), 1.0001 * last_digit(y), "%s %s" % (name, date))


if __name__ == "__main__":
    main()