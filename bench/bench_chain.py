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
tarnwellmpi64 with 2 threads each, each case run --repeat times (3 by
default) with the cases in turn, it prints the medians of the seconds of the
time loop (the end of the set-up to the end of the run, as the console
reports them), the cell-steps per second in all and per core, the parallel
efficiency against one thread's median, the processor seconds of the whole
run (user and system, all threads and processes), the peak resident memory
per valid cell (summed over the processes), the best run with its efficiency
against the best run of one thread (what a machine shared with other work
moves least), each run's loop seconds with its efficiency against the run of
one thread of its round and, from the program's step profile
(-diaglevel:DEBUG), the median seconds per step of each sub-model, of the
exchanges between processes (waiting for the others and moving data) and of
the output, with each part's speed-up against one thread. Per part it then
prints the cell-steps per second of every case and, for the part's cell
loops, the shares of their threads' time spent on rows, in starting and in
waiting at the loop's end, the mean time a thread took to start in a loop,
their busy time against one thread's and the seconds a step of the part
outside its loops. Before the runs and once more after them (the machine's speed varies
during a run) it prints the machine's own limit, bench_machine on one thread
and the most cores of the cases: a compute-bound loop and a memory triad.
Every output file of every run is compared with those of the first
run of the first case (one thread), byte for byte; the benchmark fails when
one differs. With --speed-files, each process count is also run with speed
files: after its first run, each process's busy time of the time loop per
cell of its own goes into the MpiSpeedFactor.dat of its working directory,
which the division of the next runs weighs.

    python3 bench/bench_chain.py [build directory] [--factor 16] [--steps 24] [--threads 1 2 4 8]
                                 [--processes 1 2 4] [--repeat 3] [--speed-files] [--keep DIR] [--quick]
                                 [--example] [--against BUILD [--threads N] [--core N]]

