file(REMOVE_RECURSE
  "libtarnwell_serial.a"
)
