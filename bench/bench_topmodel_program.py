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

With --years the program runs instead the example itself (examples/control_topmodel.ini, 1111 cells)
over that many years of hourly steps, its five days of station values repeated, at each log interval
of --log-interval, with the programs of every build directory given, alternating run by run
(--repeat rounds); it prints the median and the best whole run of each, in seconds and in
processor-seconds (user and system, the figure that a loaded machine changes least):

    python3 bench/bench_topmodel_program.py BUILD [BUILD ...] --years 10 --log-interval 1 8760 --repeat 5
"""

import argparse
import datetime
import os
import shutil
import statistics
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


def stretch_station_file(path, years):
    """Repeats the hourly rows of a station file of the example over years years from its first row's date
    on, each row stamped at its hour's end (1..24) as the example's rows are."""
    with open(path) as f:
        lines = f.read().split("\n")
    head, rows = lines[:5], [line.split(" ", 4)[4] for line in lines[5:] if line.strip()]
    first = datetime.datetime(*(int(v) for v in lines[5].split()[:3]))
    hours = int((datetime.datetime(first.year + years, first.month, first.day) - first).total_seconds()) // 3600
    out = head[:]
    for h in range(hours):
        end = first + datetime.timedelta(hours=h + 1)
        day = end - datetime.timedelta(days=1) if end.hour == 0 else end
        out.append("%d %d %d %d %s" % (day.year, day.month, day.day, end.hour or 24, rows[h % len(rows)]))
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
    return first, hours


def write_long_example(directory, years, log_interval):
    """The example of the TOPMODEL program over years years at the log interval in hours."""
    shutil.copytree(os.path.join(ROOT, "examples"), directory)
    for name in ("temperature.txt", "precipitation.txt"):
        first, hours = stretch_station_file(os.path.join(directory, name), years)
    last = first + datetime.timedelta(hours=hours - 1)
    path = os.path.join(directory, "control_topmodel.ini")
    with open(path) as f:
        text = f.read()
    text = text.replace("1       # log interval in hours", "%d       # log interval in hours" % log_interval)
    text = text.replace("24      # end hour\n5       # end day\n1       # end month\n2001    # end year",
                        "24      # end hour\n%d       # end day\n%d       # end month\n%d    # end year"
                        % (last.day, last.month, last.year))
    with open(path, "w") as f:
        f.write(text)
    return hours


def run_whole(build, directory):
    """Seconds of the whole run of the example, from the program's start to its end, and its processor
    seconds (user and system), its console written into a file (console.txt), as a user's log would be."""
    begin = time.perf_counter()
    with open(os.path.join(directory, "console.txt"), "w") as console:
        p = subprocess.Popen([os.path.join(build, "tarnwelltco64"), "control_topmodel.ini"], cwd=directory,
                             stdout=console, stderr=subprocess.STDOUT,
                             env=dict(os.environ, OMP_NUM_THREADS="1", TZ="UTC"))
        _, status, usage = os.wait4(p.pid, 0)
    seconds = time.perf_counter() - begin
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("run failed (%d) in %s" % (os.waitstatus_to_exitcode(status), directory))
    return seconds, usage.ru_utime + usage.ru_stime


def compare_log_intervals(args, tmp):
    builds = [os.path.abspath(b) for b in args.builds]
    basins = {}
    for interval in args.log_interval:
        basins[interval] = os.path.join(tmp, "example_%d" % interval)
        hours = write_long_example(basins[interval], args.years, interval)
    print("the example over %d years: %d hourly steps, 1111 cells, 1 thread" % (args.years, hours), flush=True)
    times = {(b, i): [] for b in builds for i in args.log_interval}
    for _ in range(args.repeat):
        for build in builds:
            for interval in args.log_interval:
                times[(build, interval)].append(run_whole(build, basins[interval]))
                print("  %s, log interval %d h: %.3f s, %.3f processor-seconds"
                      % ((build, interval) + times[(build, interval)][-1]), flush=True)
    for build in builds:
        for interval in args.log_interval:
            wall = [t[0] for t in times[(build, interval)]]
            cpu = [t[1] for t in times[(build, interval)]]
            print("%s, log interval %5d h: median %.3f s, best %.3f s; processor-seconds median %.3f, best %.3f"
                  % (build, interval, statistics.median(wall), min(wall), statistics.median(cpu), min(cpu)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("builds", nargs="*", default=[os.path.join(ROOT, "build")])
    parser.add_argument("--years", type=int, help="run the example over this many years")
    parser.add_argument("--log-interval", type=int, nargs="+", default=[1, 8760], help="with --years: hours")
    parser.add_argument("--repeat", type=int, default=3, help="with --years: rounds of runs")
    parser.add_argument("--cells", type=int, default=1000, help="cells along each side of the raster")
    parser.add_argument("--days", type=int, default=1, help="days of hourly steps")
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 4])
    args = parser.parse_args()
    if args.years:
        with tempfile.TemporaryDirectory(prefix="tarnwell_bench_topmodel_") as tmp:
            compare_log_intervals(args, tmp)
        return
    args.build = args.builds[0]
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
