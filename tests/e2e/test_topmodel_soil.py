"""The TOPMODEL soil model driven over five hourly days on the example basin's
TOPMODEL grids (topographic index and flow travel times from
examples/make_basin.py), set up by the set-up object in its TOPMODEL mode,
with the reinfiltrating fraction 0 and no snow, interception or
evapotranspiration: per subbasin the water put in equals the runoff Qg plus
the change of what the model stores (soil, unsaturated zone, interflow store,
less the mean deficit, the runoff queued in the flow-time zones and the
linear stores of direct runoff and delayed baseflow), within 1e-9 of the
input. The statistics hold the runoff of the balance, the state section and
the zone shares are written, and 1 and 3 threads give the same files."""

import math
import os

from tarnwell_e2e import BIN, EXAMPLES, FixtureCase, main, output_files, run

DRIVER = os.path.join(BIN, "tarnwell_topmodel_driver")
DAYS = 5
TOLERANCE = 1e-9

STANDARD_GRIDS = "\n".join([
    "$inputdir//topindex.asc topographic_faktor fillcode = 0 readcode = 1",
    "$inputdir//flowtimes.asc flow_times fillcode = 0 readcode = 1",
    "soil_storage.asc soil_storage fillcode = 0 readcode = 0 defaultValue = 0.6",
    "nfk.asc available_soil_moisture fillcode = 0 readcode = 0 defaultValue = 120",
])

PARAMETERS = [  # one column per subbasin 1..4
    ("0.03 0.02 0.025 0.02", "m: recession parameter (m)"),
    ("1e-6 2e-6 1e-6 2e-6", "Tkorr"),
    ("0.05 0.05 0.1 0.05", "Kkorr"),
    ("2 3 2 4", "k_ELS_QD (h)"),
    ("20 25 20 30", "SHmax (mm)"),
    ("6 8 6 10", "k_ELS_QI (h)"),
    ("48 48 24 48", "k_ELS_QBB (h)"),
    ("0.01 0.01 0.02 0.01", "alpha (mm/h)"),
    ("0.5 0.5 0.5 0.5", "QBBini (mm)"),
    ("2 2 2 2", "SUZini (mm)"),
    ("0.3 0.3 0.2 0.3", "SDini"),
    ("8 8 8 8", "Pgrenz (mm/h)"),
    ("0 0 0 0", "Rrueck"),
    ("0 0 0 0", "QDsnow"),
]


def soil_section(method):
    lines = ["", "[soil_model]", "1       # switch", "60      # time step in minutes",
             "%d       # method (2: delayed baseflow store)" % method]
    for name, code in (("sd", 1), ("suz", 1), ("sif", 1), ("sbia", 0), ("nfkia", 0), ("ssp", 1), ("qd", 1),
                       ("qi", 1)):
        lines += ["%s.asc   # grid" % name, "%d       # write code: every step" % code]
    lines.append("peakflow.asc   # peak flow, written at the end")
    lines += ["%s.sta 2001   # statistic per subbasin, every step" % s
              for s in ("qd", "qi", "qb", "qbb", "qg", "sb", "suz", "sif", "sd")]
    lines.append("1 2 3 4   # subbasin codes")
    lines += ["%s   # %s" % p for p in PARAMETERS]
    lines += ["0       # read control parameter for storage grids", "storage.ftz   # storage content file"]
    return "\n".join(lines) + "\n"


def rain(day, hour):
    """A light shower, a downpour above the macropore threshold, dry days and a long rain (mm/h)."""
    if day == 1 and 10 <= hour <= 16:
        return 2.0
    if day == 2 and 5 <= hour <= 8:
        return 12.0
    if day == 4 and 12 <= hour <= 20:
        return 4.0
    return 0.0


def read_balance(path):
    """Rows of the driver's balance table per subbasin code, step 0 first."""
    with open(path) as f:
        head = f.readline().split()
        rows = {}
        for line in f:
            values = dict(zip(head, map(float, line.split())))
            rows.setdefault(int(values["code"]), []).append(values)
    return rows


def stored(row):
    """What the model holds in a subbasin, mm: soil, unsaturated zone, interflow store,
    less the deficit, the queued runoff and the two linear stores."""
    c = math.exp(-row["dt"] / row["kQD"])
    c2 = math.exp(-row["dt"] / row["kQBB"])
    return (row["SBnFK"] + row["SUZ"] + row["SIF"] - row["SDmean"] + row["queued"] + row["QD"] * c / (1 - c)
            + row["QBB"] * c2 / (1 - c2))


