"""External coupling on the minimal basin (one step, dated -9999): a helper
thread plays the coupled model, writing the exchange grids and the semaphore
while the program waits; the program reads, removes or renames the grids,
writes its outputs and statistics and ends with the finish semaphores. On the
wide basin, four hourly exchanges give the same files with both MPI programs
on 1, 2 and 3 processes as with tarnwellrzo64."""

import glob
import os
import shutil
import signal
import subprocess
import threading
import time
import unittest

from tarnwell_e2e import (FIXTURES, LOGS, PROGRAM, WITH_MPI, FixtureCase, diag_lines, main, read_grid, read_text, run_program,
                          write_speed_file, reproduction_runs)

NO_GRIDS = "0       # number of standard grids"
COUPLING_OFF = "[ExternalCoupling]\n0       # switch"
STAT_GRID = "1\n./dem.asc elevation_copy fillcode = 0 statfile = dem_stat.txt statcode = 2001"

HEADER = "ncols 5\nnrows 4\nxllcorner 3500000\nyllcorner 5500000\ncellsize 100\nNODATA_value -9999\n"
MASK = [[0, 1, 1, 1, 0], [1, 1, 1, 1, 0], [0, 1, 1, 1, 1], [0, 0, 0, 0, 0]]


def grid_text(value):
    rows = [" ".join(str(value) if m else "-9999" for m in row) for row in MASK]
    return HEADER + "\n".join(rows) + "\n"


def grid_like(template, value):
    """The grid of the template file with each valid cell's value v replaced by value(v)."""
    with open(template) as f:
        lines = f.read().split("\n")
    rows = [" ".join(t if t == "-9999" else "%g" % value(float(t)) for t in line.split())
            for line in lines[6:] if line.strip()]
    return "\n".join(lines[:6]) + "\n" + "\n".join(rows) + "\n"


def coupling_section(inputs, outputs, stats, mode="I", inform="inform.sem", content="Command=Continue;",
                     semaphore="model.sem"):
    lines = ["[ExternalCoupling]", "1       # switch", semaphore + "  # semaphore of the coupled model",
             "5       # wait interval in ms", mode, "60      # the coupled model's time step",
             "%d      # grids to read" % len(inputs), *inputs,
             "%d      # grids to write" % len(outputs), *outputs,
             "%d      # statistics to write" % len(stats), *stats,
             inform + "  # inform semaphore", content + "  # its content"]
    return "\n".join(lines)


# One meteorological input drives four hourly steps: 1 Jan 2001 22 and 23 h, 2 Jan 0 and 1 h.
TEMPERATURE = """[temperature]
4  # method
stations.txt AdditionalColumns=0 # station file
regression.txt # regression file
temperature.asc  # result grid
0  # write code
1  # scaling
temperature.sta 1000  # statistic
9999  # nodata
2  # idw weight
0.5  # idw fraction
1e6  # max distance
0  # slope
1  # ratio
-100  # lower limit
-100  # lower replacement
100  # upper limit
100  # upper replacement
0  # SzenUse
"""
HOURS = [(1, 22), (1, 23), (2, 0), (2, 1)]


def hourly_period(text, directory):
    text = text.replace("[meteo_data_count]\n0       # number of meteorological inputs\n\n[meteo_names]\nnone\n",
                        "[meteo_data_count]\n1\n\n[meteo_names]\ntemperature\n\n" + TEMPERATURE)
    old_time = text[text.index("[model_time]"):text.index("[coordinates]")]
    text = text.replace(old_time, "[model_time]\n22\n1\n1\n2001\n1\n2\n1\n2001\n\n")
    with open(os.path.join(directory, "stations.txt"), "w") as f:
        f.write("station data\nx x x x 400.0\nx x x x 3500250.0\nx x x x 5500250.0\nYY MM DD HH st0\n")
        for day, hour in HOURS:
            f.write("2001 1 %d %d 10.0\n" % (day, hour))
    return text


