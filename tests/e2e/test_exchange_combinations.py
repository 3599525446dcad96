"""Every combination of the sub-models that hand each other water and tracer grids, with one tracer in the
rain, without and with [SpinUp], passes the set-up's check of the grids taken: the Richards example
(control_soil.ini: evapotranspiration, the soil model, the routing) with the radiation correction on, the
interception off or by method 1, 11 or 12 (before the snow), and the snow model, the silting-up and the irrigation
each off or on (their sections as in control.ini), over its first step. A taker whose provider writes its grid later
in the step, or a provider that the run holds off (the irrigation under spin-up), would end the set-up with
33."""

import itertools
import os
import re
import shutil
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

from tarnwell_e2e import EXAMPLES, ND, main, read_text, run_program, write_text

CONTROL = "control_soil.ini"
ONE_STEP = ("24      # end hour\n19       # end day", "1      # end hour\n15       # end day")
SPIN_UP = ("[SpinUp]\n0       # switch\n",
           "[SpinUp]\n1       # switch\n0       # doTemperaturePreSpinUp\n1       # repeatCnt\n"
           "1       # numGrids\nsoil_types 1 linear   # one unit per soil type\n")
TRACER = ("[substance_transport]\n0       # number of tracers\n",
          "[substance_transport]\n1       # number of tracers\n"
          "rain non_radioactive non_evaporating min_conc = 0 max_conc = 1000 mg/l soilini = 1 gwini = 2 "
          "statcode = 0 gridcode = 0 path = ./ statext = sta gridext = grd\n")
# The sections switched on from control.ini (the irrigation is on in control_soil.ini itself).
RAIN_TRACER = "$inputdir//rain_tracer.asc concflux_tracer_1_input fillcode = 0 readcode = 1"
SECTIONS = ("radiation_correction", "interception_model", "snow_model", "SiltingUpModel")
INTERCEPTION_METHODS = (None, 1, 11, 12)
WORKERS = 2


def section(text, name):
    """The section of that name with the blank line after it."""
    found = re.search(r"\[%s\]\n.*?\n\n" % re.escape(name), text, re.S)
    assert found, name
    return found.group(0)


def add_standard_grids(text, lines):
    head, rest = text.split("[standard_grids]\n", 1)
    count, rest = rest.split("\n", 1)
    return "%s[standard_grids]\n%d       # number of standard grids\n%s\n%s" % (
        head, int(count.split()[0]) + len(lines), "\n".join(lines), rest)


def control_text(soil, example, case):
    """control_soil.ini with the sub-models of case switched on or off."""
    interception, snow, silting, irrigation, spin_up = case
    text = add_standard_grids(soil, [RAIN_TRACER])
    for old, new in (ONE_STEP, TRACER) + ((SPIN_UP,) if spin_up else ()):
        assert old in text, old
        text = text.replace(old, new, 1)
    on = {"radiation_correction": True, "interception_model": interception is not None,
          "snow_model": snow, "SiltingUpModel": silting}
    for name in SECTIONS:
        if on[name]:
            full = section(example, name)
            if name == "interception_model":
                full = re.sub(r"\n1       # method[^\n]*", "\n%d       # method" % interception, full, 1)
            text = text.replace(section(text, name), full, 1)
    if silting:
        text = add_standard_grids(text, ["$inputdir//surfstor.asc SurfStorSiltingUp fillcode = 0 readcode = 0"])
    if not irrigation:
        text = text.replace("[irrigation]\n1       # switch", "[irrigation]\n0       # switch", 1)
    return text


def rain_tracer(directory):
    """10 mg/l in the rain of every cell of the basin."""
    lines = read_text(os.path.join(directory, "zones.asc")).split("\n")
    rows = [" ".join(v if float(v) == ND else "10" for v in line.split()) for line in lines[6:] if line.strip()]
    write_text(os.path.join(directory, "rain_tracer.asc"), "\n".join(lines[:6] + rows) + "\n")


def label(case):
    interception, snow, silting, irrigation, spin_up = case
    parts = ["interception %s" % ("off" if interception is None else "method %d" % interception)]
    parts += [name for name, on in (("snow", snow), ("silting-up", silting), ("irrigation", irrigation),
                                    ("spin-up", spin_up)) if on]
    return ", ".join(parts)


class ExchangeCombinations(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnwell_combinations_")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_case(self, k, case, soil, example):
        d = os.path.join(self.tmp, "case%03d" % k)
        shutil.copytree(EXAMPLES, d)
        write_text(os.path.join(d, CONTROL), control_text(soil, example, case))
        rain_tracer(d)
        status, out = run_program(d, args=(CONTROL,), threads=1)
        shutil.rmtree(d, ignore_errors=True)
        return case, status, out

    def test_no_combination_ends_the_set_up_with_33(self):
        soil = read_text(os.path.join(EXAMPLES, CONTROL))
        example = read_text(os.path.join(EXAMPLES, "control.ini"))
        cases = list(itertools.product(INTERCEPTION_METHODS, *[(False, True)] * 4))
        with ThreadPoolExecutor(WORKERS) as pool:
            results = list(pool.map(lambda kc: self.run_case(kc[0], kc[1], soil, example), enumerate(cases)))
        failed = ["%s: exit %d\n%s" % (label(case), status, "\n".join(out.splitlines()[-4:]))
                  for case, status, out in results if status != 0]
        self.assertEqual(failed, [], "\n".join(failed))


if __name__ == "__main__":
    main()
