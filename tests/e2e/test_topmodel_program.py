"""The TOPMODEL program (tarnwelltco64) end to end on the example valley
(examples/control_topmodel.ini): five hourly days with the storm of
1 January, the infiltration model and the discharge routing on.

Per subbasin the precipitation equals the total runoff Qg plus the change of
what the soil model stores (soil, inactive field capacity, unsaturated zone,
interflow store, less the mean saturation deficit, the runoff still in the
flow-time zones and in the direct-runoff store), from the statistics tables,
the grids of the last step and the state section, within 0.1 %; there is no
evapotranspiration, snow or interception in the example. At the outlet the
routed volume equals the volume of Qg plus the constant inflow within 2 % (the
change of the water held in the channels); the network holds no abstraction
or reservoir, whose terms are 0. The outlet discharge rises with the storm,
peaks after the basin-mean Qg and recedes.

Beside it: a run continued from its storage content file (the routing's
section first, then the soil model's and the vegetation's), in hourly and in
daily steps, the same files
on 1 and 3 threads, one step dated -9999 without meteorological inputs, the
routing switched off (over the state file of an earlier run), the switches
of the infiltration model, a failed set-up after objects were made, the
Ctrl-C menu answered on standard input and SIGTERM, which writes the
buffered tables."""

import datetime
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import threading
import time

from tarnwell_e2e import (BIN, EXAMPLES, diag_lines, FixtureCase, main, output_files, read_grid, read_text, run_program,
                          stat_rows)

PROGRAM = os.path.join(BIN, "tarnwelltco64")
CONTROL = "control_topmodel.ini"
DAYS = 5
STEP_MINUTES = 60
# Daily steps: 90 days from 1 January, continued after the 45th.
DAILY_START = datetime.date(2001, 1, 1)
DAILY_DAYS, DAILY_SPLIT = 90, 45
SUBBASINS = (1, 2, 3, 4)
INFLOW = 0.05  # m3/s, the constant inflow of the example's network
START_SOIL_STORAGE, START_NFK = 0.6, 150  # the standard grids' default values
MENU = "Ctrl-C: cancel the model?"
PROGRESS = "          soil_model "  # the soil model's progress line of a step
PROGRESS_DATE = re.compile(r"^ +soil_model (\d+)\.(\d+)\.(\d+) (\d+)\. h", re.M)
QG_WRITE = re.compile(r"^write \./qg\.sta\((\d+) of 2097152 buffer-bytes\)$", re.M)
LOGS = ("Tarnwell_Diag.xml",)
# The state a continued run takes: the storage content file and the grids of [soil_model].
CHAIN_STATE = ("storage.ftz", "sd.asc", "suz.asc", "sif.asc", "sbia.asc", "nfkia.asc", "ssp.asc", "sb.asc", "nfk.asc")


def state_section(text):
    """Per subbasin index of the "[soil_model]" section, read line by line as the section's layout gives it (a
    subbasin's QD line followed by the next subbasin's zone line): the runoff queued behind the first flow-time
    zone (sum of the weighted runoff of zones 2..), the direct-runoff store QD, its storage constant (minutes)
    and the values the subbasin carries to the next step, from their lines after the last subbasin's."""
    lines = text[text.index("[soil_model]"):].split("\n")
    count = int(lines[1].split()[0])
    kqd = [float(v) for v in lines[6].split("(")[0].split()]
    state, k = {}, 14
    for i in range(1, count + 1):
        index, zones = (int(v) for v in lines[k].split()[:2])
        assert index == i, lines[k]
        records = [[float(v) for v in lines[k + 1 + z].split()[:5]] for z in range(zones)]
        qd = float(lines[k + 1 + zones].split()[0])
        assert lines[k + 1 + zones].endswith("(QD[%d])" % i), lines[k + 1 + zones]
        state[i] = {"queued": sum(r[1] for r in records[1:]), "QD": qd, "kQD": kqd[i - 1]}
        k += zones + 2
    for i in range(1, count + 1):
        assert lines[k].endswith("(SDmean/QBB/QDin[%d])" % i), lines[k]
        state[i]["SDmean"], state[i]["QBB"], state[i]["QDin"] = (float(v) for v in lines[k].split()[:3])
        k += 1
    assert lines[k] == "", lines[k]
    return state


def printed_rows(path):
    """The dated rows of a statistics table with the cells after the date as printed."""
    rows = []
    for line in read_text(path).split("\n"):
        cells = line.split()
        if len(cells) > 4 and cells[0].isdigit():
            rows.append((tuple(int(c) for c in cells[:4]), cells[4:]))
    return rows



def hour_of(date):
    """A table's or a progress line's date (year, month, day, hour; the hour may be 24) as a time."""
    year, month, day, hour = date
    return datetime.datetime(year, month, day) + datetime.timedelta(hours=hour)

