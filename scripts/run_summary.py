#!/usr/bin/env python3
"""Summary of what a run wrote: run_summary.py <run-dir> <inputs-list>

Lists the files of <run-dir> that are not named in <inputs-list> (one name a
line: the files the run started with), sorted by kind: grids of every step,
single grids, derived grids, subbasin tables, other tables, the log.
"""
import datetime
import os
import re
import struct
import sys

STEP_GRID = re.compile(r"^(?P<stem>.+)_(?P<date>\d{8})\.(?P<hour>\d{3})$")


def grid_kind(path):
    """'ascii', 'netcdf', 'binary' or None, from the file's content."""
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        head = f.read(96)
    if head[:3] == b"CDF" or head[:4] == b"\x89HDF":
        return "netcdf"
    if head[:5].lower() == b"ncols":
        return "ascii"
    # Binary grids: 12 header values (ncols, nrows, ...) then nrows x ncols
    # values, all float or all double.
    for width, fmt in ((4, "<2f"), (8, "<2d")):
        if len(head) < 2 * width:
            continue
        ncols, nrows = struct.unpack(fmt, head[: 2 * width])
        if 0 < ncols < 1e7 and 0 < nrows < 1e7 and ncols == int(ncols) and nrows == int(nrows):
            if size == (12 + int(ncols) * int(nrows)) * width:
                return "binary"
    return None


def text_lines(path, count):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return [f.readline().rstrip("\n") for _ in range(count)]
    except OSError:
        return []


def table_rows(path):
    with open(path, "rb") as f:
        return sum(1 for line in f if line.strip())


def step_label(date, hour):
    return f"{date[:4]}-{date[4:6]}-{date[6:]} {int(hour):02d}h"


def hours_between(a, b):
    """Hours from step a to step b, each (YYYYMMDD, HHH)."""
    ta = datetime.datetime.strptime(a[0], "%Y%m%d") + datetime.timedelta(hours=int(a[1]))
    tb = datetime.datetime.strptime(b[0], "%Y%m%d") + datetime.timedelta(hours=int(b[1]))
    return (tb - ta).total_seconds() / 3600


def main():
    run_dir, inputs_list = sys.argv[1], sys.argv[2]
    with open(inputs_list) as f:
        inputs = {line.strip() for line in f if line.strip()}
    written = sorted(n for n in os.listdir(run_dir) if n not in inputs and os.path.isfile(os.path.join(run_dir, n)))

    series = {}  # stem -> [(date, hour, name)]
    single, derived, subbasin, tables, logs, other = [], {}, [], [], [], []
    for name in written:
        path = os.path.join(run_dir, name)
        if name.endswith(".$$$"):
            logs.append(f"{name} (the control file as compiled by the preprocessor)")
            continue
        if name.endswith(".xml") or name.endswith(".log"):
            logs.append(name)
            continue
        kind = grid_kind(path)
        if kind:
            m = STEP_GRID.match(name)
            if m:
                series.setdefault(m["stem"], []).append((m["date"], m["hour"], name))
            elif ".$" in name:
                # Derived grids are named after the input grid they come from.
                source = name[: name.index(".$")]
                derived.setdefault(source, []).append(name)
            else:
                single.append(f"{name} ({kind})")
            continue
        first = text_lines(path, 2)
        if first and first[0].startswith("YY\tMM\tDD\tHH"):
            codes = [c.strip('"') for c in first[0].split("\t")[4:] if c.startswith('"')]
            # Header, description and weight lines precede the rows of the steps.
            rows = max(table_rows(path) - 3, 0)
            what = first[1].split(",")[0] if len(first) > 1 else ""
            subbasin.append(f"{name}: {rows} steps x subbasins {' '.join(codes)}; {what}")
        elif first and all(ch.isprintable() or ch == "\t" for ch in first[0]):
            tables.append(f"{name} ({table_rows(path)} lines)")
        else:
            other.append(name)

    print(f"== what the run wrote in {run_dir}")
    if series:
        print("grids of every step:")
        for stem, items in sorted(series.items()):
            items.sort()
            first, last = items[0], items[-1]
            kind, every = "grids", ""
            if len(items) > 1:
                step = hours_between(items[0], items[1])
                if step == 1:
                    kind = "hourly grids"
                elif step > 0:
                    every = f" every {step:g} h"
            print(f"  {stem}: {len(items)} {kind}{every}, {step_label(first[0], first[1])} to "
                  f"{step_label(last[0], last[1])} ({first[2]} ... {last[2]})")
    if single:
        print("other grids:")
        print("  " + ", ".join(single))
    if derived:
        print("derived grids (made in the set-up from an input grid):")
        for source, names in sorted(derived.items()):
            print(f"  from {source}: {' '.join(names)}")
    if subbasin:
        print("subbasin tables:")
        for line in subbasin:
            print("  " + line)
    if tables:
        print("other tables:")
        for line in tables:
            print("  " + line)
    if other:
        print("other files: " + " ".join(other))
    if logs:
        print("log: " + ", ".join(logs))
    if not written:
        print("  (no file)")


if __name__ == "__main__":
    main()
