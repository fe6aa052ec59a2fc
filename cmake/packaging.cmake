# Packages made by CPack from the install rules below, in each build tree:
#   build/native:  cpack -G DEB  -> lumavane-relay_VERSION_amd64.deb (binary, systemd unit,
#                  manual page, operator's guide and examples)
#   build/windows: cpack -G ZIP  -> Lumavane-VERSION-win64.zip (Lumavane.exe, the user's
#                  README, SHA256SUMS of the program)
# Each package gets a .sha256 file beside it. Build first: cpack packs what is built.
set(LUMAVANE_PACKAGE_MAINTAINER "Lumavane developers <relay@lumavane.example>" CACHE STRING
    "Maintainer field of the relay's Debian package: who ships it")
set(LUMAVANE_PACKAGE_HOMEPAGE "https://lumavane.example/" CACHE STRING
    "Homepage field of the relay's Debian package")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Lumavane")
set(CPACK_PACKAGE_CONTACT "${LUMAVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)
# Packaging follows the build (the tests make packages of what is built), so the
# install step does not rebuild every target first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_package.cmake)
  return()
endif()

set(lumavane_doc share/doc/lumavane-relay)
set(lumavane_pkg ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${lumavane_pkg})

# The unit as shipped in deploy/, pointed at the packaged binary.
file(READ ${PROJECT_SOURCE_DIR}/deploy/lumavane-relay.service lumavane_unit)
string(REPLACE "/usr/local/bin/lumavane-relay" "/usr/bin/lumavane-relay" lumavane_unit "${lumavane_unit}")
file(WRITE ${lumavane_pkg}/lumavane-relay.service "${lumavane_unit}")

# Debian wants the changelog and manual page compressed, without a timestamp.
foreach(source debian/changelog debian/lumavane-relay.1)
  get_filename_component(name ${source} NAME)
  set(lumavane_gz_${name} ${lumavane_pkg}/${name}.gz)
  add_custom_command(OUTPUT ${lumavane_pkg}/${name}.gz
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/deploy/${source} > ${lumavane_pkg}/${name}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/deploy/${source} VERBATIM)
endforeach()
add_custom_target(lumavane_package_docs ALL
  DEPENDS ${lumavane_pkg}/changelog.gz ${lumavane_pkg}/lumavane-relay.1.gz)

install(TARGETS lumavane-relay RUNTIME DESTINATION bin)
install(FILES ${lumavane_pkg}/lumavane-relay.service DESTINATION /lib/systemd/system)
install(FILES ${lumavane_pkg}/lumavane-relay.1.gz DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/deploy/README.md ${PROJECT_SOURCE_DIR}/deploy/debian/copyright
              ${lumavane_pkg}/changelog.gz
        DESTINATION ${lumavane_doc})
# The examples keep the folders of deploy/, the paths the guide names.
install(FILES ${PROJECT_SOURCE_DIR}/deploy/haproxy/lumavane.cfg ${PROJECT_SOURCE_DIR}/deploy/haproxy/keepalived.conf
        DESTINATION ${lumavane_doc}/examples/haproxy)
install(FILES ${PROJECT_SOURCE_DIR}/deploy/haproxy/haproxy.service.d/lumavane.conf
        DESTINATION ${lumavane_doc}/examples/haproxy/haproxy.service.d)
install(FILES ${PROJECT_SOURCE_DIR}/deploy/prometheus/lumavane-relay.rules.yml
              ${PROJECT_SOURCE_DIR}/deploy/prometheus/lumavane-relay.rules.test.yml
        DESTINATION ${lumavane_doc}/examples/prometheus)
install(FILES ${PROJECT_SOURCE_DIR}/deploy/grafana/lumavane-relay.dashboard.json
        DESTINATION ${lumavane_doc}/examples/grafana)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumavane-relay)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${LUMAVANE_PACKAGE_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "relay server for Lumavane remote support sessions")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "lumavane-relay pairs the host and the viewer of each Lumavane session by the
room id of their invitation and forwards the encrypted bytes between them.
It runs as a hardened systemd service, serves Prometheus metrics, and scales
out behind HAProxy with the PROXY protocol.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/deploy/debian/postinst
  ${PROJECT_SOURCE_DIR}/deploy/debian/prerm
  ${PROJECT_SOURCE_DIR}/deploy/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
