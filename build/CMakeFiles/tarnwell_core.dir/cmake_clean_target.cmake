file(REMOVE_RECURSE
  "libtarnwell_core.a"
)
