"""Binary stacks and grids shared by the MPI processes (MPI-IO), through the
model object's own readers and writers, in both MPI programs' stacks: a stack
written by 4 processes is byte-identical to one written by 1 process and to
the file the format describes; every process reads back its own cells with 1,
2 and 3 processes, also from files with values after the last row (ignored
with one warning); a failed parallel read or write ends every process with a
FATAL entry and 19 or 18."""

import os
import struct

from tarnwell_e2e import BIN, MPI_LAUNCHERS, ND, WITH_MPI, FixtureCase, main, run_program, write_speed_file

NCOLS, NROWS = 7, 20

# Launcher and driver of each MPI stack.
STACKS = {
    "openmpi": (MPI_LAUNCHERS["tarnwellmpi64"], "tarnwell_stackio_openmpi"),
    "mpich": (MPI_LAUNCHERS["tarnwellmpi64-mpich"], "tarnwell_stackio_mpich"),
}


def valid(r, c):
    return r % 5 != 0 and not (c == 1 and r % 3 == 0)


def value(r, c, l):
    return r * 1000.0 + c + l * 0.125


def expected_stack(levels, fmt):
    header = [NCOLS, NROWS, 1000, 2000, 10, ND, 0, 0, 0, 0, 0, levels]
    cells = []
    for r in range(1, NROWS + 1):
        for c in range(1, NCOLS + 1):
            cells += [value(r, c, l) if valid(r, c) else ND for l in range(levels + 1)]
    return struct.pack("<%d%s" % (12 + len(cells), fmt), *(header + cells))


