# The install component "service", packed by `cpack -G DEB` as nuvora-redar-service (settings in
# packaging/packages.cmake): the executable, its systemd unit, its system user (sysusers.d), its
# settings file under /etc, and the copyright and changelog. Left out of a plain `cmake --install`,
# which installs the desktop app alone (into any prefix); `cmake --install build --component service`
# installs it, and needs root for its files under /etc and /lib.
include(GNUInstallDirs)

set(REDAR_SERVICE_PACKAGE nuvora-redar-service)
set(_service_install COMPONENT service EXCLUDE_FROM_ALL)

install(TARGETS redar-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} ${_service_install})
# Debian 12 keeps packaged units in /lib/systemd/system and sysusers.d files in /usr/lib/sysusers.d.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/nuvora-redar-service.service DESTINATION /lib/systemd/system
        ${_service_install})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/sysusers.conf DESTINATION /usr/lib/sysusers.d
        RENAME ${REDAR_SERVICE_PACKAGE}.conf ${_service_install})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/service.env DESTINATION /etc/${REDAR_SERVICE_PACKAGE} ${_service_install})

# Copyright (Debian's machine-readable format) and changelog (gzip -9n, as Debian policy asks).
find_program(REDAR_GZIP gzip REQUIRED)
set(_out ${CMAKE_CURRENT_BINARY_DIR}/packaging)
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${_out}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${_out}/changelog @ONLY)
add_custom_command(OUTPUT ${_out}/changelog.gz
                   COMMAND sh -c "\"$1\" -9nc changelog >changelog.gz" sh ${REDAR_GZIP}
                   DEPENDS ${_out}/changelog
                   WORKING_DIRECTORY ${_out} VERBATIM)
add_custom_target(redar_service_package_changelog ALL DEPENDS ${_out}/changelog.gz)
install(FILES ${_out}/copyright ${_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${REDAR_SERVICE_PACKAGE}
        ${_service_install})
