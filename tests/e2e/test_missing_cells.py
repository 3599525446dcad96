"""Cells of the basin that a grid read with fill code 0 leaves without a value
(nodata in every 11th cell of the basin): a grid of a quantity that its taker
computes with in every cell ends the set-up with 22, the FATAL entry naming
the file, the grid, the first such cell and the taker, before the taker uses a
value of it. The TOPMODEL program's start soil storage, available soil
moisture and topographic index; a tracer's concentration in the rain on the
Richards program and on 1, 2 and 3 processes of both MPI programs, as a
standard grid and as a grid a coupled model writes at a step. Beside them the
forms that run: the same grid without holes inside the basin but with nodata
outside it (the files of a run with the constant value), and the holes filled
by fill code 1."""

import os
import threading
import time

import test_unsatzon_solutes
from tarnwell_e2e import (BIN, EXAMPLES, PROGRAM, FixtureCase, edit_file, main, read_text, run_program, stat_rows,
                          write_text, reproduction_runs)
from test_coupling import coupling_section

TCO = os.path.join(BIN, "tarnwelltco64")
CONTROL = "control_topmodel.ini"
SOIL_STORAGE = "sb.asc soil_storage fillcode = 0 readcode = 0 defaultValue = 0.6 writecode = 3"
MOISTURE = "nfk.asc available_soil_moisture fillcode = 0 readcode = 0 defaultValue = 150 writecode = 3"
HOLE_EVERY = 11


def grid_with_holes(template, value, holes=True):
    """The grid of the template with every cell of the basin set to value (None: kept), and every 11th of them
    nodata when holes is set; nodata outside the basin."""
    lines = read_text(template).split("\n")
    out, k = lines[:6], 0
    for line in lines[6:]:
        if not line.strip():
            continue
        cells = []
        for v in line.split():
            if v == "-9999":
                cells.append(v)
                continue
            k += 1
            cells.append("-9999" if holes and k % HOLE_EVERY == 0 else (v if value is None else "%g" % value))
        out.append(" ".join(cells))
    return "\n".join(out) + "\n"


def first_hole(template):
    """Row and column (1-based) of the first cell of the basin made nodata by grid_with_holes."""
    k = 0
    for r, line in enumerate(l for l in read_text(template).split("\n")[6:] if l.strip()):
        for c, v in enumerate(line.split()):
            if v != "-9999":
                k += 1
                if k % HOLE_EVERY == 0:
                    return r + 1, c + 1
    raise AssertionError("no hole")


class TopmodelMissingCells(FixtureCase):
    fixture = EXAMPLES

    def run_tco(self):
        return run_program(self.dir, [TCO], (CONTROL,), timeout=300)

    def first_day(self):
        """The first six hours of the example's storm."""
        edit_file(self.path(CONTROL), "24      # end hour\n5       # end day", "6       # end hour\n1       # end day")

    def use_grid(self, line, name, value, holes, fill="0"):
        """The standard grid of line read from the file name (the zone grid's basin with value)."""
        write_text(self.path(name), grid_with_holes(self.path("zones.asc"), value, holes))
        identifier = line.split()[1]
        edit_file(self.path(CONTROL), line, "%s %s fillcode = %s readcode = 1 writecode = 3 outname = %s"
                  % (name, identifier, fill, line.split()[0]))

    def test_a_grid_with_holes_is_refused_naming_it(self):
        zones = os.path.join(EXAMPLES, "zones.asc")
        row, column = first_hole(zones)
        cases = [
            ("start soil storage", lambda: self.use_grid(SOIL_STORAGE, "in_soil_storage.asc", 0.6, True),
             "in_soil_storage.asc (soil_storage)"),
            ("available soil moisture", lambda: self.use_grid(MOISTURE, "in_nfk.asc", 150, True),
             "in_nfk.asc (available_soil_moisture)"),
            ("topographic index", lambda: write_text(self.path("topindex.asc"),
                                                     grid_with_holes(os.path.join(EXAMPLES, "topindex.asc"), None,
                                                                     True)),
             "topindex.asc (topographic_faktor)"),
        ]
        for label, prepare, named in cases:
            with self.subTest(label):
                self.fresh()
                prepare()
                code, out = self.run_tco()
                self.assertEqual(code, 22, out[-3000:])
                self.assertIn(named + " leaves ", out)
                self.assertIn("cells of the basin without a value (nodata), the first in row %d, col %d: soil_model "
                              "needs a value in every cell of the basin" % (row, column), out)
                self.assertNotIn("Tkorr", out)
                self.assertFalse(os.path.exists(self.path("qg.sta")) and stat_rows(self.path("qg.sta")))

    def test_the_forms_that_run(self):
        # The constant start storage of the example, the reference.
        self.first_day()
        code, out = self.run_tco()
        self.assertEqual(code, 0, out[-3000:])
        reference = {n: self.read(n) for n in ("qg.sta", "sb.sta", "sd.sta")}
        # The same value from a file with nodata outside the basin only: the same tables.
        self.fresh()
        self.first_day()
        self.use_grid(SOIL_STORAGE, "in_soil_storage.asc", 0.6, False)
        code, out = self.run_tco()
        self.assertEqual(code, 0, out[-3000:])
        for name, text in reference.items():
            self.assertEqual(self.read(name), text, name)
        # Holes filled from their neighbours by fill code 1.
        self.fresh()
        self.first_day()
        self.use_grid(SOIL_STORAGE, "in_soil_storage.asc", 0.6, True, fill="1")
        code, out = self.run_tco()
        self.assertEqual(code, 0, out[-3000:])
        self.assertEqual(self.read("qg.sta"), reference["qg.sta"])
        self.assertTrue(all(v > -1 for _, row in stat_rows(self.path("sb.sta")) for v in row))