--quick runs one thread and two processes (with and without speed files)
once each on a small split (F = 2, 3 steps) in a few seconds: the tests run
it, and --example on the unsplit example. --example runs the chain of
control_soil.ini as it is (its sub-models, its five days: 120 steps) instead
of the storm day. --against runs the other build's tarnwellrzo64 and this
one's in turn, --repeat times each, on the first --threads count (one thread
unless given), pinned to one core with --core, and prints each run, the best
of each and the medians of the loop and of every part of the step: a
comparison that a machine shared with other work disturbs alike.
"""

import argparse
import os
import re
import shutil
import statistics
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


# The files of a run directory that hold no results: the logs and the per-run files of the launcher.
NOT_COMPARED = re.compile(r"^(Tarnwell_Diag.*\.xml|modell_\d+\.log|.*\.\$\$\$|MpiSpeedFactor\.dat|MPIRegions_\d+)$")
# The files that only the other processes of an MPI run write (their state files).
PER_PROCESS = re.compile(r"^.*_[1-9]$")
# State files; their sections that name the processes of the run differ with the division.
STATE_FILE = re.compile(r"^storage\.ftz")
PROCESS_SECTIONS = (b"[state_processes]", b"[state_commit]")
BUSY = re.compile(r"busy time of process (?P<rank>\d+): +(?P<seconds>[0-9.eE+-]+) s for (?P<cells>\d+) cells")
EXTREMES = re.compile(r"processes in +(?P<name>[a-z ,-]+?) +busiest (?P<busiest>\d+) +(?P<most>[0-9.eE+-]+) s, "
                      r"idlest (?P<idlest>\d+) +(?P<least>[0-9.eE+-]+) s")
LOOPS = re.compile(r"cell loops of +(?P<name>[a-z ,-]+?) +(?P<wall>[0-9.eE+-]+) s, "
                   r"threads busy +(?P<busy>[0-9.eE+-]+) s, starting +(?P<starting>[0-9.eE+-]+) s, "
                   r"waiting +(?P<waiting>[0-9.eE+-]+) s, (?P<count>\d+) loops")


class Run:
    """One run of the program: loop and processor seconds, the step profile (part, seconds over the run),
    the peak KiB, per process its busy seconds in the time loop and its cells, per part its cell loops
    over the run (wall seconds, thread-seconds busy on rows, starting and waiting at the end; the most any
    process spent) and, on more than one process, per part the busiest and the idlest process with their
    seconds."""

    def __init__(self, loop, cpu, profile, peak, busy, loops, extremes):
        self.loop, self.cpu, self.profile, self.peak, self.busy = loop, cpu, profile, peak, busy
        self.loops, self.extremes = loops, extremes


def run(command, cwd, threads):
    """One run of command (program and arguments) in cwd."""
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), OMPI_ALLOW_RUN_AS_ROOT="1",
               OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1", TZ="UTC")
    p = subprocess.Popen(command, cwd=cwd, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                         stderr=subprocess.STDOUT, text=True, env=env, bufsize=1)
    start = end = None
    profile, peak, busy, loops, extremes, tail = [], 0, {}, {}, {}, []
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
        m = BUSY.search(line)
        if m:
            busy[int(m.group("rank"))] = (float(m.group("seconds")), int(m.group("cells")))
        m = LOOPS.search(line)
        if m:
            loops[m.group("name")] = tuple(float(m.group(k)) for k in ("wall", "busy", "starting", "waiting", "count"))
        m = EXTREMES.search(line)
        if m:
            extremes[m.group("name")] = (int(m.group("busiest")), float(m.group("most")), int(m.group("idlest")),
                                         float(m.group("least")))
        tail = (tail + [line])[-40:]
    _, status, usage = os.wait4(p.pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != 0 or start is None or end is None or not profile:
        sys.exit("run failed (%d):\n%s" % (code, "".join(tail)))
    return Run(end - start, usage.ru_utime + usage.ru_stime, profile, peak, busy, loops, extremes)


def without_process_sections(data):
    """A state file without the sections that name the processes (each ends at an empty line)."""
    kept, skipping = [], False
    for line in data.split(b"\n"):
        if line in PROCESS_SECTIONS:
            skipping = True
        elif skipping and not line.strip():
            skipping = False
        elif not skipping:
            kept.append(line)
    return b"\n".join(kept)


def clear_outputs(directories, inputs):
    """Removes every file of the directories but the inputs and the speed files."""
    for directory in directories:
        for name in os.listdir(directory):
            path = os.path.join(directory, name)
            if name not in inputs and name != "MpiSpeedFactor.dat" and os.path.isfile(path):
                os.remove(path)


def outputs(directories, inputs):
    """The result files of the run just made in the directories (the basin's and the working directory of
    process 0, where the tables named without a directory go), by name, as bytes (state files without
    their process sections)."""
    files = {}
    for directory in directories:
        for name in sorted(os.listdir(directory)):
            path = os.path.join(directory, name)
            if name in inputs or NOT_COMPARED.match(name) or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                data = f.read()
            files[name] = without_process_sections(data) if STATE_FILE.match(name) else data
    return files


def differences(reference, produced):
    """The names of the files in which a run differs from the reference run."""
    mine = {n: v for n, v in produced.items() if n in reference or not PER_PROCESS.match(n)}
    names = sorted(set(mine) | set(reference))
    return [n for n in names if mine.get(n) != reference.get(n)]


def paired(builds, basin, work, repeat, core, threads, steps):
    """tarnwellrzo64 of each build in turn on `threads` threads, repeat times (with core, pinned to it): a
    comparison of two builds that a shared machine disturbs alike. Prints each run, the best of each and
    the medians of the loop and of every part of the step profile."""
    pin = ["taskset", "-c", str(core)] if core is not None else []
    inputs = set(os.listdir(basin))
    best, runs = {}, {b: [] for b in builds}
    print("%-8s %-40s %9s %12s %11s" % ("run", "build", "loop s", "cell-steps/s", "soil s"))
    for k in range(repeat):
        for build in builds:
            clear_outputs([basin], inputs)
            r = run(pin + [os.path.join(build, "tarnwellrzo64"), "control.ini", "-diaglevel:DEBUG"], basin, threads)
            runs[build].append(r)
            loop, profile = r.loop, r.profile
            soil = dict(profile).get("soil model", float("nan"))
            print("%-8d %-40s %9.2f %12.0f %11.2f" % (k + 1, build, loop, work / loop, soil), flush=True)
            if build not in best or loop < best[build][0]:
                best[build] = (loop, soil)
    first, second = builds
    print("best of %d: %s %.2f s (soil model %.2f s), %s %.2f s (soil model %.2f s): %.3f times the cell-steps "
          "per second" % (repeat, first, best[first][0], best[first][1], second, best[second][0], best[second][1],
                          best[first][0] / best[second][0]))
    print("medians on %d thread%s (seconds of the loop; of each part a step):" % (threads, "s" if threads > 1 else ""))
    print("  %-28s %12s %12s" % ("part", "first build", "second"))
    print("  %-28s %12.3f %12.3f" % ("loop", statistics.median(r.loop for r in runs[first]),
                                     statistics.median(r.loop for r in runs[second])))
    theirs = dict(median_profile(runs[second], steps))
    for name, seconds in median_profile(runs[first], steps):
        print("  %-28s %12.4f %12.4f" % (name, seconds, theirs.get(name, float("nan"))))


class Case:
    """A run of the table: its label, the program's command up to its arguments, the threads of each
    process and the cores in all; with speed files, the directories of the processes (one each, where
    the program finds its MpiSpeedFactor.dat) are written from the busy times of the case's first run."""

    def __init__(self, label, build, basin, work, threads, cores, processes=0, timed_by=None):
        self.label, self.threads, self.cores = label, threads, cores
        self.processes, self.timed_by = processes, timed_by
        self.directories = rank_directories(work, max(processes, 1))
        self.command = program_command(build, processes, basin, work)
        self.runs = []


