"""The example basin's whole chain (examples/control_soil.ini: evapotranspiration, the soil model, the
flow-time zones, the discharge routing and the irrigation from its river) over its first hours, with a
tracer in the rain and every soil grid and stack written as a double-precision file, and variants that
switch on what the example leaves off: river links solved in link order over a groundwater layer, the
surface routing (both on the soil-step basin), the example's glaciers over their day, whose last
step runs the yearly glacier update, and the storm day of bench/bench_chain.py on the example split 3 x 3
(cells of 33.3 m, whose coordinates are sums of cell sizes that are not exact in binary; radiation
correction, interception and snow on from the first step). Each case runs on
tarnwellrzo64 with 1 and 3 threads and on both MPI programs with 1, 2 and 3 processes of equal speed
("MpiSpeedFactor.dat"; the storm day without it, so that the processes divide the raster by their timing),
the 2 and 3 processes each with cells of their own (the division's log lines), and every file the runs
write is that of the run on one thread: grids and stacks value for value, tables and state files within
1e-12 relative, but for the section that names the processes (a statistic printed with a few decimals also
within one unit of its last decimal); the storm day's files byte for byte. A stack holds nodata in every
level outside the basin."""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from tarnwell_e2e import (EXAMPLES, FIXTURES, ND, PROGRAM, ROOT, main, read_grid, read_text, run_program,
                          write_speed_file, write_text, reproduction_runs)
import test_surfrout_program  # the module only: its test case would run with these
from test_unsatzon_reinfil import add_rivers

sys.path.insert(0, os.path.join(ROOT, "bench"))
import bench_chain  # noqa: E402

CONTROL = "control_soil.ini"
GLACIER_CONTROL = "control_glacier.ini"
# The example's first six hours: the irrigation takes the river's offer from the second step on.
PERIOD = ("24      # end hour\n19       # end day", "6       # end hour\n15       # end day")
# The soil-step basin's first nine hours: the rain from the seventh on.
SOIL_BASIN_PERIOD = ("23      # end hour\n3       # end day", "8       # end hour\n1       # end day")
# Files that are no results of the model: logs, the compiled control file and the division among the
# processes ("MPIRegions" of process 0).
NOT_COMPARED = re.compile(r"^(Tarnwell_Diag.*\.xml|modell_\d+\.log|.*\.\$\$\$|console\.txt|MpiSpeedFactor\.dat|"
                          r"MPIRegions_\d+)$")
# The files that only the other processes of an MPI run write (their state files).
PER_PROCESS = re.compile(r"^.*_[1-9]$")
# Binary grids and stacks: 12 header values, then the cells (stacks: levels 0..n per cell).
BINARY_HEADER = 12
RELATIVE = 1e-12
STATE_FILE = re.compile(r"^storage\.ftz")
NUMBER = re.compile(r"^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$|^[-+]?(nan|inf)$", re.IGNORECASE)


def every_grid_written(text):
    """Write code 3 (at the last step) for every grid and stack of the soil model that the example
    leaves unwritten; the start water table stays an input only."""
    lines = text.split("\n")
    start, end = lines.index("[unsatzon_model]"), lines.index("[SiltingUpModel]")
    for k in range(start, end):
        if re.match(r"^0\s+# write code", lines[k]) and not lines[k - 1].startswith("groundwater_start.asc"):
            lines[k] = "3       # write code"
    return "\n".join(lines)


def example(directory):
    """The example, shortened, with double-precision grids and every soil grid written."""
    path = os.path.join(directory, CONTROL)
    text = read_text(path)
    for old, new in (PERIOD, ("WriteAsciiGrids = 1", "WriteAsciiGrids = 0"),
                     ("WriteDoubleGrids = 0", "WriteDoubleGrids = 1")):
        assert old in text, old
        text = text.replace(old, new)
    write_text(path, every_grid_written(text))


def edit(directory, old, new):
    path = os.path.join(directory, CONTROL)
    text = read_text(path)
    assert old in text, old
    write_text(path, text.replace(old, new, 1))


