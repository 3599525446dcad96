"""Meteorological interpolation through the Richards program: every method on a
small raster with a regular station mesh, the same grids with 1 and 3 OpenMP
threads, the values of simple cases, the period driven by the station file,
and the failures of the set-up and the step."""

import math
import os
import re
import shutil
import unittest

from tarnwell_e2e import BIN, FIXTURES, WITH_MPI, FixtureCase, main, output_files, run_program, reproduction_runs

MPI_PROGRAM = os.path.join(BIN, "tarnwellmpi64")

NCOLS, NROWS, CELL = 24, 18, 100.0
XLL, YLL = 3500000.0, 5500000.0
ND = -9999
# a 4 x 3 mesh of stations, 700 m by 750 m apart
STATIONS = [(XLL + 100 + 700 * i, YLL + 150 + 750 * j) for i in range(4) for j in range(3)]


def station_elevation(k):
    return 300.0 + 90.0 * k + (40.0 if k % 2 else 0.0)


def cell_elevation(r, c):
    return 250.0 + 12.0 * c + 20.0 * r + 30.0 * math.sin(c / 3.0)


def inside(r, c):
    return not (r == 0 and c < 3) and not (r == NROWS - 1 and c > NCOLS - 4)


def write_grid(path, value):
    with open(path, "w") as f:
        f.write("ncols %d\nnrows %d\nxllcorner %.1f\nyllcorner %.1f\ncellsize %.1f\nNODATA_value %d\n"
                % (NCOLS, NROWS, XLL, YLL, CELL, ND))
        for r in range(NROWS):
            f.write(" ".join(("%.3f" % value(r, c)) if inside(r, c) else str(ND) for c in range(NCOLS)) + "\n")


HOURS = [(2000, 12, 31, 22), (2000, 12, 31, 23)] + [(2001, 1, 1, h) for h in range(0, 9)]


def station_value(k, step, second):
    x, y = STATIONS[k]
    if second:
        return -0.006 + 0.0001 * (k % 3)
    return round(12.0 - 0.006 * station_elevation(k) + 0.0004 * (x - XLL) - 0.0002 * (y - YLL) + 0.5 * step
                 + 0.3 * math.sin(k + step), 3)


def write_station_file(path, second=False, rows=HOURS, extra_column=False):
    lead = "x x x x" + (" a" if extra_column else "")
    with open(path, "w") as f:
        f.write("station data for the test basin\n")
        f.write(lead + " " + " ".join("%.1f" % station_elevation(k) for k in range(len(STATIONS))) + "\n")
        f.write(lead + " " + " ".join("%.1f" % s[0] for s in STATIONS) + "\n")
        f.write(lead + " " + " ".join("%.1f" % s[1] for s in STATIONS) + "\n")
        f.write("YY MM DD HH" + (" A" if extra_column else "") + " " +
                " ".join("st%d" % k for k in range(len(STATIONS))) + "\n")
        for step, (y, m, d, h) in enumerate(rows):
            values = " ".join("%.4f" % station_value(k, step, second) for k in range(len(STATIONS)))
            f.write("%d %d %d %d%s %s\n" % (y, m, d, h, " 7" if extra_column else "", values))


def write_regression_file(path):
    with open(path, "w") as f:
        f.write("jr mo dy hr a1 b1 lim1 a2 b2 lim2 a3 b3 c1 c2 c3\n")
        for step, (y, m, d, h) in enumerate(HOURS):
            f.write("%d %d %d %d %g -0.005 600 %g -0.007 900 %g -0.004 -10000 0 0\n"
                    % (y, m, d, h, 12 + step, 12.6 + step, 9.9 + step))


def write_grid_list(path, directory):
    with open(path, "w") as f:
        f.write("grid list\nx x x x %.1f\nx x x x %.1f\nx x x x %.1f\nnames\n" % (CELL, XLL, YLL))
        for step, (y, m, d, h) in enumerate(HOURS):
            name = "field_%d.asc" % step
            write_grid(os.path.join(directory, name), lambda r, c, s=step: s + 0.01 * r + 0.001 * c)
            f.write("%d %d %d %d %s\n" % (y, m, d, h, name if step != 4 else "-9999"))


METHOD_LINE = {9: "8.916787e-5 0.0767528404 127 6.00e-006 0.098", 10: "800 1200 100 0 50",
               11: "800 1200 100 0 50 -0.004", 12: "-0.0065 700 -0.003"}


