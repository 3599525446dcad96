# Empty dependencies file for tarnwell_serial.
# This may be replaced when dependencies are built.
