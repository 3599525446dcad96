"""Start state of the soil model in tarnwellrzo64 and the MPI programs on the
soil-model fixture (two soil types of five 0.2-m layers, heat transport on):
the lower-boundary temperature grid, the water table of a cold start and of a
given groundwater grid, the start lines of the log file against a sum by
hand, the control-point files, bad inputs of the heat, glacier and lake
set-up, and the same files on 1, 2 and 3 processes."""

import os
import shutil
import subprocess
import tempfile
import unittest

from tarnwell_e2e import reproduction_runs

BIN = os.path.abspath(os.environ.get("TARNWELL_BIN", "build"))
FIXTURES = os.path.abspath(os.environ.get("TARNWELL_FIXTURES", "tests/fixtures"))
PROGRAM = os.path.join(BIN, "tarnwellrzo64")
MPI = os.environ.get("TARNWELL_MPI", "1") == "1"
ND = -9999.0
RUNS = 0  # the basin runs its one step to its end
# A special output without an ID ends the set-up after the soil model (code
# 104): the grids written at registration (write code 8, ".filled") then hold
# the start state, which the step would otherwise replace.
STOP_AFTER_SOIL_SETUP = ("[special_output]\n1\n60\nnumfiles = 1;\nblock {\n  header = h;\n  filename = p.txt;\n"
                         "  entity {\n    Symbol = dem; Xcoords = 3500150; Ycoords = 5500350;\n  }\n}\n\n")
STOPPED = 104

# The two soil types of the fixture, per layer (theta_sat, theta_res, alpha, n); 0.2-m layers.
SOILS = {1: [(0.45, 0.05, 2, 1.5)] * 2 + [(0.40, 0.05, 2, 1.5)] * 3,
         2: [(0.38, 0.03, 5, 2)] * 2 + [(0.35, 0.03, 5, 2)] * 3}
SUCTIONS = [0, 0, 0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05, 0.07, 0.1, 0.15, 0.2, 0.3, 0.4, 0.6,
            0.8, 1.2, 1.6, 2.6, 3.45, 6.9, 20, 35, 50, 75, 100, 125, 150]
LAYERS, DZ = 5, 0.2


def theta_at(layer, suction):
    """The soil table's water content at a suction: van Genuchten values at the
    table suctions, linear in between."""
    ts, tr, a, n = layer
    m = 1 - 1 / n
    table = [ts] + [tr + (ts - tr) * (1 / (1 + (a * s) ** n)) ** m for s in SUCTIONS[1:30]] + [tr]
    if suction >= 150:
        return tr
    if suction <= 0:
        return table[1]
    hi = max(k for k in range(1, 31) if SUCTIONS[k] < suction)
    w = (suction - SUCTIONS[hi]) / (SUCTIONS[hi + 1] - SUCTIONS[hi])
    return (1 - w) * table[hi] + w * table[hi + 1]


def start_column(soil, g, reference_depth):
    """Water contents of layers 1..5 with g layers above the table; suctions
    from the depth (m below the surface) of the reference."""
    layers = SOILS[soil]
    out = []
    for k in range(1, LAYERS + 1):
        middle = (k - 0.5) * DZ
        out.append(theta_at(layers[k - 1], reference_depth - middle) if k <= g else layers[k - 1][0])
    return out


def read_grid(path):
    with open(path) as f:
        lines = [l for l in f.read().split("\n") if l.strip()]
    return [[float(v) for v in l.split()] for l in lines[6:]]


def log_means(text):
    return [float(l.split(": ")[1].split()[0]) for l in text.splitlines() if l.startswith("mean soil water")]


