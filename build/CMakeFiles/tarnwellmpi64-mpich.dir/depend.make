# Empty dependencies file for tarnwellmpi64-mpich.
# This may be replaced when dependencies are built.
