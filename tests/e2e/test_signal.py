"""Ctrl-C (SIGINT) sent to the running program: the command menu at the start
of the next step is answered through standard input.

One step without meteorological input is over at once; a spin-up with many
repetitions keeps the time loop going long enough to be interrupted."""

import os
import signal
import subprocess
import threading

from tarnwell_e2e import PROGRAM, FixtureCase, main

REPETITIONS = 400000
MENU = "Ctrl-C: cancel the model?"


class CtrlC(FixtureCase):
    def setUp(self):
        super().setUp()
        self.edit("[SpinUp]\n0       # switch\n", "[SpinUp]\n1\n0\n%d\n1\n[elevation_model] 20 linear\n" % REPETITIONS)

    def interrupt(self, answer):
        """Starts the run, sends SIGINT once the spin-up repeats, answers the menu; returns (status, output)."""
        p = subprocess.Popen([PROGRAM, "control.ini"], cwd=self.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, env=dict(os.environ, OMP_NUM_THREADS="1"))
        out = []
        running = threading.Event()

        def reader():
            for line in iter(p.stdout.readline, b""):
                out.append(line.decode(errors="replace"))
                if "SpinUp reached end of defined time range" in out[-1]:
                    running.set()
        t = threading.Thread(target=reader, daemon=True)
        t.start()
        try:
            self.assertTrue(running.wait(60), "".join(out)[-2000:])
            p.send_signal(signal.SIGINT)
            p.stdin.write(answer.encode())
            p.stdin.close()
            status = p.wait(120)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        t.join(10)
        return status, "".join(out)

    def test_answer_2_stops_at_once(self):
        status, out = self.interrupt("2\n")
        self.assertEqual(status, 98, out[-2000:])
        self.assertIn("Cntr-C pressed! please wait...", out)
        self.assertIn(MENU, out)
        self.assertIn("program manually killed by pressing Ctrl-C and selecting 2!", out)
        # stopped without the end of the run: no further repetitions, no tear-down
        self.assertLess(out.count("SpinUp reached end"), REPETITIONS - 1)
        self.assertNotIn("exitcode", out)

    # A finish given during a spin-up repetition must stay the run's result (99).
    def test_answer_1_finishes_with_99(self):
        status, out = self.interrupt("1\n")
        self.assertIn(MENU, out)
        self.assertEqual(status, 99, out[-2000:])
        self.assertIn("exitcode 99", out)


if __name__ == "__main__":
    main()
