#!/usr/bin/env python3
"""Speed of the TOPMODEL program (tarnwelltco64) on a generated basin: the
example valley of examples/control_topmodel.ini (make_basin.py) stretched to
CELLS x CELLS cells, with its soil model, infiltration model and discharge
routing, on 1 and 4 OpenMP threads. Each run is timed from the end of its
set-up to the end of its time loop as the console reports them, and printed
as seconds per step and valid cells x steps per second. The grids of the run
are written at its end only (write codes of the last step), so that the
figures show the steps rather than the writing of grids.

    python3 bench/bench_topmodel_program.py [build directory] [--cells 1000] [--days 1] [--threads 1 4]

The basin takes a while to generate; the tests run it once on 48 x 48 cells.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_mpi import make_example  # noqa: E402


def write_basin(directory, size, days):
    return make_example(directory, size, TOPMODEL_DAYS=days)


def run(build, directory, threads):
    """Seconds from the end of the set-up to the end of the time loop, and the number of steps."""
    command = [os.path.join(build, "tarnwelltco64"), "control_topmodel.ini"]
    p = subprocess.Popen(command, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         env=dict(os.environ, OMP_NUM_THREADS=str(threads)), bufsize=1)
    start = end = None
    steps = 0
    tail = []
    for line in p.stdout:
        if start is None and "end of initialization reached" in line:
            start = time.perf_counter()
        if line.startswith("          soil_model "):
            steps += 1
        if end is None and "end of simulation reached successfully!" in line:
            end = time.perf_counter()
        tail = (tail + [line])[-40:]
    if p.wait() != 0 or start is None or end is None:
        sys.exit("run failed (%d):\n%s" % (p.returncode, "".join(tail)))
    return end - start, steps


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--cells", type=int, default=1000, help="cells along each side of the raster")
    parser.add_argument("--days", type=int, default=1, help="days of hourly steps")
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 4])
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tarnwell_bench_topmodel_") as tmp:
        basin = os.path.join(tmp, "basin")
        cells = write_basin(basin, args.cells, args.days)
        print("%d x %d raster, %d valid cells, %d hourly steps" % (args.cells, args.cells, cells, args.days * 24))
        for threads in args.threads:
            seconds, steps = run(os.path.abspath(args.build), basin, threads)
            print("threads %d: %.3f s per step, %.2f million cell-steps per second"
                  % (threads, seconds / steps, cells * steps / seconds / 1e6))


if __name__ == "__main__":
    main()
