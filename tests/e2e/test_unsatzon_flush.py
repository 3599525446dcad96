"""The control point's detail files under a Ctrl-C flush: tarnwellrzo64 on the
soil-step fixture with a control point, repeating the period for a spin-up,
gets SIGINT in its second repetition and the answer 3 (flush): the buffered
records are written then, the run goes on, and the end adds only the rows
after the flush, so every sub-step stands once in each file. The files the
column solve feeds (other data, etr, interflow) get no records where
hydrologic response units copy the cells, and are not opened."""

import os
import re
import signal
import subprocess
import threading

from tarnwell_e2e import PROGRAM, FixtureCase, main, read_text

REPETITIONS = 40  # long enough for the signal to arrive within the run
STEPS = 72  # hourly steps of the fixture's three days


class CtrlCFlush(FixtureCase):
    fixture = "soilbasin"

    def test_flush_writes_the_buffers_and_the_end_only_the_new_rows(self):
        self.edit("0 0     # control point row and column", "5 10    # control point row and column")
        self.edit("[SpinUp]\n0       # switch\n",
                  "[SpinUp]\n1\n0\n%d\n1\n[elevation_model] 20 linear\n" % REPETITIONS)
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
            self.assertTrue(running.wait(120), "".join(out)[-2000:])
            p.send_signal(signal.SIGINT)
            p.stdin.write(b"3\n")
            p.stdin.close()
            status = p.wait(300)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        t.join(10)
        text = "".join(out)
        self.assertEqual(status, 0, text[-3000:])
        self.assertIn("Ctrl-C: cancel the model?", text)
        # Written at the flush and at the end, each time only what the buffer held.
        self.assertGreaterEqual(len(re.findall(r"write \S*theta\.txt", text)), 2, text[-3000:])
        for name in ("theta.txt", "qbottom.txt", "hhyd.txt"):
            with self.subTest(name):
                rows = read_text(self.path(name)).splitlines()[1:]
                self.assertEqual(len(rows), REPETITIONS * STEPS)
                dates = [tuple(int(v) for v in r.split("\t")[:4]) for r in rows]
                for k in range(REPETITIONS):
                    block = dates[k * STEPS:(k + 1) * STEPS]
                    self.assertEqual(block, sorted(set(block)))
                    self.assertEqual(block[0], (2001, 6, 1, 0))
        for name in ("other.txt", "etr.txt", "interflow.txt"):
            self.assertEqual(len(read_text(self.path(name)).splitlines()), 1, name)
            self.assertIsNone(re.search(r"write \S*" + re.escape(name), text), name)


if __name__ == "__main__":
    main()
