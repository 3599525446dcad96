"""Program entry of the four programs: banner, usage, top-level error path,
diagnostics options and the diagnostics file."""

import datetime
import hashlib
import os
import re
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

import tarnwell_e2e
from tarnwell_e2e import BIN, PI, WITH_MPI, main, mpi_command

XSI = "{http://www.w3.org/2001/XMLSchema-instance}"
RANK0 = "(mpi-rank  0) "

USAGE_RICHARDS = (
    "usage: tarnwellrz[o]<32|64>|tarnwellmpi64 <1-st cntrl-file> [<2-nd cntrl-file> ... [n-th cntrl-file]] "
    "[-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]] "
    "[-dumpmode [-closeAfterDump|-repairAfterDump]]\n"
)
USAGE_TOPMODEL = (
    "usage: tarnwelltc[o]<32|64> <1st cntrl-file> [<2nd cntrl-file> ... [n-th cntrl-file]] "
    "[-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]]\n"
)
DUMP_TEXT = (
    "-dumpmode: if soil moisture or soil temperatures or hydraulic head (all in Richards approach only) leave "
    "the expected range, a dumpfile is written containing the actual internal registers (can be used for "
    "debugging) \n-closeAfterDump: Tarnwell stops the program execution immediately (usefull to prevent the "
    "hard disk from being filled up with dumpfiles)\n-repairAfterDump: let Tarnwell try to repair the unexpected "
    "results, e.g. a soil temperature that is higher or lower than that of both neighboring soil layers will be "
    "set to the maxumum/minimum of the neighboring layers etc. Although the error is repaired it may well happen "
    "that the hard disk is flooded with other dump files."
)
STAMP = r"\d{4,}-\d\d-\d\dT\d\d:\d\d:\d\d"


class Program:
    def __init__(self, label, command, binary, processes=0, topmodel=False):
        self.label = label
        self.command = command
        self.binary = binary
        self.processes = processes  # of an MPI program, else 0
        self.mpi = processes > 0
        self.topmodel = topmodel

    @property
    def diag_name(self):
        return "Tarnwell_Diag_0.xml" if self.mpi else "Tarnwell_Diag.xml"


def serial(name, topmodel=False):
    path = os.path.join(BIN, name)
    return Program(name, [path], path, topmodel=topmodel)


def on_processes(name, n):
    return Program(f"{name} -np {n}", mpi_command(name, n), os.path.join(BIN, name), processes=n)


def openmpi(n):
    return on_processes("tarnwellmpi64", n)


def mpich(n):
    return on_processes("tarnwellmpi64-mpich", n)


RICHARDS = serial("tarnwellrzo64")
TOPMODEL = serial("tarnwelltco64", topmodel=True)


def run(program, args=(), cwd=None):
    return tarnwell_e2e.run(program.command + list(args), cwd, merge=False)


def console_of_rank0(out, processes):
    """Process 0's console text: what the other processes and the OpenMP
    threads print directly is taken out, as the launcher may put it between
    any two writes of process 0. The abort of the job may cut their reports
    short, so each comes at most once."""
    rest, counts = tarnwell_e2e.take_out(out, tarnwell_e2e.start_report(processes))
    assert all(c <= 1 for c in counts[:-1]), (counts, out)
    return rest


def to_file_text(console_text):
    """What the diagnostics file holds of a console text (after XML parsing)."""
    text = console_text.replace("\n", ";")
    while "---" in text:
        text = text.replace("---", "--")
    return text


class EntryTestCase(unittest.TestCase):
    def scratch(self):
        tmp = tempfile.TemporaryDirectory(prefix="tarnwell_entry_")
        self.addCleanup(tmp.cleanup)
        return tmp.name

    def parse_diag(self, path):
        with open(path, encoding="utf-8") as f:
            raw = f.read()
        self.assertTrue(raw.endswith("</Diag>\n"), raw[-200:])
        root = ET.fromstring(raw)
        self.assertEqual(root.tag, PI + "Diag")
        self.assertEqual(root.get("version"), "1.2")
        self.assertEqual(root.get(XSI + "schemaLocation"),
                         "http://www.wldelft.nl/fews/PI "
                         "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd")
        lines = list(root)
        for element in lines:
            self.assertEqual(element.tag, PI + "line")
            self.assertEqual(set(element.keys()), {"level", "description"})
        self.assertGreaterEqual(len(lines), 2)
        self.assertEqual(lines[0].get("level"), "3")
        self.assertRegex(lines[0].get("description"), "^Tarnwell start at " + STAMP + "$")
        self.assertEqual(lines[-1].get("level"), "3")
        self.assertRegex(lines[-1].get("description"), "^Tarnwell finished at " + STAMP + "$")
        return raw, [(int(e.get("level")), e.get("description")) for e in lines[1:-1]]