class TopmodelProgram(FixtureCase):
    fixture = EXAMPLES

    def run_tco(self, directory=None, threads=1, control=CONTROL):
        return run_program(directory or self.dir, [PROGRAM], (control,), threads=threads, timeout=300)

    def edit_control(self, old, new, directory=None):
        path = os.path.join(directory or self.dir, CONTROL)
        with open(path) as f:
            text = f.read()
        self.assertIn(old, text)
        with open(path, "w") as f:
            f.write(text.replace(old, new, 1))

    def control(self):
        return self.read(CONTROL)

    def cells(self):
        zones = self.grid("zones.asc")
        return {k: [(r, c) for r, row in enumerate(zones) for c, v in enumerate(row) if v == k] for k in SUBBASINS}

    # ------------------------------------------------------------ the storm

    def stored(self, cells, state, deficit):
        """What the soil model holds at the end of the run in the cells of a subbasin (mm)."""
        g = {name: self.grid(name + ".asc") for name in ("sb", "nfk", "sbia", "nfkia", "suz", "sif")}
        n = len(cells)
        # Unfilled capacities count as deficits: the land-use update moves
        # capacity between the root zone and its inactive part, never water.
        soil = sum(-(1 - g["sb"][r][c]) * g["nfk"][r][c] - (1 - g["sbia"][r][c]) * g["nfkia"][r][c]
                   + g["suz"][r][c] + g["sif"][r][c] for r, c in cells) / n
        keep = math.exp(-STEP_MINUTES / state["kQD"])
        return soil - deficit + state["queued"] / n + state["QD"] * keep / (1 - keep)

    def parameter(self, name, index):
        """A parameter of subbasin index (1..) from the table of [soil_model], by the name its line names."""
        block = self.control().split("[soil_model]\n", 1)[1].split("\n[", 1)[0]
        line = next(l for l in block.split("\n") if "# %s:" % name in l)
        return float(line.split("#")[0].split()[index - 1])

    def start_stored(self, index):
        """What the soil model holds after its set-up: the soil storage and the deficit of the
        parameters, the interflow store at its start content."""
        return (-(1 - START_SOIL_STORAGE) * START_NFK + self.parameter("SUZini", index)
                - self.parameter("SDini", index) * START_NFK)

    def test_storm_balances_and_outlet(self):
        code, out = self.run_tco()
        self.assertEqual(code, 0, out[-3000:])
        # The example's hours run 1..24: the last step of every day ends at midnight, where the daily
        # land-use update runs, and nothing warns.
        notes = [(level, text) for level, text in diag_lines(self.dir) if level <= 2]
        self.assertEqual(notes, [])
        self.assertEqual(["actual parameters %d.1.2001 24. h" % day for day in range(1, DAYS + 1)],
                         re.findall(r"actual parameters \S+ 24\. h", out))
        end = out.index("end of simulation reached successfully!")
        self.assertLess(end, out.index("free memory ..."))
        self.assertLess(out.index("meteointerpolators are freed..."), out.index("now removing modules...o.k.\n\nthe end."))
        self.assertIn("exitcode 0", out)
        # The storage content file: the routing's section first, then the soil model's.
        storage = self.read("storage.ftz")
        self.assertTrue(storage.startswith("[routing_model]\n1 (routing subbasin with tributaries\n"), storage[:80])
        self.assertIn("\n[soil_model]\n4 (number of subasins)\n", storage)

        precipitation = stat_rows(self.path("precipitation.sta"))
        runoff = stat_rows(self.path("qg.sta"))
        deficit = stat_rows(self.path("sd.sta"))
        self.assertEqual(len(runoff), DAYS * 24)
        self.assertEqual(len(precipitation), DAYS * 24)
        state = state_section(storage)
        cells = self.cells()
        for i, code_ in enumerate(SUBBASINS, start=1):
            with self.subTest(subbasin=code_):
                rain = sum(v[i - 1] for _, v in precipitation)
                qg = sum(v[i - 1] for _, v in runoff)
                change = self.stored(cells[code_], state[i], deficit[-1][1][i - 1]) - self.start_stored(i)
                self.assertGreater(rain, 40)
                self.assertGreater(qg, 10)
                self.assertLess(abs(rain - qg - change), 1e-3 * rain, (rain, qg, change))

        # The outlet: volume and the shape of the flood wave.
        areas = {k: len(cells[k]) * 0.01 for k in SUBBASINS}  # km2, cells of 100 m
        routed = stat_rows(self.path("qstat.txt"))[:len(runoff)]
        self.assertEqual([d for d, _ in routed], [d for d, _ in runoff])
        outlet = [v[3] for _, v in routed]  # m3/s
        volume_out = sum(q * STEP_MINUTES * 60 for q in outlet)
        volume_in = sum(sum(v[i - 1] * areas[k] * 1000 for i, k in enumerate(SUBBASINS, start=1)) for _, v in runoff)
        volume_in += INFLOW * STEP_MINUTES * 60 * len(outlet)
        abstracted = reservoir_change = 0.0  # the example's network has neither
        self.assertLess(abs(volume_out - (volume_in - abstracted - reservoir_change)), 0.02 * volume_out,
                        (volume_out, volume_in))
        total = sum(areas.values())
        mean_qg = [sum(v[i - 1] * areas[k] for i, k in enumerate(SUBBASINS, start=1)) / total for _, v in runoff]
        storm = max(range(len(mean_qg)), key=mean_qg.__getitem__)
        peak = max(range(len(outlet)), key=outlet.__getitem__)
        self.assertEqual(runoff[storm][0][3], 15)  # the cloudburst at 15 o'clock
        self.assertGreater(outlet[peak], 3 * outlet[storm - 2])
        # The wave leaves the headwater through its channel: at least one step,
        # at most its travel time at the peak (wq table) plus its storage constant.
        travel = self.travel_time("wq_table.001", routed[peak][1][0])
        self.assertGreaterEqual(peak - storm, 1)
        self.assertLessEqual(peak - storm, math.ceil(travel + 2.0))
        after = outlet[peak:]
        self.assertTrue(all(b <= a for a, b in zip(after, after[1:])), after)
        self.assertLess(outlet[-1], 0.3 * outlet[peak])
        # The infiltration excess of the cloudburst.
        excess = stat_rows(self.path("infex.sta"))
        self.assertEqual(len(excess), DAYS * 24)
        self.assertGreater(sum(v[0] for _, v in excess), 0)

    def travel_time(self, table, discharge):
        """Travel time (h) of the table row whose discharge (m3/s) is nearest the given one."""
        rows = []
        for line in self.read(table).split("\n"):
            cells = line.split()
            if len(cells) == 12 and cells[0].isdigit():
                rows.append((float(cells[3]), float(cells[9])))
        return min(rows, key=lambda r: abs(r[0] - discharge))[1]

    def continue_run(self, label, vegetation):
        """The whole run and its last three days continued from the state of its first two, written as
        double-precision grids, in directories of their own; vegetation edits the control file. Returns the
        directories of the whole run, the first two days and the continued run."""
        whole, first, second = (os.path.join(self.tmp, "%s_%s" % (label, part)) for part in ("whole", "first", "second"))
        for directory in (whole, first):
            shutil.copytree(EXAMPLES, directory)
            self.edit_control("WriteAsciiGrids = 1", "WriteAsciiGrids = 0", directory)
            self.edit_control("WriteDoubleGrids = 0", "WriteDoubleGrids = 1", directory)
            path = os.path.join(directory, CONTROL)
            text = vegetation(read_text(path))
            with open(path, "w") as f:
                f.write(text)
        self.edit_control("%d       # end day" % DAYS, "2       # end day", first)
        for directory in (whole, first):
            code, out = self.run_tco(directory)
            self.assertEqual(code, 0, out[-2000:])
        shutil.copytree(EXAMPLES, second)
        shutil.copy(os.path.join(whole, CONTROL), second)
        for name in CHAIN_STATE:
            shutil.copy(os.path.join(first, name), second)
        self.edit_control("1       # start day", "3       # start day", second)
        self.edit_control("0       # read control parameter for storage grids",
                          "1       # read control parameter for storage grids", second)
        for grid in ("sb.asc soil_storage", "nfk.asc available_soil_moisture"):
            self.edit_control(grid + " fillcode = 0 readcode = 0", grid + " fillcode = 0 readcode = 1", second)
        code, out = self.run_tco(second)
        self.assertEqual(code, 0, out[-2000:])
        self.assertNotIn("routing the initialization discharges", out)
        return whole, first, second

    def test_a_run_continued_from_its_state(self):
        """The first two days, then the last three from the storage content file and the state grids of the
        first run: the routing goes on from its section (no initial routing), the soil model from its deficit
        grid, which ends every step with the subbasin's updated mean deficit, and from its queues, written with
        every digit, and the vegetation from the date of its last daily update (in a spring over the run's days,
        whose root zones deepen from day to day); so the outlet and every subbasin's Qg of the continued run are
        those of the whole run (a routing started afresh lies 2.5 % below it, a deficit grid of the step's start
        0.5 % at the headwater, and the vegetation of the continued run's first day, where the state's soil was
        written with that of the day before, moves the headwater's Qg by 6 units of its last digit). Also with the
        vegetation of the first day all year."""
        constant = lambda text: re.sub(r"RootDepth = ([\d.]+) [\d.]+ [\d.]+ [\d.]+;", r"RootDepth = \1 \1 \1 \1;", text)
        # The land uses' spring over the run's days, so that the root zones deepen from day to day.
        spring = lambda text: text.replace("JulDays = 1 110 200 366", "JulDays = 1 6 200 366")
        for label, vegetation in (("spring", spring), ("constant", constant)):
            with self.subTest(label):
                whole, first, second = self.continue_run(label, vegetation)
                self.assertRegex(read_text(os.path.join(first, "storage.ftz")),
                                 r"\n\[landuse_update\]\n2 1 2001 \(day, month and year")
                for table in ("qg.sta", "qstat.txt"):
                    expected = dict(printed_rows(os.path.join(whole, table)))
                    continued = printed_rows(os.path.join(second, table))
                    self.assertEqual(len(continued), (DAYS - 2) * 24)
                    self.assertEqual(continued[0][0], (2001, 1, 3, 1))
                    for date, cells in continued:
                        for k, cell in enumerate(cells):
                            # the same printed value, up to a rounding in its last printed digit
                            last = expected[date][k]
                            unit = 10.0 ** -(len(last.split(".")[1]) if "." in last else 0)
                            self.assertLessEqual(abs(float(cell) - float(last)), unit * 1.01, (table, date, k))
                # and ends with the whole run's state grids
                for name in ("sd.asc", "suz.asc", "sif.asc", "sbia.asc", "nfkia.asc", "ssp.asc", "sb.asc", "nfk.asc"):
                    for one, other in zip(read_grid(os.path.join(whole, name)), read_grid(os.path.join(second, name))):
                        for a, b in zip(one, other):
                            self.assertAlmostEqual(a, b, delta=1e-9 * abs(a) + 1e-12, msg=name)
                # It ends with a state of its own, the routing's section first.
                self.assertTrue(read_text(os.path.join(second, "storage.ftz")).startswith("[routing_model]\n"))

        # A routing section that does not fit the network ends the set-up.
        state = read_text(os.path.join(first, "storage.ftz"))
        with open(os.path.join(second, "storage.ftz"), "w") as f:
            f.write(state.replace("4 (routing subbasin with tributaries", "5 (routing subbasin with tributaries", 1))
        code, out = self.run_tco(second)
        self.assertEqual(code, 71, out[-2000:])
        self.assertIn("error reading subbasin code in file ./storage.ftz (position 1)", out)

    def daily_leg(self, label, day, state_from=None, method=1, run=True):
        """One day of the example (the whole run with day None) in a directory of its own, double-precision grids,
        continued from the state of the directory state_from; method 2 with a delayed-baseflow store that starts
        with 1 mm. Without run the directory only."""
        directory = os.path.join(self.tmp, label)
        shutil.copytree(EXAMPLES, directory)
        for old, new in (("WriteAsciiGrids = 1", "WriteAsciiGrids = 0"), ("WriteDoubleGrids = 0", "WriteDoubleGrids = 1")):
            self.edit_control(old, new, directory)
        if method == 2:
            self.edit_control("1       # method (2: delayed baseflow store)", "2       # method", directory)
            self.edit_control("0 0 0 0   # QBBini", "1 1 1 1   # QBBini", directory)
        if day:
            self.edit_control("1       # start day", "%d       # start day" % day, directory)
            self.edit_control("%d       # end day" % DAYS, "%d       # end day" % day, directory)
        if state_from:
            self.continue_from(directory, state_from)
        if run:
            code, out = self.run_tco(directory)
            self.assertEqual(code, 0, out[-2000:])
        return directory

    def continue_from(self, directory, state_from):
        """The run in directory continues from the state of state_from."""
        for name in CHAIN_STATE:
            shutil.copy(os.path.join(state_from, name), directory)
        self.edit_control("0       # read control parameter for storage grids",
                          "1       # read control parameter for storage grids", directory)
        for grid in ("sb.asc soil_storage", "nfk.asc available_soil_moisture"):
            self.edit_control(grid + " fillcode = 0 readcode = 0", grid + " fillcode = 0 readcode = 1", directory)

    def assert_same_state(self, whole, leg):
        """The state grids and storage content file of leg are those of whole, byte for byte (up to the commit's
        checksums)."""
        for name in CHAIN_STATE:
            with open(os.path.join(whole, name), "rb") as f:
                one = f.read()
            with open(os.path.join(leg, name), "rb") as f:
                other = f.read()
            if name == "storage.ftz":
                one, other = (t[:t.index(b"[state_commit]")] for t in (one, other))
            self.assertTrue(one == other, name)

    def test_a_chain_of_daily_runs_gives_the_whole_run_value_for_value(self):
        """Each day continued from the state of the day before: every row of every table is the whole run's,
        printed alike, and the last day ends with its state grids and storage content file (up to the commit's
        checksums), byte for byte; with the delayed-baseflow store too, which a continued run once started from
        its start content (the outlet 39 % high at the start of the second day). The subbasins' mean deficits,
        once derived from the deficit grid, whose mean gives them back within rounding only, come from the
        section; a deficit grid changed since (raised by 10 mm in every cell: a state updated from observations)
        gives its own mean."""
        for method in (1, 2):
            with self.subTest(method=method):
                whole = self.daily_leg("chain_%d_whole" % method, None, method=method)
                expected = {name: dict(printed_rows(os.path.join(whole, name)))
                            for name in os.listdir(whole) if name.endswith(".sta") or name == "qstat.txt"}
                self.assertIn("qbb.sta" if method == 2 else "qb.sta", expected)
                leg = None
                for day in range(1, DAYS + 1):
                    leg = self.daily_leg("chain_%d_%d" % (method, day), day, leg, method)
                    for name, rows in expected.items():
                        produced = printed_rows(os.path.join(leg, name))
                        self.assertEqual(len(produced), 24, name)
                        for date, cells in produced:
                            self.assertEqual(cells, rows[date], "day %d: %s %s" % (day, name, date))
                self.assert_same_state(whole, leg)
        # The third day from a deficit grid raised by 10 mm: the mean deficit of its first step 10 mm higher.
        state = os.path.join(self.tmp, "raised")
        shutil.copytree(os.path.join(self.tmp, "chain_1_2"), state)
        path = os.path.join(state, "sd.asc")
        with open(path, "rb") as f:
            data = f.read()
        values = list(struct.unpack("<%dd" % (len(data) // 8), data))
        values[12:] = [v if v == -9999 else v + 10 for v in values[12:]]
        with open(path, "wb") as f:
            f.write(struct.pack("<%dd" % len(values), *values))
        raised = self.daily_leg("raised_3", 3, state)
        first = [float(v) for v in printed_rows(os.path.join(raised, "sd.sta"))[0][1]]
        kept = [float(v) for v in printed_rows(os.path.join(self.tmp, "chain_1_3", "sd.sta"))[0][1]]
        for a, b in zip(first, kept):
            self.assertGreater(a - b, 9)

    def test_states_of_the_sections_other_layouts_continue(self):
        """The section without the lines of the values each subbasin carries on (the layout of an older build): the
        mean deficit comes from the deficit grid, the tables within a unit of the last printed digit of the whole
        run's. With those lines after each subbasin's QD (the layout of the build before), as with them after the
        last subbasin's: value for value the whole run's, with the delayed-baseflow store too."""
        carried_line = r"(?m)^(.* \(SDmean/QBB/QDin\[(\d+)\]\))\n"

        def without(text):
            older = re.sub(carried_line, "", text)
            self.assertEqual(text.count("\n") - older.count("\n"), len(SUBBASINS))
            return older

        def interleaved(text):
            carried = {i: line for line, i in re.findall(carried_line, text)}
            self.assertEqual(sorted(carried), [str(i) for i in SUBBASINS])
            moved = re.sub(r"(?m)^(.* \(QD\[(\d+)\]\)\n)", lambda m: m.group(1) + carried[m.group(2)] + "\n",
                           without(text))
            self.assertNotEqual(moved, text)
            return moved

        for label, method, layout, exact in (("older", 1, without, False), ("interleaved", 2, interleaved, True)):
            with self.subTest(label):
                whole = self.daily_leg(label + "_whole", None, method=method)
                first = self.daily_leg(label + "_1", 1, method=method)
                path = os.path.join(first, "storage.ftz")
                state = layout(read_text(path))
                with open(path, "w") as f:
                    f.write(state)
                second = self.daily_leg(label + "_2", 2, first, method=method)
                for name in ("qg.sta", "sd.sta", "qstat.txt") + (("qbb.sta",) if method == 2 else ()):
                    expected = dict(printed_rows(os.path.join(whole, name)))
                    for date, cells in printed_rows(os.path.join(second, name)):
                        if exact:
                            self.assertEqual(cells, expected[date], (name, date))
                            continue
                        for cell, last in zip(cells, expected[date]):
                            unit = 10.0 ** -(len(last.split(".")[1]) if "." in last else 0)
                            self.assertLessEqual(abs(float(cell) - float(last)), unit * 1.01, (name, date))

    def daily_steps_leg(self, label, first, last, state_from=None, method=1):
        """The example in steps of a day from first to last (days from 1 January, the whole run over DAILY_DAYS):
        the day means (sums of the precipitation) of its five days in turn, the temperature on a wave of 40 days,
        every third day dry; double-precision grids, continued from the state of state_from."""
        directory = self.daily_leg(label, None, method=method, run=False)
        start, end = (DAILY_START + datetime.timedelta(days=k) for k in (first, last))
        for name in ("temperature", "precipitation"):
            path = os.path.join(directory, name + ".txt")
            lines = read_text(path).split("\n")
            head, records = lines[:5], [line for line in lines[5:] if line.strip()]
            days = []
            for k in range(DAYS):
                hours = [[float(v) for v in r.split()[4:]] for r in records[24 * k:24 * (k + 1)]]
                days.append([sum(v) / (1 if name == "precipitation" else 24) for v in zip(*hours)])
            rows = []
            for k in range(DAILY_DAYS):
                day = DAILY_START + datetime.timedelta(days=k)
                values = days[k % DAYS]
                values = ([v + 8 * math.sin(2 * math.pi * k / 40) for v in values] if name == "temperature"
                          else [v * (k % 3) for v in values])
                rows.append(" ".join(["%d %d %d 24" % (day.year, day.month, day.day)] + ["%.2f" % v for v in values]))
            with open(path, "w") as f:
                f.write("\n".join(head + rows) + "\n")
        path = os.path.join(directory, CONTROL)
        text = read_text(path).replace("%d      # time step in minutes" % STEP_MINUTES, "1440    # time step in minutes")
        for old, new in (("1       # start hour\n1       # start day\n1       # start month",
                          "24      # start hour\n%d       # start day\n%d       # start month" % (start.day, start.month)),
                         ("5       # end day\n1       # end month", "%d       # end day\n%d       # end month"
                          % (end.day, end.month))):
            self.assertIn(old, text)
            text = text.replace(old, new, 1)
        with open(path, "w") as f:
            f.write(text)
        if state_from:
            self.continue_from(directory, state_from)
        code, out = self.run_tco(directory)
        self.assertEqual(code, 0, out[-2000:])
        return directory

    def test_daily_steps_continue_as_one_run(self):
        """A run in steps of a day, continued after its 45th day: every row of every table of the continued leg is
        the whole run's, printed alike, and it ends with the whole run's state grids and storage content file;
        with the delayed-baseflow store too."""
        for method in (1, 2):
            with self.subTest(method=method):
                whole = self.daily_steps_leg("daily_%d_whole" % method, 0, DAILY_DAYS - 1, method=method)
                first = self.daily_steps_leg("daily_%d_first" % method, 0, DAILY_SPLIT - 1, method=method)
                second = self.daily_steps_leg("daily_%d_second" % method, DAILY_SPLIT, DAILY_DAYS - 1, first, method)
                tables = [n for n in os.listdir(whole) if n.endswith(".sta") or n == "qstat.txt"]
                self.assertIn("qstat.txt", tables)
                for name in tables:
                    expected = dict(printed_rows(os.path.join(whole, name)))
                    produced = printed_rows(os.path.join(second, name))
                    self.assertEqual(len(produced), DAILY_DAYS - DAILY_SPLIT, name)
                    for date, cells in produced:
                        self.assertEqual(cells, expected[date], "%s %s" % (name, date))
                self.assert_same_state(whole, second)

    def test_a_run_that_continues_in_part_names_the_models_that_start_cold(self):
        # Two steps, then the soil model continued from the storage content file (read code 2: its queues) under a
        # snow model that starts without snow: a WARNING at the set-up names both. The first run (none continues)
        # and the continued run without the snow model (all continue) give none.
        self.edit_control("%d       # end day" % DAYS, "1       # end day")
        self.edit_control("24      # end hour", "2       # end hour")
        text = read_text(os.path.join(EXAMPLES, "control.ini"))
        at = text.index("[snow_model]\n")
        snow = text[at:text.index("\n[", at) + 1]
        warning = ("the snow model (read code 0 of [snow_model]) starts cold, while the soil model (read code "
                   "2 of [soil_model]) continues the run before: it takes its start values under the state of that "
                   "run; give the read codes that continue it to all of them, or start all anew")
        for label, expected in (("none", []), ("all", []), ("snow cold", [warning])):
            with self.subTest(label):
                if label == "all":
                    self.edit_control("0       # read control parameter for storage grids",
                                      "2       # read control parameter for storage grids")
                if label == "snow cold":
                    self.edit_control("[snow_model]\n0       # switch\n60      # time step in minutes\n", snow)
                code, out = self.run_tco()
                self.assertEqual(code, 0, out[-2000:])
                self.assertEqual([(l, t) for l, t in self.diag() if " cold, while " in t], [(2, w) for w in expected])

    def test_same_files_with_one_and_three_threads(self):
        other = os.path.join(self.tmp, "three")
        shutil.copytree(EXAMPLES, other)
        code, out = self.run_tco(threads=1)
        self.assertEqual(code, 0, out[-2000:])
        code, out = self.run_tco(other, threads=3)
        self.assertEqual(code, 0, out[-2000:])
        one, three = output_files(self.dir, skip=LOGS), output_files(other, skip=LOGS)
        self.assertEqual(sorted(one), sorted(three))
        for name in ("qg.sta", "qstat.txt", "sd.asc", "infex.asc", "storage.ftz", "precipitation.sum"):
            self.assertIn(name, one)
        for name in one:
            self.assertEqual(one[name], three[name], name)

    # ------------------------------------------------------------ variants

    def one_step(self):
        """One step dated -9999: no meteorological inputs, the precipitation a standard grid of 2 mm."""
        self.edit_control("[meteo_data_count]\n2 ", "[meteo_data_count]\n0 ")
        self.edit_control("[meteo_names]\ntemperature\nprecipitation\n", "[meteo_names]\n")
        self.edit_control("8       # number of standard grids", "9       # number of standard grids")
        self.edit_control("nfk.asc available_soil_moisture",
                          "rain.asc precipitation fillcode = 0 readcode = 0 defaultValue = 2\n"
                          "nfk.asc available_soil_moisture")

    def test_one_step_without_meteorological_inputs(self):
        self.one_step()
        code, out = self.run_tco()
        self.assertEqual(code, 0, out[-2000:])
        for table in ("qg.sta", "infex.sta", "qstat.txt"):
            self.assertEqual([d for d, _ in stat_rows(self.path(table))][:2], [(-9999,) * 4], table)
        self.assertEqual(out.count("soil_model -9999.-9999.-9999 -9999. h (time of meteo data)"), 1)

    def test_coupling_switched_on_is_not_waited_for(self):
        """The program has no coupling: it says so and runs without waiting for the semaphore."""
        self.one_step()
        with open(self.path(CONTROL), "a") as f:
            f.write("\n[ExternalCoupling]\n1\nmodel.sem\n5\nI\n60\n0\n0\n0\ninform.sem\nCommand=Continue;\n")
        code, out = self.run_tco()
        self.assertEqual(code, 0, out[-2000:])
        self.assertIn("[ExternalCoupling] is switched on, but this program does not couple", out)
        self.assertNotIn("waiting for external synchronisation file", out)
        self.assertFalse(os.path.exists(self.path("inform.sem")))

    def test_spin_up_switched_on_is_not_run(self):
        """The program does not spin up: it says so and runs the period once."""
        self.one_step()
        with open(self.path(CONTROL), "a") as f:
            f.write("\n[SpinUp]\n1\n0\n2\n1\nsoil_types 1 linear\n")
        code, out = self.run_tco()
        self.assertEqual(code, 0, out[-2000:])
        self.assertIn("[SpinUp] is switched on (1), but this program does not spin up", out)
        self.assertEqual(len(stat_rows(self.path("qg.sta"))), 1)

    def test_routing_switched_off(self):
        self.edit_control("[routing_model]\n1 ", "[routing_model]\n0 ")
        # The soil model appends its section to the state begun in this run,
        # never to the file of an earlier run, whose section a continued run
        # would find first.
        with open(self.path("storage.ftz"), "w") as f:
            f.write("[soil_model]\n3 (number of subasins)\n")
        code, out = self.run_tco()
        self.assertEqual(code, 0, out[-2000:])
        self.assertEqual(len(stat_rows(self.path("qg.sta"))), DAYS * 24)
        for name in ("qstat.txt", "wq_table.001", "wq_tabZL.001"):
            self.assertFalse(os.path.exists(self.path(name)), name)
        self.assertNotIn("routing the initialization discharges", out)
        self.assertTrue(self.read("storage.ftz").startswith("[soil_model]\n4 (number of subasins)\n"))
        self.assertEqual(self.read("storage.ftz").count("[soil_model]"), 1)
        self.assertFalse([n for n in os.listdir(self.dir) if n.endswith(".tmp")])

    def test_infiltration_switches(self):
        """Switch 2 reads the section and makes the grids and the statistic, but splits
        nothing: the soil model's runoff is that of switch 0, and differs from that of 1."""
        runs = {}
        for switch in ("0", "1", "2"):
            directory = os.path.join(self.tmp, "switch" + switch)
            shutil.copytree(EXAMPLES, directory)
            self.edit_control("[infiltration_model]\n1 ", "[infiltration_model]\n%s " % switch, directory)
            code, out = self.run_tco(directory)
            self.assertEqual(code, 0, out[-2000:])
            runs[switch] = (out, directory)
        self.assertEqual(self.file_of(runs["2"], "qg.sta"), self.file_of(runs["0"], "qg.sta"))
        self.assertNotEqual(self.file_of(runs["1"], "qg.sta"), self.file_of(runs["0"], "qg.sta"))
        self.assertFalse(os.path.exists(os.path.join(runs["0"][1], "infex.sta")))
        self.assertEqual(stat_rows(os.path.join(runs["2"][1], "infex.sta")), [])
        self.assertIn("Infiltrationueberschuss in mm je Zone", self.file_of(runs["2"], "infex.sta"))
        self.assertNotIn("infiltration_model 1.1.2001", runs["2"][0])
        self.assertIn("infiltration_model 1.1.2001 1. h (time of meteo data)", runs["1"][0])

    def file_of(self, run, name):
        with open(os.path.join(run[1], name)) as f:
            return f.read()

    def test_a_topographic_index_beyond_the_range_of_the_exponentials(self):
        # One cell of 1e30 shifts its subbasin's mean; the cell named is the outlier itself.
        lines = self.read("topindex.asc").split("\n")
        row = next(i for i, line in enumerate(lines[6:], start=6) if any(v != "-9999" for v in line.split()))
        values = lines[row].split()
        column = next(i for i, v in enumerate(values) if v != "-9999")
        values[column] = "1e30"
        lines[row] = " ".join(values)
        self.write("topindex.asc", "\n".join(lines))
        code, out = self.run_tco()
        self.assertEqual(code, 22, out[-2000:])
        self.assertIn("the topographic index 1e+30 of the cell in row %d, column %d (grid \"topographic_faktor\")"
                      % (row - 5, column + 1), out)
        self.assertIn("beyond which the soil model's exponentials overflow", out)

    def test_flow_times_beyond_any_queue_end_the_set_up(self):
        """One cell whose flow time asks for more zones than a queue holds (100000 steps) ends the set-up at once,
        naming the cell, its flow time and the bound."""
        lines = self.read("flowtimes.asc").split("\n")
        rows = [line.split() for line in lines[6:] if line]
        r, c = next((r, c) for r, row in enumerate(rows, start=1) for c, v in enumerate(row, start=1) if v != "-9999")
        for seconds in ("1e11", "1e14"):
            with self.subTest(seconds):
                d = self.fixture_copy("flow_time_" + seconds)
                changed = [list(row) for row in rows]
                changed[r - 1][c - 1] = seconds
                with open(os.path.join(d, "flowtimes.asc"), "w") as f:
                    f.write("\n".join(lines[:6] + [" ".join(row) for row in changed]) + "\n")
                code, out = self.run_tco(d)
                self.assertEqual(code, 6, out[-3000:])
                self.assertIn("the flow time %s s of the cell in row %d, column %d of ./flowtimes.asc asks for "
                              % (seconds.replace("e", "e+"), r, c), out)
                self.assertIn("a subbasin holds at most 100000 zones, flow times up to 3.6e+08 s", out)

    def test_failed_set_up_writes_no_state(self):
        cases = [
            # the infiltration model needs the soil model; the routing object does not exist yet
            ("[soil_model]\n1 ", "[soil_model]\n0 ", 47,
             "Das Infiltrationsmodell kann nur ausgefuehrt werden, wenn"),
            # the soil model's parameters were converted with its own time step
            ("[infiltration_model]\n1       # switch\n60 ", "[infiltration_model]\n1       # switch\n30 ", 17,
             "the time step of [infiltration_model] (30 minutes) differs from the time step of [soil_model] "
             "(60 minutes)"),
        ]
        for old, new, expected, text in cases:
            with self.subTest(code=expected):
                self.fresh()
                self.edit_control(old, new)
                code, out = self.run_tco()
                self.assertEqual(code, expected, out[-2000:])
                self.assertIn(text, out)
                self.assertIn("exceptions in ModellApplication::init() caught!", out)
                self.assertIn("Execption %d caught at top level!" % expected, out)
                self.assertIn("Program aborted with exit code %d" % expected, out)
                self.assertNotIn("end of simulation reached successfully!", out)
                self.assertFalse(os.path.exists(self.path("storage.ftz")))

    # ------------------------------------------------------------ Ctrl-C

    def long_period(self, days):
        """The period made long enough to interrupt: the stations repeat their first day."""
        for name in ("temperature.txt", "precipitation.txt"):
            lines = self.read(name).split("\n")
            head, rows = lines[:5], [l for l in lines[5:] if l.strip()][:24]
            start = datetime.datetime(2001, 1, 1)
            body = []
            for h in range(days * 24):  # stamped at the hour's end, 1..24, as the example
                t = start + datetime.timedelta(hours=h)
                body.append("%d %d %d %d %s" % (t.year, t.month, t.day, t.hour + 1, rows[h % 24].split(None, 4)[4]))
            self.write(name, "\n".join(head + body) + "\n")
        end = datetime.datetime(2001, 1, 1) + datetime.timedelta(days=days - 1)
        self.edit_control("%d       # end day\n1       # end month" % DAYS,
                          "%d       # end day\n%d       # end month" % (end.day, end.month))

    def interrupt(self, answers, signal_number=signal.SIGINT):
        """Runs the program and answers each menu in turn after a Ctrl-C sent once the run is
        under way; an answer may be a function called when its menu is shown. With another
        signal it is sent once and nothing is answered. Returns (status, console text)."""
        p = subprocess.Popen([PROGRAM, CONTROL], cwd=self.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, env=dict(os.environ, OMP_NUM_THREADS="1"))
        out = []
        lock = threading.Condition()

        def reader():
            for line in iter(p.stdout.readline, b""):
                with lock:
                    out.append(line.decode(errors="replace"))
                    lock.notify_all()
            with lock:
                lock.notify_all()

        def wait_for(predicate, what):
            with lock:
                ok = lock.wait_for(lambda: predicate("".join(out)) or p.poll() is not None, timeout=60)
                self.assertTrue(ok and predicate("".join(out)), what + ":\n" + "".join(out)[-2000:])

        t = threading.Thread(target=reader, daemon=True)
        t.start()
        try:
            for n, answer in enumerate(answers, start=1):
                # a few steps after the start, or after the last answer
                steps_before = "".join(out).count(PROGRESS)
                wait_for(lambda text: text.count(PROGRESS) >= steps_before + 20, "steps before Ctrl-C %d" % n)
                os.kill(p.pid, signal_number)
                if signal_number != signal.SIGINT:
                    break
                wait_for(lambda text: text.count(MENU) >= n, "menu %d" % n)
                if callable(answer):
                    answer = answer()
                p.stdin.write((answer + "\n").encode())
                p.stdin.flush()
            p.stdin.close()
            status = p.wait(120)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        t.join(10)
        p.stdout.close()
        return status, "".join(out)

    def data_rows(self, name="qg.sta"):
        return len(stat_rows(self.path(name)))

    def test_ctrl_c_answer_1_finishes_after_the_step(self):
        self.long_period(120)
        status, out = self.interrupt(["1"])
        self.assertEqual(status, 99, out[-2000:])
        self.assertIn("Cntr-C pressed! please wait...", out)
        self.assertEqual(out.count(MENU), 1)
        self.assertIn("exitcode 99", out)
        self.assertIn("end of simulation reached successfully!", out)
        # Every step that ran is in the tables, the answered one included, and no more.
        steps = out.count(PROGRESS)
        self.assertEqual(self.data_rows(), steps)
        self.assertEqual(self.data_rows("qstat.txt"), steps)
        self.assertLess(steps, 120 * 24)
        self.assertIn("[soil_model]", self.read("storage.ftz"))

    def test_ctrl_c_answer_1_with_periodic_writes_keeps_every_row_once(self):
        # The rows written at every sixth step and those the end writes make one unbroken series of hours from
        # the start, up to the answered step.
        self.long_period(120)
        self.every_sixth_hour()
        status, out = self.interrupt(["1"])
        self.assertEqual(status, 99, out[-2000:])
        # the state's mark holds the date of the run's last step
        last = re.search(r"^(\d+) (\d+) (\d+) (\d+) \(year, month, day, hour of the last step of the run\)$",
                         self.read("storage.ftz"), re.M)
        self.assertIsNotNone(last)
        for name in ("qg.sta", "qstat.txt"):
            rows = [date for date, _ in stat_rows(self.path(name))]
            self.assertEqual(rows[-1], tuple(int(v) for v in last.groups()), name)
            self.assertLess(len(rows), 120 * 24, name)
            hours = [datetime.datetime(y, m, d) + datetime.timedelta(hours=h) for y, m, d, h in rows]
            self.assertEqual(hours, [hours[0] + datetime.timedelta(hours=k) for k in range(len(hours))], name)

    def test_ctrl_c_answers_outside_the_menu_go_on(self):
        self.long_period(120)
        status, out = self.interrupt(["7", "-1", "1"])
        self.assertEqual(status, 99, out[-2000:])
        self.assertEqual(out.count(MENU), 3)
        # After each of the first two answers the run went on.
        menus = [m.start() for m in re.finditer(re.escape(MENU), out)]
        for a, b in zip(menus, menus[1:]):
            self.assertGreaterEqual(out[a:b].count(PROGRESS), 20)

    def test_sigterm_writes_the_tables_and_ends_with_143(self):
        self.long_period(120)
        status, out = self.interrupt([None], signal.SIGTERM)
        self.assertEqual(status, 143, out[-2000:])
        self.assertIn("SIGTERM received: the run ends at its next step", out)
        self.assertIn("the run was ended by SIGTERM before its step of ", out)
        self.assertNotIn("exitcode", out)
        # Every step that ran is in the buffered tables.
        steps = out.count(PROGRESS)
        self.assertGreaterEqual(steps, 20)
        self.assertEqual(self.data_rows(), steps)
        self.assertEqual(self.data_rows("qstat.txt"), steps)

    def progress_dates(self, text):
        """The dates (year, month, day, hour) of the soil model's progress lines in text."""
        return [(int(y), int(m), int(d), int(h)) for d, m, y, h in PROGRESS_DATE.findall(text)]

    def last_row_date(self, name):
        rows = stat_rows(self.path(name))
        return rows[-1][0] if rows else None

    def assert_hourly_from_the_start(self, dates, name, shown):
        """The dates of a table's rows are the steps from the first one on (at or before the first progress
        line shown), hour by hour."""
        hours = [hour_of(d) for d in dates]
        self.assertTrue(hours, name)
        self.assertLessEqual(hours[0], hour_of(shown[0]), name)
        self.assertEqual([b - a for a, b in zip(hours, hours[1:])], [datetime.timedelta(hours=1)] * (len(hours) - 1),
                         name)

    def every_sixth_hour(self):
        """The log interval made 6 hours: the tables get their rows at every sixth step."""
        self.edit_control("1       # log interval in hours", "6       # log interval in hours")

    def test_ctrl_c_answer_2_stops_without_saving(self):
        self.long_period(120)
        self.every_sixth_hour()
        status, out = self.interrupt(["2"])
        self.assertEqual(status, 98, out[-2000:])
        self.assertIn("program manually killed by pressing Ctrl-C and selecting 2!", out)
        self.assertIn("Exception in Modellapplication::run() caught!", out)
        self.assertIn("Execption 98 caught at top level!", out)
        self.assertNotIn("end of simulation reached successfully!", out)
        self.assertFalse(os.path.exists(self.path("storage.ftz")))
        # The rows written at the last hand-over of the log's entries after a step that logged its progress
        # stay, hour by hour from the start: up to that step or a few steps beyond it (the menu hands the
        # progress lines held since over without their rows); the buffered rows since are lost.
        shown = self.progress_dates(out[:out.index(MENU)])
        for name in ("qg.sta", "qstat.txt"):
            dates = [d for d, _ in stat_rows(self.path(name))]
            self.assert_hourly_from_the_start(dates, name, shown)
            self.assertLess(hour_of(dates[-1]), hour_of(shown[-1]) + datetime.timedelta(hours=6), name)

    def test_ctrl_c_answer_3_flushes_and_goes_on(self):
        self.long_period(120)
        self.every_sixth_hour()
        flushed = {}

        def second_answer():
            # The program waits for this answer: what it wrote is in the files.
            flushed["qg"] = self.last_row_date("qg.sta")
            flushed["qstat"] = self.last_row_date("qstat.txt")
            return "2"
        status, out = self.interrupt(["3", second_answer])
        self.assertEqual(status, 98, out[-2000:])
        self.assertEqual(out.count(MENU), 2)
        menus = [m.start() for m in re.finditer(re.escape(MENU), out)]
        self.assertGreaterEqual(out[menus[0]:menus[1]].count(PROGRESS), 20)
        # After the answer the rows are written at the log interval again, when the log hands the entries of
        # its steps over: at the second menu the files end within six hours of the last progress line.
        last = self.progress_dates(out[:menus[1]])[-1]
        for name in ("qg", "qstat"):
            self.assertIsNotNone(flushed[name])
            self.assertLess(hour_of(flushed[name]), hour_of(last) + datetime.timedelta(hours=6), name)
        self.assertEqual(self.last_row_date("qg.sta"), flushed["qg"])
        # The answer wrote the rows of the steps since the write before it (none when the log had just handed
        # the last step's entries over, with its rows); every write logs its rows, and together they are the
        # table.
        row_bytes = 8 * (4 + len(stat_rows(self.path("qg.sta"))[0][1]))
        self.assertEqual(sum(int(n) for n in QG_WRITE.findall(out)), row_bytes * len(stat_rows(self.path("qg.sta"))))

    def test_a_kill_leaves_the_rows_up_to_the_last_progress_line(self):
        self.long_period(120)
        self.every_sixth_hour()
        status, out = self.interrupt([None], signal.SIGKILL)
        self.assertEqual(status, -signal.SIGKILL, out[-2000:])
        # The rows of the steps that logged their progress are written before their lines reach the console.
        shown = self.progress_dates(out)
        self.assertGreaterEqual(len(shown), 20)
        for name in ("qg.sta", "qstat.txt"):
            dates = [d for d, _ in stat_rows(self.path(name))]
            self.assertGreaterEqual(dates[-1], shown[-1], name)
            self.assertLess(len(dates), 120 * 24, name)
            self.assert_hourly_from_the_start(dates, name, shown)

if __name__ == "__main__":
    main()