def section(name, method, result, write_code=2, files=("stations.txt",), lower=(-100, -100), upper=(100, 100),
            scaling=1.0, ratio=1.0, slope=0.0, max_distance=1e6, weight=2.0, scenario="0  # SzenUse\n",
            stat="2001"):
    lines = ["[%s]" % name, "%d  # method" % method]
    if method == 9:
        lines.append("gridlist.txt")
    else:
        lines.append("%s AdditionalColumns=0 # station file" % files[0])
        if method in (6, 8):
            lines.append("%s # second station file" % files[1])
    lines.append(METHOD_LINE.get(method, "regression.txt # regression file"))
    lines += [result + "  # result grid", "%d  # write code" % write_code, "%g  # scaling" % scaling,
              "%s.sta %s  # statistic" % (name, stat), "9999  # nodata", "%g  # idw weight" % weight,
              "0.5  # idw fraction", "%g  # max distance" % max_distance, "%g  # slope" % slope,
              "%g  # ratio" % ratio, "%g  # lower limit" % lower[0], "%g  # lower replacement" % lower[1],
              "%g  # upper limit" % upper[0], "%g  # upper replacement" % upper[1]]
    return "\n".join(lines) + "\n" + scenario


def control(sections, names, start=(0, 1, 1, 2001), end=(5, 1, 1, 2001), spin_up="0       # switch\n",
            standard_grids=()):
    with open(os.path.join(FIXTURES, "basic", "control.ini")) as f:
        text = f.read()
    text = text.replace("[meteo_data_count]\n0       # number of meteorological inputs\n\n[meteo_names]\nnone\n",
                        "[meteo_data_count]\n%d\n\n[meteo_names]\n%s\n\n%s" % (len(names), "\n".join(names),
                                                                             "\n".join(sections)))
    old_time = text[text.index("[model_time]"):text.index("[coordinates]")]
    text = text.replace(old_time, "[model_time]\n%d\n%d\n%d\n%d\n%d\n%d\n%d\n%d\n\n" % (start + end))
    text = text.replace("[SpinUp]\n0       # switch\n", "[SpinUp]\n" + spin_up)
    text = text.replace("[standard_grids]\n0       # number of standard grids\n",
                        "[standard_grids]\n%d\n%s" % (len(standard_grids), "".join(g + "\n" for g in standard_grids)))
    return text


def steps(out, name):
    """The progress lines of an input: one per interpolated step."""
    return re.findall(r"^ *%s (\d+)\.(\d+)\.(\d+) (\d+)\. h" % name, out, re.M)


