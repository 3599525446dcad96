"""The progress log of a run in its diagnostics file and on its console.

The entries of quick time steps reach the console and the file together at
the end of a step, several steps at a time: a reader that opens the file between two appends (under the
run's entry lock) finds a whole document whose progress lines come in whole
steps, each snapshot the start of the next; a run killed within a step keeps
the entries of every step before in a whole document, the console showing the
same. A FATAL within a step follows in the file the entries of that step written
before it, in the order of the console, in both programs. (A step that logs
progress also writes the tables out, each write with its entry after the
step's progress lines.)"""

import datetime
import fcntl
import os
import re
import signal
import struct
import subprocess
import time
import xml.etree.ElementTree as ET

from tarnwell_e2e import BIN, EXAMPLES, PI, FixtureCase, diag_lines, main, read_text, write_text

TOPMODEL = os.path.join(BIN, "tarnwelltco64")
RICHARDS = os.path.join(BIN, "tarnwellrzo64")
PROGRESS = re.compile(r"^ *(\S+) (\d+\.\d+\.\d+ \d+\. h)")
# The progress lines of each step of the TOPMODEL example.
TOPMODEL_STEP = ["temperature", "precipitation", "infiltration_model", "soil_model", "routing_model"]
# The entries of the table writes that end a step that logs progress.
TABLE_WRITE = re.compile(r"^write [^(\s]+(\(\d+ of 2097152 buffer-bytes\))?$|^\(\d+ of 2097152 buffer-bytes\)$|"
                         r"^flushing to disk: ")


def before_table_writes(lines):
    """lines without the table writes at their end."""
    end = len(lines)
    while end > 0 and TABLE_WRITE.match(lines[end - 1]):
        end -= 1
    return lines[:end]


