file(REMOVE_RECURSE
  "libtarnwell_mpilayer_mpich.a"
)