class MeteoBasin(FixtureCase):
    fixture = None

    def setUp(self):
        super().setUp()
        write_grid(os.path.join(self.dir, "zones.asc"), lambda r, c: 1 if c < NCOLS // 2 else 2)
        write_grid(os.path.join(self.dir, "dem.asc"), cell_elevation)
        write_station_file(os.path.join(self.dir, "stations.txt"))
        write_station_file(os.path.join(self.dir, "gradients.txt"), second=True)
        write_regression_file(os.path.join(self.dir, "regression.txt"))
        write_grid_list(os.path.join(self.dir, "gridlist.txt"), self.dir)

    def run_model(self, text, threads=2, directory=None):
        """Writes the control file text and runs tarnwellrzo64 on it, with the threads given a row at a time."""
        directory = directory or self.dir
        with open(os.path.join(directory, "control.ini"), "w") as f:
            f.write(text)
        return run_program(directory, threads=threads, timeout=300, env={"OMP_SCHEDULE": "dynamic,1"})

    def outputs(self, directory, prefix):
        return {n: data for n, data in output_files(directory, skip=()).items() if n.startswith(prefix)}

    def test_every_method_gives_the_same_grids_with_one_and_three_threads(self):
        methods = list(range(1, 13))
        files = ("stations.txt", "gradients.txt")
        sections = [section("input%d" % m, m, "m%d.asc" % m, files=files, ratio=0.6 if m == 1 else 1.0,
                            slope=30 if m == 1 else 0) for m in methods]
        names = ["input%d" % m for m in methods]
        runs = []
        for threads in (1, 3):
            directory = os.path.join(self.dir, "t%d" % threads)
            shutil.copytree(self.dir, directory, ignore=shutil.ignore_patterns("t1", "t3"))
            code, out = self.run_model(control(sections, names), threads, directory)
            self.assertEqual(code, 0, out[-3000:])
            runs.append(self.outputs(directory, "m"))
            runs[-1].update(self.outputs(directory, "input"))
        self.assertEqual(sorted(runs[0]), sorted(runs[1]))
        self.assertGreaterEqual(len([n for n in runs[0] if n.startswith("m")]), 12 * 6)
        for name in runs[0]:
            self.assertEqual(runs[0][name], runs[1][name], name)
        # every method gives values that change from step to step, never NaN
        for m in methods:
            stamped = sorted(n for n in runs[0] if n.startswith("m%d." % m) or n.startswith("m%d_" % m))
            self.assertTrue(stamped, m)
            texts = [runs[0][n].decode() for n in stamped]
            self.assertNotIn("nan", "".join(texts).lower(), m)
            self.assertGreater(len(set(texts)), 1, m)

    @unittest.skipUnless(WITH_MPI and os.path.exists(MPI_PROGRAM), "MPI programs not built")
    def test_every_method_gives_the_same_grids_on_one_two_and_three_processes(self):
        methods = list(range(1, 13))
        files = ("stations.txt", "gradients.txt")
        sections = [section("input%d" % m, m, "m%d.asc" % m, files=files, ratio=0.6 if m == 1 else 1.0,
                            slope=30 if m == 1 else 0) for m in methods]
        runs = []
        for run in reproduction_runs(threads=None, programs=("tarnwellmpi64",), mpi_threads=2):
            directory = os.path.join(self.dir, "np%d" % run.processes)
            shutil.copytree(self.dir, directory, ignore=shutil.ignore_patterns("np*"))
            with open(os.path.join(directory, "control.ini"), "w") as f:
                f.write(control(sections, ["input%d" % m for m in methods]))
            code, out = run_program(directory, run.command, threads=run.threads, timeout=300)
            self.assertEqual(code, 0, out[-3000:])
            runs.append(self.outputs(directory, "m"))
        self.assertGreaterEqual(len(runs[0]), 12 * 6)
        for run in runs[1:]:
            self.assertEqual(sorted(run), sorted(runs[0]))
            for name in runs[0]:
                self.assertEqual(run[name], runs[0][name], name)

    def test_values_of_simple_cases(self):
        # Thiessen: a cell at a station's position takes its value; the
        # regression file's profile at the cell's elevation; method 9 the grid of the list.
        sections = [section("thiessen", 4, "thiessen.asc", write_code=1),
                    section("regression", 2, "regression.asc", write_code=1),
                    section("fromgrids", 9, "fromgrids.asc", write_code=1)]
        code, out = self.run_model(control(sections, ["thiessen", "regression", "fromgrids"]))
        self.assertEqual(code, 0, out[-3000:])
        last = HOURS.index((2001, 1, 1, 5))
        thiessen = self.grid("thiessen.asc")
        for k, (x, y) in enumerate(STATIONS):
            c = int((x - XLL) // CELL)
            r = NROWS - 1 - int((y - YLL) // CELL)
            if inside(r, c):
                self.assertAlmostEqual(thiessen[r][c], station_value(k, last, False), places=3)
        regression = self.grid("regression.asc")
        for r, c in ((0, 5), (9, 12), (17, 2)):
            z = round(cell_elevation(r, c), 3)
            if z < 600:
                expected = 12 + last - 0.005 * z
            elif z > 900:
                expected = 9.9 + last - 0.004 * z
            else:
                expected = 12.6 + last - 0.007 * z
            self.assertAlmostEqual(regression[r][c], expected, places=2)
        fromgrids = self.grid("fromgrids.asc")
        self.assertAlmostEqual(fromgrids[9][12], last + 0.09 + 0.012, places=3)
        self.assertEqual(fromgrids[0][0], ND)
        # the statistics table has one row per step with both zones
        with open(os.path.join(self.dir, "thiessen.sta")) as f:
            rows = [line for line in f if line[:4].strip().isdigit()]
        self.assertEqual(len(rows), 6)
        # the last row: the mean of each zone's cells (equal cell areas) and of the whole area
        values = [float(v) for v in rows[-1].split()[4:]]
        zone1 = [thiessen[r][c] for r in range(NROWS) for c in range(NCOLS // 2) if inside(r, c)]
        zone2 = [thiessen[r][c] for r in range(NROWS) for c in range(NCOLS // 2, NCOLS) if inside(r, c)]
        self.assertAlmostEqual(values[0], sum(zone1) / len(zone1), places=3)
        self.assertAlmostEqual(values[1], sum(zone2) / len(zone2), places=3)
        self.assertAlmostEqual(values[2], (sum(zone1) + sum(zone2)) / (len(zone1) + len(zone2)), places=3)
        with open(os.path.join(self.dir, "thiessen.sta")) as f:
            self.assertIn("thiessen interpolated with Thiessen from stations.txt, zones from ./zones.asc", f.read())

    def test_the_station_file_decides_the_period(self):
        # The file ends three rows after the start date: four steps, then the end.
        write_station_file(os.path.join(self.dir, "short.txt"), rows=HOURS[:6])
        text = control([section("temperature", 1, "t.asc", files=("short.txt",))], ["temperature"],
                       end=(5, 1, 1, 2001))
        code, out = self.run_model(text)
        self.assertEqual(code, 0, out[-3000:])
        self.assertEqual(len(steps(out, "temperature")), 4, out[-3000:])
        # end equal to start: one step
        text = control([section("temperature", 1, "t.asc")], ["temperature"], end=(0, 1, 1, 2001))
        code, out = self.run_model(text)
        self.assertEqual(code, 0, out[-3000:])
        self.assertEqual(len(steps(out, "temperature")), 1)

    def test_progress_lines_at_the_end_of_every_log_interval(self):
        # Hourly steps (the sub-models' time step of 60 minutes): with an interval of
        # N hours the line is written at the steps whose hour + 1 is a multiple of N.
        for interval, hours in ((24, ["23"]), (3, ["23", "2", "5", "8"]), (1, [str(h[3]) for h in HOURS])):
            with self.subTest(interval=interval):
                text = control([section("temperature", 1, "t.asc")], ["temperature"], start=(22, 31, 12, 2000),
                               end=(8, 1, 1, 2001))
                old = "1       # log interval in hours"
                self.assertIn(old, text)
                code, out = self.run_model(text.replace(old, "%d       # log interval in hours" % interval))
                self.assertEqual(code, 0, out[-3000:])
                self.assertEqual([h for _, _, _, h in steps(out, "temperature")], hours, out[-3000:])

    def test_spin_up_repeats_the_period_and_units_take_their_master_cell(self):
        # hydrologic response units of four columns each
        write_grid(os.path.join(self.dir, "hru.asc"), lambda r, c: c // 4)
        text = control([section("temperature", 1, "t.asc", write_code=1)], ["temperature"], end=(2, 1, 1, 2001),
                       spin_up="1  # switch\n0  # doTemperaturePreSpinUp\n2  # repetitions\n0  # grids\n",
                       standard_grids=["hru.asc HydrologicResponseUnits fillcode = 0 readcode = 1"])
        code, out = self.run_model(text)
        self.assertEqual(code, 0, out[-3000:])
        grid = self.grid("t.asc")
        for unit in range(NCOLS // 4):
            values = {grid[r][c] for r in range(NROWS) for c in range(4 * unit, 4 * unit + 4) if inside(r, c)}
            self.assertEqual(len(values), 1, (unit, values))
        found = steps(out, "temperature")
        self.assertEqual(len(found), 6, out[-3000:])
        self.assertEqual(found.count(("1", "1", "2001", "0")), 2)

    def test_failures(self):
        cases = [
            # method outside 1..12, after the result grid was registered
            (section("temperature", 13, "t.asc"), 53, "interpolation method has to range from 1..12 (here: 13)"),
            # method 12 with two numbers
            (section("temperature", 12, "t.asc").replace("-0.0065 700 -0.003", "-0.0065 700"), 49,
             "error reading the required parameter \"lapse rate\""),
            # a start date the file does not hold
            (section("temperature", 1, "t.asc", files=("late.txt",)), 51, "dosnt contain date"),
            # anisotropy slope above 90 degrees
            (section("temperature", 1, "t.asc", ratio=0.5, slope=90.001), 54, "anisotropy slope has to range"),
            # method 6 with files of different stations
            (section("temperature", 6, "t.asc", files=("stations.txt", "shifted.txt")), 73,
             "Altitude and/or coordinates of station 1 are different"),
        ]
        write_station_file(os.path.join(self.dir, "late.txt"), rows=HOURS[3:])
        with open(os.path.join(self.dir, "stations.txt")) as f:
            lines = f.read().split("\n")
        lines[2] = lines[2].replace("x x x x 3500100.0", "x x x x 3500101.0", 1)
        with open(os.path.join(self.dir, "shifted.txt"), "w") as f:
            f.write("\n".join(lines))
        for text, code, message in cases:
            with self.subTest(code=code):
                rc, out = self.run_model(control([text], ["temperature"]))
                self.assertEqual(rc, code, out[-3000:])
                self.assertIn(message, out)

    def test_an_input_a_step_ahead_fails_with_52(self):
        write_station_file(os.path.join(self.dir, "ahead.txt"), rows=HOURS[:2] + HOURS[3:])
        sections = [section("temperature", 1, "t.asc"), section("wind", 4, "w.asc", files=("ahead.txt",))]
        with open(os.path.join(self.dir, "ahead.txt")) as f:
            text = f.read().replace("2001 1 1 1 ", "2001 1 1 0 ", 1)
        with open(os.path.join(self.dir, "ahead.txt"), "w") as f:
            f.write(text)
        code, out = self.run_model(control(sections, ["temperature", "wind"]))
        self.assertEqual(code, 52, out[-3000:])
        self.assertIn("error in date columns of wind", out)

    def test_limits_scaling_and_scenario(self):
        scenario = "1  # SzenUse\n3  # SzenMeth\n1  # SzenNum\n0 0 " + " ".join(["10"] * 12) + "\n"
        write_grid(os.path.join(self.dir, "half.asc"), lambda r, c: 0.5)
        sections = [section("a", 4, "a.asc", write_code=1, scaling=2.0, upper=(20, 20)),
                    section("b", 4, "b.asc", write_code=1, scenario=scenario),
                    # no station within 1 m: the missing result becomes the lower replacement 0
                    section("c", 1, "c.asc", write_code=1, max_distance=1, lower=(0, 0))]
        code, out = self.run_model(control(sections, ["a", "b", "c"],
                                           standard_grids=["half.asc ScalingGrid_a fillcode = 0 readcode = 1"]))
        self.assertEqual(code, 0, out[-3000:])
        self.assertIn("using scenarios!", out)
        last = HOURS.index((2001, 1, 1, 5))
        a, b, c_grid = self.grid("a.asc"), self.grid("b.asc"), self.grid("c.asc")
        x, y = STATIONS[4]
        c, r = int((x - XLL) // CELL), NROWS - 1 - int((y - YLL) // CELL)
        v = station_value(4, last, False)
        # scaled, limited, then halved by the scaling grid
        self.assertAlmostEqual(a[r][c], min(2 * v, 20) * 0.5, places=3)
        self.assertAlmostEqual(b[r][c], v * 1.1, places=3)
        cells = [(r, c) for r in range(NROWS) for c in range(NCOLS) if inside(r, c)]
        # (the cell coordinates are the lower-left corners: a station on a corner is one unit away)
        at_station = [(r, c) for r, c in cells if (XLL + CELL * c, YLL + CELL * (NROWS - 1 - r)) in STATIONS]
        self.assertEqual([(r, c) for r, c in cells if c_grid[r][c] != 0], at_station)
        # one warning per step with the number of those cells
        self.assertIn("\nno station within the specified search radius for %d cells of c at 1.1.2001 5. h\n"
                      % (len(cells) - len(at_station)), out)

    def test_steps_with_the_inputs_of_the_step_before_give_what_a_run_of_that_step_alone_gives(self):
        """Station values held over several steps: a step with the values (and the profile) of the step before may
        take its results, one with a value or the profile changed must not. Each step's grid equals that of a run
        of that step alone (which has no step before), for the methods that keep weights and those that do not, a
        scaling grid and a scenario among them; the steps of equal values (U) give one result to every cell."""
        hours = range(0, 11)
        rows = [(2001, 1, 1, h) for h in hours]
        # The weights are kept from the second step, the results from the third and taken from the fourth (hour 3),
        # where only the profile of method 3 changes; the first values B take the kept results of A with a fault.

        def held(step, k):
            # The hours' values: A five times, B (one station changed) three times, U (every value equal) twice, A.
            pattern = "AAAAABBBUUA"[step]
            if pattern == "U":
                return 2.5
            return station_value(k, 0, False) + (0.75 if pattern == "B" and k == 5 else 0.0)

        with open(os.path.join(self.dir, "held.txt"), "w") as f:
            f.write("station data held over hours\n")
            f.write("x x x x " + " ".join("%.1f" % station_elevation(k) for k in range(len(STATIONS))) + "\n")
            f.write("x x x x " + " ".join("%.1f" % st[0] for st in STATIONS) + "\n")
            f.write("x x x x " + " ".join("%.1f" % st[1] for st in STATIONS) + "\n")
            f.write("YY MM DD HH " + " ".join("st%d" % k for k in range(len(STATIONS))) + "\n")
            for step, (y, m, d, h) in enumerate(rows):
                f.write("%d %d %d %d %s\n" % (y, m, d, h, " ".join("%.4f" % held(step, k)
                                                                  for k in range(len(STATIONS)))))
        # One profile throughout but at hour 3 (values A held): only the profile tells that step apart.
        with open(os.path.join(self.dir, "held_regression.txt"), "w") as f:
            f.write("jr mo dy hr a1 b1 lim1 a2 b2 lim2 a3 b3 c1 c2 c3\n")
            for step, (y, m, d, h) in enumerate(rows):
                a = 13.5 if step == 3 else 12.0
                f.write("%d %d %d %d %g -0.005 600 %g -0.007 900 %g -0.004 -10000 0 0\n"
                        % (y, m, d, h, a, a + 0.6, a - 2.1))
        write_station_file(os.path.join(self.dir, "held_gradients.txt"), second=True, rows=rows)
        write_grid(os.path.join(self.dir, "scale.asc"), lambda r, c: 0.5 + 0.01 * c)
        scenario = "1  # SzenUse\n3  # SzenMeth\n1  # SzenNum\n0 0 " + " ".join(["10"] * 12) + "\n"
        files = ("held.txt", "held_gradients.txt")
        sections = [section("idw", 1, "idw.asc", files=files, ratio=0.6, slope=30),
                    section("mixed", 3, "mixed.asc", files=files),
                    section("fitted", 11, "fitted.asc", files=files),
                    section("scaled", 1, "scaled.asc", files=files),
                    section("scenario", 1, "scenario.asc", files=files, scenario=scenario),
                    section("splines", 8, "splines.asc", files=files),
                    section("lapse", 12, "lapse.asc", files=files)]
        # The methods whose steps of equal values take one result too.
        sections += [section("method%d" % m, m, "method%d.asc" % m, files=files) for m in (4, 5, 6, 7)]
        for i, text in enumerate(sections):
            sections[i] = text.replace("regression.txt # regression file", "held_regression.txt # regression file")
        names = ["idw", "mixed", "fitted", "scaled", "scenario", "splines", "lapse"]
        names += ["method%d" % m for m in (4, 5, 6, 7)]
        grids = ["scale.asc ScalingGrid_scaled fillcode = 0 readcode = 1"]

        def run(directory, start, end):
            shutil.copytree(self.dir, directory, ignore=shutil.ignore_patterns("run_*"))
            code, out = self.run_model(control(sections, names, start=(start, 1, 1, 2001), end=(end, 1, 1, 2001),
                                               standard_grids=grids), directory=directory)
            self.assertEqual(code, 0, out[-3000:])
            return {n: data for n, data in output_files(directory, skip=()).items() if n.split("_")[0] in names
                    and not n.endswith(".sta")}

        whole = run(os.path.join(self.dir, "run_whole"), hours[0], hours[-1])
        alone = {}
        for h in hours:
            alone.update(run(os.path.join(self.dir, "run_%d" % h), h, h))
        self.assertGreaterEqual(len(alone), len(names) * len(hours))
        self.assertEqual(sorted(whole), sorted(alone))
        for name in sorted(whole):
            self.assertEqual(whole[name], alone[name], name)
        # The held values gave equal grids, the changed ones others.
        for name in names[:3]:
            def grid(h, name=name):
                return whole["%s_20010101.%03d" % (name, h)]
            self.assertEqual(grid(0), grid(2), name)
            self.assertEqual(grid(2) == grid(3), name != "mixed", name)
            self.assertEqual(grid(2), grid(4), name)
            self.assertNotEqual(grid(4), grid(5), name)
            self.assertEqual(grid(5), grid(7), name)

    def test_grid_list_name_minus_9999_reads_the_last_valid_grid(self):
        code, out = self.run_model(control([section("fromgrids", 9, "g.asc", write_code=2)], ["fromgrids"]))
        self.assertEqual(code, 0, out[-3000:])
        # the row of 2 o'clock names -9999: the grid of 1 o'clock again
        self.assertEqual(self.grid("g_20010101.002"), self.grid("g_20010101.001"))
        self.assertNotEqual(self.grid("g_20010101.003"), self.grid("g_20010101.001"))


if __name__ == "__main__":
    main()
