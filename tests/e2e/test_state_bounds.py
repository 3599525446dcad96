"""A continued run reads a state changed between two runs (an assimilation
script's edit) as it stands, with a WARNING naming each changed grid, as long
as every value is one its cell can hold; a value outside the bounds of its
quantity ends the set-up naming the file, the grid, the count, the first cell,
its value and the bound.

Richards programs, on the soil-step fixture: the first two hours of June write
the state of the columns (ASCII or double-precision binary), the next two
continue from it. Nodata, a negative water content or one above the layer's
saturated content (1.5, every value doubled) in the theta stack and nodata in
the heads stack end with 22; a negative linear storage in the storage content
file with 71; every value of the theta stack lowered by a tenth continues. The
states the programs write themselves, in both formats and on 1, 2 and 3
processes of both MPI programs, read back.

The water table, its layer (1e300, -1, 1.5, 99), its water content and the
baseflow grid beyond their bounds end with 22 as well. The layered snow pack
with heat transport, from a January snowfall: its upper layer index beyond
the layers or between two, negative or huge solid or liquid water of its
stacks, and soil temperatures beyond -100..100 deg C end with 22; its own
state, written on 2 and 3 processes of both MPI programs, continues on 3 and 2.

The example chain with the snow model's energy balance and the reservoir
(and its glacier variant): the reservoir's volume (-5000, 1e200), negative
sub-channel outflows, flood-plain shares outside 0..1, the routing's and the
soil model's flow-time queues and linear storages beyond what a river or a
store holds (1.79e308, which the build before took and ended with 160 naming a
table), negative or huge snow storages, a pack temperature far beyond, the
glaciers' runoff storages, firn, mass balance and snow on the glacier are
refused, each beside the state as written, which continues (also from 2
processes on 3).

TOPMODEL program, on the example valley: its six state grids and storage.ftz
are one commit. The deficit grid of the state before put back beside a later
storage.ftz is refused (71), grids edited within their bounds (one deficit of
-50 mm, the unsaturated zone times ten) are read with a WARNING each, nodata
in the deficit, a negative unsaturated store (22) and a negative direct-runoff
store in storage.ftz (71) are refused."""

import os
import re
import shutil
import struct
import subprocess
import sys

from tarnwell_e2e import (BIN, EXAMPLES, WITH_MPI, FixtureCase, diag_lines, edit_file, fatal_lines, main, mpi_command,
                          read_text, run_program, write_speed_file, write_text)
from test_state_commit import STATE_OUTPUTS, configure
from test_state_interrupted import QUIET
import test_continued_run as chain  # the module only (the example's chain): its tests stay there
import test_unsatzon_snowpack as snowpack  # the module only (the layered snow's control file)

ND = -9999.0
BINARY = ("WriteAsciiGrids = 0\nWriteDoubleGrids = 1", "WriteAsciiGrids = 1\nWriteDoubleGrids = 0")
# Saturated water contents of the fixture's soil types, by layer.
SATURATED = {"loam": (0.45, 0.40), "clay": (0.48, 0.46)}


def configure_leg(directory, continued, ascii_grids):
    codes = dict(QUIET, **{o.split()[0]: 3 for o in STATE_OUTPUTS})
    if continued:
        configure(directory, 1, 1, 1, hours=(2, 3), codes=codes)
    else:
        configure(directory, 1, 1, 0, hours=(0, 1), codes=codes)
    if ascii_grids:
        edit_file(os.path.join(directory, "control.ini"), *BINARY)