class NoArgument(EntryTestCase):
    """Every program with no argument: banner, usage, code 2 and the diagnostics file."""

    def check_program(self, program):
        cwd = self.scratch()
        result = run(program, cwd=cwd)
        out = console_of_rank0(result.stdout, program.processes) if program.mpi else result.stdout
        self.assertEqual(result.returncode, 2, out + result.stderr)
        self.assertNotIn("FATAL: ", out)

        flavour = "Tarnwell-Olm (MPI) " if program.mpi else "Tarnwell-Olm (OpenMP) "
        tag = RANK0 if program.mpi else ""
        self.assertIn("-" * 76 + "\n" + tag + flavour + "\n" + tag + "64-bit Version on Linux \n" + tag +
                      "Version: ", out)
        model = "Topmodel" if program.topmodel else "Richards"
        match = re.search(model + r" 10\.03\.00, last change: 23 January 2019, 00:33 compiled at "
                          r"([A-Z][a-z]{2} [ \d]\d \d{4}), (\d\d:\d\d:\d\d)\n", out)
        self.assertIsNotNone(match, out)
        built = datetime.datetime.strptime(" ".join(match.group(1).split()) + " " + match.group(2),
                                           "%b %d %Y %H:%M:%S")
        modified = datetime.datetime.fromtimestamp(os.path.getmtime(program.binary))
        self.assertLess(abs((modified - built).total_seconds()), 2 * 86400)
        self.assertIn("\n" + "-" * 75 + "\n", out)

        if program.topmodel:
            self.assertIn("\n" + USAGE_TOPMODEL, out)
            self.assertNotIn("-dumpmode:", out)
            self.assertIn("\n" + tag + "Execption 2 caught at top level!\n", out)
        else:
            self.assertIn("\n" + USAGE_RICHARDS, out)
            self.assertIn("\n" + DUMP_TEXT + "\n", out)
            self.assertIn("\n" + tag + "Exception 2 caught at top level!\n", out)
        self.assertIn("\n" + tag + "Program aborted with exit code 2\n", out)

        raw, entries = self.parse_diag(os.path.join(cwd, program.diag_name))
        self.assertIn("&lt;1", raw)
        levels = [level for level, _ in entries]
        texts = [text for _, text in entries]
        banner = ["--", flavour, "64-bit Version on Linux "]
        self.assertEqual(texts[:3], banner)
        self.assertEqual(levels[:3], [4, 4, 4])
        self.assertTrue(texts[3].startswith("Version: " + model + " 10.03.00"), texts[3])
        usage = USAGE_TOPMODEL if program.topmodel else USAGE_RICHARDS
        tail = [(0, to_file_text("\n" + usage))]
        if not program.topmodel:
            tail.append((3, to_file_text("\n" + DUMP_TEXT)))
        word = "Execption" if program.topmodel else "Exception"
        tail += [(0, word + " 2 caught at top level!"), (0, "Program aborted with exit code 2")]
        self.assertEqual(entries[-len(tail):], tail)
        # banner lines, title block, (instance line,) usage, (dump text,) two FATAL lines
        self.assertEqual(len(entries), 5 + (1 if program.mpi else 0) + len(tail))
        return out, entries, cwd

    def test_richards(self):
        self.check_program(RICHARDS)

    def test_topmodel(self):
        self.check_program(TOPMODEL)

    @unittest.skipUnless(WITH_MPI, "MPI programs not built")
    def test_mpi_programs(self):
        for make in (openmpi, mpich):
            for n in (1, 2, 3):
                program = make(n)
                with self.subTest(program=program.label):
                    out, entries, cwd = self.check_program(program)
                    instance = "\n this is the MPI-Version of Tarnwell, here is instance 1 of %d" % n
                    self.assertIn("\n" + RANK0 + instance + "\n", out)
                    self.assertIn((4, to_file_text(instance)), entries)
                    self.assertRegex(out, r"\*\*\* There are \d+ OpenMP threads total for MPI process 0\n")
                    # Only process 0 writes a diagnostics file.
                    self.assertEqual(os.listdir(cwd), ["Tarnwell_Diag_0.xml"])


