"""Time steps and sub-step counts that count nothing, on the example basin:
a module's step that is not positive, not a number or too long to count in
whole minutes, and fewer than one sub-step per step, end the set-up with 17
and an entry naming the section, in the Richards and the TOPMODEL program
(a step of 0 crashed in the flow-time zones, a step of 1e308 or no sub-step
ran on and ended with 0)."""

import os

from tarnwell_e2e import BIN, EXAMPLES, FixtureCase, fatal_lines, main, run_program

SOIL, TOPMODEL = "control_soil.ini", "control_topmodel.ini"
PROGRAMS = {SOIL: "tarnwellrzo64", TOPMODEL: "tarnwelltco64"}


class StepChecks(FixtureCase):
    fixture = EXAMPLES

    def run_control(self, control):
        return run_program(self.dir, [os.path.join(BIN, PROGRAMS[control])], (control,), threads=2)

    def test_refused_at_set_up(self):
        step = "60      # time step in minutes"
        cases = (
            (SOIL, "[unsatzon_model]\n1       # switch\n" + step, "0", "[unsatzon_model], line 2: the time step"),
            (SOIL, "[unsatzon_model]\n1       # switch\n" + step, "1e308", "(given: 1e+308)"),
            (TOPMODEL, "[soil_model]\n1       # switch\n" + step, "0", "[soil_model], line 2: the time step"),
            (TOPMODEL, "[soil_model]\n1       # switch\n" + step, "-60", "(given: -60)"),
            (SOIL, "[soil_surface_groundwater_substeps]\n1       # number of sub-steps", "0",
             "[soil_surface_groundwater_substeps], line 1: the number of sub-steps of a time step must be at "
             "least 1 (given: 0)"),
            (SOIL, "[soil_surface_groundwater_substeps]\n1       # number of sub-steps", "-1", "(given: -1)"),
        )
        for control, line, value, fatal in cases:
            with self.subTest(control=control, line=line.split("\n")[0], value=value):
                self.fresh()
                head, old = line.rsplit("\n", 1)
                self.edit(line, head + "\n" + value + old[old.index(" "):], name=control)
                status, out = self.run_control(control)
                self.assertEqual(status, 17, out[-2000:])
                self.assertTrue(any(fatal in f for f in fatal_lines(self.dir)), fatal_lines(self.dir))


if __name__ == "__main__":
    main()
