file(REMOVE_RECURSE
  "libtarnwell_topmodel.a"
)