class Stack:
    """A stack, ASCII or double-precision binary: its header and its values, every cell's levels 0..numlevels
    together."""

    BINARY_HEADER = 12  # doubles: ncols, nrows, xll, yll, cell size, nodata, cnt, min, max, sum, average, numlevels

    def __init__(self, path, binary=False):
        self.path, self.binary = path, binary
        if binary:
            with open(path, "rb") as f:
                doubles = list(struct.unpack("<%dd" % (os.path.getsize(path) // 8), f.read()))
            self.header, self.values = doubles[:self.BINARY_HEADER], doubles[self.BINARY_HEADER:]
            self.ncols, levels = int(self.header[0]), int(self.header[-1])
        else:
            lines = read_text(path).split("\n")
            end = next(k for k, line in enumerate(lines) if line.startswith("numlevels")) + 1
            self.header, self.values = lines[:end], [float(v) for v in lines[end:] if v.strip()]
            self.ncols, levels = int(self.header[0].split()[1]), int(self.header[-1].split()[1])
        self.stride = levels + 1

    def basin_values(self):
        """Index in values, row, column (1-based) and level of every value of a layer of a basin cell."""
        for cell in range(len(self.values) // self.stride):
            for level in range(1, self.stride):
                k = cell * self.stride + level
                if self.values[k] != ND:
                    yield k, cell // self.ncols + 1, cell % self.ncols + 1, level

    def write(self):
        if self.binary:
            with open(self.path, "wb") as f:
                f.write(struct.pack("<%dd" % (len(self.header) + len(self.values)), *(self.header + self.values)))
        else:
            write_text(self.path, "\n".join(self.header + ["%.9g" % v for v in self.values]) + "\n")


class RichardsStateBounds(FixtureCase):
    fixture = "soilbasin"

    def first_leg(self, label, ascii_grids=True, command=None):
        d = self.fixture_copy(label)
        if command:
            write_speed_file(d)
        configure_leg(d, False, ascii_grids)
        code, out = run_program(d, command, threads=1, timeout=300)
        self.assertEqual(code, 0, out[-3000:])
        configure_leg(d, True, ascii_grids)
        return d

    def continued(self, d, command=None):
        code, out = run_program(d, command, threads=1, timeout=300)
        return code, out, " ".join(fatal_lines(d, "Tarnwell_Diag_0.xml" if command else "Tarnwell_Diag.xml"))

    def test_values_no_cell_can_hold_are_refused_naming_the_first(self):
        start = self.first_leg("start")

        def one(value):
            def edit(stack):
                k, r, c, level = next(stack.basin_values())
                stack.values[k] = value
                return 1, (r, c, level)
            return edit

        def cell(name, value):
            """One value of the first basin cell of the ASCII grid name."""
            def edit(d):
                g = AsciiGrid(os.path.join(d, name))
                r, c = g.basin_cells()[0]
                g.rows[r][c] = value
                g.write()
                return 1, (r + 1, c + 1)
            return edit

        def doubled(stack):
            cells = list(stack.basin_values())
            for k, _, _, _ in cells:
                stack.values[k] *= 2
            # Every doubled value above 0.48 (the largest saturated content) exceeds its own: at least those.
            above = [cell for cell in cells if stack.values[cell[0]] > 0.48 * (1 + 1e-5)]
            self.assertGreater(len(above), 1)
            return len(above), None

        cases = (("nodata", "theta.stack", "theta", one(ND), "-9999 (nodata), where a cell of the basin needs a value"),
                 ("negative", "theta.stack", "theta", one(-0.2), "-0.2, below the bound 0"),
                 ("above saturation", "theta.stack", "theta", one(1.5), "1.5, above the bound 0.4"),
                 ("doubled", "theta.stack", "theta", doubled, ", above the bound 0.4"),
                 ("heads nodata", "hh.stack", "hydraulic_heads", one(ND), "-9999 (nodata), where a cell"),
                 # The water table: its layer a whole number of the cell's layers, the table below the surface and
                 # above 10 km, its water content and the baseflow within their bounds.
                 ("level far beyond", "gwlevel.asc", "groundwater_level", cell("gwlevel.asc", 1e300),
                  "1e+300, above the bound 5 (the layers of the cell's soil type)"),
                 ("level negative", "gwlevel.asc", "groundwater_level", cell("gwlevel.asc", -1),
                  "-1, below the bound 1 (the first layer)"),
                 ("level within a layer", "gwlevel.asc", "groundwater_level", cell("gwlevel.asc", 1.5),
                  "1.5, not a whole number"),
                 ("level below the layers", "gwlevel.asc", "groundwater_level", cell("gwlevel.asc", 99),
                  "99, above the bound 5"),
                 ("table above the surface", "gwdist.asc", "groundwater_distance", cell("gwdist.asc", 1e300),
                  "1e+300, above the bound 0 (the surface)"),
                 ("table far below", "gwdist.asc", "groundwater_distance", cell("gwdist.asc", -1.79e308),
                  "-1.79e+308, below the bound -10000 (10 km below the surface"),
                 ("water at the table negative", "gwtheta.asc", "Theta_in_GWLEVEL", cell("gwtheta.asc", -0.1),
                  "-0.1, below the bound 0"),
                 ("baseflow far beyond", "baseflow.asc", "baseflow", cell("baseflow.asc", 1e300),
                  "1e+300, above the bound 10 (the column's limit of baseflow, m/s)"))
        binary = self.first_leg("binary_start", ascii_grids=False)
        cases += (("binary nodata", "theta.stack", "theta", one(ND), "-9999 (nodata), where a cell"),)
        for label, name, grid, edit, bound in cases:
            with self.subTest(label):
                in_binary = label.startswith("binary")
                d = self.fixture_copy(label.replace(" ", "_"), binary if in_binary else start)
                if name.endswith(".stack"):
                    stack = Stack(os.path.join(d, name), in_binary)
                    least, first = edit(stack)
                    stack.write()
                else:
                    least, first = edit(d)
                code, out, fatal = self.continued(d)
                self.assertEqual(code, 22, out[-2000:])
                self.assertIn("the state grid ./%s (%s) holds " % (name, grid), fatal)
                count = int(re.search(r"\) holds (\d+) values? that no cell can hold", fatal).group(1))
                if first:
                    self.assertEqual(count, least)
                    self.assertIn(("the first is at row %d, column %d, level %d: " if len(first) == 3 else
                                   "the first is at row %d, column %d: ") % first, fatal)
                else:
                    self.assertGreaterEqual(count, least)
                self.assertIn(bound, fatal)

    def test_a_negative_linear_storage_in_the_storage_file_is_refused(self):
        d = self.first_leg("start")
        path = os.path.join(d, "storage.ftz_0")
        text, n = re.subn(r"\n\S+ \(QDd\[0\]\[1\]\)\n", "\n-5 (QDd[0][1])\n", read_text(path), count=1)
        self.assertEqual(n, 1)
        write_text(path, text)
        code, out, fatal = self.continued(d)
        self.assertEqual(code, 71, out[-2000:])
        self.assertIn("the storage content file ./storage.ftz_0 holds the store -5 in the section [unsatzon_model] "
                      "at QDd[0][1], below the bound 0", fatal)

    def test_a_state_edited_within_its_bounds_continues_with_the_warning(self):
        for ascii_grids in (True, False):
            with self.subTest(ascii=ascii_grids):
                d = self.first_leg("ascii" if ascii_grids else "binary", ascii_grids)
                stack = Stack(os.path.join(d, "theta.stack"), not ascii_grids)
                for k, _, _, _ in stack.basin_values():
                    stack.values[k] *= 0.9
                stack.write()
                code, out, fatal = self.continued(d)
                self.assertEqual(code, 0, out[-3000:])
                warnings = [t for level, t in diag_lines(d) if level == 2 and "./theta.stack is not the file" in t]
                self.assertEqual(len(warnings), 1, warnings)
                self.assertIn("it was changed after that commit; it is read as it stands", warnings[0])

    def test_the_models_own_states_read_back(self):
        runs = [("rzo", None)]
        if WITH_MPI:
            runs += [("%s_%d" % (p, n), mpi_command(p, n)) for p in ("tarnwellmpi64", "tarnwellmpi64-mpich")
                     for n in (1, 2, 3)]
        for ascii_grids in (True, False):
            for label, command in runs:
                with self.subTest(ascii=ascii_grids, run=label):
                    d = self.first_leg("%s_%s" % (label, "ascii" if ascii_grids else "binary"), ascii_grids, command)
                    code, out, fatal = self.continued(d, command)
                    self.assertEqual(code, 0, out[-3000:] + fatal)


class ExampleStateBounds(FixtureCase):
    """The cold example chain with the snow model's energy balance, the routing and its reservoir, in ASCII
    grids: two hours of 1 January write the state, the next two continue from it."""
    fixture = None
    example = chain.ContinuedRun.example
    run_in = chain.ContinuedRun.run_in
    STATE = chain.STATE + chain.COLD_STATE + ("snowtemp.asc", "surftemp.asc")

    def leg(self, label, period, state_from=None):
        d = self.example(label, period, read_code=1 if state_from else 2, state_from=state_from, state=self.STATE,
                         variant=self.variant, prepare=self.prepare)
        for old, new in (("WriteAsciiGrids = 0", "WriteAsciiGrids = 1"), ("WriteDoubleGrids = 1", "WriteDoubleGrids = 0")):
            edit_file(os.path.join(d, chain.CONTROL), old, new)
        return d

    # The control file's variant, what a leg's directory gets beside the example (the glacier test's own).
    variant = staticmethod(chain.energy_balance)
    prepare = None

    def first_state(self):
        """The state of the first two hours and the lines of its storage content file."""
        first = self.leg("first", ((1, 1), (2, 1)))
        self.run_in(first)
        return first, read_text(os.path.join(first, "out", "storage.ftz_0")).split("\n")

    @staticmethod
    def stored(lines, line, below, index, value, separator=" "):
        """The number index of the line below the one matching line in the storage content file."""
        def edit(out):
            edited = list(lines)
            at = next(n for n, l in enumerate(edited) if re.search(line, l)) + below
            numbers = edited[at].split(separator)
            numbers[index] = value
            edited[at] = separator.join(numbers)
            write_text(os.path.join(out, "storage.ftz_0"), "\n".join(edited))
        return edit

    @staticmethod
    def grid(name, value):
        def edit(out):
            g = AsciiGrid(os.path.join(out, name))
            r, c = g.basin_cells()[0]
            g.rows[r][c] = value
            g.write()
        return edit

    def continue_each(self, first, cases):
        """Each case (label, edit of the state's copy or None, exit code, pattern of the FATAL entries) continued
        from a copy of the first leg's state."""
        for label, edit, expected, text in cases:
            with self.subTest(label):
                state = os.path.join(self.tmp, "state_" + label.replace(" ", "_"))
                shutil.copytree(os.path.join(first, "out"), os.path.join(state, "out"))
                if edit:
                    edit(os.path.join(state, "out"))
                second = self.leg("second_" + label.replace(" ", "_"), ((3, 1), (4, 1)), state)
                self.run_in(second, code=expected, timeout=chain.GLACIER_TIMEOUT)
                if text:
                    self.assertRegex(" ".join(fatal_lines(second)), text)

    def test_values_no_store_can_hold_are_refused_beside_the_state_as_written(self):
        first, lines = self.first_state()

        def stored(*args):
            return self.stored(lines, *args)
        grid = self.grid
        reservoir = r"\(reservoir 1\)$"
        storage = r"the storage content file \S+/storage\.ftz_0 holds the "
        state_grid = r"the state grid \S+/out/%s \(%s\) holds 1 value that no cell can hold; the first is at row \d+, "
        self.continue_each(first, (
            ("as written", None, 0, None),
            ("negative reservoir", stored(reservoir, 0, 0, "-5000"), 71,
             storage + r"store -5000 in the section \[routing_model\] at position \d+ \(the volume of reservoir 1, "
             r"m3\), below the bound 0 \(a store holds no negative water\)"),
            ("reservoir far beyond", stored(reservoir, 0, 0, "1e200"), 71,
             storage + r"store 1e\+200 .* \(the volume of reservoir 1, m3\), above the bound 1e\+15"),
            ("negative outflow", stored(r"\.Qaus\[subchannel 1\]", 0, 0, "-1"), 71,
             storage + r"store -1 in the section \[routing_model\] at position \d+ \(wqtab\[local tributary "
             r"\d+\]\.Qaus\[subchannel 1\], value 1\), below the bound 0"),
            ("negative flood-plain share", stored(r"\.qvzuq\[subchannel 1\]\)$", 0, 0, "-0.5"), 71,
             storage + r"share -0\.5 .*qvzuq\[subchannel 1\]\), below the bound 0"),
            ("flood-plain share above the whole", stored(r"\.qvzuq\[subchannel 1\]\)$", 0, 0, "2"), 71,
             storage + r"share 2 .*qvzuq\[subchannel 1\]\), above the bound 1"),
            ("queue far beyond", stored(r"^0 1 \(tracer/flow index and tributary subbasin\)$", 1, 2, "1e307"), 71,
             storage + r"store 1e\+307 in the section \[routing_model\] at position \d+ \(the flow-time queue of "
             r"tributary subbasin 1, value 3\), above the bound \S+ \(five times the largest known flood\)"),
            ("queued runoff far beyond", stored(r"\(zoneFZT_QD\.", 0, 1, "1e300"), 71,
             storage + r"queued runoff 1e\+300 in the section \[unsatzon_model\] at the record 1 of zoneFZT_QD of "
             r"tracer 0 and subbasin 1, above the bound \S+ \(10 km of water"),
            ("queued runoff far below", stored(r"\(zoneFZT_QI\.", 0, 1, "-1e300"), 71,
             storage + r"queued runoff -1e\+300 .* zoneFZT_QI of tracer 0 and subbasin 1, below the bound -"),
            # The build before took it and ended in the first step with 160, naming qstat.txt.
            ("linear storage at the top of a double", stored(r"\(QDd\[0\]\[1\]\)$", 0, 0, "1.79e308"), 71,
             storage + r"store 1\.79e\+308 in the section \[unsatzon_model\] at QDd\[0\]\[1\], above the bound "
             r"1e\+07"),
            ("negative solid snow", grid("snowsolid.asc", -1e300), 22,
             state_grid % ("snowsolid.asc", "snowstorage_solid") + r"column \d+: -1e\+300, below the bound 0"),
            ("liquid snow far beyond", grid("snowliquid.asc", 1.79e308), 22,
             state_grid % ("snowliquid.asc", "snowstorage_liquid") + r"column \d+: 1\.79e\+308, above the bound 1e\+07"),
            ("snow surface temperature far beyond", grid("surftemp.asc", 1e300), 22,
             state_grid % ("surftemp.asc", "surftemp") + r"column \d+: 1e\+300, above the bound 373\.16")))

    def test_glacier_states_no_store_can_hold_are_refused_beside_the_state_as_written(self):
        glacier = os.path.join(self.tmp, "glacier_variant")
        subprocess.run([sys.executable, os.path.join(EXAMPLES, "make_basin.py"), "--glacier", glacier], check=True)

        def prepare(d):
            for name in os.listdir(glacier):
                shutil.copy(os.path.join(glacier, name), d)
        self.variant, self.prepare = chain.with_glaciers(glacier), prepare
        self.STATE = chain.STATE + chain.COLD_STATE + chain.GLACIER_STATE
        first, lines = self.first_state()
        firn = Stack(os.path.join(first, "out", "firn.stk"))
        self.assertTrue(any(True for _ in firn.basin_values()))

        def negative_firn(out):
            stack = Stack(os.path.join(out, "firn.stk"))
            k, _, _, _ = next(stack.basin_values())
            stack.values[k] = -1
            stack.write()

        storage = r"the storage content file \S+/storage\.ftz_0 holds the store "
        state_grid = r"the state grid \S+/out/%s \(%s\) holds 1 value that no cell can hold; the first is at row \d+, "
        runoff = r"^1\t\S+\(TG code and Qice_slr value\)$"
        self.continue_each(first, (
            ("as written", None, 0, None),
            ("glacier runoff storage far beyond", self.stored(lines, runoff, 0, 1, "1e300(TG", "\t"), 71,
             storage + r"1e\+300 in the section \[snow_model\] at the storage of subbasin 1, above the bound 1e\+07"),
            ("negative glacier runoff storage", self.stored(lines, runoff, 0, 1, "-5(TG", "\t"), 71,
             storage + r"-5 in the section \[snow_model\] at the storage of subbasin 1, below the bound 0"),
            ("negative firn", negative_firn, 22,
             r"the state grid \S+/out/firn\.stk \(firn_WE_stack\) holds 1 value that no cell can hold; the first is "
             r"at row \d+, column \d+, level \d+: -1, below the bound 0"),
            ("mass balance far beyond", self.grid("gmb.asc", 1.79e308), 22,
             state_grid % ("gmb.asc", "GlacierMassBalance") + r"column \d+: 1\.79e\+308, above the bound 1e\+07"),
            ("negative solid snow on the glacier", self.grid("solidglac.asc", -1e300), 22,
             state_grid % ("solidglac.asc", "SolidSnowStorage_onGlacier") + r"column \d+: -1e\+300, below the bound 0")))

    def test_the_models_own_states_read_back_on_other_process_counts(self):
        if not WITH_MPI:
            self.skipTest("no MPI programs")
        for program in ("tarnwellmpi64", "tarnwellmpi64-mpich"):
            with self.subTest(program=program):
                first = self.leg("first_" + program, ((1, 1), (2, 1)))
                self.run_in(first, mpi_command(program, 2))
                second = self.leg("second_" + program, ((3, 1), (4, 1)), first)
                self.run_in(second, mpi_command(program, 3))


class LayeredSnowStateBounds(FixtureCase):
    """The soil-step fixture with heat transport and the layered snow pack under the snow model, in January: from
    8 o'clock of a frosty day with snowfall the first hours write the state (ASCII), the next continue from it."""
    fixture = "soilbasin"
    continued = RichardsStateBounds.continued

    def first_leg(self, label, command=None):
        d = self.fixture_copy(label)
        if command:
            write_speed_file(d)
        self.configure_leg(d, False)
        code, out = run_program(d, command, threads=1, timeout=300)
        self.assertEqual(code, 0, out[-3000:])
        self.configure_leg(d, True)
        return d

    @staticmethod
    def configure_leg(d, continued):
        codes = dict(QUIET, **{o.split()[0]: 3 for o in STATE_OUTPUTS})
        configure(d, 1, 1, 1 if continued else 0, hours=(11, 12) if continued else (8, 10), codes=codes)
        path = os.path.join(d, "control.ini")
        # The layered snow's fixture edits the fixture's days 1..3 of June: give it them, then take its January.
        edit_file(path, "1       # end day", "3       # end day")
        snowpack.SnowPack.prepare(None, d)
        stacks = [("%s.stack\n%s\n" % (name, "2" if name in ("swes", "upper") else "0"), "%s.stack\n3\n" % name)
                  for name in snowpack.STACKS if name != "qusnow"]
        for old, new in [("%d       # end day\n1       # end month" % snowpack.DAYS, "1       # end day\n1       # end month"),
                         ("temper.stack     # soil temperature stack\n2", "temper.stack     # soil temperature stack\n3"),
                         BINARY] + stacks:
            edit_file(path, old, new)

    def test_snow_layers_and_soil_temperatures_no_cell_can_hold_are_refused(self):
        start = self.first_leg("start")
        swes = Stack(os.path.join(start, "swes.stack"), False)
        self.assertGreater(max(swes.values[k] for k, _, _, _ in swes.basin_values()), 1.0)  # the pack of the snowfall

        def one(name, value):
            def edit(d):
                stack = Stack(os.path.join(d, name), False)
                k, r, c, level = next(stack.basin_values())
                stack.values[k] = value
                stack.write()
                return r, c, level
            return edit

        def upper(value):
            def edit(d):
                g = AsciiGrid(os.path.join(d, "upper.stack"))
                r, c = g.basin_cells()[0]
                g.rows[r][c] = value
                g.write()
                return r + 1, c + 1
            return edit

        cases = (("as written", None, None, None, None),
                 ("upper layer far beyond", "upper.stack", "upperIndexSnow", upper(1e300),
                  "1e+300, above the bound 4 (one above the snow layers"),
                 ("upper layer within a layer", "upper.stack", "upperIndexSnow", upper(2.5), "2.5, not a whole number"),
                 ("negative solid snow", "swes.stack", "SnowWaterEquivalentSolid", one("swes.stack", -1e300),
                  "-1e+300, below the bound 0 (a store holds no negative water)"),
                 ("liquid snow far beyond", "swel.stack", "SnowWaterEquivalentLiquid", one("swel.stack", 1.79e308),
                  "1.79e+308, above the bound 1e+07"),
                 ("soil temperature far beyond", "temper.stack", "Soil_Temperature_Stack",
                  one("temper.stack", 1e300), "1e+300, above the bound 100 (hotter than any soil, snow or ice)"),
                 ("soil temperature far below", "temper.stack", "Soil_Temperature_Stack",
                  one("temper.stack", -300), "-300, below the bound -100 (colder than any soil, snow or ice)"))
        for label, name, grid, edit, bound in cases:
            with self.subTest(label):
                d = self.fixture_copy(label.replace(" ", "_"), start)
                if not edit:
                    code, out, fatal = self.continued(d)
                    self.assertEqual(code, 0, out[-3000:] + fatal)
                    continue
                first = edit(d)
                code, out, fatal = self.continued(d)
                self.assertEqual(code, 22, out[-2000:])
                self.assertIn("the state grid ./%s (%s) holds 1 value that no cell can hold" % (name, grid), fatal)
                self.assertIn(("the first is at row %d, column %d, level %d: " if len(first) == 3 else
                               "the first is at row %d, column %d: ") % first, fatal)
                self.assertIn(bound, fatal)

    def test_the_models_own_snow_layers_and_soil_temperatures_read_back(self):
        if not WITH_MPI:
            self.skipTest("no MPI programs")
        for program in ("tarnwellmpi64", "tarnwellmpi64-mpich"):
            for n in (2, 3):
                with self.subTest(program=program, processes=n):
                    d = self.first_leg("%s_%d" % (program, n), mpi_command(program, n))
                    code, out, fatal = self.continued(d, mpi_command(program, 5 - n))
                    self.assertEqual(code, 0, out[-3000:] + fatal)


TOPMODEL = os.path.join(BIN, "tarnwelltco64")
TOPMODEL_CONTROL = "control_topmodel.ini"
TOPMODEL_GRIDS = ("sd.asc", "suz.asc", "sif.asc", "sbia.asc", "nfkia.asc", "ssp.asc")


class AsciiGrid:
    """An ASCII grid: its six header lines and its rows of values."""

    def __init__(self, path):
        self.path = path
        lines = [line for line in read_text(path).split("\n") if line.strip()]
        self.header, self.rows = lines[:6], [[float(v) for v in line.split()] for line in lines[6:]]

    def basin_cells(self):
        return [(r, c) for r, row in enumerate(self.rows) for c, v in enumerate(row) if v != ND]

    def write(self):
        write_text(self.path, "\n".join(self.header + [" ".join("%.9g" % v for v in row) for row in self.rows]) + "\n")


class TopmodelStateCommit(FixtureCase):
    fixture = None

    def leg(self, d, start_hour, end_hour, read_code):
        """The run over the hours start_hour..end_hour of 1 January in d; returns (exit status, console, FATAL
        text, WARNING lines)."""
        path = os.path.join(d, TOPMODEL_CONTROL)
        text = read_text(os.path.join(EXAMPLES, TOPMODEL_CONTROL))
        for old, new in (("1       # start hour", "%d       # start hour" % start_hour),
                         ("24      # end hour", "%d      # end hour" % end_hour),
                         ("5       # end day", "1       # end day"),
                         ("0       # read control parameter for storage grids",
                          "%d       # read control parameter for storage grids" % read_code)):
            self.assertIn(old, text)
            text = text.replace(old, new, 1)
        write_text(path, text)
        code, out = run_program(d, [TOPMODEL], (TOPMODEL_CONTROL,), threads=1, timeout=300)
        lines = diag_lines(d)
        return (code, out, " ".join(t for level, t in lines if level == 0), [t for level, t in lines if level == 2])

    def first_leg(self, label):
        d = shutil.copytree(EXAMPLES, os.path.join(self.tmp, label))
        code, out, _, _ = self.leg(d, 1, 2, 0)
        self.assertEqual(code, 0, out[-3000:])
        self.assertIn("\n[state_commit]\n", read_text(os.path.join(d, "storage.ftz")))
        return d

    def test_a_deficit_grid_of_another_commit_is_refused(self):
        d = self.first_leg("mixed")
        before = read_text(os.path.join(d, "sd.asc"))
        code, out, _, _ = self.leg(d, 3, 4, 1)
        self.assertEqual(code, 0, out[-3000:])
        self.assertNotEqual(read_text(os.path.join(d, "sd.asc")), before)
        write_text(os.path.join(d, "sd.asc"), before)
        code, out, fatal, _ = self.leg(d, 5, 6, 1)
        self.assertEqual(code, 71, out[-3000:])
        self.assertIn("the files of the state are not of one commit", fatal)
        self.assertIn("./sd.asc (the file that commit replaced: the state before it)", fatal)

    def test_grids_edited_within_their_bounds_are_read_with_a_warning_each(self):
        d = self.first_leg("edited")
        deficit = AsciiGrid(os.path.join(d, "sd.asc"))
        r, c = deficit.basin_cells()[0]
        deficit.rows[r][c] = -50
        deficit.write()
        unsaturated = AsciiGrid(os.path.join(d, "suz.asc"))
        unsaturated.rows = [[v if v == ND else 10 * v for v in row] for row in unsaturated.rows]
        unsaturated.write()
        code, out, _, warnings = self.leg(d, 3, 4, 1)
        self.assertEqual(code, 0, out[-3000:])
        for name in ("sd.asc", "suz.asc"):
            self.assertEqual(len([w for w in warnings if "./%s is not the file that the commit" % name in w]), 1,
                             (name, warnings))
        # A continued run that starts a step late is told.
        d = self.first_leg("late")
        code, out, _, warnings = self.leg(d, 4, 5, 1)
        self.assertEqual(code, 0, out[-3000:])
        self.assertTrue(any("was saved at the end of the step of 2001-01-01 hour 2" in w and "skipped" in w
                            for w in warnings), warnings)

    def test_values_no_cell_can_hold_are_refused(self):
        start = self.first_leg("start")

        def grid_value(name, value):
            def edit(d):
                g = AsciiGrid(os.path.join(d, name))
                r, c = g.basin_cells()[0]
                g.rows[r][c] = value
                g.write()
                return r + 1, c + 1
            return edit

        def stored(pattern, replacement):
            def edit(d):
                path = os.path.join(d, "storage.ftz")
                text, n = re.subn(pattern, replacement, read_text(path), count=1)
                self.assertEqual(n, 1)
                write_text(path, text)
            return edit

        negative_store = stored(r"\n\S+ \(QD\[1\]\)\n", "\n-5 (QD[1])\n")

        def carried(index, value):
            """One of the values subbasin 2 carries on (SDmean, QBB, QDin) replaced."""
            def replace(m):
                values = m.group(1).split()
                values[index] = value
                return "\n%s (SDmean/QBB/QDin[2])\n" % " ".join(values)
            return stored(r"\n(\S+ \S+ \S+) \(SDmean/QBB/QDin\[2\]\)\n", replace)

        def queued(value):
            """The weighted runoff of the first record of subbasin 1's queue."""
            return stored(r"(\n1 \d+ \(zone 1 and maxzeit\)\n\S+ )\S+", lambda m: m.group(1) + value)

        cases = (("deficit nodata", grid_value("sd.asc", ND), 22,
                  "the state grid ./sd.asc (saturation_deficite) holds 1 value that no cell can hold; the first is at "
                  "row %d, column %d: -9999 (nodata)"),
                 ("negative unsaturated store", grid_value("suz.asc", -1), 22,
                  "the state grid ./suz.asc (unsaturated_zone_storage) holds 1 value that no cell can hold; the first "
                  "is at row %d, column %d: -1, below the bound 0"),
                 ("negative direct-runoff store", negative_store, 71,
                  "the storage content file ./storage.ftz holds the value -5 in the section [soil_model] at QD of "
                  "subbasin 1, below the bound 0 (a store holds no negative water)"),
                 ("far too much water in the interflow store", grid_value("sif.asc", 1.79e308), 22,
                  "the state grid ./sif.asc (interflow_storage) holds 1 value that no cell can hold; the first is at "
                  "row %d, column %d: 1.79e+308, above the bound 1e+06 (a kilometre of water"),
                 ("a deficit far beyond any soil", grid_value("sd.asc", 1e200), 22,
                  "./sd.asc (saturation_deficite) holds 1 value that no cell can hold; the first is at row %d, "
                  "column %d: 1e+200, above the bound 1e+06"),
                 ("a saturated share above 1", grid_value("ssp.asc", 2), 22,
                  "./ssp.asc (saturated_soil_partition) holds 1 value that no cell can hold; the first is at row %d, "
                  "column %d: 2, above the bound 1.00001 (a saturated root zone)"),
                 ("an inactive filling below 0", grid_value("sbia.asc", -0.5), 22,
                  "./sbia.asc (inaktive_soil_moisture) holds 1 value that no cell can hold; the first is at row %d, "
                  "column %d: -0.5, below the bound -1e-05"),
                 ("a far too large inactive capacity", grid_value("nfkia.asc", -1e300), 22,
                  "./nfkia.asc (inaktive_field_capacity) holds 1 value that no cell can hold; the first is at row %d, "
                  "column %d: -1e+300, below the bound -1e+06"),
                 ("a far too large direct-runoff store", stored(r"\n\S+ \(QD\[1\]\)\n", "\n1e200 (QD[1])\n"), 71,
                  "./storage.ftz holds the value 1e+200 in the section [soil_model] at QD of subbasin 1, above the "
                  "bound 1e+06"),
                 ("negative delayed-baseflow store", carried(1, "-5"), 71,
                  "the storage content file ./storage.ftz holds the value -5 in the section [soil_model] at QBB of "
                  "subbasin 2, below the bound 0 (a store holds no negative water)"),
                 ("negative direct-runoff inflow", carried(2, "-0.5"), 71,
                  "./storage.ftz holds the value -0.5 in the section [soil_model] at QDin of subbasin 2, below the "
                  "bound 0"),
                 ("a mean deficit far beyond any soil", carried(0, "1.79e308"), 71,
                  "./storage.ftz holds the value 1.79e+308 in the section [soil_model] at SDmean of subbasin 2, above "
                  "the bound 1e+06"),
                 ("negative queued runoff", queued("-3"), 71,
                  "./storage.ftz holds the value -3 in the section [soil_model] at the weighted runoff of the record 1 "
                  "of the queue of subbasin 1, below the bound 0"),
                 ("queued runoff beyond its cells' weight", queued("1e300"), 71,
                  "at the weighted runoff of the record 1 of the queue of subbasin 1, above the bound"))
        for label, edit, expected_code, text in cases:
            with self.subTest(label):
                d = shutil.copytree(start, os.path.join(self.tmp, label.replace(" ", "_")))
                cell = edit(d)
                code, out, fatal, _ = self.leg(d, 3, 4, 1)
                self.assertEqual(code, expected_code, out[-3000:])
                self.assertIn(text % cell if cell else text, fatal)


if __name__ == "__main__":
    main()
