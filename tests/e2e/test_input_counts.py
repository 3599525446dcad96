"""Counts and short lines of the control file, as a new user mistypes them,
run on copies of the example basin: a count that its section cannot hold ends
with the section's code and names the count before anything is allocated for
it (the runs have an address-space limit far below what such a count would
take, so an allocation ends them otherwise), a line with too few values names
its own key (a line may go on over the next lines of numbers), and a control
file that cannot be read says so."""

import os
import resource
import shutil
import subprocess
import tempfile
import unittest

from routing_e2e import switch_routing_on
from tarnwell_e2e import BIN, EXAMPLES, PROGRAM, edit_file, main

TOPMODEL = os.path.join(BIN, "tarnwelltco64")
# Far more than a run of the example takes, far less than a mistyped count asks for.
ADDRESS_LIMIT = 3 << 30


def limit_address_space():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_LIMIT, ADDRESS_LIMIT))


def run_limited(program, directory, control="control.ini"):
    r = subprocess.run([program, control], cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True, errors="replace", timeout=300, preexec_fn=limit_address_space,
                       env=dict(os.environ, OMP_NUM_THREADS="2"))
    return r.returncode, r.stdout


class InputCounts(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnwell_input_counts_")
        self.runs = 0

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def example(self, routing_on=False):
        self.runs += 1
        d = os.path.join(self.tmp, "example%d" % self.runs)
        shutil.copytree(EXAMPLES, d)
        if routing_on:
            switch_routing_on(d)
        return d

    def check_cases(self, cases, program=PROGRAM, control="control.ini"):
        """cases: (old text, new text, routing on, exit code, FATAL text) on the control file of a fresh copy."""
        for old, new, routing_on, code, text in cases:
            with self.subTest(new=new):
                d = self.example(routing_on)
                edit_file(os.path.join(d, control), old, new)
                status, out = run_limited(program, d, control)
                self.assertEqual(status, code, out[-2500:])
                self.assertIn(text, out)

    def test_counts_beyond_their_sections(self):
        rule = "3       # rows of one table"
        table = "1 2000 40 4   #"
        self.check_cases([
            # The w-q tables and the arrays of every sub-interval.
            (table, "1 2000 4e8 4   #", True, 17,
             "error in control file, [routing_model], line 3: the number of table intervals must be below 999 (a "
             "w-q table holds at most 999 rows) (given: 4e+08)"),
            (table, "1 2000 40 100000000   #", True, 17,
             "error in control file, [routing_model], line 3: the number of sub-intervals of a time step must be at "
             "most 3600 (one a second of the 60 minutes step) (given: 100000000)"),
            # A reservoir rule of three rows.
            (rule, "300000000 # rows", True, 34,
             "error in control file, section [abstraction_rule_reservoir_1]: the count line \"300000000\" announces "
             "300000000 table rows, but the section ends after 3 of them"),
            # Five names of inputs.
            ("5       # number of meteorological inputs", "6", False, 17,
             "error in control file, [meteo_data_count]: the number of meteorological inputs is more than the 5 "
             "names of [meteo_names] (given: 6)"),
            ("5       # number of meteorological inputs", "1000", False, 17,
             "error in control file, [meteo_data_count]: the number of meteorological inputs is more than the 5 "
             "names of [meteo_names] (given: 1000)"),
            ("5       # number of meteorological inputs", "-1", False, 17,
             "error in control file, [meteo_data_count]: the number of meteorological inputs must not be negative "
             "(given: -1)"),
            ("4       # number of subbasins in the output list", "1000000000", False, 17,
             "error in control file, [output_list]: the number of subbasins in the output list is more than the 4 "
             "lines of codes that follow it (given: 1000000000)"),
            ("0       # number of variable grids", "1000000000", False, 12,
             "error in control file, [variable_grids]: the number of variable grids is more than the "),
        ])

    def test_a_channel_entry_with_too_few_values(self):
        # The values of the SUMTRIB entry behind it must not fill the channel.
        self.check_cases([
            ("OL 1 (kh=2.0, kv=6.0, Bm=3.0, Bv=20, Tm=0.5, Mm=25, Mv=12, I=0.05, L=3000, AE=3.80)",
             "OL 1 (kh=2.0, kv=6.0, Bm=3.0)", True, 17,
             "error in control file, [routing_model], routing description 2 (TG 4), OL entry 1: value 4 of the "
             "channel (width of the flood plains) is missing or not a number after its \"=\""),
        ])

    def test_short_parameter_lines_name_their_own_key(self):
        # A line may go on over the next lines of numbers (the read code after the last line is one); the file
        # name after it is no number, so the last line names its own key and the values it got.
        self.check_cases([
            ("0 0 0 0   # SnowRunoff_fraction", "0 0   # SnowRunoff_fraction", False, 10,
             "\n-----------------error------------\nerror reading SnowRunoff_fraction[4] for unsatzon_model: the line "
             "of SnowRunoff_fraction holds 3 of its 4 values (one per listed code, ahead of any other text): "
             "\"0 0 / 2\""),
        ], control="control_soil.ini")
        self.check_cases([
            ("0 0 0 0   # QDsnow", "0 0   # QDsnow", False, 10,
             "\n-----------------error------------\nerror reading QDsnow[4] for soil_model: the line of QDsnow holds 3 "
             "of its 4 values (one per listed code, ahead of any other text): \"0 0 / 0\""),
        ], program=TOPMODEL, control="control_topmodel.ini")

    def test_a_control_file_that_is_a_directory(self):
        d = self.example()
        os.mkdir(os.path.join(d, "folder.ini"))
        status, out = run_limited(PROGRAM, d, "folder.ini")
        self.assertEqual(status, 28, out[-2500:])
        self.assertIn("error opening folder.ini: it is a directory, not a file", out)
        self.assertNotIn("[output_interval]", out)


if __name__ == "__main__":
    main()
