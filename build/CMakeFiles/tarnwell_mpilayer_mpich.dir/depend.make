# Empty dependencies file for tarnwell_mpilayer_mpich.
# This may be replaced when dependencies are built.