class SoilState(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnwell_soilstate_")
        self.dir = self.copy("run")
        self.zones = read_grid(os.path.join(self.dir, "zones.asc"))
        self.soil = read_grid(os.path.join(self.dir, "soil.asc"))
        self.dem = read_grid(os.path.join(self.dir, "dem.asc"))
        self.cells = [(r, c) for r, row in enumerate(self.zones) for c, z in enumerate(row) if z != ND]

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def copy(self, name):
        d = os.path.join(self.tmp, name)
        shutil.copytree(os.path.join(FIXTURES, "soilmodel"), d)
        return d

    def edit(self, old, new, directory=None):
        path = os.path.join(directory or self.dir, "control.ini")
        with open(path, newline="") as f:
            text = f.read()
        self.assertIn(old, text)
        with open(path, "w", newline="") as f:
            f.write(text.replace(old, new, 1))

    def add_standard_grid(self, line):
        path = os.path.join(self.dir, "control.ini")
        with open(path) as f:
            text = f.read()
        head, rest = text.split("[standard_grids]\n", 1)
        count, rest = rest.split("\n", 1)
        with open(path, "w") as f:
            f.write(head + "[standard_grids]\n%d\n%s\n%s" % (int(count.split()[0]) + 1, line, rest))

    def write_grid(self, name, value):
        with open(os.path.join(self.dir, "zones.asc")) as f:
            lines = f.read().split("\n")
        rows = [" ".join(str(ND) if v == ND else repr(float(value)) for v in row) for row in self.zones]
        with open(os.path.join(self.dir, name), "w") as f:
            f.write("\n".join(lines[:6] + rows) + "\n")

    def stop_after_soil_setup(self):
        with open(os.path.join(self.dir, "control.ini"), "a") as f:
            f.write("\n" + STOP_AFTER_SOIL_SETUP)

    def run_model(self, command=None, directory=None):
        r = subprocess.run((command or [PROGRAM]) + ["control.ini"], cwd=directory or self.dir, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=300, env=dict(os.environ, OMP_NUM_THREADS="2"))
        return r.returncode, r.stdout.decode(errors="replace")

    def read(self, name, directory=None):
        with open(os.path.join(directory or self.dir, name)) as f:
            return f.read()

    def check_means(self, columns):
        """The start lines against the water of the columns summed by hand."""
        water = [sum(t * DZ for t in col) for col in columns]
        means = log_means(self.read("modell_0.log"))
        self.assertEqual(len(means), 3)
        self.assertAlmostEqual(means[0], sum(water) / len(water), delta=1.5e-6)
        self.assertAlmostEqual(means[1], means[0], delta=1e-9)
        self.assertEqual(means[2], 0)

    def test_cold_start_with_heat_transport(self):
        self.stop_after_soil_setup()
        code, out = self.run_model()
        self.assertEqual(code, STOPPED, out[-2000:])
        self.assertIn("\nWarning! There was no flow travel time grid for surface runoff read in\n", out)
        # The lower-boundary temperature: 12 - 0.007 * elevation in every cell of the basin.
        lower = read_grid(os.path.join(self.dir, "T_Lower_Boundary_Condition_000"))
        for r, row in enumerate(self.zones):
            for c, z in enumerate(row):
                expected = ND if z == ND else 12 - 0.007 * self.dem[r][c]
                self.assertAlmostEqual(lower[r][c], expected, delta=1e-4, msg=(r, c))
        # ini_gw_level 2 over five layers: three layers above the table, which lies 0.6 m deep.
        level = read_grid(os.path.join(self.dir, "gwlevel.asc.filled"))
        distance = read_grid(os.path.join(self.dir, "gwdist.asc.filled"))
        theta = read_grid(os.path.join(self.dir, "gwtheta.asc.filled"))
        columns = []
        for r, c in self.cells:
            soil = int(self.soil[r][c])
            column = start_column(soil, 3, 0.7)
            columns.append(column)
            self.assertEqual(level[r][c], 3)
            self.assertAlmostEqual(distance[r][c], -0.6, delta=1e-9)
            self.assertAlmostEqual(theta[r][c], column[2], delta=1e-5)
        self.check_means(columns)

    def test_start_from_a_given_groundwater_grid(self):
        self.edit("0       # read code of the storage grids", "2       # read code of the storage grids")
        self.stop_after_soil_setup()
        code, out = self.run_model()
        self.assertEqual(code, STOPPED, out[-2000:])
        given = read_grid(os.path.join(self.dir, "gwdist.asc"))
        level = read_grid(os.path.join(self.dir, "gwlevel.asc.filled"))
        theta = read_grid(os.path.join(self.dir, "gwtheta.asc.filled"))
        self.assertEqual(read_grid(os.path.join(self.dir, "gwdist.asc.filled")), given)
        columns = []
        for r, c in self.cells:
            depth = -given[r][c]
            # Layers whose lower boundary lies above the table; a table below the
            # 1-m column leaves no layer below it, and the table is layer 5.
            g = sum(1 for k in range(1, LAYERS + 1) if k * DZ < depth - 1e-9)
            reference = (g + 0.5) * DZ if g < LAYERS else depth
            column = start_column(int(self.soil[r][c]), g, reference)
            columns.append(column)
            expected_level = {0.5: 2, 0.7: 3, 1.5: 5}[round(depth, 1)]
            self.assertEqual(level[r][c], expected_level, (r, c, depth))
            self.assertAlmostEqual(theta[r][c], column[expected_level - 1], delta=1e-5)
        self.check_means(columns)

    def test_control_point_files(self):
        self.edit("0 0     # control point", "5 10    # control point")
        code, out = self.run_model()
        self.assertEqual(code, RUNS, out[-2000:])
        layers = "[1]\t[2]\t[3]\t[4]\t[5]\t\n"
        headers = {"hhyd.txt": "YY\tMM\tDD\tHH\thhyd[5][10]" + layers,
                   "temper.txt": "YY\tMM\tDD\tHH\ttemper[5][10]" + layers,
                   "etr.txt": "YY\tMM\tDD\tHH\tetr[5][10](etr[0] is evaporation from first layer)[0]\t" + layers}
        # The header, then the record of the one step (written at the end): 5 layers, 6 for etr.
        for name, values in (("hhyd.txt", 5), ("temper.txt", 5), ("etr.txt", 6), ("theta.txt", 5),
                             ("qbottom.txt", 5), ("interflow.txt", 5), ("other.txt", 24)):
            with self.subTest(name):
                lines = self.read(name).splitlines(True)
                self.assertEqual(len(lines), 2, lines)
                if name in headers:
                    self.assertEqual(lines[0], headers[name])
                self.assertEqual(len(lines[1].rstrip("\n").split("\t")), 4 + values)
        column = start_column(int(self.soil[4][9]), 3, 0.7)
        line = [l for l in self.read("modell_0.log").splitlines() if "control point" in l and "model-start" in l]
        self.assertEqual(len(line), 1)
        self.assertTrue(line[0].startswith("soil water content (for control point r=5 c=10) at model-start: "))
        self.assertAlmostEqual(float(line[0].split(": ")[1].split()[0]), 1000 * sum(t * DZ for t in column),
                               delta=1e-3)

    def test_bad_inputs(self):
        def unreadable_kmin():
            self.edit("1e-10   # dTModKmin", "none    # dTModKmin")

        def no_table_level():
            self.edit("2       # ini_gw_level", "0       # ini_gw_level")

        def mass_balance_alone():
            self.add_standard_grid("./zeros.asc GlacierMassBalance fillcode = 0 readcode = 1")

        def immo_without_dot():
            self.add_standard_grid("./zeros.asc GlacierMassBalance fillcode = 0 readcode = 1")
            self.add_standard_grid("./zeros.asc GlacierizedCells fillcode = 0 readcode = 1")
            self.edit("sb_2.sta", "sb_2sta ")

        def lakes_without_ponding():
            self.add_standard_grid("./zeros.asc lake_codes fillcode = 0 readcode = 1")
            with open(os.path.join(self.dir, "control.ini"), "a") as f:
                f.write("\n[lake_model]\n1       # switch\n1       # initialization method\n")

        cases = [
            (unreadable_kmin, 17, "error in control file,  dTModKmin ; unsatzon_modelnot found!"),
            (no_table_level, 10, " ini_gw_level   (0) for unsatzon_model must be above 0"),
            (mass_balance_alone, 33, "ice_firn not found in memory"),
            (immo_without_dot, 103, "has no \".\""),
            (lakes_without_ponding, 215, "pond_use must be set in unsatzon_model"),
        ]
        for change, expected, text in cases:
            with self.subTest(change.__name__):
                self.setUp()
                change()
                code, out = self.run_model()
                self.assertEqual(code, expected, out[-1500:])
                self.assertIn(text, out)

    def test_reported_but_not_fatal(self):
        # A drain below the 1-m columns, and a tuning section with line feeds alone.
        self.edit("0       # drainage parameter", "1       # drainage parameter")
        self.write_grid("deep.asc", 2.0)
        self.add_standard_grid("./deep.asc drainage_depth fillcode = 0 readcode = 1")
        self.add_standard_grid("./deep.asc drainage_distance fillcode = 0 readcode = 1")
        with open(os.path.join(self.dir, "control.ini"), "a") as f:
            f.write("\n[unsatzon_tuning]\nmax_error = 1e-4\n")
        code, out = self.run_model()
        self.assertEqual(code, RUNS, out[-1500:])
        self.assertIn("in unsatzon_model the drain of %d cells lies deeper than their soil column" % len(self.cells),
                      out)
        self.assertIn("the section [unsatzon_tuning] in control.ini.$$$ was not read", out)

    @unittest.skipUnless(MPI, "MPI programs not built")
    def test_one_two_and_three_processes_give_the_same_start(self):
        self.edit("0 0     # control point", "5 10    # control point")
        code, out = self.run_model()
        self.assertEqual(code, RUNS, out[-1500:])
        reference = self.dir
        compared = ("gwlevel.asc.filled", "gwdist.asc.filled", "gwtheta.asc.filled", "hhyd.txt", "other.txt",
                    "temper.txt", "etr.txt")
        lower = read_grid(os.path.join(reference, "T_Lower_Boundary_Condition_000"))
        for run in reproduction_runs(threads=None):
            with self.subTest(run.label):
                d = self.copy(run.label)
                self.edit("0 0     # control point", "5 10    # control point", d)
                with open(os.path.join(d, "MpiSpeedFactor.dat"), "w") as f:
                    f.write("1\n")
                code, out = self.run_model(run.command, d)
                self.assertEqual(code, RUNS, out[-2000:])
                for name in compared:
                    self.assertEqual(self.read(name, d), self.read(name, reference), name)
                self.assertEqual(log_means(self.read("modell_0.log", d)),
                                 log_means(self.read("modell_0.log", reference)))
                # Every process writes the cells it owns; together they are the one-process grid.
                merged = [[ND] * len(row) for row in lower]
                for p in range(run.processes):
                    part = read_grid(os.path.join(d, "T_Lower_Boundary_Condition_%03d" % p))
                    for r, row in enumerate(part):
                        for c, v in enumerate(row):
                            if v != ND:
                                self.assertEqual(merged[r][c], ND, (p, r, c))
                                merged[r][c] = v
                self.assertEqual(merged, lower)


if __name__ == "__main__":
    unittest.main()
