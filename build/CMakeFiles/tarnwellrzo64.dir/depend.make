# Empty dependencies file for tarnwellrzo64.
# This may be replaced when dependencies are built.
