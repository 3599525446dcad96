"""The example's abstraction and the routing state, through the routing test
driver: the outlet gives a quarter of its water to its "extern" abstraction,
whose table holds one third of what leaves the outlet; a run stopped halfway
and continued from its storage content file routes the second half as the
run that went through, on the example's channels, reservoir, inflow channel
and abstraction."""

import os

from routing_e2e import DRIVER, copy, read, routed_flows, run
from tarnwell_e2e import EXAMPLES, FixtureCase, edit_file, main

RUNOFF = [(0, [0.3] * 4), (5, [2.5, 0.6, 0.4, 0.3]), (9, [0.4, 0.3, 0.3, 0.3])]


def statistics_rows(directory):
    """Hour and the routed discharge of the subbasins 1..4 in the statistics file."""
    rows = []
    for line in read(os.path.join(directory, "qstat.txt")).split("\n"):
        v = line.split("\t")
        if line.startswith("2001"):
            rows.append((int(v[3]), [float(x) for x in v[4:8]]))
    return rows


class Abstraction(FixtureCase):
    fixture = None

    def example(self, name):
        d = copy(EXAMPLES, os.path.join(self.tmp, name), True)
        with open(os.path.join(d, "runoff.txt"), "w") as f:
            # by step: step h ends at h + 1 o'clock (the example's hours are stamped 1..24)
            f.write("".join("2001 1 1 %d %s\n" % (h + 1, " ".join("%g" % q for q in v)) for h, v in RUNOFF))
        return d

    def test_the_outlet_gives_a_quarter_of_its_water_to_its_abstraction(self):
        d = self.example("abstraction")
        r = run([DRIVER, "control.ini", "runoff.txt"], d)
        self.assertEqual(r.returncode, 0, r.stdout[-3000:])
        lines = read(os.path.join(d, "abstraction_1.txt")).split("\n")
        self.assertEqual(lines[:3], ["YY\tMM\tDD\tHH\tm^3/s", "abstraction_1", "YY\tMM\tDD\tHH\tm^3/s"])
        rows = [l.split("\t") for l in lines[3:] if l]
        stats = statistics_rows(d)
        self.assertEqual(len(rows), 24)
        self.assertEqual(len(stats), 24)
        for row, (hour, q) in zip(rows, stats):
            with self.subTest(hour=hour):
                self.assertEqual(int(row[3]), hour)
                self.assertAlmostEqual(float(row[4]) / (q[3] / 3), 1, delta=1e-5)

    def test_a_run_stopped_halfway_goes_on_from_its_storage_content_file(self):
        whole = self.example("whole")
        r = run([DRIVER, "control.ini", "runoff.txt"], whole)
        self.assertEqual(r.returncode, 0, r.stdout[-3000:])

        first = self.example("first")
        edit_file(os.path.join(first, "control.ini"), "24      # end hour", "12      # end hour")
        r = run([DRIVER, "control.ini", "runoff.txt", "state=state.txt", "readcode=0"], first)
        self.assertEqual(r.returncode, 0, r.stdout[-3000:])
        state = read(os.path.join(first, "state.txt"))
        self.assertTrue(state.startswith("[routing_model]\n1 (routing subbasin with tributaries\n"), state[:80])

        second = self.example("second")
        edit_file(os.path.join(second, "control.ini"), "1       # start hour", "13      # start hour")
        with open(os.path.join(second, "state.txt"), "w") as f:
            f.write(state)
        r = run([DRIVER, "control.ini", "runoff.txt", "state=state.txt", "readcode=1"], second)
        self.assertEqual(r.returncode, 0, r.stdout[-3000:])
        self.assertNotIn("routing the initialization discharges", r.stdout)

        expected = routed_flows(whole)[12:]
        continued = routed_flows(second)
        self.assertEqual([h for h, _ in continued], list(range(13, 25)))
        for (hour, a), (_, b) in zip(expected, continued):
            for i in range(4):
                self.assertAlmostEqual(b[i] / a[i], 1, delta=1e-12, msg=(hour, i + 1))
        for (hour, a), (_, b) in zip(statistics_rows(whole)[12:], statistics_rows(second)):
            self.assertAlmostEqual(b[3] / a[3], 1, delta=1e-5, msg=hour)
        # The continued run wrote its own state at its end.
        self.assertTrue(read(os.path.join(second, "state.txt")).startswith("[routing_model]\n"))


if __name__ == "__main__":
    main()
