# Read by cpack as it packages.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
# Only a program that may be run counts as found.
cmake_policy(SET CMP0109 NEW)

if(CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
  # Depends comes from dpkg-shlibdeps, which needs file(1); without them
  # CPack would quietly make a package that depends on nothing.
  find_program(DPKG_SHLIBDEPS_PROGRAM dpkg-shlibdeps)
  find_program(FILE_PROGRAM file)
  if(NOT DPKG_SHLIBDEPS_PROGRAM OR NOT FILE_PROGRAM)
    message(FATAL_ERROR "Making a Debian package needs dpkg-shlibdeps and file: install them "
                        "with scripts/install-deps.sh deb (or apt-get install dpkg-dev file), "
                        "then run cpack again.")
  endif()
endif()
