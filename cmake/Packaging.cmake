# Installation layout and the Debian package (cpack -G DEB from the build tree).
# The program finds its shared files in ../share/orvik-station beside its own
# folder; the build tree gets the same layout, so a built program finds them too.
include(GNUInstallDirs)

set(ORVIK_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/orvik-station)
configure_file(${PROJECT_SOURCE_DIR}/config/station.ini
               ${PROJECT_BINARY_DIR}/share/orvik-station/station.ini COPYONLY)

install(TARGETS orvik-station RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/config/station.ini DESTINATION ${ORVIK_SHARE_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/orvik-station.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/packaging/icons/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
# The translations are compiled into the program: nothing to install for them.

set(CPACK_PACKAGE_NAME orvik-station)
set(CPACK_PACKAGE_VENDOR "Orvik")
set(CPACK_PACKAGE_CONTACT "Orvik Station maintainers <station@orvik.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Endoscope camera station: live view, photos, videos, reports")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Shows the live picture of a USB endoscope camera, takes BMP photos, records\n"
       "Motion-JPEG videos and writes examination reports as PDF and DOCX. Another\n"
       "program can drive it through a TCP command server.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so dpkg-shlibdeps cannot see them: Qt's camera list goes through
# its GStreamer plugin, virtual and real cameras through GStreamer elements, and the
# windows and reports need Chinese fonts, station.db goes through Qt SQL's SQLite plugin.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt5multimedia5-plugins, libqt5sql5-sqlite, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, fonts-noto-cjk, fonts-wqy-microhei")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-symbola")
include(CPack)
