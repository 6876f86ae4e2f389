# The Debian packages that `cpack -G DEB` builds in the build directory, one per install component
# configured in this build:
#   app      nuvora-redar          the desktop client (files from host/packaging)
#   service  nuvora-redar-service  the reference drive service as a systemd service (service/packaging)
# Both carry the project's version and maintainer; each declares the libraries it links as
# dependencies, found by dpkg-shlibdeps (package dpkg-dev).
get_cmake_property(_redar_components COMPONENTS)
list(REMOVE_ITEM _redar_components Unspecified)
if(NOT _redar_components)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${_redar_components})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${REDAR_AUTHORS})
set(CPACK_PACKAGE_CONTACT ${REDAR_CONTACT})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Descriptions: the first line is the synopsis; the rest in lines of at most 80 characters, as
# Debian's control files want them.
set(CPACK_DEBIAN_APP_PACKAGE_NAME nuvora-redar)
set(CPACK_DEBIAN_APP_DESCRIPTION
    "Nuvora Redar Desktop Client\nDesktop client for the Nuvora drive: browse, search, upload, download,\nfavourites and trash.")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME nuvora-redar-service)
set(CPACK_DEBIAN_SERVICE_DESCRIPTION
    "Nuvora Redar reference drive service\nA self-hosted drive service for the Nuvora Redar desktop client: accounts,\nfolders, files, search, trash and quotas, kept in SQLite and plain files,\nrun by systemd under its own system user.")
# systemd-sysusers creates the service's user when the package is configured.
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "systemd")
set(_redar_service_control ${CMAKE_SOURCE_DIR}/service/packaging/debian)
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${_redar_service_control}/conffiles ${_redar_service_control}/postinst ${_redar_service_control}/prerm
    ${_redar_service_control}/postrm)
# The maintainer scripts as 0755 and the conffiles list as 0644, whatever the checkout's modes.
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