class CoupledRun(FixtureCase):
    def setUp(self):
        super().setUp()
        write_speed_file(self.dir)

    def play_coupled_model(self, grids, command):
        """Writes the grids, then the semaphore, once the program waits for it."""
        def run():
            deadline = time.time() + 20
            while time.time() < deadline and not glob.glob(self.path("Tarnwell_Diag*.xml")):
                time.sleep(0.005)
            time.sleep(0.05)
            for name, value in grids:
                self.write(name, grid_text(value))
            # written whole under a temporary name, as the program writes its own
            self.write("model.tmp", command + "\nsecond line\n")
            os.replace(self.path("model.tmp"), self.path("model.sem"))
        thread = threading.Thread(target=run)
        thread.start()
        return thread

    def run_program(self, grids=(), command="Command=Continue;"):
        helper = self.play_coupled_model(grids, command)
        code, out = self.run_model(threads=1, timeout=60)
        helper.join()
        return code, out

    def run_with_coupled_model(self, command=None, grid=grid_text, names=("in.asc",)):
        """A coupled model that writes its first grid (grid(1), under each of
        the names) and semaphore at once and each further one (grid(2),
        grid(3), ...) when the program's inform semaphore says it continues;
        it notes and takes away that semaphore."""
        stop = threading.Event()
        seen = []

        def answer(value):
            for name in names:
                self.write(name, grid(value))
            self.write("model.tmp", "Command=Continue;")
            os.replace(self.path("model.tmp"), self.path("model.sem"))

        def run():
            value = 1
            answer(value)
            while not stop.is_set():
                if os.path.exists(self.path("inform.sem")) and self.read("inform.sem") == "Command=Continue;":
                    seen.append(self.read("inform.sem"))
                    os.remove(self.path("inform.sem"))
                    value += 1
                    answer(value)
                time.sleep(0.002)
        thread = threading.Thread(target=run)
        thread.start()
        try:
            code, out = run_program(self.dir, command, threads=1, timeout=60)
        finally:
            stop.set()
            thread.join()
        return code, out, seen

    def test_hourly_steps_exchange_every_step_or_at_each_new_day(self):
        for mode, exchanges, final_sum in (("I", ["2001_01_01_22", "2001_01_01_23", "2001_01_02_00",
                                                  "2001_01_02_01"], 4),
                                           ("D", ["2001_01_01_22", "2001_01_02_00"], 4)):
            with self.subTest(mode=mode):
                for name in os.listdir(self.dir):
                    os.remove(self.path(name))
                for name in os.listdir(os.path.join(FIXTURES, "basic")):
                    shutil.copy(os.path.join(FIXTURES, "basic", name), self.dir)
                self.edit(NO_GRIDS, STAT_GRID)
                self.edit(COUPLING_OFF, coupling_section(
                    inputs=["in.asc elevation_copy 0 1"], outputs=["out_sum.asc elevation_copy Sum"], stats=[],
                    mode=mode))
                with open(self.path("control.ini")) as f:
                    text = hourly_period(f.read(), self.dir)
                self.write("control.ini", text)
                code, out, seen = self.run_with_coupled_model()
                self.assertEqual(code, 0, out[-3000:])
                self.assertEqual(out.count("waiting for external synchronisation file model.sem..."), len(exchanges))
                renamed = sorted(n[len("in.asc_"):len("in.asc_") + 13] for n in os.listdir(self.dir)
                                 if n.startswith("in.asc_"))
                self.assertEqual(renamed, exchanges)
                # mode I: the last step's grid (4); mode D: the second day's grid (2) over its two steps
                self.assertEqual(read_grid(self.path("out_sum.asc"))[0][1], final_sum)
                self.assertEqual(seen, ["Command=Continue;"] * (len(exchanges) - 1))
                self.assertEqual(self.read("inform.sem"), "Command=Finish;")
                self.assertEqual(self.read("inform.sem_Done"), "Command=Finish;")

    def configure_exchange(self):
        self.edit(NO_GRIDS, STAT_GRID)
        self.edit(COUPLING_OFF, coupling_section(
            inputs=["in_deleted.asc elevation_copy 0 0", "in_renamed.asc elevation_copy 0 1",
                    "in_kept.asc elevation_copy 0 2"],
            outputs=["out_mean.asc elevation_copy Mean", "out_current.asc elevation_copy Current",
                     "out_total.asc elevation_copy SumTotal_DM"],
            stats=["stat_mean.txt elevation_copy_submodel Mean", "stat_sum.txt elevation_copy_submodel:(default) Sum"]))

    def check_exchange_files(self, out):
        self.assertIn("waiting for external synchronisation file model.sem...", out)
        self.assertIn("found it!", out)
        # code 0 deletes the grid, 1 renames it with the date and the clock, 2 keeps it
        self.assertFalse(os.path.exists(self.path("in_deleted.asc")))
        self.assertFalse(os.path.exists(self.path("in_renamed.asc")))
        self.assertEqual(len(glob.glob(self.path("in_renamed.asc_-9999_-9999_-9999_-9999_*"))), 1)
        self.assertTrue(os.path.exists(self.path("in_kept.asc")))
        self.assertFalse(os.path.exists(self.path("model.sem")))
        # the grid read last (value 3) is the one of the step
        expected = [[3.0 if m else -9999.0 for m in row] for row in MASK]
        for name in ("out_mean.asc", "out_current.asc", "out_total.asc",
                     "SumTotal_EndOf_Day_-9999_-9999_-9999_out_total.asc",
                     "SumTotal_EndOf_Month_-9999_-9999_out_total.asc"):
            self.assertEqual(read_grid(self.path(name)), expected, name)
        self.assertEqual(glob.glob(self.path("SumTotal_EndOf_Year_*")), [])
        zones = "elevation_copy_submodel:(default); 2 zones\n1\t3\n2\t3\naverage\t3\n"
        self.assertEqual(self.read("stat_mean.txt"), "date: -9999--9999--9999\nhour: -9999h\n" + zones)
        self.assertEqual(self.read("stat_sum.txt"), "date: -9999--9999--9999\nhour: -9999h\n" + zones)
        # the end of the run: the finish command in the inform semaphore and its "_Done" twin
        self.assertEqual(self.read("inform.sem"), "Command=Finish;")
        self.assertEqual(self.read("inform.sem_Done"), "Command=Finish;")
        self.assertFalse(os.path.exists(self.path("Tarnwell_Olm_temporary_semaphore.file")))

    def test_exchange_grids_outputs_statistics_and_finish_semaphores(self):
        self.configure_exchange()
        code, out = self.run_program([("in_deleted.asc", 1), ("in_renamed.asc", 2), ("in_kept.asc", 3)])
        self.assertEqual(code, 0, out[-3000:])
        self.check_exchange_files(out)

    def wide_exchange_run(self, label, command):
        """Four hourly exchanges (mode I) on the wide basin: the coupled model's
        grid k is the elevation plus 1000 k, read from a grid deleted, one
        kept and one renamed (read last); the outputs Mean, Sum and
        SumTotal_DM and two statistics files. Returns the run's files (a
        renamed grid under its name without the clock) and its console text."""
        self.dir = os.path.join(self.tmp, label)
        shutil.copytree(os.path.join(FIXTURES, "wide"), self.dir)
        write_speed_file(self.dir)
        self.edit(NO_GRIDS, STAT_GRID)
        self.edit(COUPLING_OFF, coupling_section(
            inputs=["in_deleted.asc elevation_copy 0 0", "in_kept.asc elevation_copy 0 2", "in.asc elevation_copy 0 1"],
            outputs=["out_mean.asc elevation_copy Mean", "out_sum.asc elevation_copy Sum",
                     "out_total.asc elevation_copy SumTotal_DM"],
            stats=["stat_mean.txt elevation_copy_submodel Mean", "stat_sum.txt elevation_copy_submodel Sum"]))
        self.write("control.ini", hourly_period(self.read("control.ini"), self.dir))
        dem = self.path("dem.asc")
        code, out, seen = self.run_with_coupled_model(command, lambda k: grid_like(dem, lambda v: v + 1000 * k),
                                                      ("in_deleted.asc", "in_kept.asc", "in.asc"))
        self.assertEqual(code, 0, out[-3000:])
        self.assertEqual(out.count("waiting for external synchronisation file model.sem..."), len(HOURS))
        self.assertEqual(seen, ["Command=Continue;"] * (len(HOURS) - 1))
        files = {}
        for name in os.listdir(self.dir):
            if name in LOGS:
                continue
            with open(self.path(name), "rb") as f:
                files[name[:len("in.asc_") + 13] if name.startswith("in.asc_") else name] = f.read()
        return files, out

    @unittest.skipUnless(WITH_MPI, "MPI programs not built")
    def test_mpi_processes_write_the_same_files(self):
        ref, _ = self.wide_exchange_run("ref", [PROGRAM])
        # the last step read grid 4 (mean and sum of its one step); the total holds all four grids
        dem = read_grid(os.path.join(FIXTURES, "wide", "dem.asc"))
        last = [[v + 4000 if v != -9999 else v for v in row] for row in dem]
        total = [[4 * v + 10000 if v != -9999 else v for v in row] for row in dem]
        for name, expected in (("out_mean.asc", last), ("out_sum.asc", last), ("out_total.asc", total),
                               ("SumTotal_EndOf_Month_2001_01_out_total.asc", total)):
            self.assertEqual(read_grid(self.path(name)), expected, name)
        self.assertEqual(sorted(n for n in ref if n.startswith("in.asc_")),
                         ["in.asc_2001_01_01_22", "in.asc_2001_01_01_23", "in.asc_2001_01_02_00",
                          "in.asc_2001_01_02_01"])
        self.assertNotIn("in_deleted.asc", ref)
        self.assertEqual(ref["in_kept.asc"], ref["in.asc_2001_01_02_01"])
        self.assertEqual(ref["inform.sem_Done"], b"Command=Finish;")
        self.assertIn("stat_sum.txt", ref)
        for run in reproduction_runs(threads=None):
            with self.subTest(run.label):
                files, out = self.wide_exchange_run(run.label, run.command)
                self.assertIn("here is instance %d of %d" % (run.processes, run.processes), out)
                # every process owns rows of the basin
                owners = {v for row in read_grid(self.path("MPIRegions_0")) for v in row if v != -9999}
                self.assertEqual(owners, set(range(run.processes)))
                self.assertEqual(sorted(files), sorted(ref))
                for name in ref:
                    if name != "MPIRegions_0":
                        self.assertTrue(files[name] == ref[name], "%s differs from tarnwellrzo64's" % name)

    def test_commands_of_the_coupled_model(self):
        self.edit(COUPLING_OFF, coupling_section(inputs=[], outputs=[], stats=[]))
        for command, expected in (("Command=Finish;", 99), ("Command=StopWithoutSaving;", 98)):
            with self.subTest(command=command):
                for name in glob.glob(self.path("Tarnwell_Diag*.xml")):
                    os.remove(name)
                code, out = self.run_program(command="other text Command=" + command[len("Command="):])
                self.assertEqual(code, expected, out[-2000:])
                self.assertFalse(os.path.exists(self.path("model.sem")))
                if expected == 98:
                    self.assertIn("program manually killed by pressing Ctrl-C and selecting 2!", out)
                    self.assertNotIn("reached end of simulation sucessfully", out)
                else:
                    self.assertEqual(self.read("inform.sem_Done"), "Command=Finish;")

    def test_a_semaphore_whose_directory_the_coupled_model_creates_later(self):
        """The wait says once that the semaphore's directory does not exist yet and goes on until the
        coupled model has made it and written the semaphore there."""
        self.edit(COUPLING_OFF, coupling_section(inputs=[], outputs=[], stats=[], semaphore="later/model.sem"))
        notice = "the directory later of the semaphore file later/model.sem does not exist yet"

        def coupled_model():
            deadline = time.time() + 20
            while time.time() < deadline:
                names = glob.glob(self.path("Tarnwell_Diag*.xml"))
                if names and notice in read_text(names[0]):
                    break
                time.sleep(0.005)
            time.sleep(0.1)  # a few polls more without the directory
            os.mkdir(self.path("later"))
            self.write("later/model.tmp", "Command=Continue;")
            os.replace(self.path("later/model.tmp"), self.path("later/model.sem"))
        helper = threading.Thread(target=coupled_model)
        helper.start()
        code, out = self.run_model(threads=1, timeout=60)
        helper.join()
        self.assertEqual(code, 0, out[-2000:])
        self.assertEqual(out.count(notice), 1, out[-2000:])
        self.assertIn("found it!", out)
        self.assertFalse(os.path.exists(self.path("later/model.sem")))
        self.assertEqual(self.read("inform.sem_Done"), "Command=Finish;")

    def test_a_semaphore_that_is_a_directory_is_refused(self):
        self.edit(COUPLING_OFF, coupling_section(inputs=[], outputs=[], stats=[]))
        for label, inside in (("empty", None), ("with a file", "model.sem/x")):
            with self.subTest(label):
                shutil.rmtree(self.path("model.sem"), ignore_errors=True)
                os.mkdir(self.path("model.sem"))
                if inside:
                    self.write(inside, "Command=Continue;")
                code, out = self.run_model(timeout=60)
                self.assertEqual(code, 10, out[-2000:])
                self.assertIn("[ExternalCoupling]: the semaphore file model.sem of the coupled model is a directory",
                              out)
                self.assertTrue(os.path.isdir(self.path("model.sem")))
                self.assertFalse(os.path.exists(self.path("inform.sem_Done")))

    def test_a_semaphore_that_is_no_regular_file_is_refused(self):
        # A FIFO would block the open until something writes into it (SIGTERM could not end the wait there), and a
        # device feed the read without end: refused within seconds, naming the file and what it is.
        self.edit(COUPLING_OFF, coupling_section(inputs=[], outputs=[], stats=[]))
        for label, place, what in (("fifo", os.mkfifo, "a FIFO (named pipe), not a regular file"),
                                   ("zero", lambda path: os.symlink("/dev/zero", path), "a device, not a regular file")):
            with self.subTest(label):
                if os.path.lexists(self.path("model.sem")):
                    os.remove(self.path("model.sem"))
                place(self.path("model.sem"))
                started = time.monotonic()
                code, out = self.run_model(threads=1, timeout=60)
                self.assertLess(time.monotonic() - started, 30)
                self.assertEqual(code, 10, out[-2000:])
                self.assertIn("error opening model.sem: it is " + what, out)
                self.assertFalse(os.path.exists(self.path("inform.sem_Done")))

    def test_sigterm_ends_the_wait_for_the_semaphore(self):
        # No semaphore comes: SIGTERM (how a batch system ends a job) ends the run while it waits, with 128 + the
        # signal.
        self.edit(COUPLING_OFF, coupling_section(inputs=[], outputs=[], stats=[]))
        p = subprocess.Popen([PROGRAM, "control.ini"], cwd=self.dir, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, env=dict(os.environ, OMP_NUM_THREADS="1"))
        try:
            deadline = time.time() + 30
            while time.time() < deadline and not any("waiting for external synchronisation file" in read_text(n)
                                                     for n in glob.glob(self.path("Tarnwell_Diag*.xml"))):
                time.sleep(0.01)
            time.sleep(0.05)  # a few polls
            p.send_signal(signal.SIGTERM)
            out, _ = p.communicate(timeout=30)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.assertEqual(p.returncode, 128 + signal.SIGTERM, out[-2000:])
        self.assertIn("not found, the wait ends on SIGTERM", out)

    def test_the_wait_is_seen_while_it_lasts_and_every_end_leaves_a_whole_log(self):
        # No semaphore at first: the waiting entry reaches the console and the diagnostics file while the program
        # waits, and the dialogue of a Ctrl-C there reaches the console before it is answered. However the wait
        # ends (the semaphore after the answer 0, the answer 2, SIGTERM, a directory in the semaphore's place), the
        # file is a whole document that ends with the run's finished line.
        waiting = "waiting for external synchronisation file model.sem..."
        dialogue = ("Ctrl-C pressed while waiting for model.sem\nCancel the model? \n0 = no (continue)\n"
                    "2 = cancel now without saving buffers!\n\nchoose one of the above options: \n")
        cases = (("answer 0, then the semaphore", "0\n", 0, "found it!"),
                 ("answer 2", "2\n", 98, "Exception in Modellapplication::WaitForFile() caught!"),
                 ("SIGTERM", None, 128 + signal.SIGTERM, "not found, the wait ends on SIGTERM"),
                 ("a directory", None, 10, "the semaphore file model.sem of the coupled model is a directory"))
        for label, answer, expected, said in cases:
            with self.subTest(label):
                self.fresh()
                write_speed_file(self.dir)
                self.edit(COUPLING_OFF, coupling_section(inputs=[], outputs=[], stats=[]))
                p = subprocess.Popen([PROGRAM, "control.ini"], cwd=self.dir, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     env=dict(os.environ, OMP_NUM_THREADS="1"))
                out = []
                reader = threading.Thread(target=lambda: out.extend(
                    line.decode(errors="replace") for line in iter(p.stdout.readline, b"")), daemon=True)
                reader.start()

                def until(what, seen):
                    deadline = time.monotonic() + 20
                    while time.monotonic() < deadline and not seen():
                        time.sleep(0.005)
                    self.assertTrue(seen(), "not seen while the program waits: %s\n%s" % (what, "".join(out)[-2000:]))
                try:
                    diag = self.path("Tarnwell_Diag.xml")
                    until("the waiting entry", lambda: waiting in "".join(out) and os.path.exists(diag)
                          and waiting in read_text(diag))
                    if answer:
                        p.send_signal(signal.SIGINT)
                        until("the dialogue", lambda: dialogue in "".join(out))
                        p.stdin.write(answer.encode())
                        p.stdin.flush()
                        if expected == 0:
                            self.write("model.tmp", "Command=Continue;")
                            os.replace(self.path("model.tmp"), self.path("model.sem"))
                    elif expected == 10:
                        os.mkdir(self.path("model.sem"))
                    else:
                        p.send_signal(signal.SIGTERM)
                    p.stdin.close()
                    code = p.wait(60)
                finally:
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                reader.join(30)
                p.stdout.close()
                text = "".join(out)
                self.assertEqual(code, expected, text[-2000:])
                self.assertIn(said, text)
                log = [d for _, d in diag_lines(self.dir)]
                self.assertEqual([d for d in log if d.startswith(waiting)], [waiting + " (the semaphore of the coupled "
                                                                             "model, looked for every 5 ms)"], log)
                self.assertTrue(log[-1].startswith("Tarnwell finished at"), log[-3:])

    def test_only_the_start_of_the_first_line_is_read(self):
        # The first 1200 characters of the first line are read: a command beyond them is not obeyed, however long
        # the line, and one within them is (its word may end at the 1200th character), also when the line goes on
        # without end. A link to the file is read as the file.
        self.edit(COUPLING_OFF, coupling_section(inputs=[], outputs=[], stats=[]))
        long_line = 1900000
        for label, text, expected in (("beyond", "x" * long_line + "Command=Finish;", 0),
                                      ("within", "x" * 1186 + "Command=Finish;", 99),
                                      ("cut", "x" * 1187 + "Command=Finish;", 0),
                                      ("at the start", "Command=Finish;" + "x" * long_line, 99),
                                      ("linked", "Command=Finish;\n", 99)):
            with self.subTest(label):
                for name in glob.glob(self.path("Tarnwell_Diag*.xml")) + glob.glob(self.path("inform.sem*")):
                    os.remove(name)
                linked = label == "linked"
                self.write("kept.sem", text)
                if linked:
                    os.symlink(self.path("kept.sem"), self.path("model.sem"))
                else:
                    os.replace(self.path("kept.sem"), self.path("model.sem"))
                code, out = self.run_model(threads=1, timeout=60)
                self.assertEqual(code, expected, out[-2000:])
                self.assertIn("found it!", out)
                self.assertFalse(os.path.lexists(self.path("model.sem")))
                self.assertEqual(self.read("inform.sem_Done"), "Command=Finish;")

    def test_settings_and_name_errors(self):
        reason = "possible reason: parameter missing or a linefeed \nbefore the end of the parameter block"
        cases = [
            ("blank before the mode letter", dict(mode=" I"), 10,
             "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid defaults\n" + reason),
            ("unknown mode letter", dict(mode="X"), 10, "error reading Coupling Mode"),
            ("incomplete input entry", dict(inputs=["in.asc elevation_copy 0 x"]), 10,
             "error reading external (read) grid name/entity/fill code/rename code defaults"),
            ("unknown input grid", dict(inputs=["in.asc no_such_grid 0 0"]), 1003,
             "error looking for internal grid to read from in.asc, with internal name \"no_such_grid\"\n"
             "possible reason: internal name of the grid is wrong (case sensitive!)"),
            ("unknown output grid", dict(outputs=["out.asc Elevation_copy Sum"]), 1004,
             "error looking for internal grid to write to out.asc with internal name \"Elevation_copy\""),
            ("unknown statistic", dict(stats=["s.txt elevation_copy_sub Mean", "t.txt nothing_like_it Sum"]), 1005,
             "error looking for zonal statistic with internal name \"nothing_like_it\"\n"
             "possible reason: name of the statistic entity is wrong (case sensitive!)"),
        ]
        self.edit(NO_GRIDS, STAT_GRID)
        with open(self.path("control.ini")) as f:
            original = f.read()
        for label, changes, expected, text in cases:
            with self.subTest(label):
                with open(self.path("control.ini"), "w") as f:
                    f.write(original)
                settings = dict(inputs=[], outputs=[], stats=[])
                settings.update(changes)
                self.edit(COUPLING_OFF, coupling_section(**settings))
                code, out = self.run_model(timeout=60)
                self.assertEqual(code, expected % 256, out[-2000:])
                self.assertIn("-----------------error------------\n" + text, out)

    def test_switch_two_reads_the_settings_and_stays_off(self):
        self.edit(NO_GRIDS, STAT_GRID)
        self.edit(COUPLING_OFF, coupling_section(inputs=[], outputs=["out.asc elevation_copy Sum"], stats=[])
                  .replace("1       # switch", "2       # switch"))
        code, out = self.run_model(timeout=60)
        self.assertEqual(code, 0, out[-2000:])
        self.assertNotIn("waiting for external synchronisation file", out)
        for name in ("out.asc", "inform.sem", "inform.sem_Done"):
            self.assertFalse(os.path.exists(self.path(name)), name)


if __name__ == "__main__":
    main()
