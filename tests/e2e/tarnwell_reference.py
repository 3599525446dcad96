"""Stored reference outputs: the result files of a reference case (the example
basin on the Richards program and on the TOPMODEL program) kept under
tests/reference/<case>/, compared after each run with the tolerance of their
file kind, and rewritten after a deliberate change.

    python3 tests/e2e/tarnwell_reference.py update [build-dir]   (scripts/update-reference.sh)

A file's kind follows from the stored file's content; the first kind in KINDS
that claims it compares it. To add a kind, write a detector and a comparer
and add a line to KINDS."""

import fnmatch
import os
import re
import shutil
import sys
import tempfile

import tarnwell_e2e
from tarnwell_e2e import EXAMPLES, LOGS, ROOT

REFERENCE = os.path.join(ROOT, "tests", "reference")
# Case name -> the folder the program runs on (a copy of it), the program and its control file.
CASES = {
    "example": (EXAMPLES, "tarnwellrzo64", "control.ini"),
    "example_topmodel": (EXAMPLES, "tarnwelltco64", "control_topmodel.ini"),
    "example_soil": (EXAMPLES, "tarnwellrzo64", "control_soil.ini"),
}
# Files of a run that carry no results: the logs, the compiled control file and
# the division among processes (the input files are left out as well).
NOT_RESULTS = LOGS + ("*.$$$", "MPIRegions_*")
# Differences listed per file before the count of the others.
SHOWN = 5

NUMBER = re.compile(r"^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$")


def within(value, reference, atol, rtol):
    return abs(value - reference) <= atol + rtol * abs(reference)


class Differences:
    """The differences found in one file: the first few in words, and the count."""

    def __init__(self):
        self.shown, self.count = [], 0

    def add(self, text):
        self.count += 1
        if len(self.shown) < SHOWN:
            self.shown.append(text)

    def report(self, name):
        more = "\n    ... %d more" % (self.count - len(self.shown)) if self.count > len(self.shown) else ""
        return "%s: %d difference(s)\n    %s%s" % (name, self.count, "\n    ".join(self.shown), more)


