"""The radiation correction on the example basin (a valley draining east at
50 N, 1 January, method 2 with four sub-intervals per hour and c = 0.5):
the sunny side of the valley gets more than a horizontal plane and the shady
side less, all factors lie within 0..5 and are 0 at night, and the corrected
temperature is raised on the south-facing cells and lowered on the
north-facing ones; with n = 3 only every third step computes and writes;
with the shadow written per sub-interval, 1 and 3 threads
and both MPI programs on 1, 2 and 3 processes write the same files; a control
file without the section fails with 17."""

import os

from tarnwell_e2e import EXAMPLES, ND, FixtureCase, fatal_lines, files_named, main, reproduction_runs, write_speed_file

HOURS = 24
SOUTH, NORTH = "south", "north"
SHADOW_WRITE = ("shadow.asc       # shadow of the terrain\n0       # write code",
                "shadow.asc       # shadow of the terrain\n2       # write code")


def facing(aspect):
    if 135 <= aspect <= 225:
        return SOUTH
    if aspect >= 315 or aspect <= 45:
        return NORTH
    return None


def radiation_files(directory):
    return files_named(directory, ("exkorr", "tkorr", "shadow"))


class RadiationCorrection(FixtureCase):
    fixture = EXAMPLES

    def setUp(self):
        super().setUp()
        zones = self.grid("zones.asc")
        self.cells = [(r, c) for r, row in enumerate(zones) for c, z in enumerate(row) if z != ND]

    def run_ok(self, **kwargs):
        code, out = self.run_model(**kwargs)
        self.assertEqual(code, 0, out[-3000:])
        return out

    def test_the_sunny_side_gains_and_the_shady_side_loses(self):
        self.run_ok(threads=2)
        aspect = self.grid("dem.$ex")
        side = {rc: facing(aspect[rc[0]][rc[1]]) for rc in self.cells}
        south = [rc for rc in self.cells if side[rc] == SOUTH]
        north = [rc for rc in self.cells if side[rc] == NORTH]
        self.assertGreater(len(south), 100)
        self.assertGreater(len(north), 100)

        def mean(grid, cells):
            return sum(grid[r][c] for r, c in cells) / len(cells)

        lit_hours = 0
        for h in range(1, HOURS + 1):  # the hour stamps: the step ends at h o'clock
            f = self.grid("exkorr_20010101.%03d" % h)
            t = self.grid("tkorr_20010101.%03d" % h)
            air = self.grid("temperature_20010101.%03d" % h)
            values = [f[r][c] for r, c in self.cells]
            self.assertTrue(all(0 <= v <= 5 for v in values), h)
            # No sun before 8 or after 18 o'clock: no factor, no modification.
            if h <= 7 or h >= 18:
                self.assertEqual(set(values), {0.0}, h)
                self.assertTrue(all(t[r][c] == air[r][c] for r, c in self.cells), h)
            lit_hours += max(values) > 0
            if 10 <= h <= 15:
                self.assertGreater(mean(f, south), 1, h)
                self.assertLess(mean(f, north), 1, h)
            if h == 12:
                self.assertGreater(mean(t, south) - mean(air, south), 0)
                self.assertLess(mean(t, north) - mean(air, north), 0)
            # outside the basin: nodata
            self.assertEqual(f[0][0], ND)
        self.assertGreaterEqual(lit_hours, 8)
        self.assertIn("file expokorr, compiled at", self.read("Tarnwell_Diag.xml"))

    def test_threads_and_processes_write_the_same_files(self):
        self.edit(*SHADOW_WRITE)
        self.run_ok(threads=1)
        reference = radiation_files(self.dir)
        # four sub-intervals a step: the shadow of each under the step's stamp and
        # a repeat count; the low sun of the morning and the late afternoon casts them
        self.assertIn("shadow_20010101.012_003", reference)
        for hour, shaded in ((9, True), (12, False), (17, True)):
            marks = {v for name, data in reference.items() if name.startswith("shadow_20010101.%03d" % hour)
                     for v in data.decode().split()[12:]}
            self.assertEqual(marks - {"-9999"}, {"0", "1"} if shaded else {"0"}, hour)
        for run in reproduction_runs():
            with self.subTest(run.label):
                self.fresh()
                self.edit(*SHADOW_WRITE)
                if run.processes:
                    write_speed_file(self.dir)
                self.run_ok(command=run.command, threads=run.threads)
                files = radiation_files(self.dir)
                self.assertEqual(sorted(files), sorted(reference))
                for name, data in reference.items():
                    self.assertTrue(files[name] == data, "%s differs (%s)" % (name, run.label))

    def test_every_third_step_computes_and_writes(self):
        self.edit("1       # computed in every step", "3       # computed in every third step")
        self.run_ok()
        for stem in ("exkorr", "tkorr"):
            written = sorted(n for n in os.listdir(self.dir) if n.startswith(stem))
            # the last step (24 o'clock) computes nothing, so nothing goes under the grid's own name
            self.assertEqual(written, ["%s_20010101.%03d" % (stem, h) for h in range(1, HOURS + 1, 3)])

    def test_the_section_is_mandatory(self):
        text = self.read("control.ini")
        start = text.index("[radiation_correction]")
        self.write("control.ini", text[:start] + text[text.index("[irrigation]"):])
        code, out = self.run_model()
        self.assertEqual(code, 17, out[-2000:])
        self.assertIn("error in control file, [radiation_correction]; (EOF)not found!", fatal_lines(self.dir)[0])


if __name__ == "__main__":
    main()
