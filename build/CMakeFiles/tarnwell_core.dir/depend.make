# Empty dependencies file for tarnwell_core.
# This may be replaced when dependencies are built.
