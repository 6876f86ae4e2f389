# Desktop integration and the Debian package: `cmake --install` puts the executable, its desktop
# entry and its icons in their XDG places; `cpack -G DEB` in the build directory packs the same files
# (the install component "app", package nuvora-redar; settings in packaging/packages.cmake).
# An installed client talks to the service its build names; the reference drive service has its
# own package (service/packaging).
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME app)

set(REDAR_EXECUTABLE nuvora-redar)
set(REDAR_PACKAGE_DESCRIPTION "Nuvora Redar Desktop Client")

install(TARGETS nuvora-redar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The desktop entry is named after the application identifier, like its icon.
configure_file(${CMAKE_CURRENT_LIST_DIR}/app.desktop.in
               ${CMAKE_CURRENT_BINARY_DIR}/packaging/${REDAR_IDENTIFIER}.desktop @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/${REDAR_IDENTIFIER}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# AppStream metainfo, named after the identifier; software centres find the desktop entry through it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/app.metainfo.xml.in
               ${CMAKE_CURRENT_BINARY_DIR}/packaging/${REDAR_IDENTIFIER}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/${REDAR_IDENTIFIER}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The copyright (Debian's machine-readable format) and the changelog (Debian's format, compressed
# as Debian policy asks: gzip -9 without a name or a time stamp) under share/doc/<package>.
find_program(REDAR_GZIP gzip REQUIRED)
set(_doc ${CMAKE_INSTALL_DATADIR}/doc/${REDAR_EXECUTABLE})
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
                   COMMAND sh -c "\"$1\" -9nc changelog >changelog.gz" sh ${REDAR_GZIP}
                   DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog
                   WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packaging VERBATIM)
add_custom_target(redar_package_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${_doc})

set(_hicolor ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
foreach(size 32 64 128 256)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/hicolor/${size}x${size}.png
          DESTINATION ${_hicolor}/${size}x${size}/apps RENAME ${REDAR_IDENTIFIER}.png)
endforeach()
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/symbolic.svg
        DESTINATION ${_hicolor}/scalable/apps RENAME ${REDAR_IDENTIFIER}-symbolic.svg)