class Options(EntryTestCase):
    def test_diaglevel(self):
        def entries_with(option):
            cwd = self.scratch()
            result = run(RICHARDS, [option], cwd)
            # Options alone name no control file: usage and code 2.
            self.assertEqual(result.returncode, 2, result.stdout)
            self.assertIn("\n" + USAGE_RICHARDS, result.stdout)
            self.assertIn("Tarnwell-Olm (OpenMP) \n", result.stdout)  # the console shows every level
            return self.parse_diag(os.path.join(cwd, "Tarnwell_Diag.xml"))[1]

        everything = entries_with("-diaglevel:DEBUG")
        self.assertEqual({lv for lv, _ in everything}, {0, 4})
        cases = [
            ("-diaglevel:warning", 2),
            ("-diaglevel:fatal", 0),
            ("-diaglevel:Error", 1),
            ("-diaglevel:WARN", 4),
            ("-diaglevel:", 4),
            ("-diaglevel:debugging", 4),
        ]
        for option, level in cases:
            with self.subTest(option=option):
                self.assertEqual(entries_with(option), [e for e in everything if e[0] <= level])

    def test_diagfile_names(self):
        cases = [
            ("-diagfile:run.diag.xml", "run.diag.xml"),
            ("-diagfile:", "Tarnwell_Diag.xml"),
            ("-diagfile:sub/diag", "sub/diag"),
        ]
        for option, name in cases:
            with self.subTest(option=option):
                cwd = self.scratch()
                os.mkdir(os.path.join(cwd, "sub"))
                result = run(RICHARDS, [option], cwd)
                self.assertEqual(result.returncode, 2)
                self.assertNotIn("Warning", result.stdout)
                self.parse_diag(os.path.join(cwd, name))

    def test_diagfile_fallback(self):
        """A name that cannot be written, for want of its directory, as a FIFO (not waited for) or as a device
        that takes no write, gives way to Tarnwell_Diag.xml, with the warning."""
        for name in ("no_such_dir/run.xml", "run.xml", "/dev/full"):
            with self.subTest(name=name):
                cwd = self.scratch()
                if name == "run.xml":
                    os.mkfifo(os.path.join(cwd, name))
                result = run(RICHARDS, ["-diagfile:" + name, "-diaglevel:error"], cwd)
                self.assertEqual(result.returncode, 2)
                self.assertIn(" ----- Warning -----\n error opening diagnostics output file %s\n" % name,
                              result.stdout)
                self.assertIn("using default name Tarnwell_Diag.xml in actual working directory", result.stdout)
                self.assertNotIn("mpi-rank", result.stdout)
                _, entries = self.parse_diag(os.path.join(cwd, "Tarnwell_Diag.xml"))
                self.assertEqual(entries[-1], (0, "Program aborted with exit code 2"))

    def test_diagfile_through_a_link_to_the_terminal(self):
        """A name given on the command line that is a link to a character device (/dev/stdout and the others on
        a terminal) is written as the device, the document among the console's lines; nothing falls back to
        Tarnwell_Diag.xml. A link under the default name stays refused (test_planted_names_end_the_run); a link
        the user names leading to a file, or the console sent to a file or a pipe: test_console_tables.py."""
        for name in ("/dev/stdout", "/dev/stderr", "/dev/fd/1"):
            with self.subTest(name=name):
                cwd = self.scratch()
                master, slave = os.openpty()
                try:
                    process = subprocess.Popen(RICHARDS.command + ["-diagfile:" + name], cwd=cwd,
                                               stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
                finally:
                    os.close(slave)
                terminal = b""
                while True:
                    try:
                        chunk = os.read(master, 65536)
                    except OSError:  # the terminal's other side is closed
                        break
                    if not chunk:
                        break
                    terminal += chunk
                os.close(master)
                self.assertEqual(process.wait(timeout=60), 2)
                text = terminal.decode(errors="replace").replace("\r\n", "\n")
                self.assertNotIn("symbolic link", text)
                self.assertNotIn("Warning", text)
                document = text[text.index("<?xml version='1.0' encoding='UTF-8'?>\n"):]
                self.assertIn('<line level="0" description= "Program aborted with exit code 2"/>\n', document)
                self.assertTrue(document.rstrip("\n").endswith("</Diag>"), document[-300:])
                self.assertEqual(os.listdir(cwd), [])

    def test_no_writable_diagfile(self):
        cwd = self.scratch()
        os.mkdir(os.path.join(cwd, "Tarnwell_Diag.xml"))  # not even root can open a directory as a file
        result = run(RICHARDS, ["-diagfile:no_such_dir/run.xml"], cwd)
        self.assertIn("Error opening diagnostics output file Tarnwell_Diag.xml\n", result.stdout)
        self.assertNotIn("Tarnwell-Olm", result.stdout)
        # The code 320 reaches the shell modulo 256.
        self.assertEqual(result.returncode, 320 % 256)

    def planted(self, cwd, kind, name):
        """Plants a link to a file (returns its hash), a dangling link or a FIFO under name."""
        path = os.path.join(cwd, name)
        if kind == "fifo":
            os.mkfifo(path)
        elif kind == "dangling":
            os.symlink(os.path.join(cwd, "created.txt"), path)
        else:
            with open(os.path.join(cwd, "victim.txt"), "w") as f:
                f.write("a file of someone else\n")
            os.symlink(os.path.join(cwd, "victim.txt"), path)
        return self.victim_hash(cwd)

    def victim_hash(self, cwd):
        path = os.path.join(cwd, "victim.txt")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()

    def check_planted(self, program, cases):
        """cases: (kind planted, its name, the -diagfile option or None). Each run ends at once with 320, the
        console naming the file; a link is not followed: its target keeps its hash, a missing one is not
        created."""
        for kind, name, option in cases:
            with self.subTest(program=program.label, kind=kind, name=name, option=option):
                cwd = self.scratch()
                before = self.planted(cwd, kind, name)
                result = run(program, [option] if option else [], cwd)
                out = result.stdout
                self.assertEqual(result.returncode, 320 % 256, out + result.stderr)
                self.assertIn("Error opening diagnostics output file %s\n" % name, out)
                if kind != "fifo":
                    self.assertIn("diagnostics output file %s is a symbolic link, which is not followed\n" % name,
                                  out)
                self.assertNotIn("Tarnwell-Olm", out)
                self.assertEqual(self.victim_hash(cwd), before)
                self.assertFalse(os.path.exists(os.path.join(cwd, "created.txt")))
                self.assertTrue(os.path.islink(os.path.join(cwd, name)) or kind == "fifo")

    def test_planted_names_end_the_run(self):
        self.check_planted(RICHARDS, [
            ("link", "Tarnwell_Diag.xml", None),
            ("dangling", "Tarnwell_Diag.xml", None),
            ("fifo", "Tarnwell_Diag.xml", None),
            ("dangling", "Tarnwell_Diag.xml", "-diagfile:no_such_dir/run.xml"),
            ("fifo", "Tarnwell_Diag.xml", "-diagfile:/dev/full"),
        ])

    @unittest.skipUnless(WITH_MPI, "MPI programs not built")
    def test_planted_names_end_the_mpi_run(self):
        for make in (openmpi, mpich):
            self.check_planted(make(2), [
                ("link", "Tarnwell_Diag_0.xml", None),
                ("dangling", "run_0.xml", "-diagfile:run.xml"),
                ("fifo", "Tarnwell_Diag.xml", "-diagfile:no_such_dir/run.xml"),
            ])

    def test_dump_options_are_never_control_files(self):
        for args in (["-dumpmode:5"], ["-dumpmode"], ["-dumpmode:2", "-closeAfterDump"], ["-repairAfterDump"],
                     ["-dumpmode:1", "-diaglevel:info", "-diagfile:d.xml"]):
            with self.subTest(args=args):
                cwd = self.scratch()
                result = run(RICHARDS, args, cwd)
                self.assertEqual(result.returncode, 2, result.stdout)
                self.assertIn("\n" + USAGE_RICHARDS, result.stdout)
                self.assertTrue(result.stdout.endswith("\nException 2 caught at top level!\n"
                                                       "Program aborted with exit code 2\n"), result.stdout)

    @unittest.skipUnless(WITH_MPI, "MPI programs not built")
    def test_mpi_diagfile_names(self):
        for make in (openmpi, mpich):
            program = make(1)
            for option, name in (("-diagfile:run.diag.xml", "run.diag_0.xml"), ("-diagfile:diag", "diag_0.xml")):
                with self.subTest(program=program.label, option=option):
                    cwd = self.scratch()
                    result = run(program, [option, "-diaglevel:error"], cwd)
                    self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                    _, entries = self.parse_diag(os.path.join(cwd, name))
                    self.assertEqual(entries[-1], (0, "Program aborted with exit code 2"))
                    self.assertLessEqual(max(lv for lv, _ in entries), 1)


if __name__ == "__main__":
    main(verbosity=2)
