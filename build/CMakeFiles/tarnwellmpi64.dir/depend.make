# Empty dependencies file for tarnwellmpi64.
# This may be replaced when dependencies are built.
