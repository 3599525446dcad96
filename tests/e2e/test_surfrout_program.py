"""The surface routing in the Richards programs over the soil model, on the soil-step basin with river cells at
the two subbasins' outlets: the surface runoff of the rain event reaches Qg through the overland flow, the zones
and the storages; with the silting-up model on, the water left on the surface goes back to the soil and none is
lost; the same files with 1 and 3 threads; the section is written to the storage content file.
(1, 2 and 3 processes: tests/e2e/test_surfrout.py.)"""

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(__file__))
from tarnwell_e2e import FixtureCase, main, output_files, read_text, run_program, write_text  # noqa: E402
from test_surfrout import routing_section  # noqa: E402

NCOLS, NROWS, ND = 24, 16, -9999
# The silting-up model over the grassland of the fixture, which is never tilled.
SILTING_UP = """[SiltingUpModel]
1       # switch
60      # time step in minutes
1       # method: the built-in formula
sdisp.sta 0
qdsu.sta 2001
sdisp.asc
0
rainpause.asc
0
ekin.asc
0
tsbb.asc
0
qdsu.asc
0
1 2     # subbasin codes (the first and the last)
0.25 0.25   # minimum rain pause in days
0       # read code of the state grids
"""


def inside(r, c):
    return ((c - 11.5) / 12.0) ** 2 + ((r - 7.5) / 8.0) ** 2 <= 1.0


def river(r, c):
    return c in (11, 23) or (c == 22 and not inside(r, 23))


def write_grid(path, value):
    lines = ["ncols %d" % NCOLS, "nrows %d" % NROWS, "xllcorner 3500000", "yllcorner 5500000", "cellsize 100",
             "NODATA_value %d" % ND]
    for r in range(NROWS):
        lines.append(" ".join(("%g" % value(r, c)) if inside(r, c) else str(ND) for c in range(NCOLS)))
    write_text(path, "\n".join(lines) + "\n")


def read_table(path):
    rows = []
    for line in read_text(path).split("\n")[3:]:
        v = line.split()
        if len(v) > 4:
            rows.append(([int(x) for x in v[:4]], [float(x) for x in v[4:]]))
    return rows


