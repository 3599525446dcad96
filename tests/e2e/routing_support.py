"""Shared pieces of the routing end-to-end tests: the routing test driver on
one process and under both MPI stacks (every process in a copy of the basin of
its own, so that only process 0 may write), and the example basin with its
routing switched on."""

import os
import shutil
import subprocess

BIN = os.path.abspath(os.environ.get("TARNWELL_BIN", "build"))
FIXTURES = os.path.abspath(os.environ.get("TARNWELL_FIXTURES", "tests/fixtures"))
EXAMPLES = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "examples"))
MPI = os.environ.get("TARNWELL_MPI", "1") == "1"
DRIVER = os.path.join(BIN, "tarnwell_routing_serial")
MPI_DRIVERS = {
    "openmpi": (["mpirun.openmpi", "--oversubscribe", "-np"], os.path.join(BIN, "tarnwell_routing_openmpi")),
    "mpich": (["mpiexec.mpich", "-n"], os.path.join(BIN, "tarnwell_routing_mpich")),
}


def switch_routing_on(directory):
    path = os.path.join(directory, "control.ini")
    with open(path) as f:
        text = f.read()
    head, rest = text.split("[routing_model]\n", 1)
    assert rest.startswith("0 ")
    with open(path, "w") as f:
        f.write(head + "[routing_model]\n1" + rest[1:])


def run(command, cwd, threads=1):
    return subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=300, env=dict(os.environ, OMP_NUM_THREADS=str(threads)))


def read(path):
    with open(path) as f:
        return f.read()


def copy(source, directory, routing_on=False):
    shutil.copytree(source, directory)
    if routing_on:
        switch_routing_on(directory)
    return directory


def run_mpi(stack, processes, source, base, extra_files=(), routing_on=False):
    """Runs the driver of the stack with rank r in the copy <base>_r of the
    basin, every rank on the control file of rank 0's copy; extra_files are
    copied into rank 0's directory and named as arguments. Returns the result
    and the directories."""
    launcher, program = MPI_DRIVERS[stack]
    dirs = [copy(source, "%s_%d" % (base, r), routing_on and r == 0) for r in range(processes)]
    arguments = [os.path.join(dirs[0], "control.ini")]
    for f in extra_files:
        shutil.copy(f, dirs[0])
        arguments.append(os.path.join(dirs[0], os.path.basename(f)))
    script = 'cd "%s_${OMPI_COMM_WORLD_RANK:-$PMI_RANK}" && exec "%s" %s' % (
        base, program, " ".join('"%s"' % a for a in arguments))
    return run(launcher + [str(processes), "sh", "-c", script], os.path.dirname(base)), dirs
