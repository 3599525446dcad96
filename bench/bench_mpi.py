#!/usr/bin/env python3
"""Speed of the MPI program on a generated basin: the example valley
(examples/make_basin.py) stretched to NCOLS x NROWS cells, run with 1, 2 and 4
processes and 1, 2 and 4 OpenMP threads each. Every configuration is timed
from the end of its set-up to its end as the console reports them (the time
loop and the tear-down), printed as valid cells x steps per second. The
interpolated grids are not written (write code 0), so that the figures show
the computation, the halo exchanges and the reduced statistics rather than
the writing of ASCII grids on process 0.

    python3 bench/bench_mpi.py [build directory] [--cells 1000] [--steps 24] [--groundwater]
                               [--processes 1 2 4] [--threads 1 2 4]

With --groundwater the groundwater model runs too: two layers (the grids of
tests/e2e/groundwater_support.py, the soil model's water table given as a
standard grid), 50 sweeps of the point iteration per layer and step.

It takes minutes; the tests run it once on 48 x 48 cells for one step.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def load_generator():
    sys.path.insert(0, os.path.join(ROOT, "examples"))
    sys.dont_write_bytecode = True  # no __pycache__ in examples/, which runs copy
    import make_basin
    return make_basin


def write_generated(gen, directory):
    """The generator's basin written into a new directory."""
    os.makedirs(directory)
    saved = sys.argv
    sys.argv = ["make_basin.py", directory]
    try:
        gen.main()
    finally:
        sys.argv = saved


def make_example(directory, size, **settings):
    """The example valley in a new directory on size x size cells, with the generator's further settings (its
    module variables); returns the number of valid cells."""
    gen = load_generator()
    # The example's 4800 m x 3600 m valley on a finer raster, so that its
    # stations stay where they are.
    gen.NCOLS = gen.NROWS = size
    gen.CELL = 4800.0 / size
    for name, value in settings.items():
        setattr(gen, name, value)
    write_generated(gen, directory)
    with open(os.path.join(directory, "zones.asc")) as f:
        return sum(v != "-9999" for line in f.read().split("\n")[6:] for v in line.split())


def write_basin(directory, size, steps):
    cells = make_example(directory, size, HOURS=steps)
    path = os.path.join(directory, "control.ini")
    with open(path) as f:
        text = f.read()
    text = text.replace("2       # write code: every step, with the date in the name", "0       # write code")
    with open(path, "w") as f:
        f.write(text)
    with open(os.path.join(directory, "MpiSpeedFactor.dat"), "w") as f:
        f.write("1\n")
    return cells


def add_groundwater(directory):
    """Switches the groundwater model on: two layers, 50 sweeps per layer and step."""
    sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
    import groundwater_support as gw
    from tarnwell_e2e import read_grid_header
    _, zones = read_grid_header(os.path.join(directory, "zones.asc"))
    basin = gw.Basin(nrows=len(zones), ncols=len(zones[0]))
    basin.zones = zones
    with open(os.path.join(directory, "zones.asc")) as f:
        head = "".join(f.readlines()[:6])
    standard = gw.add_layer_grids(directory, basin, head)
    for name, value in (("gwdist", 0.5), ("gwzeros", 0.0)):
        with open(os.path.join(directory, name + ".asc"), "w") as f:
            f.write(gw.ascii_grid(gw.full(basin.nrows, basin.ncols, value), head=head))
    standard += ["./gwdist.asc groundwater_distance fillcode = 0 readcode = 1",
                 "./gwzeros.asc groundwater_recharge fillcode = 0 readcode = 1",
                 "./gwzeros.asc baseflow fillcode = 0 readcode = 1"]
    path = os.path.join(directory, "control.ini")
    with open(path) as f:
        text = f.read()
    head, rest = text.split("[standard_grids]\n", 1)
    count, rest = rest.split("\n", 1)
    text = head + "[standard_grids]\n%d   # grids\n%s\n%s" % (int(count.split()[0]) + len(standard),
                                                          "\n".join(standard), rest)
    old = "[groundwater_flow]\n0       # switch\n60      # time step in minutes\n"
    assert old in text
    text = text.replace(old, gw.groundwater_section(basin, maxiter=50, maxerror=0, heads_code=0, flux_code=0,
                                                    balance_code=0))
    with open(path, "w") as f:
        f.write(text)


def run(build, directory, processes, threads):
    """Seconds from the end of the set-up to the end of the run, as the
    console reports them."""
    command = ["mpirun.openmpi", "--oversubscribe", "--bind-to", "none", "-np", str(processes),
               os.path.join(build, "tarnwellmpi64"), "control.ini"]
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), OMPI_ALLOW_RUN_AS_ROOT="1",
               OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    p = subprocess.Popen(command, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         env=env, bufsize=1)
    start = end = None
    tail = []
    for line in p.stdout:
        if start is None and "end of initialization reached" in line:
            start = time.perf_counter()
        if "exitcode " in line:
            end = time.perf_counter()
        tail = (tail + [line])[-40:]
    if p.wait() != 0 or start is None or end is None:
        sys.exit("run failed (%d):\n%s" % (p.returncode, "".join(tail)))
    return end - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--cells", type=int, default=1000, help="columns and rows of the raster")
    parser.add_argument("--steps", type=int, default=24)
    parser.add_argument("--groundwater", action="store_true", help="with the groundwater model on")
    parser.add_argument("--processes", type=int, nargs="+", default=[1, 2, 4])
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2, 4], help="threads of each process")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    tmp = tempfile.mkdtemp(prefix="tarnwell_bench_mpi_")
    try:
        basin = os.path.join(tmp, "basin")
        cells = write_basin(basin, args.cells, args.steps)
        if args.groundwater:
            add_groundwater(basin)
        print("%d x %d raster, %d valid cells, %d steps" % (args.cells, args.cells, cells, args.steps))
        print("processes threads   loop s   cells*steps/s")
        for processes in args.processes:
            for threads in args.threads:
                loop = run(args.build, basin, processes, threads)
                print("%9d %7d %8.2f %15.3g" % (processes, threads, loop, cells * args.steps / loop), flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
