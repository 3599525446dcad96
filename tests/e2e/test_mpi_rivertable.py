"""The soil model's river table across 1, 2 and 3 MPI processes of Open MPI
and MPICH, run by the river-table driver (tests/drivers/rivertable_driver.cpp):
the record and its datatype are 128 bytes, every process receives process
0's table, and after several sub-steps of additions on every process and the
reductions process 0's withdrawal of each entry is the broadcast value plus
the sum of all additions, its other fields unchanged, entry 0 at 0."""

import os
import re
import unittest

from tarnwell_e2e import BIN, MPI_LAUNCHERS, WITH_MPI, FixtureCase, main, run

STACKS = {"openmpi": "tarnwellmpi64", "mpich": "tarnwellmpi64-mpich"}
# Checks per process: the record size, a broadcast and a reduction per sub-step, entry 0.
CHECKS = 1 + 2 * 3 + 1


@unittest.skipUnless(WITH_MPI, "MPI programs not built")
class RiverTable(FixtureCase):
    fixture = None

    def test_broadcast_and_reduction_with_1_2_3_processes(self):
        for stack, program in STACKS.items():
            for n in (1, 2, 3):
                with self.subTest(stack=stack, processes=n):
                    command = MPI_LAUNCHERS[program] + [str(n), os.path.join(BIN, "tarnwell_rivertable_" + stack)]
                    r = run(command, cwd=self.dir, threads=1)
                    out = r.stdout
                    self.assertEqual(re.findall(r"rank \d+ FAIL [^\n]*", out), [], out[-3000:])
                    for rank in range(n):
                        self.assertEqual(len(re.findall(r"rank %d PASS " % rank, out)), CHECKS, out[-3000:])
                    self.assertEqual(r.returncode, 0, out[-3000:])


if __name__ == "__main__":
    main()
