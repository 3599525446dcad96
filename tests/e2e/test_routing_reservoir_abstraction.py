"""An abstraction that draws from a reservoir by rules over the reservoir's
volume ("intern_with_rule_from_reservoir"), on the example basin with the
Richards program and with the TOPMODEL program: TG 1's reservoir feeds TG 4's
inflow through it. The set-up runs (the reservoir's first outflow is computed
before the abstraction rules are read), and the reservoir's table follows a
step-by-step computation of its volume, outflow and abstraction in sub-steps
of dTmin from the inflow of each step."""

import itertools
import os

from routing_e2e import copy, read
from tarnwell_e2e import BIN, EXAMPLES, FixtureCase, diag_lines, main, run_program

RESERVOIR = " SP 1 (file = reservoir_1.txt, V0 = 3500, C0 = 0 0 0 0 0 0 0 0 0, dTmin = 300)\n"
ABSTRACTION = " AL 1 (modus = intern_with_rule_from_reservoir)\n"
RESERVOIR_RULES = "[abstraction_rule_reservoir_1]\n3\n0 0\n3000 0.25\n100000 9\n\n"
# index and rates of the reservoir's table
RESERVOIR_TABLE = ([0, 3000, 100000], [0, 0.25, 9])
# Abstraction tables: rates (m3/s) over the volume (m3), taken on Mondays and Sundays from hour 6 to hour
# 18. The first takes a share of the volume, the last rate above its table; the second would take more
# than the reservoir holds, and empties it in a sub-step.
ABSTRACTION_TABLES = {"moderate": ([0, 1000, 3000], [0, 0.02, 0.06]), "emptying": ([0, 100, 3000], [0, 2, 3])}


def abstraction_rules(table):
    rows = "".join("%g %g\n" % row for row in zip(*table))
    return ("[abstraction_rule_abstraction_1]\n%d\n%sTargetCap = 1000\nWeekDays = 17\nstart_hour = 6\n"
            "stop_hour = 18\n\n" % (len(table[0]), rows))
V0, DT_MIN, STEP = 3500.0, 300.0, 3600.0
# program, control file, its start date: (weekday of its first day, Monday 1), steps of the first day
PROGRAMS = {
    "tarnwellrzo64": ("control_soil.ini", 7),  # 15 July 2001, a Sunday
    "tarnwelltco64": ("control_topmodel.ini", 1),  # 1 January 2001, a Monday
}


def linear(index, values, x, last_row):
    """The rule of a table at x: 0 at or below the first index; between rows the line through them; above
    the last index last_row(x)."""
    if x > index[-1]:
        return last_row(x)
    for k in range(len(index) - 2, -1, -1):
        if x > index[k]:
            return values[k] + (values[k + 1] - values[k]) / (index[k + 1] - index[k]) * (x - index[k])
    return 0.0


def reference_step(volume, inflow, active, abstraction_table):
    """Outflow (m3/s), abstraction (m3) and new volume of one step: the reservoir releases by its table
    (without the lake model a volume above the table passes the inflow), then the abstraction takes its rate
    at the volume left, in every sub-step; the balance books the abstraction, the inflow and the outflow."""
    index, rates = RESERVOIR_TABLE
    a_index, a_rates = abstraction_table
    n = int(STEP / DT_MIN)
    v, mean, taken = volume, 0.0, 0.0
    for _ in range(n):
        t = v + inflow * DT_MIN
        u = max(0.0, linear(index, rates, t, lambda x: inflow))
        v = t - u * DT_MIN
        if v < 0:
            u += v / DT_MIN
            v = 0.0
        mean += u / n
        q = linear(a_index, a_rates, v, lambda x: a_rates[-1]) if active else 0.0
        a = q * DT_MIN
        v -= a
        if v < 0:
            a += v
            v = 0.0
        taken = max(0.0, taken + a)
    stored = volume - taken + inflow * STEP
    outflow = min(mean, stored / STEP)
    return outflow, taken, stored - outflow * STEP


