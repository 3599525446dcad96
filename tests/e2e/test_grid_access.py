"""A sub-model reaches another's grid only through its table: no source of a sub-model casts the constness
away from a grid or stack (a read-only view made writable by a const_cast), nor opens the base's door to
the writable table of named grids (GridTableDoor). That a write through the look-up by name or through the
table does not build is the compile test takengrids.write_by_name_does_not_compile."""

import glob
import os
import re
import unittest

from tarnwell_e2e import ROOT, main

# The folders of the sub-models and of the meteorological input.
SUB_MODELS = ("meteo", "surface", "snow", "unsatzon", "lateral", "routing", "topmodel")
# The base's door to the writable table, used by name.
TABLE_DOOR = re.compile(r"\bGridTableDoor\b")
# A cast to a matrix or stack of values (double**, double** const*, double*** ...) or to a view of one.
GRID_CAST = re.compile(r"const_cast\s*<\s*(?:[^<>]*\bdouble\s*\*[^<>]*\*|[^<>]*\b(?:GridView|StackView)\b)[^<>]*>")


def sources():
    for folder in SUB_MODELS:
        for pattern in ("*.h", "*.cpp"):
            yield from sorted(glob.glob(os.path.join(ROOT, folder, "**", pattern), recursive=True))


def findings(path, pattern):
    with open(path, encoding="utf-8") as f:
        return [f"{os.path.relpath(path, ROOT)}:{n}: {line.strip()}"
                for n, line in enumerate(f, 1) if pattern.search(line)]


class GridAccessTest(unittest.TestCase):
    def test_patterns_find_what_they_look_for(self):
        for text in ("TopLanduseCode(const_cast<double** const*>(landuseGrids.data()), 1, r, c)",
                     "double** w = const_cast<double**>(view);",
                     "auto s = const_cast<double***>(stack);",
                     "const_cast<takengrids::GridView&>(g)"):
            self.assertRegex(text, GRID_CAST)
        for text in ("const_cast<unsatzonmodellklasse&>(*this)", "const_cast<landuseentry*>(entry)"):
            self.assertNotRegex(text, GRID_CAST)

    def test_no_sub_model_casts_a_grid_writable(self):
        files = list(sources())
        self.assertGreater(len(files), 100)
        found = [hit for path in files for hit in findings(path, GRID_CAST)]
        self.assertEqual(found, [], "a sub-model casts a grid or view writable:\n" + "\n".join(found))

    def test_no_sub_model_opens_the_writable_table(self):
        self.assertRegex("GridTableDoor::Of(*this)[i].grid", TABLE_DOOR)
        self.assertNotRegex("GridTableDoorway", TABLE_DOOR)
        found = [hit for path in sources() for hit in findings(path, TABLE_DOOR)]
        self.assertEqual(found, [], "a sub-model opens the writable table:\n" + "\n".join(found))


if __name__ == "__main__":
    main()
