# The distribution's build flags, as Debian builds its own packages: hardening
# (fortified functions, stack protector, relocations read-only and bound at
# start; PIE is the compiler's default on Debian) and the file-name map of
# reproducible builds, from dpkg-buildflags with every hardening feature on. The
# package is made only from a build with them (see Package.cmake), and
# scripts/test.sh tests that build. Optimization and debugging information stay
# the build type's.
option(QUENVALE_DEBIAN_FLAGS "Build with the distribution's flags (dpkg-buildflags, all hardening)" OFF)

add_library(qv_distribution_flags INTERFACE)
if(QUENVALE_DEBIAN_FLAGS)
  if(QUENVALE_SANITIZE)
    message(FATAL_ERROR "QUENVALE_DEBIAN_FLAGS and QUENVALE_SANITIZE do not go together: the sanitizers replace the fortified functions")
  endif()
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    message(FATAL_ERROR "QUENVALE_DEBIAN_FLAGS needs an optimizing build type (RelWithDebInfo, Release): fortified functions need the optimizer")
  endif()
  find_program(QUENVALE_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${QUENVALE_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(O.*|g[0-9]*)$")
    set(deb_${kind} ${flags})
  endforeach()
  target_compile_options(qv_distribution_flags INTERFACE ${deb_CPPFLAGS}
    $<$<COMPILE_LANGUAGE:C>:${deb_CFLAGS}> $<$<COMPILE_LANGUAGE:CXX>:${deb_CXXFLAGS}>)
  target_link_options(qv_distribution_flags INTERFACE ${deb_LDFLAGS})
  message(STATUS "Distribution flags: ${deb_CPPFLAGS} ${deb_CXXFLAGS} / ${deb_LDFLAGS}")
endif()
