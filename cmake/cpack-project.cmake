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
elseif(CPACK_XREFUSE_BINARY)
  # The newest GLIBC_ symbol version that the binary needs names the libc6.
  execute_process(COMMAND ${CPACK_XREFUSE_READELF} --version-info --wide ${CPACK_XREFUSE_BINARY}
                  OUTPUT_VARIABLE version_info RESULT_VARIABLE status)
  string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" needed "${version_info}")
  set(glibc 0)
  foreach(entry IN LISTS needed)
    string(REPLACE "Name: GLIBC_" "" version "${entry}")
    if(version VERSION_GREATER glibc)
      set(glibc ${version})
    endif()
  endforeach()
  if(NOT status EQUAL 0 OR glibc VERSION_EQUAL 0)
    message(FATAL_ERROR "No C library version could be read off ${CPACK_XREFUSE_BINARY}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${glibc})")
endif()
