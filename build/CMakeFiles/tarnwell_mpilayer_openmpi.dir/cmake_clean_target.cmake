file(REMOVE_RECURSE
  "libtarnwell_mpilayer_openmpi.a"
)
