"""Lakes of the discharge routing on the lake fixture through the routing test
driver, which stands in for the soil, snow and evapotranspiration models on the
lake cells: lake 1 drains through a hydraulic connection into lake 2, which
releases by its rules. The tables of both lakes close their balances, the
connection hands lake 2 what lake 1 gives out, and on 1, 2 and 3 processes of
both MPI stacks the lake cells of every process get the levels set on process
0 while process 0's files equal those of one process. Bad lakes and rule
sections end the set-up with their codes."""

import os

from routing_e2e import DRIVER, read, run, run_mpi
from tarnwell_e2e import FIXTURES, FixtureCase, edit_file, main, reproduction_runs
from tarnwell_e2e import WITH_MPI as MPI

LAKES = os.path.join(FIXTURES, "lakes")
PROCESS0_FILES = ("lake_1.txt", "lake_2.txt", "W_V_Table_01.dat", "W_V_Table_02.dat", "qstat.txt",
                  "routed_flows.txt", "wq_table.001")
COLUMNS = ("W[m]", "A[m2]", "V[m3]", "Qin[m3]", "Qout[m3]", "Irrig[m3]", "QGW[m3]", "ETR[m3]", "PREC[m3]",
           "dV[m3]", "Abstr[m3]", "Err[m3]")


def reservoir_rows(path):
    """The header lines and the rows of a reservoir table, each row a dict of its columns."""
    lines = read(path).split("\n")
    names = lines[0].split("\t")
    rows = [dict(zip(names, (float(v) for v in line.split("\t")))) for line in lines[3:] if line]
    return lines[:3], rows


def relative6(x):
    """The rounding of a value printed with six significant digits ("%lg")."""
    return 5e-6 * abs(x) + 1e-9