def constant_grid(directory, name, value):
    """A grid of the zone grid's geometry holding value inside the basin."""
    lines = read_text(os.path.join(directory, "zones.asc")).split("\n")
    rows = [" ".join(v if float(v) == ND else "%g" % value for v in line.split()) for line in lines[6:] if line.strip()]
    write_text(os.path.join(directory, name), "\n".join(lines[:6] + rows) + "\n")


def add_standard_grid(directory, line):
    path = os.path.join(directory, CONTROL)
    head, rest = read_text(path).split("[standard_grids]\n", 1)
    count, rest = rest.split("\n", 1)
    write_text(path, "%s[standard_grids]\n%d       # number of standard grids\n%s\n%s" % (
        head, int(count.split()[0]) + 1, line, rest))


def tracer(directory):
    """A tracer in the rain, carried through the soil, the runoff and its storages."""
    constant_grid(directory, "rain_tracer.asc", 10.0)
    add_standard_grid(directory, "$inputdir//rain_tracer.asc concflux_tracer_1_input fillcode = 0 readcode = 1")
    edit(directory, "[substance_transport]\n0       # number of tracers\n",
         "[substance_transport]\n1       # number of tracers\n"
         "rain non_radioactive non_evaporating min_conc = 0 max_conc = 1000 mg/l soilini = 1 gwini = 2 "
         "statcode = 2001 gridcode = 3 path = ./ statext = sta gridext = grd\n")
    # Interflow from every subbasin, so that it carries the tracer too.
    edit(directory, "0 0 0 0   # channel network density: no interflow", "20 20 20 20   # channel network density")


def rivers(directory):
    """River links solved in link order (surface water interaction 2) over rivers that leak into a
    groundwater layer, the routing of the two subbasins, on the soil-step basin."""
    add_rivers(directory)
    path = os.path.join(directory, "control.ini")
    text = read_text(path)
    for old, new in (SOIL_BASIN_PERIOD,
                     ("WriteAsciiGrids = 1", "WriteAsciiGrids = 0"), ("WriteDoubleGrids = 0", "WriteDoubleGrids = 1")):
        assert old in text, old
        text = text.replace(old, new)
    write_text(path, text)


def surface(directory):
    """The surface routing over the soil model: the overland flow into its flow-time zones, on the soil-step
    basin."""
    test_surfrout_program.SurfaceRoutingProgram.switch_on(None, directory)
    path = os.path.join(directory, "control.ini")
    text = read_text(path)
    for old, new in (SOIL_BASIN_PERIOD,
                     ("WriteAsciiGrids = 1", "WriteAsciiGrids = 0"), ("WriteDoubleGrids = 0", "WriteDoubleGrids = 1"),
                     ("velocity.stk    # velocity stack\n0", "velocity.stk    # velocity stack\n3"),
                     ("fluxes.stk      # flux stack\n0", "fluxes.stk      # flux stack\n3")):
        assert old in text, old
        text = text.replace(old, new)
    write_text(path, text)


def glaciers(directory):
    """The example's glacier variant (make_basin.py --glacier: the snow model with dynamic glaciers on the
    headwater) over its January day, whose last step runs the yearly update, every grid written."""
    subprocess.run([sys.executable, os.path.join(EXAMPLES, "make_basin.py"), "--glacier", directory], check=True)
    path = os.path.join(directory, GLACIER_CONTROL)
    text = read_text(path)
    for old, new in (("WriteAsciiGrids = 1", "WriteAsciiGrids = 0"), ("WriteDoubleGrids = 0", "WriteDoubleGrids = 1")):
        assert old in text, old
        text = text.replace(old, new)
    write_text(path, re.sub(r"(?m)^0(\s+# write code)", r"3\1", text))