class TracerMissingCells(FixtureCase):
    fixture = "soilbasin"

    def tracer_run(self, name, holes):
        d = self.fixture_copy(name)
        test_unsatzon_solutes.SoilTracer.add_tracer(self, d)
        if holes:
            write_text(os.path.join(d, "rain_tracer.asc"),
                       grid_with_holes(os.path.join(d, "zeros.asc"), test_unsatzon_solutes.INPUT))
        return d

    def test_a_concentration_grid_with_holes_is_refused_on_every_division(self):
        # Process 0 holds every row of the grid and counts its holes on any division.
        runs = [("rzo64", [PROGRAM])] + [(r.label, r.command) for r in reproduction_runs(threads=None)
                                         if r.program == "tarnwellmpi64" or r.processes == 3]
        for label, command in runs:
            with self.subTest(label):
                d = self.tracer_run(label, True)
                code, out = run_program(d, command, timeout=300)
                self.assertEqual(code, 22, out[-3000:])
                self.assertIn("rain_tracer.asc (concflux_tracer_1_input) leaves ", out)
                self.assertIn("needs a value in every cell of the basin", out)
                self.assertEqual(stat_rows(os.path.join(d, "qg.sta")) if os.path.exists(os.path.join(d, "qg.sta"))
                                 else [], [])

    def test_a_coupled_model_that_writes_holes_is_refused_at_that_step(self):
        d = self.tracer_run("coupled", False)
        edit_file(os.path.join(d, "control.ini"), "[ExternalCoupling]\n0       # switch\n",
                  coupling_section(["in_tracer.asc concflux_tracer_1_input 0 0"], [], []) + "\n")
        grids = [grid_with_holes(os.path.join(d, "zeros.asc"), test_unsatzon_solutes.INPUT, holes)
                 for holes in (False, True)]
        stop = threading.Event()

        def answer(grid):
            write_text(os.path.join(d, "in_tracer.asc"), grid)
            write_text(os.path.join(d, "model.tmp"), "Command=Continue;")
            os.replace(os.path.join(d, "model.tmp"), os.path.join(d, "model.sem"))

        def coupled_model():
            # A whole grid at the first exchange, one with holes when the program goes on.
            answer(grids[0])
            inform = os.path.join(d, "inform.sem")
            while not stop.is_set():
                if os.path.exists(inform) and read_text(inform) == "Command=Continue;":
                    os.remove(inform)
                    answer(grids[1])
                    return
                time.sleep(0.002)

        helper = threading.Thread(target=coupled_model)
        helper.start()
        try:
            code, out = run_program(d, None, threads=1, timeout=120)
        finally:
            stop.set()
            helper.join()
        self.assertEqual(code, 22, out[-3000:])
        self.assertIn("in_tracer.asc (concflux_tracer_1_input) leaves ", out)
        # Refused at the second exchange, after the first was read.
        self.assertGreaterEqual(out.count("reading ./in_tracer.asc for "), 2, out[-3000:])

if __name__ == "__main__":
    main()