def program_command(build, case_processes, directory, work):
    """The command of a run: one process of tarnwellrzo64, or the MPI processes, each in a directory of its
    own under work (rank r in work/rank_r), all of them reading the basin's control file, whose paths are
    absolute."""
    control = [os.path.join(directory, "control.ini"), "-diaglevel:DEBUG"]
    if not case_processes:
        return [os.path.join(build, "tarnwellrzo64")] + control
    script = 'cd "%s/rank_${OMPI_COMM_WORLD_RANK:-$PMI_RANK}" && exec "%s" %s' % (
        work, os.path.join(build, "tarnwellmpi64"), " ".join('"%s"' % a for a in control))
    return ["mpirun.openmpi", "--oversubscribe", "--bind-to", "none", "-np", str(case_processes), "sh", "-c", script]


def rank_directories(work, processes):
    directories = [os.path.join(work, "rank_%d" % r) for r in range(processes)]
    for d in directories:
        os.makedirs(d, exist_ok=True)
    return directories


def write_speed_files(directories, busy):
    """Each process's busy seconds of the time loop per cell of its own, into its MpiSpeedFactor.dat: the
    division weighs the processes by the inverse of the number, so seconds per cell give each a share in
    proportion to the cells it computed per second, whatever the division of the run measured."""
    for rank, directory in enumerate(directories):
        seconds, cells = busy[rank]
        with open(os.path.join(directory, "MpiSpeedFactor.dat"), "w") as f:
            f.write("%.9g\n" % (seconds / max(cells, 1)))


# Lines of the program's profile that are not parts of the step.
NOT_PARTS = ("whole step", "threads waiting")


def median_profile(runs, steps):
    """Per part (in the order of the report) the median over the runs of its seconds per step."""
    names = [name for name, _ in runs[0].profile]
    return [(name, statistics.median(dict(r.profile).get(name, 0.0) for r in runs) / steps) for name in names]


def print_profiles(cases, steps):
    """The median step profile of every case beside one thread's, with each part's speed-up against it."""
    base = median_profile(cases[0].runs, steps)
    others = [(c, dict(median_profile(c.runs, steps))) for c in cases[1:]]
    total = sum(s for name, s in base if name not in NOT_PARTS)
    print("profile of one step, medians of the runs (seconds; share of %s's step; speed-up against it):"
          % cases[0].label)
    header = "  %-28s %9s %6s" % ("part", cases[0].label, "share")
    for c, _ in others:
        header += " %22s" % c.label
    print(header)
    for name, seconds in base:
        share = "%5.1f%%" % (100.0 * seconds / total) if total and name not in NOT_PARTS else ""
        line = "  %-28s %9.4f %6s" % (name, seconds, share)
        for _, profile in others:
            s = profile.get(name, 0.0)
            line += " %12.4f %8s" % (s, ("%.2fx" % (seconds / s)) if s > 0 and name != "threads waiting" else "")
        print(line)
    for c, _ in others:
        busy = [c.runs[-1].busy[r] for r in sorted(c.runs[-1].busy)] if c.processes else []
        if busy:
            print("  busy seconds of each process in the last run of %s: %s" % (
                c.label, ", ".join("%.2f (%d cells)" % b for b in busy)))
        print_extremes(c, steps)


