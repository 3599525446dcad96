#!/usr/bin/env python3
"""Speed of the whole model chain: the example valley of examples/make_basin.py
with every cell split into F x F cells (F = 16 by default: 6.25-m cells,
284 416 of them inside the basin; the elevation model interpolated bilinearly,
the other grids taken from the cell split) and the sub-models of
control_soil.ini plus the radiation correction, the interception and the snow
model: radiation correction by slope and exposure, Penman-Monteith
evapotranspiration, interception, snow (temperature index), irrigation, the
Richards soil model on ten layers with dynamic inner steps, the runoff through
the flow-time zones and the discharge routing, over the 24 hourly steps of the
storm day (16 July).

For 1, 2, 4 and 8 threads of tarnwellrzo64 and 1, 2 and 4 processes of
tarnwellmpi64 with 2 threads each, it prints the seconds of the time loop (the
end of the set-up to the end of the run, as the console reports them), the
cell-steps per second in all and per core, the parallel efficiency against
one thread, the processor seconds of the whole run (user and system, all
threads and processes), the peak resident memory per valid cell (summed over
the processes) and, from the program's step profile (-diaglevel:DEBUG), the
seconds per step and share of each sub-model, of the exchanges between
processes and of the output.

    python3 bench/bench_chain.py [build directory] [--factor 16] [--steps 24] [--threads 1 2 4 8]
                                 [--processes 1 2 4] [--repeat 1] [--keep DIR] [--quick] [--example]
                                 [--against BUILD [--core N]]

--quick runs one thread and two processes on a small split (F = 2, 3 steps)
in a few seconds: the tests run it, and --example on the unsplit example.
--example runs the chain of control_soil.ini as it is (its sub-models, its
five days: 120 steps) instead of the storm day. --against runs one thread of
the other build's tarnwellrzo64 and this one's in turn, --repeat times each,
pinned to one core with --core, and prints each run and the best of each:
a comparison that a machine shared with other work disturbs alike.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "examples"))
sys.dont_write_bytecode = True  # no __pycache__ in examples/, which runs copy
import make_basin as mb  # noqa: E402

ND = mb.ND
PROFILE = re.compile(r"step profile: +(?P<name>[a-z ,-]+?) +(?P<seconds>[0-9.eE+-]+) s")
PEAK = re.compile(r"peak resident memory: +(?P<kib>\d+) KiB")


def refine(grid, factor, interpolate=False):
    """The grid with every cell split into factor x factor cells. With
    interpolate, values are bilinear between the centres of the valid coarse
    cells around each fine cell; otherwise each fine cell takes its coarse
    cell's value. A fine cell is valid where its coarse cell is."""
    rows, cols = len(grid), len(grid[0])
    out = [[ND] * (cols * factor) for _ in range(rows * factor)]
    for R in range(rows * factor):
        r = R // factor
        for C in range(cols * factor):
            c = C // factor
            v = grid[r][c]
            if v == ND or not interpolate:
                out[R][C] = v
                continue
            y, x = (R + 0.5) / factor - 0.5, (C + 0.5) / factor - 0.5
            r0, c0 = int(y // 1), int(x // 1)
            fy, fx = y - r0, x - c0
            total = weight = 0.0
            for rr, wy in ((r0, 1 - fy), (r0 + 1, fy)):
                for cc, wx in ((c0, 1 - fx), (c0 + 1, fx)):
                    if 0 <= rr < rows and 0 <= cc < cols and grid[rr][cc] != ND and wy * wx > 0:
                        total += wy * wx * grid[rr][cc]
                        weight += wy * wx
            out[R][C] = total / weight if weight > 0 else v
    return out


def write_grid(path, grid, cell, fmt):
    with open(path, "w") as f:
        f.write("ncols %d\nnrows %d\nxllcorner %.1f\nyllcorner %.1f\ncellsize %g\nNODATA_value %d\n"
                % (len(grid[0]), len(grid), mb.XLL, mb.YLL, cell, ND))
        for row in grid:
            f.write(" ".join("%d" % v if v == ND else fmt % v for v in row) + "\n")


def section(text, name):
    """Start and end offsets of a section of the control file (up to the next one)."""
    start = text.index("\n[%s]\n" % name) + 1
    end = text.index("\n[", start + 1) + 1
    return start, end


def replace_section(text, name, lines):
    start, end = section(text, name)
    return text[:start] + "\n".join(lines).lstrip("\n") + "\n\n" + text[end:]


def control_text(cells, steps, example):
    """control_soil.ini with the radiation correction, interception and snow
    switched on and the period cut to the storm day's first steps; with
    example, control_soil.ini as it is (its sub-models, its five days)."""
    text = mb.soil_control_file(cells)
    if example:
        return text
    text = replace_section(text, "radiation_correction", mb.radiation_correction("3       # method: slope and exposure"))
    text = replace_section(text, "interception_model", mb.INTERCEPTION)
    text = replace_section(text, "snow_model", mb.SNOW)
    # The stations' hours are stamped 1..24: the first step of the day ends at 1 o'clock.
    time_lines = ["[model_time]", "1       # start hour", "16      # start day", "7       # start month",
                  "2001    # start year", "%d      # end hour" % steps, "16      # end day",
                  "7       # end month", "2001    # end year"]
    return replace_section(text, "model_time", time_lines)


def write_basin(directory, factor, steps, example=False):
    """The enlarged basin and its control file; returns the count of valid cells."""
    os.makedirs(directory, exist_ok=True)
    dem, zones, landuse, soil = mb.build()
    _, flow_times = mb.topmodel_grids(dem, zones)
    water_table, irrigation = mb.soil_model_grids(zones, landuse)
    cell = mb.CELL / factor
    for name, grid, fmt, smooth in (("dem.asc", dem, "%.2f", True), ("zones.asc", zones, "%d", False),
                                    ("landuse.asc", landuse, "%d", False), ("soil.asc", soil, "%d", False),
                                    ("flowtimes.asc", flow_times, "%.0f", False),
                                    ("groundwater_start.asc", water_table, "%.3f", True),
                                    ("irrigation.asc", irrigation, "%d", False)):
        write_grid(os.path.join(directory, name), refine(grid, factor, smooth), cell, fmt)
    for name in ("temperature", "precipitation", "wind_speed", "global_radiation", "air_humidity"):
        shutil.copy(os.path.join(ROOT, "examples", "%s_summer.txt" % name), directory)
    cells = sum(v != ND for row in zones for v in row) * factor * factor
    with open(os.path.join(directory, "control.ini"), "w") as f:
        f.write(control_text(cells, steps, example))
    return cells


def run(command, directory, threads):
    """Loop seconds, processor seconds, the profile lines and the peak KiB of one run."""
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), OMPI_ALLOW_RUN_AS_ROOT="1",
               OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    p = subprocess.Popen(command + ["control.ini", "-diaglevel:DEBUG"], cwd=directory, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, env=env, bufsize=1)
    start = end = None
    profile, peak, tail = [], 0, []
    for line in p.stdout:
        if start is None and "end of initialization reached" in line:
            start = time.perf_counter()
        if end is None and "reached end of simulation sucessfully" in line:
            end = time.perf_counter()
        m = PROFILE.search(line)
        if m:
            profile.append((m.group("name"), float(m.group("seconds"))))
        m = PEAK.search(line)
        if m:
            peak = int(m.group("kib"))
        tail = (tail + [line])[-40:]
    _, status, usage = os.wait4(p.pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != 0 or start is None or end is None or not profile:
        sys.exit("run failed (%d):\n%s" % (code, "".join(tail)))
    return end - start, usage.ru_utime + usage.ru_stime, profile, peak


def paired(builds, basin, work, repeat, core):
    """One thread of tarnwellrzo64 of each build in turn, repeat times, on one
    core: a comparison of two builds that a shared machine disturbs alike."""
    pin = ["taskset", "-c", str(core)] if core is not None else []
    best = {}
    print("%-8s %-40s %9s %12s %11s" % ("run", "build", "loop s", "cell-steps/s", "soil s"))
    for k in range(repeat):
        for build in builds:
            loop, _, profile, _ = run(pin + [os.path.join(build, "tarnwellrzo64")], basin, 1)
            soil = dict(profile).get("soil model", float("nan"))
            print("%-8d %-40s %9.2f %12.0f %11.2f" % (k + 1, build, loop, work / loop, soil), flush=True)
            if build not in best or loop < best[build][0]:
                best[build] = (loop, soil)
    first, second = builds
    print("best of %d: %s %.2f s (soil model %.2f s), %s %.2f s (soil model %.2f s): %.3f times the cell-steps "
          "per second" % (repeat, first, best[first][0], best[first][1], second, best[second][0], best[second][1],
                          best[first][0] / best[second][0]))


def mpi_command(build, processes):
    return ["mpirun.openmpi", "--oversubscribe", "--bind-to", "none", "-np", str(processes),
            os.path.join(build, "tarnwellmpi64")]


# Lines of the program's profile that are not parts of the step.
NOT_PARTS = ("whole step", "threads waiting")


def print_profile(label, profile, steps):
    total = sum(s for name, s in profile if name not in NOT_PARTS)
    print("  profile of one step, %s (seconds, share of the step):" % label)
    for name, seconds in profile:
        if name not in NOT_PARTS:
            print("    %-28s %9.4f %6.1f %%" % (name, seconds / steps, 100.0 * seconds / total if total else 0.0))
    waiting = dict(profile).get("threads waiting", 0.0)
    print("    %-28s %9.4f thread-seconds in the cell loops" % ("threads waiting", waiting / steps))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--factor", type=int, default=16, help="cells along each side of a split example cell")
    parser.add_argument("--steps", type=int, default=24, help="steps of the storm day (1 to 24)")
    parser.add_argument("--example", action="store_true",
                        help="the example's own chain over its whole period (120 steps) instead of the storm day")
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2, 4, 8])
    parser.add_argument("--processes", type=int, nargs="*", default=[1, 2, 4])
    parser.add_argument("--process-threads", type=int, default=2, help="threads of each MPI process")
    parser.add_argument("--repeat", type=int, default=1, help="runs of each case; the fastest is printed")
    parser.add_argument("--keep", help="generate the basin in this directory and keep it")
    parser.add_argument("--quick", action="store_true", help="a smoke run of a few seconds")
    parser.add_argument("--against", metavar="BUILD",
                        help="instead of the table: one thread of the other build's tarnwellrzo64 and this one's "
                             "in turn, --repeat times each")
    parser.add_argument("--core", type=int, help="with --against: the core both run on (taskset)")
    args = parser.parse_args()
    if args.quick:
        args.factor, args.steps, args.threads, args.processes = 2, 3, [1], [2]
    if args.example:
        args.steps = mb.SUMMER["days"] * 24
    elif not 1 <= args.steps <= 24:
        parser.error("--steps: the storm day has 24 hourly steps")
    build = os.path.abspath(args.build)
    tmp = tempfile.mkdtemp(prefix="tarnwell_bench_chain_")
    try:
        basin = args.keep or os.path.join(tmp, "basin")
        cells = write_basin(basin, args.factor, args.steps, args.example)
        work = cells * args.steps
        print("example valley split %d x %d: %d valid cells, %d hourly steps" % (args.factor, args.factor, cells,
                                                                               args.steps))
        if args.against:
            paired([os.path.abspath(args.against), build], basin, work, args.repeat, args.core)
            return
        print("%-22s %6s %9s %12s %13s %7s %8s %11s" % ("run", "cores", "loop s", "cell-steps/s", "per core", "eff %",
                                                       "cpu s", "bytes/cell"))
        cases = [("%d thread%s" % (t, "s" if t > 1 else ""), [os.path.join(build, "tarnwellrzo64")], t, t)
                 for t in args.threads]
        cases += [("%d process%s x %d" % (n, "es" if n > 1 else "", args.process_threads), mpi_command(build, n),
                   args.process_threads, n * args.process_threads) for n in args.processes]
        base_rate = None
        profiles = []
        for label, command, threads, cores in cases:
            runs = [run(command, basin, threads) for _ in range(args.repeat)]
            loop, cpu, profile, peak = min(runs, key=lambda r: r[0])
            rate = work / loop
            if base_rate is None:
                base_rate = rate if cores == 1 else None
            efficiency = 100.0 * rate / (cores * base_rate) if base_rate else float("nan")
            print("%-22s %6d %9.2f %12.0f %13.0f %7.1f %8.2f %11.0f" % (label, cores, loop, rate, rate / cores,
                                                                      efficiency, cpu, peak * 1024.0 / cells),
                  flush=True)
            profiles.append((label, profile))
        for label, profile in profiles:
            print_profile(label, profile, args.steps)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