class TopmodelSoil(FixtureCase):
    fixture = EXAMPLES

    def prepare(self, method=1):
        # the example lists "zonegrid_soilmodel" already
        self.edit("9       # number of standard grids\n", "13       # number of standard grids\n")
        self.edit("fillcode = 0 readcode = 0   # water on the fields' surface\n",
                  "fillcode = 0 readcode = 0   # water on the fields' surface\n" + STANDARD_GRIDS + "\n")
        self.edit("1       # end day", "%d       # end day" % DAYS)
        self.edit("\nend of control file", soil_section(method) + "\nend of control file")
        # the hour h of a day stamped at its end, h + 1, as the example's period runs 1..24
        self.write("input.txt", "".join("2001 1 %d %d %g\n" % (d, h + 1, rain(d, h))
                                        for d in range(1, DAYS + 1) for h in range(24)))

    def drive(self, threads=1):
        r = run([DRIVER, "control.ini", "input.txt", "balance.txt"], self.dir, threads=threads)
        self.assertEqual(r.returncode, 0, r.stdout[-3000:])
        return read_balance(self.path("balance.txt"))

    def check_balance(self, rows):
        for code, steps in rows.items():
            with self.subTest(subbasin=code):
                self.assertEqual(len(steps), DAYS * 24 + 1)
                water_in = sum(s["input"] for s in steps[1:])
                runoff = sum(s["Qg"] for s in steps[1:])
                change = stored(steps[-1]) - stored(steps[0])
                self.assertGreater(water_in, 10)
                self.assertGreater(runoff, 0)
                self.assertLess(abs(water_in - runoff - change), TOLERANCE * water_in,
                                (water_in, runoff, change))
                # The storages move: the deficit is not constant, water passes the queue.
                self.assertGreater(max(s["queued"] for s in steps), 0)
                self.assertNotEqual(steps[0]["SDmean"], steps[-1]["SDmean"])

    def test_water_balance_per_subbasin(self):
        self.prepare(method=1)
        rows = self.drive()
        self.check_balance(rows)
        for steps in rows.values():
            self.assertTrue(all(s["QBB"] == 0 for s in steps[1:]))
        # The statistics of the total runoff hold the last step's Qg (4 decimals).
        last = [l.split() for l in self.read("qg.sta").splitlines() if l.startswith("2001")][-1]
        self.assertEqual([float(v) for v in last[4:8]], [round(rows[k][-1]["Qg"], 4) for k in (1, 2, 3, 4)])
        self.assertFalse(os.path.exists(self.path("qbb.sta")))
        # The zone shares of the four subbasins, the state section, the peak flow.
        log = self.read("modell.log")
        self.assertTrue(log.startswith("Fliesszeitverteilung:\nTG\t   1\t("), log)
        self.assertEqual(log.count("Zonen):"), 4)
        state = self.read("storage.ftz")
        self.assertTrue(state.startswith("[soil_model]\n4 (number of subasins)\n1\t2\t3\t4\t(code)\n"), state[:200])
        self.assertTrue(os.path.exists(self.path("peakflow.asc")))

    def test_water_balance_with_delayed_baseflow(self):
        self.prepare(method=2)
        rows = self.drive()
        self.check_balance(rows)
        for steps in rows.values():
            self.assertGreater(steps[-1]["QBB"], 0)
        self.assertTrue(os.path.exists(self.path("qbb.sta")))

    def test_same_files_with_one_and_three_threads(self):
        self.prepare(method=2)
        self.drive(threads=1)
        one = output_files(self.dir, skip=("driver_diag.xml",))
        self.drive(threads=3)
        three = output_files(self.dir, skip=("driver_diag.xml",))
        self.assertEqual(sorted(one), sorted(three))
        grids = [name for name in one if name in ("sd.asc", "suz.asc", "sif.asc", "qd.asc", "qi.asc", "ssp.asc")]
        self.assertEqual(len(grids), 6)
        for name in one:
            if name not in ("modell.log", "storage.ftz"):  # both appended by each run
                self.assertEqual(one[name], three[name], name)


if __name__ == "__main__":
    main()