def stretch_station_file(path, days):
    """The hourly rows of a station file of the example repeated over days days from 1 January 2001 on,
    stamped at the hours' ends (1..24) as the example's rows are."""
    lines = read_text(path).split("\n")
    rows = [line.split(" ", 4)[4] for line in lines[5:] if line.strip()]
    out = lines[:5]
    for h in range(days * 24):
        day = datetime.date(2001, 1, 1) + datetime.timedelta(days=h // 24)
        out.append("%d %d %d %d %s" % (day.year, day.month, day.day, h % 24 + 1, rows[h % len(rows)]))
    write_text(path, "\n".join(out) + "\n")


def entry_lock(fd, kind):
    """Takes (F_RDLCK, waiting) or releases (F_UNLCK) the lock the runs hold on byte 0 of a diagnostics file
    around each append (an open file description lock: struct flock of Linux on 64 bits)."""
    fcntl.fcntl(fd, fcntl.F_OFD_SETLKW, struct.pack("hhxxxxqqixxxx", kind, os.SEEK_SET, 0, 1, 0))


def read_between_appends(path):
    with open(path, "rb") as f:
        entry_lock(f.fileno(), fcntl.F_RDLCK)
        try:
            return f.read().decode()
        finally:
            entry_lock(f.fileno(), fcntl.F_UNLCK)


def descriptions(text):
    """The descriptions of a whole diagnostics document (ParseError when it is not one)."""
    return [line.get("description") for line in ET.fromstring(text).iter(PI + "line")]


def progress_steps(lines):
    """The progress lines grouped by their date: [(date, [names])]."""
    steps = []
    for line in lines:
        m = PROGRESS.match(line)
        if not m:
            continue
        if not steps or steps[-1][0] != m.group(2):
            steps.append((m.group(2), []))
        steps[-1][1].append(m.group(1))
    return steps


class ProgressLog(FixtureCase):
    fixture = EXAMPLES

    def assert_whole_steps(self, steps, text):
        for date, names in steps:
            self.assertEqual(names, TOPMODEL_STEP, "%s: %s" % (date, text[-3000:]))

    def test_a_reader_sees_whole_steps_and_a_killed_run_keeps_them(self):
        for name in ("temperature.txt", "precipitation.txt"):
            stretch_station_file(self.path(name), 365)
        control = self.read("control_topmodel.ini")
        self.write("control_topmodel.ini", control.replace(
            "24      # end hour\n5       # end day\n1       # end month",
            "24      # end hour\n31      # end day\n12      # end month"))
        diag = self.path("Tarnwell_Diag.xml")
        with open(self.path("console.txt"), "w") as console:
            process = subprocess.Popen([TOPMODEL, "control_topmodel.ini"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                       stdout=console, stderr=subprocess.STDOUT,
                                       env=dict(os.environ, OMP_NUM_THREADS="1", TZ="UTC"))
        try:
            snapshots = []
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline and process.poll() is None:
                if os.path.exists(diag):
                    text = read_between_appends(diag)
                    lines = descriptions(text)
                    snapshots.append(lines)
                    if len(progress_steps(lines)) >= 30 and len(snapshots) > 1:
                        break
                time.sleep(0.002)
            self.assertIsNone(process.poll(), "the run ended before 30 steps were seen")
            process.kill()
            process.wait()
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.assertGreater(len(snapshots), 1)
        for before, after in zip(snapshots, snapshots[1:]):
            self.assertEqual(after[:len(before)], before)
        for lines in snapshots:
            self.assert_whole_steps(progress_steps(lines), "\n".join(lines))
        text = read_text(diag)
        self.assertTrue(text.endswith("\"/>\n</Diag>\n"), text[-500:])
        # the last step kept ends with its progress lines and its table writes
        self.assertEqual(before_table_writes(descriptions(text))[-1],
                         "       routing_model %s (time of meteo data)" % progress_steps(descriptions(text))[-1][0],
                         text[-3000:])
        kept = progress_steps(descriptions(text))
        self.assert_whole_steps(kept, text)
        self.assertGreaterEqual(len(kept), 30)
        # The console gets each step just before the file.
        shown = progress_steps(read_text(self.path("console.txt")).split("\n"))
        self.assertIn(len(shown) - len(kept), (0, 1))
        self.assertEqual(shown[:len(kept)], kept)

    def test_a_fatal_within_a_step_follows_the_steps_entries_at_once(self):
        # The precipitation records end at 20 h of 1 January: 52 at the step of 21 h.
        text = read_text(self.path("precipitation.txt")).split("\n")
        cut = [i for i, line in enumerate(text) if line.startswith("2001 1 1 21 ")][0]
        self.write("precipitation.txt", "\n".join(text[:cut]) + "\n")
        for program, control in ((RICHARDS, "control.ini"), (TOPMODEL, "control_topmodel.ini")):
            with self.subTest(program=os.path.basename(program)):
                process = subprocess.run([program, control], cwd=self.dir, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                         env=dict(os.environ, OMP_NUM_THREADS="1", TZ="UTC"), timeout=300)
                self.assertEqual(process.returncode, 52, process.stdout[-2000:])
                lines = diag_lines(self.dir)
                first_fatal = [i for i, (level, _) in enumerate(lines) if level == 0][0]
                file_progress = [d.strip() for level, d in lines if PROGRESS.match(d)]
                console_progress = [line.strip() for line in process.stdout.split("\n") if PROGRESS.match(line)]
                self.assertEqual(file_progress, console_progress)
                # The step of 20 h fails at its end, when the next records are read: its lines (and the table
                # writes, when its log handed them over), then the FATAL.
                step = before_table_writes([d for _, d in lines[:first_fatal]])
                before = PROGRESS.match(step[-1])
                self.assertEqual(before.group(2) if before else None, "1.1.2001 20. h", step[-1])
                self.assertEqual(PROGRESS.match(file_progress[-1]).group(2), "1.1.2001 20. h")
                self.assertTrue(lines[first_fatal][1].startswith("the records of precipitation end with"),
                                lines[first_fatal])
                self.assertIn(lines[first_fatal][1] + "\n", process.stdout)


if __name__ == "__main__":
    main()
