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

With --years N it runs the example itself instead: its valley of 48 x 36
cells (1111 in the basin) over N years of hourly steps from 1 January 2001,
the example's five days of weather (the storm of 1 January, then dry days)
and of observed discharge repeated, and a log interval of 8760 h, so that the log stays out of the
figures (--log-interval 1 8760 runs both intervals in turn, for the cost of the log). Each run is then also timed as a whole (set-up and tear-down
included, wall and processor seconds); --repeat runs it several times, and --against another build
alternates the runs of both builds, pair by pair, and prints the medians
and the best runs of each. --basin keeps the generated basin in that
directory (written there unless it exists).

    python3 bench/bench_topmodel_program.py build --years 10 --threads 1 --repeat 5 --against ../base/build

The basin takes a while to generate; the tests run it once on 48 x 48 cells.
"""

import argparse
import datetime
import os
import statistics
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_mpi import load_generator, make_example, write_generated  # noqa: E402


def write_basin(directory, size, days):
    return make_example(directory, size, TOPMODEL_DAYS=days)


def replace_once(text, old, new):
    if old not in text:
        sys.exit("not in the control file: %r" % old)
    return text.replace(old, new, 1)


def station_years(gen, title, stations, value, years, cycle_hours):
    """A station file of the example's stations over the given years, hourly, stamped 1..24 as the example's:
    the values of the example's first cycle_hours hours, repeated."""
    lines = gen.station_file(title, stations, value).split("\n")[:5]
    start = datetime.datetime(2001, 1, 1)
    hours = (datetime.datetime(2001 + years, 1, 1) - start).days * 24
    for h in range(hours):
        t = start + datetime.timedelta(hours=h)
        k = h % cycle_hours + 1
        lines.append("%d %d %d %d " % (t.year, t.month, t.day, t.hour + 1)
                     + " ".join("%.2f" % value(s, k) for s in range(len(stations))))
    return "\n".join(lines) + "\n", hours


def write_example_years(directory, years, log_interval=8760):
    """The example basin over the given years at the log interval in hours; returns the valid cells and the
    steps."""
    gen = load_generator()
    write_generated(gen, directory)
    cycle = gen.TOPMODEL_DAYS * 24
    steps = 0
    for name, title, stations, value in (
            ("temperature", "air temperature (deg C)", gen.TEMPERATURE_STATIONS, gen.temperature),
            ("precipitation", "precipitation (mm)", gen.PRECIPITATION_STATIONS, gen.precipitation)):
        text, steps = station_years(gen, title, stations, value, years, cycle)
        with open(os.path.join(directory, name + ".txt"), "w") as f:
            f.write(text)
    # The observed discharge over the period and the look-ahead of the comparison, repeated as the weather.
    observed = gen.observed_file().split("\n")
    head, rows = observed[:2], [line.split()[4:] for line in observed[2:2 + cycle]]
    start = datetime.datetime(2001, 1, 1)
    for h in range(steps + gen.HOURS_OBSERVED - cycle):
        t = start + datetime.timedelta(hours=h)
        head.append("%d %d %d %d %s" % (t.year, t.month, t.day, t.hour + 1, " ".join(rows[h % cycle])))
    with open(os.path.join(directory, "observed.txt"), "w") as f:
        f.write("\n".join(head) + "\n")
    path = os.path.join(directory, "control_topmodel.ini")
    with open(path) as f:
        text = f.read()
    text = replace_once(text, "1       # log interval in hours", "%-7d # log interval in hours" % log_interval)
    text = replace_once(text, "%d       # end day\n1       # end month\n2001    # end year" % gen.TOPMODEL_DAYS,
                        "31       # end day\n12       # end month\n%d    # end year" % (2000 + years))
    with open(path, "w") as f:
        f.write(text)
    with open(os.path.join(directory, "zones.asc")) as f:
        cells = sum(v != "-9999" for line in f.read().split("\n")[6:] for v in line.split())
    return cells, steps


# With --apart the program runs on the first core this script may use (taskset) and the script, which
# reads its console, on the others, so that the reading does not share the program's core.
PROGRAM_CORES = None


def split_cores():
    global PROGRAM_CORES
    cores = sorted(os.sched_getaffinity(0))
    if len(cores) < 2:
        sys.exit("--apart needs two cores or more (taskset -c A,B)")
    PROGRAM_CORES = {cores[0]}
    os.sched_setaffinity(0, set(cores[1:]))


