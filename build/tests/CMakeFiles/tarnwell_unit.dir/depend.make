# Empty dependencies file for tarnwell_unit.
# This may be replaced when dependencies are built.
