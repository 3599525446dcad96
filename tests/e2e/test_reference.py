"""The result files of the example basin against the stored references of
tests/reference/, each within the tolerance of its file kind; and the
comparison itself: it accepts the stored files and rounding-sized changes and
finds every other change of a value, a header, a line or the set of files."""

import os
import re
import shutil

from tarnwell_e2e import FixtureCase, main
from tarnwell_reference import CASES, GRID_RTOL, REFERENCE, compare_case, run_case

HINT = ("\nIf the results changed on purpose, run scripts/update-reference.sh and say in the commit message why "
        "they changed.")


class StoredReferences(FixtureCase):
    fixture = None

    def test_results_equal_the_stored_references(self):
        for case in CASES:
            with self.subTest(case):
                self.assertTrue(os.path.isdir(os.path.join(REFERENCE, case)), "no references stored" + HINT)
                directory = os.path.join(self.tmp, case)
                code, out = run_case(case, directory)
                self.assertEqual(code, 0, out[-2000:])
                reports = compare_case(case, directory)
                if reports:
                    self.fail("%s differs from its references:\n%s%s" % (case, "\n".join(reports), HINT))


def replace_cell(text, line, column, change):
    """The text with cell column of line (from 1; cells apart by blanks or tabs) replaced by change(cell)."""
    lines = text.split("\n")
    cells = re.split(r"(\s+)", lines[line - 1].strip())
    cells[2 * (column - 1)] = change(cells[2 * (column - 1)])
    lines[line - 1] = "".join(cells)
    return "\n".join(lines)


def replace_first_cell(text, change):
    """The grid text with its first cell that is not nodata replaced by change(cell)."""
    lines = text.split("\n")
    line = next(n for n in range(7, len(lines)) if lines[n - 1].split().count("-9999") < len(lines[n - 1].split()))
    column = next(k for k, v in enumerate(lines[line - 1].split(), start=1) if v != "-9999")
    return replace_cell(text, line, column, change)


GRID = "temperature_20010101.012"
TABLE = "temperature.sta"
# label, file, edit of its text (None: the file removed), text expected in the report (None: accepted)
EDITS = [
    ("grid cell within rounding", GRID, lambda t: replace_first_cell(t, lambda v: repr(float(v) * (1 + GRID_RTOL / 4))),
     None),
    ("grid cell changed", GRID, lambda t: replace_first_cell(t, lambda v: repr(float(v) + 0.01)),
     GRID + " (ASCII grid): 1 difference(s)"),
    ("grid cell nodata", GRID, lambda t: replace_first_cell(t, lambda v: "-9999"), "instead of"),
    ("grid header", GRID, lambda t: replace_cell(t, 5, 2, lambda v: "50"), "header"),
    ("grid row missing", GRID, lambda t: t[:t.rindex("\n", 0, len(t) - 1) + 1], "35 rows instead of 36"),
    ("table value by its last digit", TABLE, lambda t: replace_cell(t, 4, 5, lambda v: "%.3f" % (float(v) + 0.001)),
     None),
    ("table value changed", TABLE, lambda t: replace_cell(t, 4, 5, lambda v: "%.3f" % (float(v) + 0.002)),
     TABLE + " (statistics table): 1 difference(s)"),
    ("table date changed", TABLE, lambda t: replace_cell(t, 9, 4, lambda v: str(int(v) + 1)), "line 9, column 4"),
    ("table title changed", TABLE, lambda t: replace_cell(t, 2, 1, lambda v: "x" + v), "line 2, column 1"),
    ("table line missing", TABLE, lambda t: t[:t.rindex("\n", 0, len(t) - 1) + 1], "lines instead of"),
    ("file missing", GRID, None, GRID + ": stored, but not written by the run"),
]


class Comparison(FixtureCase):
    fixture = None

    def copy_of_references(self):
        directory = os.path.join(self.tmp, "example")
        shutil.rmtree(directory, ignore_errors=True)
        shutil.copytree(os.path.join(REFERENCE, "example"), directory)
        return directory

    def test_stored_files_and_rounding_pass_other_changes_are_found(self):
        self.assertEqual(compare_case("example", self.copy_of_references()), [])
        for label, name, edit, expected in EDITS:
            with self.subTest(label):
                directory = self.copy_of_references()
                path = os.path.join(directory, name)
                if edit is None:
                    os.remove(path)
                else:
                    with open(path) as f:
                        text = f.read()
                    changed = edit(text)
                    self.assertNotEqual(changed, text)
                    with open(path, "w") as f:
                        f.write(changed)
                reports = compare_case("example", directory)
                if expected is None:
                    self.assertEqual(reports, [])
                else:
                    self.assertEqual(len(reports), 1, reports)
                    self.assertIn(expected, reports[0])

    def test_a_new_result_file_must_be_stored(self):
        directory = self.copy_of_references()
        shutil.copy(os.path.join(directory, GRID), os.path.join(directory, "snow_20010101.000"))
        self.assertEqual(compare_case("example", directory), ["snow_20010101.000: written by the run, but not stored"])


if __name__ == "__main__":
    main()
