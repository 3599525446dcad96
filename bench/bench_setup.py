#!/usr/bin/env python3
"""Set-up seconds of the Richards program (tarnwellrzo64) on the generated square basin of
bench_run.py (one zone, an elevation model, one input over one hourly step, the grids written
in single precision): the start of the program to the end of its initialisation as the console
reports it. With two build directories the runs alternate (A, B, A, B, ...), so that both meet
the same load of a shared machine; it prints the median and the best of each per thread count,
and the load average before the runs.

    python3 bench/bench_setup.py BUILD [OTHER_BUILD] [--cells 4000] [--threads 1 0] [--repeat 5] [--keep DIR]

--threads 0 leaves OMP_NUM_THREADS unset (the default team).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_run  # noqa: E402


def setup_seconds(program, directory, threads):
    env = dict(os.environ)
    env.pop("OMP_NUM_THREADS", None)
    if threads > 0:
        env["OMP_NUM_THREADS"] = str(threads)
    begin = time.perf_counter()
    p = subprocess.Popen([program, "control.ini"], cwd=directory, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, env=env)
    setup = None
    tail = []
    for line in p.stdout:
        if setup is None and "end of initialization reached" in line:
            setup = time.perf_counter() - begin
        tail = (tail + [line])[-40:]
    if p.wait() != 0 or setup is None:
        sys.exit("run of %s failed (%d):\n%s" % (program, p.returncode, "".join(tail)))
    return setup


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("builds", nargs="+", help="one or two build directories")
    parser.add_argument("--cells", type=int, default=4000, help="cells along each side")
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 0])
    parser.add_argument("--repeat", type=int, default=5, help="runs of each build per thread count")
    parser.add_argument("--keep", help="generate the basin in this directory and keep it")
    args = parser.parse_args()
    if len(args.builds) > 2:
        parser.error("at most two build directories")
    bench_run.STEPS = 1
    with tempfile.TemporaryDirectory(prefix="tarnwell_bench_setup_") as tmp:
        base = args.keep or tmp
        source = os.path.join(base, "basin%d_setup" % args.cells)
        if not os.path.exists(os.path.join(source, "control.ini")):
            bench_run.write_basin(source, args.cells, binary=True)
        # Each build runs in a copy of its own, so that no run reads what the other wrote.
        runs = []
        for k, build in enumerate(args.builds):
            directory = os.path.join(base, "run%d" % k)
            shutil.rmtree(directory, ignore_errors=True)
            os.makedirs(directory)
            for name in ("control.ini", "zones.asc", "dem.asc", "stations.txt"):
                shutil.copy(os.path.join(source, name), directory)
            runs.append((os.path.join(os.path.abspath(build), "tarnwellrzo64"), directory))
        print("load average before the runs: %.2f %.2f %.2f" % os.getloadavg())
        print("%-7s %-40s %9s %9s  %s" % ("threads", "build", "median s", "best s", "runs"))
        for threads in args.threads:
            seconds = [[] for _ in runs]
            for _ in range(args.repeat):
                for k, (program, directory) in enumerate(runs):
                    seconds[k].append(setup_seconds(program, directory, threads))
            for k, build in enumerate(args.builds):
                print("%-7s %-40s %9.3f %9.3f  %s" % (threads or "default", build[-40:], statistics.median(seconds[k]),
                                                      min(seconds[k]), " ".join("%.2f" % s for s in seconds[k])))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
