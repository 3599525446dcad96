# Empty dependencies file for tarnwell_topmodel.
# This may be replaced when dependencies are built.
