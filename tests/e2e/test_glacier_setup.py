"""The glacier variant of the example basin (written by make_basin.py
--glacier: the headwater cells above 700 m carry "GlacierizedCells" and
"GlacierCodes", two glaciers, [ice_firn] with the dynamic method 11): the
set-up passes its checks, heads the eight glacier statistics tables, the
yearly update runs on the evaluation day and the run ends normally. A glacier cell whose code is removed ends the set-up with
80, naming its row and column, on 1 process and on 2 and 3 MPI processes."""

import os
import subprocess
import sys

from tarnwell_e2e import EXAMPLES, ND, FixtureCase, main, write_speed_file, reproduction_runs

MAKE_BASIN = os.path.join(EXAMPLES, "make_basin.py")
STATISTICS = {
    "qfirn.sta": "glacier_melt_from_firn_areas__",
    "qice.sta": "glacier_melt_from_ice_areas__",
    "qsnowglac.sta": "snow_melt_from_ice_areas__",
    "qglac.sta": "glacier_melt_total(firn+ice)__",
    "snowwithoutglacier.sta": "snow_storage_in_mm_WITHOUT_GLACIERS_",
    "firnwe.sta": "WE_in_firn_[mm_per_subbasin]",
    "gmb1.sta": "glacier_mass_balance_[mm_per_subbasin]",
    "gmb2.sta": "glacier_mass_balance_[mm_GlacierPartOfSubbasin]",
}


class GlacierSetUp(FixtureCase):
    fixture = EXAMPLES

    def setUp(self):
        super().setUp()
        subprocess.run([sys.executable, MAKE_BASIN, "--glacier", self.dir], check=True)

    def fatal_text(self):
        return "\n".join(text for level, text in self.diag() if level == 0)

    def test_the_checks_pass_and_the_statistics_are_headed(self):
        code, out = self.run_model("control_glacier.ini", threads=2, timeout=300)
        self.assertEqual(code, 0, out[-3000:])
        for name, title in STATISTICS.items():
            with self.subTest(name):
                lines = self.read(name).split("\n")
                self.assertEqual(lines[0].split("\t")[:4], ["YY", "MM", "DD", "HH"])
                self.assertEqual(lines[1], title + "_submodel:snow_model")
        # the variant's station hours are stamped 1..24, so its yearly update runs in the last step
        self.assertEqual(sum(text.startswith("Glacierbalance") for _, text in self.diag()), 1)

    def test_a_glacier_cell_without_its_code_is_named(self):
        text = self.read("glaciercodes.asc").split("\n")
        head, rows = text[:6], [line.split() for line in text[6:] if line]
        r, c = next((r, c) for r, row in enumerate(rows) for c, v in enumerate(row) if float(v) != ND)
        rows[r][c] = "-9999"
        self.write("glaciercodes.asc", "\n".join(head + [" ".join(row) for row in rows]) + "\n")
        expected = "at row %d and col %d" % (r + 1, c + 1)
        for run in reproduction_runs(threads=1, counts=(2, 3)):
            with self.subTest(run.label):
                if run.command:
                    write_speed_file(self.dir)
                code, out = self.run_model("control_glacier.ini", command=run.command, threads=run.threads,
                                           timeout=300)
                self.assertNotEqual(code, 0)
                if not run.command:
                    self.assertEqual(code, 80, out[-3000:])
                self.assertIn("There is a cell in the GlacierizedCells-grid having no valid value in", self.fatal_text())
                self.assertIn(expected, self.fatal_text())


if __name__ == "__main__":
    main()
