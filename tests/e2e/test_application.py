"""Model application of the Richards program on the minimal basin: one step,
two control files in one run, dump options."""

import os
import shutil

from tarnwell_e2e import FixtureCase, main


class Application(FixtureCase):
    def test_minimal_basin_runs_one_step(self):
        code, out = self.run_model("control.ini")
        self.assertEqual(code, 0, out[-2000:])
        for text in ("end of initialization reached...", "reached end of simulation sucessfully",
                     "deleting modules...", "exitcode 0", "o.k.\n\nthe end."):
            self.assertIn(text, out)
        # the routing starts the state file, then the soil model and the surface routing
        self.assertLess(out.index("deleting module routing_model"), out.index("deleting module unsatzon_model"))
        self.assertLess(out.index("deleting module unsatzon_model"), out.index("deleting module SurfaceRoutingModel"))
        self.assertLess(out.index("deleting module tracer_ini"), out.index("deleting module defaults"))

    def test_two_control_files_two_runs(self):
        shutil.copy(os.path.join(self.dir, "control.ini"), os.path.join(self.dir, "second.ini"))
        code, out = self.run_model("control.ini", "second.ini")
        self.assertEqual(code, 0, out[-2000:])
        self.assertEqual(out.count("end of initialization reached..."), 2)
        self.assertEqual(out.count("Tarnwell - distributed water balance"), 1)
        self.assertEqual(out.count("exitcode"), 1)

    def test_dump_options(self):
        code, out = self.run_model("control.ini", "-dumpmode:12x")
        self.assertEqual(code, 0, out[-2000:])
        self.assertIn("max dumpfiles given in argument -dumpmode:12x read as 12(__cplusplus defined as 201103)", out)
        code, out = self.run_model("control.ini", "-dumpmode:abc")
        self.assertEqual(code, 1061 % 256, out[-1500:])
        self.assertIn("Error in argument list: invalid number of max dumpfiles given in argument -dumpmode:abc",
                      out)
        self.assertIn("exceptions in ModellApplication::init() caught!", out)


if __name__ == "__main__":
    main()