def run(build, directory, threads, whole=False):
    """Seconds from the end of the set-up to the end of the time loop, and the number of steps; with whole
    also the seconds of the whole run."""
    command = [os.path.join(build, "tarnwelltco64"), "control_topmodel.ini"]
    began = time.perf_counter()
    p = subprocess.Popen(command, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         env=dict(os.environ, OMP_NUM_THREADS=str(threads)), bufsize=1,
                         preexec_fn=lambda: os.sched_setaffinity(0, PROGRAM_CORES) if PROGRAM_CORES else None)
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
    _, status, usage = os.wait4(p.pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != 0 or start is None or end is None:
        sys.exit("run failed (%d):\n%s" % (code, "".join(tail)))
    if whole:
        return end - start, steps, time.perf_counter() - began, usage.ru_utime + usage.ru_stime
    return end - start, steps


def run_years(args):
    """The example over --years years at each --log-interval: each round runs every build (alternating with
    --against) at every interval in turn, so that the runs of a round meet the same load; the medians and
    best of each, and the medians over the rounds of the paired ratios (the first interval against the
    second, this build against the other)."""
    builds = [os.path.abspath(args.build)] + ([os.path.abspath(args.against)] if args.against else [])
    with tempfile.TemporaryDirectory(prefix="tarnwell_bench_topmodel_") as tmp:
        basins, steps = {}, {}
        for interval in args.log_interval:
            basin = args.basin or os.path.join(tmp, "basin")
            if len(args.log_interval) > 1:
                basin += "_%d" % interval
            steps[interval] = None
            if not os.path.isdir(basin):
                cells, steps[interval] = write_example_years(basin, args.years, interval)
                print("the example, %d valid cells, %d years, %d hourly steps" % (cells, args.years,
                                                                                   steps[interval]))
            basins[interval] = basin
        for threads in args.threads:
            times = {(b, i): [] for b in builds for i in args.log_interval}
            for _ in range(args.repeat):
                for interval in args.log_interval:
                    for b in builds:
                        work = os.path.join(tmp, "run")
                        shutil.rmtree(work, ignore_errors=True)
                        shutil.copytree(basins[interval], work)
                        loop, _, whole, cpu = run(b, work, threads, whole=True)
                        times[(b, interval)].append((whole, loop, cpu))
            for interval in args.log_interval:
                for b in builds:
                    whole, loop, cpu = ([t[k] for t in times[(b, interval)]] for k in range(3))
                    n = steps[interval]
                    per_step = " (%.4f ms a step)" % (1000 * statistics.median(loop) / n) if n else ""
                    print("%s, log interval %d h, threads %d, %d runs: whole run median %.2f s, best %.2f s; "
                          "processor seconds median %.2f, best %.2f; time loop median %.2f s%s"
                          % (b, interval, threads, len(whole), statistics.median(whole), min(whole),
                             statistics.median(cpu), min(cpu), statistics.median(loop), per_step))

            def paired(a, b):
                ratios = [x[2] / y[2] for x, y in zip(times[a], times[b])]
                return "median %.3f (%.3f to %.3f)" % (statistics.median(ratios), min(ratios), max(ratios))

            if len(args.log_interval) == 2:
                first, second = args.log_interval
                for b in builds:
                    print("%s, threads %d: processor seconds at %d h against %d h, paired by round: %s"
                          % (b, threads, first, second, paired((b, first), (b, second))))
            if args.against:
                for interval in args.log_interval:
                    print("threads %d, log interval %d h: processor seconds of %s against %s, paired by round: %s"
                          % (threads, interval, builds[0], builds[1],
                             paired((builds[0], interval), (builds[1], interval))))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--cells", type=int, default=1000, help="cells along each side of the raster")
    parser.add_argument("--days", type=int, default=1, help="days of hourly steps")
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 4])
    parser.add_argument("--years", type=int, help="the example itself over this many years")
    parser.add_argument("--repeat", type=int, default=1, help="runs of each build (with --years)")
    parser.add_argument("--against", help="a second build, run alternately with the first (with --years)")
    parser.add_argument("--log-interval", type=int, nargs="+", default=[8760],
                        help="log intervals in hours, each run in turn (with --years)")
    parser.add_argument("--basin", help="keep the generated basin here (with --years; used as is if it exists)")
    parser.add_argument("--apart", action="store_true",
                        help="the program on the first core of the script's affinity, the reading of its console "
                             "on the others")
    args = parser.parse_args()
    if args.apart:
        split_cores()
    if args.years:
        run_years(args)
        return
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