def rows_of(path):
    lines = read(path).split("\n")
    names = lines[0].split("\t")
    return [dict(zip(names, (float(v) for v in line.split("\t")))) for line in lines[3:] if line]


def six_digits(x):
    """The rounding of a value printed with six significant digits."""
    return 5e-6 * abs(x) + 1e-9


class AbstractionFromReservoir(FixtureCase):
    fixture = None

    def basin(self, name, control, abstraction_table):
        d = copy(EXAMPLES, os.path.join(self.tmp, name))
        path = os.path.join(d, control)
        text = read(path)
        tg1 = "TG 1 (AE=3.80, AErel=1.0)\n"
        if RESERVOIR not in text:
            text = text.replace(tg1, tg1 + RESERVOIR)
        text = text.replace(RESERVOIR, RESERVOIR + ABSTRACTION)
        text = text.replace("ZL 1 (inflow=constant 0.05 m3/s,", "ZL 1 (inflow=intern")
        text = text.replace(" AL 1 (modus = extern abstraction_1.txt 0 0.25 1000 mm)\n", "")
        if RESERVOIR_RULES not in text:
            text = text.replace("[precipitation_correction]", RESERVOIR_RULES + "[precipitation_correction]")
        text = text.replace("[precipitation_correction]", abstraction_rules(abstraction_table) + "[precipitation_correction]")
        self.assertEqual(text.count("AL 1 ("), 1)
        self.assertIn("ZL 1 (inflow=intern kh", text)
        with open(path, "w") as f:
            f.write(text)
        return d

    def test_the_reservoir_serves_its_abstraction_step_by_step(self):
        for (program, (control, first_weekday)), (case, table) in itertools.product(PROGRAMS.items(),
                                                                                    ABSTRACTION_TABLES.items()):
            with self.subTest(program=program, case=case):
                d = self.basin(program + "_" + case, control, table)
                code, out = run_program(d, [os.path.join(BIN, program)], (control,), threads=2, timeout=300)
                self.assertEqual(code, 0, out[-3000:])
                self.assertFalse([t for level, t in diag_lines(d) if level == 0])
                rows = rows_of(os.path.join(d, "reservoir_1.txt"))
                self.assertGreaterEqual(len(rows), 48)
                volume, taken_days, emptied = V0, set(), 0
                for n, row in enumerate(rows[:48]):
                    hour = int(row["HH"])
                    weekday = (first_weekday - 1 + n // 24) % 7 + 1
                    active = weekday in (1, 7) and 6 <= hour <= 18
                    inflow = row["Qin[m3]"] / STEP
                    start = volume
                    outflow, taken, volume = reference_step(volume, inflow, active, table)
                    at = "%s %s step %d" % (program, case, n + 1)
                    self.assertAlmostEqual(row["Qout[m3s]"], outflow, delta=1e-4 * outflow + 1e-9, msg=at)
                    self.assertAlmostEqual(row["Abstr[m3]"], taken, delta=1e-4 * taken + 1e-6, msg=at)
                    self.assertAlmostEqual(row["V[m3]"], volume, delta=1e-4 * volume + 1e-3, msg=at)
                    if taken > 0:
                        taken_days.add(weekday)
                    else:
                        self.assertEqual(row["Abstr[m3]"], 0, at)
                    # The step's water all left: what the abstraction took was cut to what there was.
                    if active and taken > 0 and taken < table[1][-1] * STEP and row["V[m3]"] < 1e-6 * start:
                        emptied += 1
                    # Go on from the printed volume, so that rounding does not add up.
                    volume = row["V[m3]"]
                # The abstraction took water on its weekdays only, and not at every hour of them.
                self.assertEqual(taken_days, {1, 7} if first_weekday == 7 else {1})
                self.assertTrue(any(r["Abstr[m3]"] == 0 for r in rows[:24]))
                if case == "emptying":
                    self.assertGreater(emptied, 0)

if __name__ == "__main__":
    main()
