file(REMOVE_RECURSE
  "libtarnwell_richards.a"
)
