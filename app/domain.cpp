/*
 * Takes the process number and count from `parallel`; other members keep their defaults.
 */
#include "app/domain.h"

#include "app/parallel.h"

Domain::Domain() : mpiRank(parallel::WorldRank()), mpiSize(parallel::WorldSize()) {}
