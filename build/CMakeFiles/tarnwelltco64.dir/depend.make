# Empty dependencies file for tarnwelltco64.
# This may be replaced when dependencies are built.