class SharedFiles(FixtureCase):
    fixture = None

    def setUp(self):
        if not WITH_MPI:
            self.skipTest("built without the MPI programs")
        super().setUp()
        write_speed_file(self.dir)

    def run_driver(self, stack, n, *args):
        launcher, driver = STACKS[stack]
        return run_program(self.dir, launcher + [str(n), os.path.join(BIN, driver)], [str(a) for a in args], threads=1)

    def read_bytes(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def test_stack_written_by_four_processes_equals_one_process(self):
        for stack in STACKS:
            for levels, fmt, width in ((2, "d", "d"), (0, "f", "f")):
                expected = expected_stack(levels, fmt)
                for n, split in ((1, "cells"), (4, "cells"), (4, "rows")):
                    with self.subTest(stack=stack, levels=levels, width=width, processes=n, split=split):
                        name = "s_%s_%d_%s_%d_%s.bin" % (stack, levels, width, n, split)
                        # an older, longer file of that name is cut to the stack's length
                        with open(self.path(name), "wb") as f:
                            f.write(b"\x01" * (len(expected) + 100))
                        rc, out = self.run_driver(stack, n, "write", name, NCOLS, NROWS, levels, width, split)
                        self.assertEqual(rc, 0, out[-2000:])
                        self.assertEqual(self.read_bytes(name), expected)

    def test_every_process_reads_its_cells(self):
        for stack in STACKS:
            with open(self.path("stack.bin"), "wb") as f:
                f.write(expected_stack(3, "d"))
            with open(self.path("grid.bin"), "wb") as f:
                header = [NCOLS, NROWS, 1000, 2000, 10, ND, 0, 0, 0, 0, 0, 0]
                cells = [value(r, c, 0) for r in range(1, NROWS + 1) for c in range(1, NCOLS + 1)]
                f.write(struct.pack("<%dd" % (12 + len(cells)), *(header + cells)))
            # values after the last row: read as the header says, the rest ignored with a warning
            for name in ("stack.bin", "grid.bin"):
                with open(self.path(name), "rb") as f, open(self.path("long_" + name), "wb") as g:
                    g.write(f.read() + struct.pack("<2d", 1.0, 2.0))
            for n, split in ((1, "cells"), (2, "rows"), (3, "cells")):
                with self.subTest(stack=stack, processes=n, split=split):
                    rc, out = self.run_driver(stack, n, "read", "stack.bin", NCOLS, NROWS, 3, "d", split)
                    self.assertEqual(rc, 0, out[-2000:])
                    rc, out = self.run_driver(stack, n, "grid", "grid.bin", NCOLS, NROWS, 0, "d", split)
                    self.assertEqual(rc, 0, out[-2000:])
                    for mode, name, levels, kind, extent in (
                            ("read", "long_stack.bin", 3, "stack file", "%d x %d cells of 4 levels" % (NROWS, NCOLS)),
                            ("grid", "long_grid.bin", 0, "grid file", "%d rows of %d columns" % (NROWS, NCOLS))):
                        rc, out = self.run_driver(stack, n, mode, name, NCOLS, NROWS, levels, "d", split)
                        self.assertEqual(rc, 0, out[-2000:])
                        with open(self.path("driver_0.xml")) as f:
                            log = f.read()
                        warning = '<line level="2" description= "the %s %s holds 2 values after its %s' % (
                            kind, name, extent)
                        self.assertEqual(log.count(warning), 1, log[-2000:])

    def test_failed_reads_and_writes_end_every_process(self):
        with open(self.path("short.bin"), "wb") as f:
            f.write(struct.pack("<10d", *range(10)))
        full = expected_stack(1, "d")
        with open(self.path("cut.bin"), "wb") as f:
            f.write(full[:-8])
        cases = [
            # (arguments, exit code, text of the FATAL entry)
            (("shortread", "short.bin"), 19, "error reading"),
            (("missing", "absent.bin"), 19, "error opening"),
            (("unwritable", "no/such/dir/out.bin"), 18, "error creating"),
            (("read", "cut.bin", NCOLS, NROWS, 1, "d", "cells"), 22, "error reading double stack"),
        ]
        for stack in STACKS:
            for args, code, text in cases:
                with self.subTest(stack=stack, case=args[0], file=args[1]):
                    rc, out = self.run_driver(stack, 2, *args)
                    self.assertEqual(rc, code, out[-2000:])
                    self.assertIn(text, out)
                    with open(self.path("driver_0.xml")) as f:
                        self.assertIn('<line level="0" description= "%s' % text, f.read())

    def test_values_that_are_not_numbers_end_every_process(self):
        # NaN in the last row of valid cells (the last process's), an infinity in the first row; process 0
        # names the cell whichever process read it. Outside the basin (row 5, column 1 of row 3) they are
        # nodata: every process reads on.
        header = [NCOLS, NROWS, 1000, 2000, 10, ND, 0, 0, 0, 0, 0, 0]
        cells = [value(r, c, 0) for r in range(1, NROWS + 1) for c in range(1, NCOLS + 1)]
        cells[(NROWS - 2) * NCOLS + 2] = float("nan")
        with open(self.path("nan_grid.bin"), "wb") as f:
            f.write(struct.pack("<%dd" % (12 + len(cells)), *(header + cells)))
        stack = bytearray(expected_stack(1, "d"))
        struct.pack_into("<d", stack, 8 * (12 + 1), float("inf"))  # row 1, column 1, level 1
        with open(self.path("inf_stack.bin"), "wb") as f:
            f.write(bytes(stack))
        outside = [value(r, c, 0) for r in range(1, NROWS + 1) for c in range(1, NCOLS + 1)]
        outside[4 * NCOLS + 3] = float("nan")  # row 5
        outside[2 * NCOLS] = float("-inf")  # row 3, column 1
        with open(self.path("outside_grid.bin"), "wb") as f:
            f.write(struct.pack("<%dd" % (12 + len(outside)), *(header + outside)))
        stack = bytearray(expected_stack(1, "d"))
        struct.pack_into("<d", stack, 8 * (12 + (9 * NCOLS + 2) * 2), float("nan"))  # row 10, column 3, level 0
        with open(self.path("outside_stack.bin"), "wb") as f:
            f.write(bytes(stack))
        cases = [
            (("grid", "nan_grid.bin", NCOLS, NROWS, 0, "d", "rows"), 22,
             "the value nan in row %d, col 3 is not a number" % (NROWS - 1)),
            (("read", "inf_stack.bin", NCOLS, NROWS, 1, "d", "cells"), 22,
             "the value inf at row 1, column 1, level 1 is not a number"),
            (("grid", "outside_grid.bin", NCOLS, NROWS, 0, "d", "rows"), 0, None),
            (("read", "outside_stack.bin", NCOLS, NROWS, 1, "d", "cells"), 0, None),
        ]
        for stack_name in STACKS:
            for n in (1, 2, 3):
                for args, code, text in cases:
                    with self.subTest(stack=stack_name, processes=n, file=args[1]):
                        rc, out = self.run_driver(stack_name, n, *args)
                        self.assertEqual(rc, code, out[-2000:])
                        if text:
                            self.assertIn(text, out)


if __name__ == "__main__":
    main()
