# Empty dependencies file for tarnwell_mpilayer_openmpi.
# This may be replaced when dependencies are built.
