# Desktop integration and the Debian package: `cmake --install` puts the executable, its desktop
# entry and its icons in their XDG places; `cpack -G DEB` in the build directory packs the same files.
# The reference drive service is not installed: it stands in for the real service during development
# and tests, while an installed client talks to the service its build names.
include(GNUInstallDirs)

set(REDAR_EXECUTABLE nuvora-redar)
set(REDAR_PACKAGE_DESCRIPTION "Nuvora Redar Desktop Client")

install(TARGETS nuvora-redar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The desktop entry is named after the application identifier, like its icon.
configure_file(${CMAKE_CURRENT_LIST_DIR}/app.desktop.in
               ${CMAKE_CURRENT_BINARY_DIR}/packaging/${REDAR_IDENTIFIER}.desktop @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/${REDAR_IDENTIFIER}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

set(_hicolor ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
foreach(size 32 64 128 256)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/hicolor/${size}x${size}.png
          DESTINATION ${_hicolor}/${size}x${size}/apps RENAME ${REDAR_IDENTIFIER}.png)
endforeach()
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/symbolic.svg
        DESTINATION ${_hicolor}/scalable/apps RENAME ${REDAR_IDENTIFIER}-symbolic.svg)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${REDAR_EXECUTABLE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${REDAR_AUTHORS})
set(CPACK_PACKAGE_CONTACT ${REDAR_AUTHORS})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${REDAR_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION
    "Desktop client for the Nuvora drive: browse, search, upload, download, favourites and trash.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Depends from the libraries the executable links (libwebkit2gtk-4.1-0, libgtk-3-0, ...), found by
# dpkg-shlibdeps (package dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