def print_extremes(case, steps):
    """Per part of the last run of a case on processes, the process that spent the most in it and the one
    that spent the least, in seconds a step: what one process does alone shows beside the others' waiting."""
    extremes = case.runs[-1].extremes if case.processes else {}
    if not extremes:
        return
    print("  busiest and idlest process of each part in the last run of %s (seconds a step):" % case.label)
    for name, (busiest, most, idlest, least) in extremes.items():
        print("    %-28s busiest %d %8.4f   idlest %d %8.4f" % (name, busiest, most / steps, idlest, least / steps))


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
    parser.add_argument("--repeat", type=int, default=3,
                        help="runs of each case, the cases in turn; the medians are printed")
    parser.add_argument("--speed-files", action="store_true",
                        help="after the first run of each process count, write each process's busy time into "
                             "its MpiSpeedFactor.dat and run that case again (as a case of its own)")
    parser.add_argument("--keep", help="generate the basin in this directory and keep it")
    parser.add_argument("--quick", action="store_true", help="a smoke run of a few seconds")
    parser.add_argument("--against", metavar="BUILD",
                        help="instead of the table: one thread of the other build's tarnwellrzo64 and this one's "
                             "in turn, --repeat times each")
    parser.add_argument("--core", type=int, help="with --against: the core both run on (taskset)")
    args = parser.parse_args()
    if args.quick:
        args.factor, args.steps, args.threads, args.processes = 2, 3, [1], [2]
        args.repeat, args.speed_files = 1, True
    if args.example:
        args.steps = mb.SUMMER["days"] * 24
    elif not 1 <= args.steps <= 24:
        parser.error("--steps: the storm day has 24 hourly steps")
    if args.repeat < 1:
        parser.error("--repeat: at least one run of each case")
    build = os.path.abspath(args.build)
    tmp = tempfile.mkdtemp(prefix="tarnwell_bench_chain_")
    try:
        basin = os.path.abspath(args.keep or os.path.join(tmp, "basin"))
        cells = write_basin(basin, args.factor, args.steps, args.example)
        work = cells * args.steps
        print("example valley split %d x %d: %d valid cells, %d hourly steps" % (args.factor, args.factor, cells,
                                                                               args.steps))
        if args.against:
            paired([os.path.abspath(args.against), build], basin, work, args.repeat, args.core, args.threads[0],
                   args.steps)
            return
        absolute_paths(basin)
        inputs = set(os.listdir(basin))
        cases = [Case("%d thread%s" % (t, "s" if t > 1 else ""), build, basin, os.path.join(tmp, "threads_%d" % t),
                      t, t) for t in args.threads]
        for n in args.processes:
            label = "%d process%s x %d" % (n, "es" if n > 1 else "", args.process_threads)
            cores = n * args.process_threads
            timed = Case(label, build, basin, os.path.join(tmp, "timed_%d" % n), args.process_threads, cores, n)
            cases.append(timed)
            if args.speed_files:
                cases.append(Case(label + ", speed files", build, basin, os.path.join(tmp, "speed_%d" % n),
                                  args.process_threads, cores, n, timed_by=timed))
        probe = not args.quick
        largest = max(c.cores for c in cases)
        if probe:
            machine_limit(build, largest)
        reference, failures = None, []
        for k in range(args.repeat):
            for c in cases:
                if c.timed_by and not c.runs:
                    write_speed_files(c.directories, c.timed_by.runs[0].busy)
                places = [basin] + c.directories
                clear_outputs(places, inputs)
                r = run(c.command, c.directories[0], c.threads)
                c.runs.append(r)
                files = outputs(places[:2], inputs)
                if reference is None:
                    reference = files
                else:
                    differing = differences(reference, files)
                    if differing:
                        failures.append("%s, run %d: %s" % (c.label, k + 1, ", ".join(differing)))
                print("  run %d of %-24s %9.2f s" % (k + 1, c.label, r.loop), flush=True)
        print_table(cases, work, cells)
        print_profiles(cases, args.steps)
        print_part_rates(cases, work, args.steps)
        if probe:
            machine_limit(build, largest)
        if failures:
            sys.exit("outputs that differ from those of the first run of %s:\n  %s"
                     % (cases[0].label, "\n  ".join(failures)))
        print("every output of every run is byte-identical to those of the first run of %s" % cases[0].label)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def machine_limit(build, threads):
    """The machine's own limit (bench_machine on one thread and threads): a compute-bound loop and a memory
    triad. Run before and after the cases, since the machine's speed varies during a run."""
    program = os.path.join(build, "bench", "bench_machine")
    print("the machine's own limit (bench_machine):")
    if not os.access(program, os.X_OK):
        print("  %s is missing (a build with -DTARNWELL_BENCH=ON makes it)" % program, flush=True)
        return
    p = subprocess.run([program, str(threads)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       stdin=subprocess.DEVNULL, text=True)
    for line in p.stdout.splitlines():
        print("  " + line)
    if p.returncode != 0:
        print("  bench_machine failed (%d)" % p.returncode)
    sys.stdout.flush()


def absolute_paths(basin):
    """The control file reads and writes in the basin directory by absolute paths, so that each process of an
    MPI run may work in a directory of its own (its speed file)."""
    path = os.path.join(basin, "control.ini")
    with open(path) as f:
        text = f.read()
    for old, new in (("$set $inputdir = ./", "$set $inputdir = %s/" % basin),
                     ("DefaultOutputDirectory = ./", "DefaultOutputDirectory = %s/" % basin)):
        if old not in text:
            sys.exit("control file without %r" % old)
        text = text.replace(old, new)
    with open(path, "w") as f:
        f.write(text)


def print_table(cases, work, cells):
    """Per case the medians of its runs and its best run; the efficiency of the median against the first
    case's median (one thread), of the best run against the first case's best run."""
    base = cases[0]
    one = base.cores == 1
    base_loop = statistics.median(r.loop for r in base.runs) if one else None
    base_best = min(r.loop for r in base.runs) if one else None
    print("%-26s %5s %9s %12s %10s %7s %8s %10s %8s %7s  %s" % (
        "run (medians; best)", "cores", "loop s", "cell-steps/s", "per core", "eff %", "cpu s", "bytes/cell",
        "best s", "eff %", "loop s of each run (eff % against the run of one thread before it)"))
    for c in cases:
        loop = statistics.median(r.loop for r in c.runs)
        best = min(r.loop for r in c.runs)
        rate = work / loop
        each = []
        for k, r in enumerate(c.runs):
            each.append("%.2f (%.1f)" % (r.loop, efficiency(base.runs[k].loop if one else None, c.cores, r.loop)))
        print("%-26s %5d %9.2f %12.0f %10.0f %7.1f %8.2f %10.0f %8.2f %7.1f  %s" % (
            c.label, c.cores, loop, rate, rate / c.cores, efficiency(base_loop, c.cores, loop),
            statistics.median(r.cpu for r in c.runs), statistics.median(r.peak for r in c.runs) * 1024.0 / cells,
            best, efficiency(base_best, c.cores, best), " / ".join(each)), flush=True)


def efficiency(one_thread, cores, seconds):
    """Per cent of linear speed-up against one thread's seconds (NaN without them)."""
    return 100.0 * one_thread / (cores * seconds) if one_thread else float("nan")


def print_part_rates(cases, work, steps):
    """Per part of the step, the cell-steps per second of every case (its median seconds) and, for the
    cell loops of the part (the most any process spent), the shares of their thread-seconds on rows, in
    starting and in waiting at the end, the mean start of a thread in a loop (microseconds), their work
    against one thread's (one thread's busy thread-seconds over the case's, of processes over the
    processes times the busiest one's: below 100 % the same rows cost more, from memory traffic or cores
    shared with other work, or the processes' work is uneven) and the seconds per step of the part
    outside its loops (serial work)."""
    print("per part: cell-steps per second (median) | its cell loops: % of the threads' time busy, starting and "
          "waiting at the end; microseconds a thread took to start in a loop; work % of one thread's; seconds a "
          "step outside the loops")
    base = cases[0]
    header = "  %-24s" % "part"
    for c in cases:
        header += " %52s" % c.label
    print(header)
    for name, _ in median_profile(base.runs, steps):
        if name in NOT_PARTS:
            continue
        base_loops = median_loops(base.runs, name)
        line = "  %-24s" % name
        for c in cases:
            seconds = statistics.median(dict(r.profile).get(name, 0.0) for r in c.runs)
            rate = "%.3g" % (work / seconds) if seconds > 0 else "-"
            loops = median_loops(c.runs, name)
            threads = sum(loops[1:4]) if loops else 0
            if threads > 0:
                busy, starting, waiting = (100.0 * t / threads for t in loops[1:4])
                start = 1e6 * loops[2] / (loops[4] * c.threads) if loops[4] > 0 else float("nan")
                # The loops of a case of processes are the busiest process's: against its share of the cells.
                share = (100.0 * base_loops[1] / (max(c.processes, 1) * loops[1]) if base_loops and loops[1] > 0
                         else float("nan"))
                line += " %8s | %5.1f %5.1f %5.1f %5.0f %6.1f %8.4f" % (rate, busy, starting, waiting, start, share,
                                                                      (seconds - loops[0]) / steps)
            else:
                line += " %8s | %41s" % (rate, "")
        print(line)


def median_loops(runs, name):
    """The medians over the runs of the part's cell loops (wall, busy, starting, waiting seconds, their
    number); None without loops."""
    measured = [r.loops[name] for r in runs if name in r.loops]
    if not measured:
        return None
    return tuple(statistics.median(m[k] for m in measured) for k in range(5))

if __name__ == "__main__":
    main()