# ------------------------------------------------------------------ ASCII grids
# The header exact (keys and values as written); a stored nodata cell must be
# nodata, every other cell within GRID_ATOL + GRID_RTOL * |stored value|
# (grids print six significant digits).
GRID_ATOL, GRID_RTOL = 1e-6, 1e-5
GRID_KEYS = ("ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "nodata_value")


def is_ascii_grid(text):
    words = text.split(None, 1)
    return bool(words) and words[0].lower() == "ncols"


def split_grid(text):
    lines = [l.split() for l in text.split("\n") if l.strip()]
    return lines[:6], lines[6:]


def compare_ascii_grid(stored, produced, found):
    head_a, rows_a = split_grid(stored)
    head_b, rows_b = split_grid(produced)
    if head_a != head_b:
        found.add("header %s instead of %s" % (head_b, head_a))
        return
    if [k[0].lower() for k in head_a] != list(GRID_KEYS):
        found.add("not a grid header: %s" % head_a)
        return
    nodata = float(head_a[5][1])
    if len(rows_a) != len(rows_b):
        found.add("%d rows instead of %d" % (len(rows_b), len(rows_a)))
        return
    for r, (row_a, row_b) in enumerate(zip(rows_a, rows_b), start=1):
        if len(row_a) != len(row_b):
            found.add("row %d: %d values instead of %d" % (r, len(row_b), len(row_a)))
            continue
        for c, (a, b) in enumerate(zip(row_a, row_b), start=1):
            va, vb = float(a), float(b)
            same = vb == nodata if va == nodata else vb != nodata and within(vb, va, GRID_ATOL, GRID_RTOL)
            if not same:
                found.add("row %d, column %d: %s instead of %s" % (r, c, b, a))


# ----------------------------------------------------------- statistics tables
# The same lines of the same cells: text cells (titles, zone codes, "--") and
# whole numbers (the date columns) exact, numbers with decimals within one unit
# of their last printed decimal + TABLE_RTOL * |stored value|.
TABLE_RTOL = 1e-6


def is_table(text):
    return text.startswith("YY\tMM\tDD\tHH")


def last_digit_unit(token):
    """One unit of the last decimal printed in a number (0 for a whole number)."""
    mantissa, _, exponent = token.lower().partition("e")
    decimals = len(mantissa.partition(".")[2]) if "." in mantissa else 0
    if not decimals and not exponent:
        return 0.0
    return 10.0 ** (int(exponent or 0) - decimals)


def compare_table(stored, produced, found):
    lines_a, lines_b = stored.split("\n"), produced.split("\n")
    if len(lines_a) != len(lines_b):
        found.add("%d lines instead of %d" % (len(lines_b), len(lines_a)))
        return
    for n, (line_a, line_b) in enumerate(zip(lines_a, lines_b), start=1):
        cells_a, cells_b = line_a.split(), line_b.split()
        if len(cells_a) != len(cells_b):
            found.add("line %d: %r instead of %r" % (n, line_b, line_a))
            continue
        for k, (a, b) in enumerate(zip(cells_a, cells_b), start=1):
            if NUMBER.match(a) and NUMBER.match(b):
                same = within(float(b), float(a), last_digit_unit(a), TABLE_RTOL if last_digit_unit(a) else 0)
            else:
                same = a == b
            if not same:
                found.add("line %d, column %d: %s instead of %s" % (n, k, b, a))


# ------------------------------------------------------------------------ text
def compare_text(stored, produced, found):
    lines_a, lines_b = stored.split("\n"), produced.split("\n")
    for n, (a, b) in enumerate(zip(lines_a, lines_b), start=1):
        if a != b:
            found.add("line %d: %r instead of %r" % (n, b, a))
    if len(lines_a) != len(lines_b):
        found.add("%d lines instead of %d" % (len(lines_b), len(lines_a)))


# (name, detector of the stored file's text, comparer); the last claims every file.
KINDS = (
    ("ASCII grid", is_ascii_grid, compare_ascii_grid),
    ("statistics table", is_table, compare_table),
    ("text", lambda text: True, compare_text),
)


def kind_of(text):
    return next(kind for kind in KINDS if kind[1](text))


def compare_file(name, stored_path, produced_path):
    """None when the produced file matches the stored one, else the report of its differences."""
    with open(stored_path, errors="replace") as f:
        stored = f.read()
    with open(produced_path, errors="replace") as f:
        produced = f.read()
    found = Differences()
    kind, _, compare = kind_of(stored)
    try:
        compare(stored, produced, found)
    except ValueError as e:
        found.add("cannot be read as %s: %s" % (kind, e))
    return found.report("%s (%s)" % (name, kind)) if found.count else None


# ----------------------------------------------------------------- the cases
def assert_matches_run(test, reference, stored_dir, directory, differs):
    """Every file of reference (name: bytes of the run in stored_dir) is among the outputs of directory: a
    statistics table within the tolerance of compare_file, any other file with the same bytes (else the message
    "<name> <differs>")."""
    produced = tarnwell_e2e.output_files(directory)
    for name, data in reference.items():
        test.assertIn(name, produced)
        if name.endswith(".sta"):
            test.assertIsNone(compare_file(name, os.path.join(stored_dir, name), os.path.join(directory, name)))
        else:
            test.assertTrue(produced[name] == data, "%s %s" % (name, differs))


def run_case(case, directory, build=None):
    """Runs the case's program of the build (of this tree's build/ by default) on a copy of the case's folder in
    directory; returns (exit status, console text)."""
    folder, program, control = CASES[case]
    shutil.copytree(folder, directory)
    command = [os.path.join(build or tarnwell_e2e.BIN, program)]
    return tarnwell_e2e.run_program(directory, command, (control,), threads=2, timeout=300)


def result_files(case, directory):
    """The names of the result files of a run of the case in directory."""
    inputs = set(os.listdir(CASES[case][0]))
    return sorted(n for n in os.listdir(directory) if n not in inputs and os.path.isfile(os.path.join(directory, n))
                  and not any(fnmatch.fnmatchcase(n, p) for p in NOT_RESULTS))


def compare_case(case, directory):
    """The differences of a run of the case in directory from the stored references, one report per file."""
    stored_dir = os.path.join(REFERENCE, case)
    stored = sorted(os.listdir(stored_dir))
    produced = result_files(case, directory)
    reports = ["%s: stored, but not written by the run" % n for n in stored if n not in produced]
    reports += ["%s: written by the run, but not stored" % n for n in produced if n not in stored]
    for name in stored:
        if name in produced:
            report = compare_file(name, os.path.join(stored_dir, name), os.path.join(directory, name))
            if report:
                reports.append(report)
    return reports


def update_case(case, directory):
    """Replaces the stored references of the case by the result files of the run in directory."""
    stored_dir = os.path.join(REFERENCE, case)
    shutil.rmtree(stored_dir, ignore_errors=True)
    os.makedirs(stored_dir)
    for name in result_files(case, directory):
        shutil.copy(os.path.join(directory, name), stored_dir)
    return len(os.listdir(stored_dir))


def update(build):
    for case in CASES:
        with tempfile.TemporaryDirectory(prefix="tarnwell_reference_") as tmp:
            directory = os.path.join(tmp, case)
            code, out = run_case(case, directory, build)
            if code != 0:
                sys.exit("%s: the run ended with %d, nothing rewritten\n%s" % (case, code, out[-2000:]))
            print("%s: %d reference files written to %s" % (case, update_case(case, directory),
                                                              os.path.relpath(os.path.join(REFERENCE, case), ROOT)))


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3) or sys.argv[1] != "update":
        sys.exit(__doc__)
    update(os.path.abspath(sys.argv[2] if len(sys.argv) == 3 else os.path.join(ROOT, "build")))