class Lakes(FixtureCase):
    fixture = "lakes"

    def run_driver(self, *extra):
        r = run([DRIVER, "control.ini"] + list(extra), self.dir)
        return r.returncode, r.stdout

    def test_the_lakes_close_their_balances_on_every_process_count(self):
        code, out = self.run_driver()
        self.assertEqual(code, 0, out[-3000:])
        self.assertIn("lakeCellsPerMPIRank[0] 24\n", out)
        # The level/volume tables: 402 m down to the deepest cell in 0.01 m rows.
        table = read(self.path("W_V_Table_01.dat")).split("\n")
        self.assertEqual(table[:3], ["waterlevel-volume-table lake 1", "Level[m a.s.l.]\tVolume[m^3]",
                                     "402\t150000"])
        self.assertEqual(table[-2], "400\t0")
        self.assertEqual(len(table), 2 + 200 + 1 + 1)

        head, one = reservoir_rows(self.path("lake_1.txt"))
        self.assertEqual(head[1], "reservoir_1")
        _, two = reservoir_rows(self.path("lake_2.txt"))
        self.assertEqual(len(one), 12)
        previous = {1: 60000.0, 2: 20000.0}
        for lake, rows in ((1, one), (2, two)):
            for n, row in enumerate(rows):
                with self.subTest(lake=lake, row=n):
                    self.assertLess(abs(row["Err[m3]"]), 1e-6 * row["V[m3]"])
                    # The volume changes by the terms of the step, within the printed digits.
                    change = (row["Qin[m3]"] + row["QGW[m3]"] + row["PREC[m3]"] - row["ETR[m3]"] - row["Irrig[m3]"] -
                              row["Abstr[m3]"] - row["Qout[m3]"])
                    self.assertAlmostEqual(change, row["dV[m3]"], delta=relative6(row["Qin[m3]"]) +
                                           relative6(row["Qout[m3]"]) + relative6(row["dV[m3]"]))
                    self.assertAlmostEqual(row["V[m3]"] - previous[lake], change,
                                           delta=relative6(row["V[m3]"]) + relative6(previous[lake]) + 1e-3)
                    # Rain and evaporation of the twelve cells, all wet once it rained: 0.5 and 0.05 mm per step.
                    self.assertEqual((row["PREC[m3]"], row["ETR[m3]"]), (60, 6))
                    previous[lake] = row["V[m3]"]
        for a, b in zip(one, two):
            # The connection's flow enters lake 2 at once (its channel is taken unrouted).
            self.assertEqual(a["Qout[m3]"], b["Qin[m3]"])
            self.assertGreater(a["W[m]"], b["W[m]"])
        self.assertTrue(all(b["V[m3]"] < a["V[m3]"] for a, b in zip(one, one[1:])))

        # The level of each lake over its wet cells: ponding = level - elevation.
        cells = read(self.path("lake_cells.txt")).split("\n")[:-1]
        self.assertEqual(len(cells), 24)
        dem = [l.split() for l in read(self.path("dem.asc")).split("\n")[6:12]]
        for line in cells:
            r, c, ponding = line.split()
            level = one[-1]["W[m]"] if int(c) <= 5 else two[-1]["W[m]"]
            elevation = float(dem[int(r) - 1][int(c) - 1])
            self.assertAlmostEqual(float(ponding), max(0.0, (level - elevation) * 1000), delta=1.0, msg=line)

        if not MPI:
            return
        serial = {name: read(self.path(name)) for name in PROCESS0_FILES}
        cells = sorted(cells)
        for mpi_run in reproduction_runs(threads=None):
            with self.subTest(mpi_run.label):
                m, dirs = run_mpi(mpi_run.program, mpi_run.processes, LAKES, os.path.join(self.tmp, mpi_run.label))
                self.assertEqual(m.returncode, 0, m.stdout[-3000:])
                counts = [int(line.split()[-1]) for line in m.stdout.split("\n")
                          if "lakeCellsPerMPIRank[" in line]
                self.assertEqual(len(counts), mpi_run.processes)
                self.assertEqual(sum(counts), 24)
                for name in PROCESS0_FILES:
                    self.assertEqual(read(os.path.join(dirs[0], name)), serial[name], name)
                owned = [read(os.path.join(d, "lake_cells.txt")).split("\n")[:-1] for d in dirs]
                if mpi_run.processes > 1:
                    self.assertTrue(any(owned[1:]), "no lake cell on another process")
                    for name in ("lake_1.txt", "W_V_Table_01.dat"):
                        self.assertFalse(any(os.path.exists(os.path.join(d, name)) for d in dirs[1:]), name)
                self.assertEqual(sorted(sum(owned, [])), cells)

    def test_without_a_lake_grid_the_reservoirs_are_lumped(self):
        self.edit("6       # number of standard grids", "5       # number of standard grids")
        self.edit("$inputdir//lakes.asc lake_codes fillcode = 0 readcode = 1\n", "")
        code, out = self.run_driver()
        self.assertEqual(code, 0, out[-3000:])
        self.assertEqual(out.count("no LAKE-grid was found in routing_model\nLake modelling is switched off for "
                                   "routing_model.\n"), 1)
        self.assertNotIn("lakeCellsPerMPIRank", out)
        self.assertFalse(os.path.exists(self.path("W_V_Table_01.dat")))
        self.assertFalse(os.path.exists(self.path("lake_cells.txt")))
        _, rows = reservoir_rows(self.path("lake_1.txt"))
        # A connection without a lake area exchanges nothing; no level, no area.
        self.assertTrue(all(r["Qout[m3]"] == 0 and r["V[m3]"] == 60000 and r["W[m]"] == 0 for r in rows))

    def test_a_lake_takes_its_first_content_from_its_cells(self):
        self.edit("0       # readgrids: the lakes start from V0", "1       # readgrids")
        # 1 m of water in every cell of lake 2 deeper than 1 m, none elsewhere.
        lines = self.read("ponding.asc").split("\n")
        lines[7] = "0 0 0 0 0 0 1000 0 0 0"
        self.write("ponding.asc", "\n".join(lines))
        code, out = self.run_driver()
        self.assertEqual(code, 0, out[-3000:])
        _, rows = reservoir_rows(self.path("lake_2.txt"))
        # Cell (2, 7) is 1.2 m deep: 1 m of water over 1 ha, levelled over the lake.
        self.assertAlmostEqual(rows[0]["V[m3]"] - rows[0]["dV[m3]"], 1e4, delta=1.0)

    def test_bad_lakes_and_rule_sections_end_the_set_up(self):
        cases = [
            # the message names the cell's depth and level, and what method 2 of [lake_model] needs
            ("maxpond.asc", "\n0 500 1000 1500 0", "\n0 511 1000 1500 0", 213,
             ("All Cells for a lake must have the same Altitude value for DEM + MAXPOND",
              "and its maximum ponding storage 511 mm give the level ",
              "With initialization method 2 of [lake_model] the soil model has lowered every lake cell by its "
              "maximum ponding storage first: the elevation model given must then be flat at the lake's water "
              "surface")),
            # The first cell of lake 1 in subbasin 2.
            ("zones.asc", "1 1 1 1 1 2 2 2 2 2\n1 1", "1 1 1 1 1 2 2 2 2 2\n1 2", 224,
             "Lake 1 must be located completely within subbasin 1."),
            ("control.ini", "[abstraction_rule_reservoir_2]", "[abstraction_rule_reservoir_22]", 34,
             "section [abstraction_rule_reservoir_2] not found in control file"),
            ("control.ini", "ChannelLength = 200; ", "", 29,
             "reading HydraulicConnection parameters for SP 1: some values could not be read"),
            ("control.ini", "TargetReservoir = 2;", "TargetReservoir = 3;", 29, "TargetReservoir 3 is no reservoir"),
            ("control.ini", "C0 = 0 0 0 0 0 0 0 0 0)\nTG 2", "C0 = 0 0)\nTG 2", 35, "\"C0 =\" needs nine numbers"),
        ]
        for name, old, new, expected, message in cases:
            with self.subTest(message=message if isinstance(message, str) else message[0]):
                self.fresh()
                edit_file(self.path(name), old, new)
                code, out = self.run_driver()
                self.assertEqual(code, expected, out[-2000:])
                for text in message if isinstance(message, tuple) else (message,):
                    self.assertIn(text, out)


if __name__ == "__main__":
    main()
