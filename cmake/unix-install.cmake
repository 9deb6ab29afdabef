# Installation under a prefix, and the Debian package built from it.
include(GNUInstallDirs)

# Debian keeps manual pages, changelogs and news compressed, without time
# stamps. They and the package's description take the project's version
# from here, and the facts they state from cmake/facts.cmake. The news is
# what apt-listchanges shows at an upgrade.
configure_file(packaging/xrefuse.1.in xrefuse.1 @ONLY)
configure_file(packaging/debian/changelog.in changelog @ONLY)
configure_file(packaging/debian/NEWS.Debian.in NEWS.Debian @ONLY)
configure_file(packaging/debian/description.in description @ONLY)
foreach(compressed xrefuse.1 changelog NEWS.Debian)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${compressed})
  add_custom_command(OUTPUT ${compressed}.gz
    COMMAND gzip -9 -n -c ${source} > ${compressed}.gz
    DEPENDS ${source}
    COMMENT "Compressing ${compressed}")
  list(APPEND compressed_files ${CMAKE_CURRENT_BINARY_DIR}/${compressed}.gz)
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed_files})

install(TARGETS xrefuse RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The service's root: mount points and links to /usr, so that systemd mounts
# nothing on a path it would have to create first.
set(service_root ${CMAKE_CURRENT_BINARY_DIR}/service-root)
foreach(folder dev etc proc sys run tmp var/tmp usr root)
  file(MAKE_DIRECTORY ${service_root}/${folder})
endforeach()
foreach(link bin lib lib64 sbin)
  file(CREATE_LINK usr/${link} ${service_root}/${link} SYMBOLIC)
endforeach()
install(DIRECTORY ${service_root}/ DESTINATION lib/xrefuse/root)
configure_file(packaging/journald-xrefuse.conf journald-xrefuse.conf @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/xrefuse.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The firewall rule that counts the clients, for nftables to include.
install(FILES packaging/xrefuse.nft DESTINATION ${CMAKE_INSTALL_DATADIR}/xrefuse)
install(FILES README.md LICENSE packaging/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  ${CMAKE_CURRENT_BINARY_DIR}/NEWS.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(XREFUSE_SELF_CONTAINED)
  install(FILES packaging/debian/lintian-overrides DESTINATION share/lintian/overrides
    RENAME xrefuse)
  # The bill of materials and the VEX document that scripts/build-linux.sh
  # writes for what is linked in.
  install(FILES ${CMAKE_BINARY_DIR}/xrefuse.spdx.json ${CMAKE_BINARY_DIR}/xrefuse.openvex.json
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
# The unit names the binary by its installed path, which is known only at
# install time (cmake --install --prefix, or the package's /usr). It goes
# into install_manifest.txt like every other file, for uninstalling.
install(CODE "set(XREFUSE_ROOM_FILES ${XREFUSE_ROOM_FILES})
  set(XREFUSE_STOP_WITHIN_MS ${XREFUSE_STOP_WITHIN_MS})
  set(unit \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/xrefuse.service\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/xrefuse.service.in\" \"\$ENV{DESTDIR}\${unit}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit}\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${unit}\")")
# The unit's journal namespace is set in /etc/systemd, the one place that
# every systemd from Debian 11's on reads it: /etc for the package's /usr,
# PREFIX/etc elsewhere, for the administrator to link there.
install(CODE "if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(etc /etc)
  else()
    set(etc \"\${CMAKE_INSTALL_PREFIX}/etc\")
  endif()
  file(INSTALL DESTINATION \"\${etc}/systemd\" TYPE FILE RENAME journald@xrefuse.conf
    FILES \"${CMAKE_CURRENT_BINARY_DIR}/journald-xrefuse.conf\")")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME xrefuse)
set(CPACK_PACKAGE_CONTACT "xrefuse developers <dev@xrefuse.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "decoy X11 display 99 that refuses every client with a jibe")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${CMAKE_CURRENT_BINARY_DIR}/description)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
if(XREFUSE_DEBIAN_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${XREFUSE_DEBIAN_ARCH})
endif()
if(XREFUSE_SELF_CONTAINED)
  # A static binary needs no library, so the package depends on nothing.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # A package of this machine's own build, against its SDL, must not pass
  # for a release's: its version says so, and sorts before the release's,
  # which then upgrades it.
  set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION}~local)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles
  ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/prerm ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
if(XREFUSE_DEBIAN_ARCH STREQUAL "armhf")
  # Refuses ARMv6 boards, which armhf systems on a Raspberry Pi can be.
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/armhf/preinst)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-project.cmake)
include(CPack)
