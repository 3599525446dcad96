"""Regional superposition in a whole run: the grid of an entity from two
standard grids over two regions with their transition layers, its statistics
table, and the set-up failures of a wrong entity block."""

import os

from tarnwell_e2e import ND, FixtureCase, main

RANK = {1: 0, 5: 1}  # region code -> position in the weight lists
WEIGHTS = {"ta": [0.25, 1.0], "tb": [0.75, 0.0]}


class Superposition(FixtureCase):
    fixture = "superpos"
    threads = 2

    def test_entity_grid_and_statistics(self):
        code, out = self.run_model()
        self.assertEqual(code, 0, out[-3000:])
        zones = self.grid("zones.asc")
        inputs = {"ta": self.grid("ta.asc"), "tb": self.grid("tb.asc")}
        layers = [(self.grid("regions.asc"), self.grid("regions.$w1")),
                  (self.grid("regions.$r2"), self.grid("regions.$w2"))]
        mix = self.grid("tmix.asc")
        sums = {}
        for r, line in enumerate(zones):
            for c, z in enumerate(line):
                if z == ND:
                    self.assertEqual(mix[r][c], ND)
                    continue
                expected = 0.0
                for regions, weights in layers:
                    code_ = int(regions[r][c])
                    if code_ <= 0:
                        continue
                    k = RANK[code_]
                    expected += weights[r][c] * sum(inputs[n][r][c] * WEIGHTS[n][k] for n in inputs)
                self.assertAlmostEqual(mix[r][c], expected, delta=1e-3, msg=(r, c))
                sums.setdefault(int(z), []).append(mix[r][c])
        # At least one cell mixes both regions.
        self.assertTrue(any(0 < w < 1 for line in layers[0][1] for w in line))

        with open(os.path.join(self.dir, "tmix.tab")) as f:
            rows = [l.split() for l in f.read().split("\n") if l.strip()]
        self.assertEqual(rows[0][4:6], ['"1"', '"2"'])
        self.assertEqual(rows[1], ["tmix_submodel:RegionalSuperposition"])
        means = [float(v) for v in rows[3][4:]]
        for i, zone in enumerate([1, 2]):
            self.assertAlmostEqual(means[i], sum(sums[zone]) / len(sums[zone]), delta=1e-3)
        self.assertIn("initializing module RegionalSuperposition", out)

    def test_rejected_blocks_end_the_set_up(self):
        cases = [
            ("weights=0.75, 0;", "weights=0.7498, 0;", 135,
             "region 1: The sum of all weights is not 1.0 but 0.9998"),
            ("regions = 1 5;", "regions = 5 1;", 134, "region on position 1 in the region list should have value 1"),
            ("regions = 1 5;", "regions = 1 6;", 134, "region on position 2 was read as 6"),
            ("NumberOfEntities = 1;", "Entities = 1;", 133,
             'could not read "NumberOfEntities" keyword in section [RegionalSuperposition]'),
            ("statcode = 2001;\n}", "statcode = 2001;\n", 17, 'closing "}" of superposition entity 1'),
        ]
        with open(os.path.join(self.dir, "control.ini")) as f:
            original = f.read()
        for old, new, expected, text in cases:
            with self.subTest(new=new):
                with open(os.path.join(self.dir, "control.ini"), "w") as f:
                    f.write(original)
                self.edit(old, new)
                code, out = self.run_model()
                self.assertEqual(code, expected, out[-3000:])
                self.assertIn(text, out)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "tmix.asc")))


if __name__ == "__main__":
    main()
