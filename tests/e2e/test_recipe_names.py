"""The recipe for a new sub-model ("Adding a sub-model" in docs/architecture.md) and its worked example
(docs/sub-model-example.md) against the tree: every name in backticks is a name of the code, the
generator of the examples or a test, every file they name exists, and every line of the code snippets
of the recipe stands in a source file. The example's own files (those with a heading of their own on
its page) and the names they or the recipe declare are new, so they are not looked for."""

import glob
import os
import re
import unittest

from tarnwell_e2e import ROOT, main

ARCHITECTURE = os.path.join(ROOT, "docs", "architecture.md")
EXAMPLE = os.path.join(ROOT, "docs", "sub-model-example.md")
# Where the names of the recipe live: the model, the programs, the generator of the examples, the scripts
# and the tests.
TREE = ("app", "grids", "config", "tables", "meteo", "unsatzon", "surface", "snow", "lateral", "routing",
        "topmodel", "examples", "scripts", "tests")
SOURCES = (".h", ".cpp", ".py", ".sh", ".cmake", ".txt")
IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
# A file named with its folder (a trailing "*" for every file of a stem), or a bare source file.
PATH = re.compile(r"(?<![\w/.-])((?:[\w-]+/)+[\w.-]+\.(?:h|cpp|py|sh|md|ini|\*))")
BARE_SOURCE = re.compile(r"(?<![\w/.-])(\w+\.(?:h|cpp))\b")


def section(text, heading):
    """The section under heading, up to the next heading of its level."""
    start = text.index(heading + "\n")
    end = text.find("\n## ", start + len(heading))
    return text[start:] if end < 0 else text[start:end]


def prose(text):
    """The text without its fenced code blocks."""
    return re.sub(r"```.*?```", "", text, flags=re.S)


def in_backticks(text):
    return re.findall(r"`([^`\n]+)`", prose(text).replace("\n   ", " "))


def snippets(text, language="cpp"):
    return re.findall(r"```%s\n(.*?)```" % language, text, flags=re.S)


class Tree:
    """The words and the stripped lines of every source file of the tree, and the names of its files."""

    def __init__(self):
        self.words, self.lines, self.files = set(), set(), set()
        sources = [os.path.join(ROOT, "CMakeLists.txt")]
        for top in TREE:
            for directory, _, names in os.walk(os.path.join(ROOT, top)):
                self.files.update(names)
                sources += [os.path.join(directory, n) for n in names if n.endswith(SOURCES)]
        for path in sources:
            with open(path, errors="replace") as f:
                text = f.read()
            self.words.update(IDENTIFIER.findall(text))
            self.lines.update(line.strip() for line in text.splitlines())
        # Test files are named by their stems (e2e.test_example).
        self.words.update(os.path.splitext(n)[0] for n in self.files)


class RecipeNames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(ARCHITECTURE) as f:
            cls.recipe = section(f.read(), "## Adding a sub-model")
        with open(EXAMPLE) as f:
            cls.example = f.read()
        cls.tree = Tree()
        # The example's new files, and what they and the recipe's declarations declare.
        cls.new_files = re.findall(r"^## ([\w/]+\.(?:h|cpp))$", cls.example, re.M)
        own_code = re.findall(r"^## [\w/]+\.(?:h|cpp)\n\n```cpp\n(.*?)```", cls.example, re.M | re.S)
        cls.new_names = {w for block in own_code for w in IDENTIFIER.findall(block)}
        cls.new_names.update(re.findall(r"constexpr [\w:<>]+ (\w+)\{", cls.recipe))

    def test_the_pages_were_found(self):
        self.assertIn("ExchangeTable", self.recipe)
        self.assertEqual(len(self.new_files), 2, self.new_files)
        self.assertTrue(self.new_names)

    def test_names_in_backticks_are_names_of_the_tree(self):
        for page, text in (("recipe", self.recipe), ("example", self.example)):
            for span in in_backticks(text):
                for word in IDENTIFIER.findall(span):
                    with self.subTest(page=page, name=word):
                        self.assertTrue(word in self.tree.words or word in self.new_names,
                                        "%s names `%s` (in `%s`), which the tree does not have" % (page, word, span))

    def test_files_named_exist(self):
        for page, text in (("recipe", self.recipe), ("example", self.example)):
            for path in PATH.findall(prose(text)):
                if path in self.new_files:
                    continue
                with self.subTest(page=page, path=path):
                    self.assertTrue(glob.glob(os.path.join(ROOT, path)), "%s names %s, which is not there" % (page, path))
            for name in BARE_SOURCE.findall(prose(text)):
                if any(os.path.basename(f) == name for f in self.new_files):
                    continue
                with self.subTest(page=page, file=name):
                    self.assertTrue(name in self.tree.files, "%s names %s, which is not there" % (page, name))

    def test_code_snippets_of_the_recipe_stand_in_the_sources(self):
        blocks = snippets(self.recipe)
        self.assertTrue(blocks)
        for block in blocks:
            for line in block.splitlines():
                with self.subTest(line=line.strip()):
                    self.assertTrue(line.strip() in self.tree.lines, "no source file holds the line")


if __name__ == "__main__":
    main()
