# Empty dependencies file for tarnwell_richards.
# This may be replaced when dependencies are built.
