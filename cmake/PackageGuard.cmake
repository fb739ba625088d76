# Read by cpack before it makes a package: only from a build with the
# distribution's hardening flags.
if(NOT CPACK_QUENVALE_DEBIAN_FLAGS)
  message(FATAL_ERROR "This build was configured without -DQUENVALE_DEBIAN_FLAGS=ON: "
                      "its programs lack the distribution's hardening, so no package is made from it")
endif()
