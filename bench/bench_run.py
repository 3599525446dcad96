#!/usr/bin/env python3
"""Speed of a whole run of the Richards program (tarnwellrzo64) on a generated
basin: an N x N raster with one zone, an elevation model and one input
interpolated by inverse distance (weight 2) from 10 stations (--stations) over 10 hourly
steps, the result grid written at every step, every sub-model switched off.
For each raster size and thread count it prints the set-up seconds (start of
the program to the end of its initialisation as the console reports it), the
seconds per step (the time loop over the steps), the whole run, the processor
seconds of the whole run (user and system, all threads: the figure that a
loaded machine changes least) and the peak resident memory of the process. With --gdal it also times gdal_grid (Debian's
gdal-bin, inverse distance to the power 2) making the same ten grids from the
same stations with as many threads, into GeoTIFF files (its ASCII driver
cannot be written directly).

    python3 bench/bench_run.py [build directory] [--cells 1000 4000] [--threads 2] [--stations 10] [--steps 10]
                               [--days 1] [--log-interval 1] [--write-code 2] [--binary] [--gdal] [--keep DIR]

--days makes the period that many days of hourly steps (--steps then counts the hours of the first day
only when --days is 1); --log-interval sets the hours between the progress lines, --write-code that of
the result grid (0: never written).

The tests run it once on 16 x 16 cells for one step.
"""

import argparse
import datetime
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
XLL, YLL, CELL = 3500000.0, 5500000.0, 25.0
STEPS = 10
STATIONS = 10
LOG_INTERVAL = 1
WRITE_CODE = 2


def write_grid(path, n, row_text):
    with open(path, "w") as f:
        f.write("ncols %d\nnrows %d\nxllcorner %.1f\nyllcorner %.1f\ncellsize %.1f\nNODATA_value -9999\n"
                % (n, n, XLL, YLL, CELL))
        for r in range(n):
            f.write(row_text(r))


def station_values(h):
    return [2.0 + 0.7 * (k % 10) - 0.2 * h + (k % 3) * 0.45 for k in range(STATIONS)]


def station_positions(n):
    """The stations spread over the raster and a little beyond it: the first ten on a fixed pattern, any
    further ones at the points of a Halton sequence (bases 2 and 3) over the raster."""
    side = n * CELL

    def halton(k, base):
        f, v = 1.0, 0.0
        while k > 0:
            f /= base
            v += f * (k % base)
            k //= base
        return v

    fixed = [(XLL + side * (0.05 + 0.1 * k), YLL + side * (0.1 + 0.85 * ((k * 7) % 10) / 10.0)) for k in range(10)]
    more = [(XLL + side * halton(k, 2), YLL + side * halton(k, 3)) for k in range(1, STATIONS - 9)]
    return (fixed + more)[:STATIONS]