def storm_day(directory):
    """The storm day of bench/bench_chain.py on the example split 3 x 3 over its first 15 hours, with
    double-precision grids (the snow outflow written every step, and its table and that of the
    groundwater recharge, which is near zero in some subbasins in the afternoon)."""
    bench_chain.write_basin(directory, 3, 15)
    path = os.path.join(directory, "control.ini")
    text = read_text(path)
    for old, new in (("WriteAsciiGrids = 1", "WriteAsciiGrids = 0"), ("WriteDoubleGrids = 0", "WriteDoubleGrids = 1")):
        assert old in text, old
        text = text.replace(old, new)
    for line in ("snowoutflow.asc  # water leaving the snow cover\n2", "snowoutflow.sta 2001", "gwn.sta"):
        assert line in text, line
    write_text(path, text)


# Case name -> the folder copied (None: an empty one), its control file and the changes made to the copy.
CASES = {
    "example": (EXAMPLES, CONTROL, [example, tracer]),
    "rivers": (os.path.join(FIXTURES, "soilbasin"), "control.ini", [rivers]),
    "surface": (os.path.join(FIXTURES, "soilbasin"), "control.ini", [surface]),
    "glaciers": (EXAMPLES, GLACIER_CONTROL, [glaciers]),
    "storm_day": (None, "control.ini", [storm_day]),
}
# Cases divided by the processes' timing (no "MpiSpeedFactor.dat") whose files must be those of one thread
# byte for byte, tables too.
TIMED_EXACT = ("storm_day",)


def last_digit(word):
    """One unit of the last printed decimal of a number written without an exponent (0 with one)."""
    if "e" in word.lower() or "." not in word:
        return 0.0
    return 10.0 ** -len(word.split(".")[1])


# The sections of a state file that name the processes of the run: their number, and the commit's mark (its
# token sums the files of every process). The sections of cells hold every cell of the basin whatever the
# division, and are compared.
PROCESS_SECTIONS = ("[state_processes]", "[state_commit]")


def without_process_sections(text):
    """A state file's text without the sections that name the processes (each ends at an empty line)."""
    kept, skipping = [], False
    for line in text.split("\n"):
        if line in PROCESS_SECTIONS:
            skipping = True
        elif skipping and not line.strip():
            skipping = False
        elif not skipping:
            kept.append(line)
    return "\n".join(kept)


def compare_tables(test, name, reference, produced):
    """Word for word; numbers within RELATIVE of the reference's. A statistic, a sum over the cells of
    every process, agrees within rounding: printed with a few decimals, a mean on a rounding boundary
    may round the other way, so there it may differ by one unit of its last decimal. State files are
    written with every digit and get no such allowance."""
    a, b = reference.decode(errors="replace"), produced.decode(errors="replace")
    statistic = not STATE_FILE.match(name)
    if not statistic:
        a, b = without_process_sections(a), without_process_sections(b)
    a, b = a.split(), b.split()
    test.assertEqual(len(a), len(b), name)
    for k, (x, y) in enumerate(zip(a, b)):
        if x == y:
            continue
        test.assertTrue(NUMBER.match(x) and NUMBER.match(y), "%s: word %d is %r, not %r" % (name, k, y, x))
        u, v = float(x), float(y)
        allowed = max(RELATIVE * max(abs(u), abs(v)), 1.0001 * last_digit(x) if statistic else 0.0)
        test.assertLessEqual(abs(u - v), allowed, "%s: word %d is %r, not %r" % (name, k, y, x))


def is_binary(data):
    return b"\0" in data[:4096]


