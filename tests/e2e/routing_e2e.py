"""Helpers of the routing end-to-end tests: the routing test driver on one
process and under both MPI stacks, and the example basin with its routing
switched on. Every rank of an MPI run works in a copy of the basin of its own,
so that only process 0 may write."""

import os
import shutil

from tarnwell_e2e import BIN, MPI_LAUNCHERS, read_text, run_in_rank_copies
from tarnwell_e2e import run as run_command

DRIVER = os.path.join(BIN, "tarnwell_routing_serial")
# The MPI driver of each MPI program's stack, with the program's launcher.
MPI_DRIVERS = {
    "tarnwellmpi64": (MPI_LAUNCHERS["tarnwellmpi64"], os.path.join(BIN, "tarnwell_routing_openmpi")),
    "tarnwellmpi64-mpich": (MPI_LAUNCHERS["tarnwellmpi64-mpich"], os.path.join(BIN, "tarnwell_routing_mpich")),
}
read = read_text


def routed_flows(directory):
    """Hour and the routed discharge (m3/s) of the subbasins 1..4 of every step."""
    rows = []
    for line in read(os.path.join(directory, "routed_flows.txt")).split("\n"):
        if line.strip():
            v = line.split()
            rows.append((int(v[3]), [float(x) for x in v[4:]]))
    return rows


def switch_routing_on(directory):
    path = os.path.join(directory, "control.ini")
    text = read_text(path)
    head, rest = text.split("[routing_model]\n", 1)
    assert rest.startswith("0 ")
    with open(path, "w") as f:
        f.write(head + "[routing_model]\n1" + rest[1:])


def run(command, cwd, threads=1):
    return run_command(command, cwd, threads=threads, timeout=300)


PLAIN = ("SP", "AL")  # the entries that a network routed through its channels alone lacks


def remove_entries(directory, kinds):
    """Takes the entries of the kinds ("SP", "AL") out of the routing descriptions (their rule sections stay,
    unread)."""
    path = os.path.join(directory, "control.ini")
    lines = read_text(path).split("\n")
    prefixes = tuple(" %s " % k for k in kinds)
    with open(path, "w") as f:
        f.write("\n".join(l for l in lines if not l.startswith(prefixes)))


def copy(source, directory, routing_on=False, without=()):
    """A copy of a basin; routing_on switches its routing on, without names the entry kinds to take out."""
    shutil.copytree(source, directory)
    if routing_on:
        switch_routing_on(directory)
    if without:
        remove_entries(directory, without)
    return directory


def run_mpi(program, processes, source, base, extra_files=(), routing_on=False):
    """Runs the driver of the MPI program's stack with rank r in the copy <base>_r of the
    basin, every rank on the control file of rank 0's copy; extra_files are
    copied into rank 0's directory and named as arguments. Returns the result
    and the directories."""
    launcher, driver = MPI_DRIVERS[program]
    rank0 = base + "_0"
    arguments = [os.path.join(rank0, "control.ini")] + [os.path.join(rank0, os.path.basename(f)) for f in extra_files]

    def prepare(directory, rank):
        if rank != 0:
            return
        if routing_on:
            switch_routing_on(directory)
        for f in extra_files:
            shutil.copy(f, directory)

    return run_in_rank_copies(launcher, driver, processes, source, base, arguments, prepare)