def write_basin(directory, n, binary=False):
    os.makedirs(directory, exist_ok=True)
    zone_row = " ".join(["1"] * n) + "\n"
    write_grid(os.path.join(directory, "zones.asc"), n, lambda r: zone_row)
    # A tilted plane with a ripple: each row is a window of one long list.
    values = ["%d" % (300 + (k % 97) * 3 + k // 10) for k in range(2 * n)]
    write_grid(os.path.join(directory, "dem.asc"), n, lambda r: " ".join(values[r % n:r % n + n]) + "\n")
    stations = station_positions(n)
    with open(os.path.join(directory, "stations.txt"), "w") as f:
        f.write("temperature stations of the generated basin\n")
        f.write("x x x x " + " ".join("%.1f" % (400 + 25 * k) for k in range(STATIONS)) + "\n")
        f.write("x x x x " + " ".join("%.1f" % s[0] for s in stations) + "\n")
        f.write("x x x x " + " ".join("%.1f" % s[1] for s in stations) + "\n")
        f.write("YY MM DD HH " + " ".join("st%d" % k for k in range(STATIONS)) + "\n")
        # Stamped at the hours' ends (1, 2, ...), as the example's stations.
        for h in range(1, STEPS + 1):
            day = datetime.date(2001, 1, 1) + datetime.timedelta(days=(h - 1) // 24)
            f.write("%d %d %d %d %s\n" % (day.year, day.month, day.day, (h - 1) % 24 + 1,
                                           " ".join("%.2f" % v for v in station_values((h - 1) % 24))))
    with open(os.path.join(ROOT, "tests", "fixtures", "basic", "control.ini")) as f:
        text = f.read()
    meteo = ("[meteo_data_count]\n1\n\n[meteo_names]\ntemperature\n\n[temperature]\n1  # inverse distance\n"
             "stations.txt AdditionalColumns=0 # station file\nregression.txt # regression file\n"
             "temperature.asc  # result grid\n%d  # write code\n1  # scaling\ntemperature.sta 2001  # statistic\n"
             "9999  # nodata\n2  # idw weight\n0.5  # idw fraction\n1e9  # max distance\n0  # slope\n"
             "1  # ratio\n-100  # lower limit\n-100  # lower replacement\n100  # upper limit\n"
             "100  # upper replacement\n0  # SzenUse\n") % WRITE_CODE
    text = text.replace("[meteo_data_count]\n0       # number of meteorological inputs\n\n[meteo_names]\nnone\n", meteo)
    start = text.index("[model_time]")
    end = text.index("[coordinates]")
    last = datetime.date(2001, 1, 1) + datetime.timedelta(days=(STEPS - 1) // 24)
    text = text[:start] + "[model_time]\n1\n1\n1\n2001\n%d\n%d\n%d\n%d\n\n" % (
        (STEPS - 1) % 24 + 1, last.day, last.month, last.year) + text[end:]
    text = text.replace("1       # log interval in hours", "%d       # log interval in hours" % LOG_INTERVAL)
    text = text.replace("[output_list]\n2       # number of subbasins in the output list\n1\n2\n",
                        "[output_list]\n1       # number of subbasins in the output list\n1\n")
    if binary:
        text = text.replace("WriteAsciiGrids = 1", "WriteAsciiGrids = 0")
    with open(os.path.join(directory, "control.ini"), "w") as f:
        f.write(text)


def run_gdal(directory, n, threads):
    """Seconds gdal_grid takes for the ten grids of the stations' values."""
    stations = station_positions(n)
    env = dict(os.environ, GDAL_NUM_THREADS=str(threads))
    xmax, ymax = XLL + n * CELL, YLL + n * CELL
    begin = time.perf_counter()
    for h in range(1, STEPS + 1):
        points = os.path.join(directory, "gdal_points.csv")
        with open(points, "w") as f:
            f.write("WKT,z\n" + "".join('"POINT (%.1f %.1f)",%.2f\n' % (x, y, v)
                                        for (x, y), v in zip(stations, station_values(h - 1))))
        subprocess.run(["gdal_grid", "-q", "-a", "invdist:power=2.0:smoothing=0.0", "-zfield", "z",
                        "-txe", "%.1f" % XLL, "%.1f" % xmax, "-tye", "%.1f" % ymax, "%.1f" % YLL,
                        "-outsize", str(n), str(n), "-of", "GTiff", "-l", "gdal_points", points,
                        os.path.join(directory, "gdal_%03d.tif" % h)], check=True, env=env)
    return time.perf_counter() - begin


def run(program, directory, threads):
    """Set-up seconds, seconds per step and peak resident kilobytes of one run."""
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    begin = time.perf_counter()
    p = subprocess.Popen([program, "control.ini"], cwd=directory, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, env=env, bufsize=1)
    setup = end = None
    steps = 0
    tail = []
    for line in p.stdout:
        now = time.perf_counter()
        if setup is None and "end of initialization reached" in line:
            setup = now
        if line.lstrip().startswith("temperature ") and ". h" in line:
            steps += 1
        if end is None and "reached end of simulation sucessfully" in line:
            end = now
        tail = (tail + [line])[-40:]
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0 or setup is None or end is None or (steps == 0 and LOG_INTERVAL <= 1):
        sys.exit("run failed (%d):\n%s" % (p.returncode, "".join(tail)))
    steps = STEPS  # the progress lines count them only at a log interval of 1 h
    return setup - begin, (end - setup) / steps, steps, usage.ru_maxrss, end - begin, usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--cells", type=int, nargs="+", default=[1000, 4000], help="cells along each side")
    parser.add_argument("--threads", type=int, nargs="+", default=[2])
    parser.add_argument("--repeat", type=int, default=3, help="runs of each case; the fastest is printed")
    parser.add_argument("--stations", type=int, default=10, help="stations of the interpolated input")
    parser.add_argument("--steps", type=int, default=10, help="hourly steps (1 to 24)")
    parser.add_argument("--days", type=int, default=1, help="days of hourly steps (above 1: --steps is 24)")
    parser.add_argument("--log-interval", type=int, default=1, help="hours between the progress lines")
    parser.add_argument("--write-code", type=int, default=2, help="write code of the result grid")
    parser.add_argument("--binary", action="store_true", help="write the grids in single precision, not ASCII")
    parser.add_argument("--gdal", action="store_true", help="also time gdal_grid on the same stations")
    parser.add_argument("--keep", help="generate the basins in this directory and keep them")
    args = parser.parse_args()
    global STATIONS, STEPS, LOG_INTERVAL, WRITE_CODE
    STATIONS = args.stations
    if not 1 <= args.steps <= 24:
        parser.error("--steps: the steps of one day, 1 to 24")
    STEPS = args.steps if args.days <= 1 else 24 * args.days
    LOG_INTERVAL, WRITE_CODE = args.log_interval, args.write_code
    program = os.path.join(os.path.abspath(args.build), "tarnwellrzo64")
    with tempfile.TemporaryDirectory(prefix="tarnwell_bench_run_") as tmp:
        base = args.keep or tmp
        print("%-11s %7s %10s %10s %10s %10s %12s%s" % ("raster", "threads", "set-up s", "s/step", "whole s", "cpu s",
                                                       "peak MiB",
                                                  " %10s" % "gdal_grid s" if args.gdal else ""))
        for n in args.cells:
            directory = os.path.join(base, "basin%d_%d_%d_%d_%d%s" % (n, STATIONS, STEPS, LOG_INTERVAL, WRITE_CODE,
                                                                   "b" if args.binary else ""))
            if not os.path.exists(os.path.join(directory, "control.ini")):
                write_basin(directory, n, args.binary)
            for threads in args.threads:
                runs = [run(program, directory, threads) for _ in range(args.repeat)]
                setup = min(r[0] for r in runs)
                per_step = min(r[1] for r in runs)
                whole = min(r[4] for r in runs)
                cpu = min(r[5] for r in runs)
                peak = max(r[3] for r in runs) / 1024.0
                gdal = ""
                if args.gdal:
                    gdal = " %10.3f" % min(run_gdal(directory, n, threads) for _ in range(args.repeat))
                print("%-11s %7d %10.3f %10.4f %10.3f %10.3f %12.1f%s" % ("%d x %d" % (n, n), threads, setup,
                                                                        per_step, whole, cpu, peak, gdal))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
