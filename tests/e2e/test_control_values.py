"""Values of the control file and its tables on copies of the example basin,
as a new user writes them: per-subbasin value lines that go on over the next
lines and steps of 0 in the sections of modules that are off run as before;
values that no basin can have end the set-up (or the first step, for a step
other than the interval of the records) with their code and a FATAL entry
naming the section or table, the entry and the value; values a hydrologist
may mean run on with a WARNING."""

import os
import shutil

from tarnwell_e2e import BIN, EXAMPLES, LOGS, FixtureCase, diag_lines, edit_file, fatal_lines, main, output_files, \
    run_program

SOIL, TOPMODEL = "control_soil.ini", "control_topmodel.ini"
PROGRAMS = {SOIL: "tarnwellrzo64", TOPMODEL: "tarnwelltco64"}
# The last day of each example period only: the runs are compared file by file.
ONE_DAY = {SOIL: ("15       # start day", "19       # end day"), TOPMODEL: ("1       # start day", "5       # end day")}


class ControlValues(FixtureCase):
    fixture = None

    def copy(self, name, control, edits=()):
        """A copy of the example with the period of one day and the edits (old, new) of the control file."""
        d = os.path.join(self.tmp, name)
        shutil.copytree(EXAMPLES, d)
        start, end = ONE_DAY[control]
        edit_file(os.path.join(d, control), end, start.replace("start", "end"))
        for old, new in edits:
            edit_file(os.path.join(d, control), old, new)
        return d

    def run_control(self, d, control):
        return run_program(d, [os.path.join(BIN, PROGRAMS[control])], (control,), threads=2)

    def outputs(self, d, control):
        skip = LOGS + (control, control + ".$$$")
        return output_files(d, skip)

    def assert_runs_as_before(self, control, edits):
        """The edited control file runs to its end with the outputs of the unedited one."""
        before = self.copy("before_" + control, control)
        status, out = self.run_control(before, control)
        self.assertEqual(status, 0, out[-2000:])
        for label, changes in edits:
            with self.subTest(label):
                d = self.copy(label, control, changes)
                status, out = self.run_control(d, control)
                self.assertEqual(status, 0, out[-2000:])
                mine, theirs = self.outputs(d, control), self.outputs(before, control)
                self.assertEqual(sorted(mine), sorted(theirs))
                for name in theirs:
                    self.assertTrue(mine[name] == theirs[name], name)
                shutil.rmtree(d)

    def assert_refused(self, control, cases):
        """cases: (label, edits, exit code, FATAL text); each run in a fresh copy."""
        for label, edits, code, text in cases:
            with self.subTest(label):
                d = self.copy(label, control, edits)
                status, out = self.run_control(d, control)
                self.assertEqual(status, code, out[-2500:])
                fatal = fatal_lines(d)
                self.assertTrue(any(text in f for f in fatal), (text, fatal[-3:]))
                shutil.rmtree(d)

    def test_wrapped_value_lines_read_as_one_line(self):
        self.assert_runs_as_before(SOIL, [
            ("codes_and_kelsqd", [("1 2 3 4   # subbasin codes", "1 2   # subbasin codes\n3\n4"),
                                  ("3 2 2 2   # kelsqd (h)", "3 2   # kelsqd (h)\n\n2 2")]),
            ("last_line", [("0 0 0 0   # SnowRunoff_fraction", "0 0 0\n0   # SnowRunoff_fraction")]),
        ])
        self.assert_runs_as_before(TOPMODEL, [
            ("codes_and_m", [("1 2 3 4   # subbasin codes", "1 2 3   # subbasin codes\n4"),
                             ("0.03 0.025 0.025 0.02   # m:", "0.03\n0.025 0.025\n0.02   # m:")]),
        ])

    def test_steps_of_modules_that_are_off_count_nothing(self):
        off = "0       # switch\n60      # time step in minutes"
        self.assert_runs_as_before(SOIL, [
            ("steps_0", [("[%s]\n%s" % (s, off), "[%s]\n0       # switch\n0" % s)
                         for s in ("radiation_correction", "SiltingUpModel", "SurfaceRoutingModel",
                                   "groundwater_flow", "interception_model")]),
            ("steps_0_and_huge", [("[snow_model]\n" + off, "[snow_model]\n0       # switch\n0"),
                                  ("[RegionalSuperposition]\n" + off, "[RegionalSuperposition]\n0       # switch\n1e300")]),
        ])
        self.assert_runs_as_before(TOPMODEL, [
            ("steps_0", [("[snow_model]\n" + off, "[snow_model]\n0       # switch\n0")]),
        ])

    def test_settings_that_no_run_can_have(self):
        substeps = "[soil_surface_groundwater_substeps]\n1       # number of sub-steps"
        self.assert_refused(SOIL, [
            ("sub_steps", [(substeps, substeps.replace("1 ", "1000000 "))], 17,
             "[soil_surface_groundwater_substeps], line 1: 1000000 sub-steps of the time step of 60 minutes of "
             "[unsatzon_model] would each last less than a second (at most 3600 sub-steps)"),
            ("evapotranspiration_step", [("[evapotranspiration]\n1       # switch\n60", "[evapotranspiration]\n1\n120")],
             17, "[evapotranspiration], line 2: the time step of 120 minutes differs from the interval of the "
                 "meteorological records, 60 minutes (the records of temperature dated 15.7.2001 1 h and 15.7.2001 2 h"),
            ("soil_step", [("[unsatzon_model]\n1       # switch\n60", "[unsatzon_model]\n1\n30")], 17,
             "[unsatzon_model], line 2: the time step of 30 minutes differs from the interval of the meteorological "
             "records, 60 minutes"),
            ("latitude", [("50.0    # geographic latitude", "95")], 17,
             "[coordinates], line 1: the geographic latitude 95 lies outside -90 to 90 degrees"),
            ("end_before_start", [("7       # end month", "6")], 17,
             "[model_time]: the end 15.6.2001 24 h lies before the start 15.7.2001 1 h"),
            ("start_year", [("2001    # start year", "99999999999")], 17,
             "[model_time], line 4: the start year 99999999999 lies beyond the dates the model can hold"),
            ("spin_up_repetitions", [("[SpinUp]\n0       # switch", "[SpinUp]\n1\n0\n99999999999\n0")], 17,
             "error in control file, repeatCnt: 99999999999 lies beyond the whole numbers this value takes "
             "(-2147483648 to 2147483647)"),
            ("statistic_code", [("irrig_gw.sta 2001", "irrig_gw.sta 99999999999")], 17,
             "error in control file, Name des GWSTANDstatfiles fuer irrigation: 99999999999 lies beyond the whole "
             "numbers this value takes (-2147483648 to 2147483647)"),
            ("class_width", [("[SpinUp]\n0       # switch", "[SpinUp]\n2\n0\n1\n1\nsoil_types 0 linear")], 17,
             "[SpinUp], line 5: the class width of the grid soil_types is 0"),
            ("land_use_as_classifier", [("[SpinUp]\n0       # switch", "[SpinUp]\n2\n0\n1\n1\nlanduse 1 linear")], 33,
             "[SpinUp], line 5: the grid landuse is read, but held as its layers landuse1, landuse2, ... (one for "
             "each vegetation layer): give the name of the layer to classify by, e.g. landuse1"),
        ])
        self.assert_refused(TOPMODEL, [
            ("spin_up_switch", [("[snow_model]\n", "[SpinUp]\n99999999999   # switch\n\n[snow_model]\n")], 17,
             "error in control file, SpinUp-switch: 99999999999 lies beyond the whole numbers this value takes "
             "(-2147483648 to 2147483647)"),
            ("model_step", [("[soil_model]\n1       # switch\n60", "[soil_model]\n1\n120"),
                            ("[infiltration_model]\n1       # switch\n60", "[infiltration_model]\n1\n120")], 17,
             "[soil_model], line 2: the time step of 120 minutes differs from the interval of the meteorological "
             "records, 60 minutes"),
        ])

    def test_table_values_outside_their_domain(self):
        irrigation = "1 irrigated_grassland 3 2 0.8 0.3"
        loam = "theta_sat = 0.45 0.42; theta_res = 0.06; alpha = 2; Par_n = 1.5;"
        self.assert_refused(SOIL, [
            ("land_use_count", [("4       # number of land-use types", "1e9")], 29,
             "error in control file, [landuse_table]: the number of land-use types is more than the 4 lines that "
             "follow it (given: 1000000000)"),
            ("albedo", [("Albedo = 0.25 0.2 0.2 0.25", "Albedo = 0.25 -0.2 0.2 0.25")], 29,
             "landuse table code 2 (grassland): Albedo -0.2 (value 2) lies outside 0 to 1"),
            ("vegetation_cover", [("VCF = 0.9 0.95 0.95 0.9", "VCF = 0.9 0.95 1.5 0.9")], 29,
             "landuse table code 1 (forest): VCF 1.5 (value 3) lies outside 0 to 1"),
            ("leaf_area", [("LAI = 1 2 4 1", "LAI = -1 2 4 1")], 29, "landuse table code 2 (grassland): LAI -1 (value 1) "
                                                                     "is negative"),
            ("van_genuchten_n", [(loam, loam.replace("Par_n = 1.5", "Par_n = 1"))], 29,
             "soil type 1, layer 1: the van Genuchten n 1 is not above 1"),
            ("van_genuchten_alpha", [(loam, loam.replace("alpha = 2", "alpha = 0"))], 29,
             "soil type 1, layer 1: the van Genuchten alpha 0 is not above 0"),
            ("theta_sat", [(loam, loam.replace("0.45 0.42", "1.5 0.42"))], 29,
             "soil type 1, layer 1: theta_res 0.06 and theta_sat 1.5 must lie within 0 to 1"),
            ("suctions_swapped", [(irrigation, "1 irrigated_grassland 3 2 0.3 0.8")], 29,
             "[irrigation_table], irrigation type 1 (code 1, irrigated_grassland): psi_dry 0.3 m, the suction at "
             "which irrigation starts, lies below psi_wet 0.8 m, at which it stops"),
            ("event_day_32", [(irrigation, "1 irrigated_grassland 1 2 0.8 0.3 2 7 16 5 7 32 5")], 29,
             "irrigated_grassland): event 2 on day 32 of month 7 falls on no date of a year"),
            ("event_day_0", [(irrigation, "1 irrigated_grassland 1 2 0.8 0.3 1 7 0 5")], 29,
             "event 1 on day 0 of month 7 falls on no date of a year"),
            ("event_month_13", [(irrigation, "1 irrigated_grassland 1 2 0.8 0.3 1 13 1 5")], 29,
             "event 1 on day 1 of month 13 falls on no date of a year"),
            ("event_amount", [(irrigation, "1 irrigated_grassland 1 2 0.8 0.3 1 7 16 -5")], 29,
             "the amount -5 mm of event 1 is negative"),
            ("schedule_amount", [(irrigation, "1 irrigated_grassland 2 2 0.8 0.3 starting from 07 16 with 5 mm to 07 "
                                              "18 with -5 mm every 1 day")], 29,
             "the amount -5 mm of event 3 is negative"),
        ])
        parameters = [
            ("20 20 15 15   # SHmax", "20 -5 15 15   # SHmax", "SHmax[2] for soil_model is -5: as a storage capacity "
                                                              "in mm it must lie at 0 or above"),
            ("0 0 0 0   # SUZini", "0 0 -1 0   # SUZini", "SUZini[3] for soil_model is -1"),
            ("0.3 0.3 0.25 0.2   # SDini", "-0.3 0.3 0.25 0.2   # SDini", "SDini[1] for soil_model is -0.3"),
            ("10 10 10 10   # Pgrenz", "10 10 10 -10   # Pgrenz", "Pgrenz[4] for soil_model is -10"),
            ("0.2 0.2 0.2 0.2   # Rrueck", "0.2 1.5 0.2 0.2   # Rrueck",
             "Rrueck[2] for soil_model is 1.5: as a fraction it must lie within 0 to 1"),
            ("0.03 0.025 0.025 0.02   # m:", "1e30 0.025 0.025 0.02   # m:",
             "m[1] for soil_model is 1e+30: as a water deficit in m it must lie at 10 or below"),
        ]
        self.assert_refused(TOPMODEL, [(old.split("#")[1].strip(" :"), [(old, new)], 10, text)
                                       for old, new, text in parameters] + [
            ("transmissivity", [("1e-6 1e-6 1.5e-6 2e-6   # Tkorr", "1e30 1e-6 1.5e-6 2e-6   # Tkorr")], 10,
             "Tkorr[1] for soil_model is 1e+30: with the mean topographic index "),
            ("start_soil_storage", [("defaultValue = 0.6", "defaultValue = -0.5")], 22,
             "of soil_model holds -0.5 in row "),
        ])

    def test_irrigation_types_a_hydrologist_may_mean_run_with_a_warning(self):
        d = self.copy("warned", SOIL, [("1 irrigated_grassland 3 2 0.8 0.3", "1 irrigated_grassland 7 9 0.8 0.3")])
        status, out = self.run_control(d, SOIL)
        self.assertEqual(status, 0, out[-2000:])
        warnings = [text for level, text in diag_lines(d) if level == 2]
        head = "[irrigation_table], irrigation type 1 (code 1, irrigated_grassland): "
        for text in (head + "the method 7 is none of 1 to 4: its cells keep the amount the grid",
                     head + "the origin 9 is neither 1 (groundwater) nor 2 (surface water)"):
            self.assertTrue(any(text in w for w in warnings), (text, warnings[-5:]))


if __name__ == "__main__":
    main()