class SurfaceRoutingProgram(FixtureCase):
    fixture = "soilbasin"

    def setUp(self):
        super().setUp()
        shutil.copy(self.path("control.ini"), self.path("control.ini.orig"))
        self.switch_on(self.dir)

    def switch_on(self, d, method=2, switch=1):
        # Method 6 moves the water of cells without river values only.
        dry = ND if method == 6 else 0
        write_grid(os.path.join(d, "riverdepth.asc"), lambda r, c: 1 if river(r, c) else dry)
        write_grid(os.path.join(d, "riverwidth.asc"), lambda r, c: 3 if river(r, c) else dry)
        path = os.path.join(d, "control.ini")
        text = read_text(path)
        grids = ("$inputdir//riverdepth.asc river_depth fillcode = 0 readcode = 1\n"
                 "$inputdir//riverwidth.asc river_width fillcode = 0 readcode = 1\n"
                 "$inputdir//zeros.asc river_links fillcode = 0 readcode = 1\n"
                 "$inputdir//zeros.asc SurfStorSiltingUp fillcode = 0 readcode = 1\n")
        text = text.replace("11      # number of standard grids\n", "15      # number of standard grids\n" + grids)
        text = text.replace("[SurfaceRoutingModel]\n0       # switch\n60      # time step in minutes\n",
                            routing_section(switch, method, (2001,) * 4, storage="srstor.sta 2001"))
        write_text(path, text)

    def copy(self, name):
        d = self.fixture_copy(name, self.dir)
        return d

    def run_at(self, d, command, threads):
        status, out = run_program(d, command, ("control.ini",), threads, 300)
        self.assertEqual(status, 0, out[-3000:])
        return status, out

    def test_surface_runoff_reaches_qg_through_the_rivers(self):
        self.run_at(self.dir, None, 2)
        qd = read_table(self.path("qd.sta"))
        qdsr = read_table(self.path("qdsr.sta"))
        qgsr = read_table(self.path("qgsr.sta"))
        qbsr = read_table(self.path("qbsr.sta"))
        qisr = read_table(self.path("qisr.sta"))
        self.assertEqual(len(qdsr), 72)
        # Nothing before the rain; the surface runoff of the event arrives delayed and smoothed.
        self.assertTrue(all(v == 0 for _, row in qdsr[:8] for v in row))
        peak_soil = max(range(72), key=lambda i: qd[i][1][0])
        peak_routed = max(range(72), key=lambda i: qdsr[i][1][0])
        self.assertGreaterEqual(peak_routed, peak_soil)
        self.assertLess(max(r[1][0] for r in qdsr), max(r[1][0] for r in qd))
        routed, generated = sum(r[1][0] for r in qdsr), sum(r[1][0] for r in qd)
        self.assertGreater(routed, 0.2 * generated)  # the rest infiltrates again on its way
        self.assertLessEqual(routed, generated * (1 + 1e-4))
        for g, d, i, b in zip(qgsr, qdsr, qisr, qbsr):
            for k in range(2):
                self.assertAlmostEqual(g[1][k], d[1][k] + i[1][k] + b[1][k], delta=3e-5)
        log = self.read("modell_0.log")
        self.assertIn("Flow time distribution:\nTG\t   1\t(  4\tZonen):", log)
        self.assertIn("[SurfaceRoutingModel]\n2 (number of subasins)\n", self.read("storage.ftz_0"))

    def test_silting_up_hands_the_surface_water_back_without_loss(self):
        # The silting-up model takes the water the surface routing leaves on the ground into the soil's input of
        # the next step; over fields that are never tilled nothing runs off there, so every mm of rain has
        # infiltrated, left through the rivers or is still on the surface. The run ends 20 hours after the rain,
        # when the flow-time zones and the linear storages of one hour have emptied.
        self.edit("[SiltingUpModel]\n0       # switch\n60      # time step in minutes\n", SILTING_UP)
        self.edit("23      # end hour\n3       # end day", "11      # end hour\n2       # end day")
        self.edit("2 3     # kelsqd (h)", "1 1     # kelsqd (h)")
        status, out = run_program(self.dir, None, ("control.ini", "-diaglevel:DEBUG"), 2, 300)
        self.assertEqual(status, 0, out[-3000:])
        # The set-up's check of the declared grids finds the surface routing's weights (and says what is absent).
        self.assertIn('unsatzon_model goes on without the optional grid "lake_codes" (set-up)', out)
        self.assertNotIn('"SurfaceRoutingWeights"', out)
        tables = {name: read_table(self.path(name + ".sta"))
                  for name in ("precipitation", "infilt", "qdsr", "srstor", "qdsu")}
        for s in range(2):
            rain, infiltrated, routed = (sum(r[1][s] for r in tables[n]) for n in ("precipitation", "infilt", "qdsr"))
            left = tables["srstor"][-1][1][s]
            self.assertEqual(rain, 51.0)
            # The tables print 5 decimals: 36 rounded rows of each.
            self.assertAlmostEqual(infiltrated + routed + left, rain, delta=5e-4)
            self.assertGreater(routed, 0.3 * rain)
            self.assertEqual(sum(r[1][s] for r in tables["qdsu"]), 0.0)

    def test_the_same_files_with_one_and_three_threads(self):
        one, three = self.copy("one"), self.copy("three")
        self.run_at(one, None, 1)
        self.run_at(three, None, 3)
        a, b = output_files(one), output_files(three)
        self.assertEqual(sorted(a), sorted(b))
        for name in a:
            self.assertTrue(a[name] == b[name], name)

    def test_water_levels_with_switch_three_over_the_soil_model(self):
        one, three = self.copy("levels1"), self.copy("levels3")
        for d in (one, three):
            shutil.copy(os.path.join(self.dir, "control.ini.orig"), os.path.join(d, "control.ini"))
            self.switch_on(d, method=6, switch=3)
        self.run_at(one, None, 1)
        self.run_at(three, None, 3)
        qd = read_table(os.path.join(one, "qd.sta"))
        qdsr = read_table(os.path.join(one, "qdsr.sta"))
        routed, generated = sum(r[1][0] for r in qdsr), sum(r[1][0] for r in qd)
        self.assertGreater(routed, 0.0)
        self.assertLessEqual(routed, generated * (1 + 1e-4))
        a, b = output_files(one), output_files(three)
        self.assertEqual(sorted(a), sorted(b))
        for name in a:
            self.assertTrue(a[name] == b[name], name)


if __name__ == "__main__":
    main()