def compare_binary(test, name, reference, produced):
    test.assertEqual(len(reference), len(produced), name)
    if reference == produced:
        return
    a = struct.unpack("<%dd" % (len(reference) // 8), reference)
    b = struct.unpack("<%dd" % (len(produced) // 8), produced)
    differing = [k for k in range(len(a)) if a[k] != b[k]]
    test.fail("%s: %d of %d values differ, the first at value %d: %r instead of %r" % (
        name, len(differing), len(a), differing[0], b[differing[0]], a[differing[0]]))


def results(directory):
    """The files of a run that hold results, by name (directories, such as the __pycache__ that an import of
    examples/make_basin.py leaves in the copied examples, hold none)."""
    files = {}
    for name in sorted(os.listdir(directory)):
        if NOT_COMPARED.match(name) or os.path.isdir(os.path.join(directory, name)):
            continue
        with open(os.path.join(directory, name), "rb") as f:
            files[name] = f.read()
    return files


class WholeChain(unittest.TestCase):
    """The run on one thread of every case is made once, for both tests."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tarnwell_whole_chain_")
        cls.references = {}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def prepare(self, case, label):
        directory = os.path.join(self.tmp, case, label)
        source, _, changes = CASES[case]
        if source:
            shutil.copytree(source, directory)
        else:
            os.makedirs(directory)
        for change in changes:
            change(directory)
        if case not in TIMED_EXACT:
            write_speed_file(directory)
        return directory

    def run_case(self, case, directory, command, threads):
        code, out = run_program(directory, command, (CASES[case][1],), threads=threads, timeout=300)
        write_text(os.path.join(directory, "console.txt"), out)
        self.assertEqual(code, 0, out[-3000:])
        return out

    def reference(self, case):
        """The directory of the case's run on one thread."""
        if case not in self.references:
            directory = self.prepare(case, "reference")
            self.run_case(case, directory, [PROGRAM], 1)
            type(self).references[case] = directory
        return self.references[case]

    def check_division(self, out, processes):
        counts = [int(n) for n in re.findall(r"MPI num cells: (\d+) for instance: \d+", out)]
        self.assertEqual(len(counts), processes, out[-3000:])
        self.assertTrue(all(n > 0 for n in counts), counts)

    def compare(self, reference, directory, exact=False):
        mine = {n: v for n, v in results(directory).items() if n in reference or not PER_PROCESS.match(n)}
        self.assertEqual(sorted(mine), sorted(reference))
        for name, data in reference.items():
            with self.subTest(file=name):
                if exact and not is_binary(data) and not STATE_FILE.match(name):
                    self.assertEqual(mine[name].decode(errors="replace"), data.decode(errors="replace"), name)
                elif is_binary(data):
                    compare_binary(self, name, data, mine[name])
                else:
                    compare_tables(self, name, data, mine[name])

    def check_case(self, case):
        reference = results(self.reference(case))
        for run in reproduction_runs(label="threads3"):
            with self.subTest(case=case, run=run.label):
                directory = self.prepare(case, run.label)
                out = self.run_case(case, directory, run.command or [PROGRAM], run.threads)
                if run.processes:
                    self.check_division(out, run.processes)
                self.compare(reference, directory, exact=case in TIMED_EXACT)
                shutil.rmtree(directory)

    def test_every_file_the_same_on_any_threads_and_processes(self):
        for case in CASES:
            self.check_case(case)

    def test_stacks_hold_nodata_outside_the_basin(self):
        """Every level, level 0 too: the other processes' copies of a stack hold nodata outside their cells,
        and a level no cell uses holds it as well."""
        for case, names in (("example", ("theta.stack", "hh.stack", "hgeo.stack", "qdown.stack", "raiunsat.grd")),
                            ("surface", ("velocity.stk", "fluxes.stk"))):
            directory = self.reference(case)
            zones = read_grid(os.path.join(directory, "zones.asc"))
            outside = [k for k, v in enumerate(v for row in zones for v in row) if v == ND]
            self.assertTrue(outside)
            for name in names:
                with open(os.path.join(directory, name), "rb") as f:
                    data = f.read()
                values = struct.unpack("<%dd" % (len(data) // 8), data)
                cells = values[BINARY_HEADER:]
                levels = len(cells) // (len(zones) * len(zones[0]))
                self.assertEqual(len(cells), len(zones) * len(zones[0]) * levels, name)
                self.assertEqual(levels, 11, name)  # soil: the surface and ten layers; surface routing: 0..10
                for k in outside:
                    self.assertEqual(cells[k * levels:(k + 1) * levels], (ND,) * levels, (case, name, k))

if __name__ == "__main__":
    main()
