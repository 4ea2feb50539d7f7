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

# The manual page lives beside the options it describes (app/main.cpp); it and the
# Debian changelog are installed compressed, as Debian wants, without a time stamp
# so the same sources make the same package.
find_program(ORVIK_GZIP gzip REQUIRED)
set(ORVIK_PACKAGING_DIR ${PROJECT_BINARY_DIR}/packaging)
set(orvik_compressed)
foreach(pair "app/orvik-station.1;orvik-station.1" "packaging/debian/changelog;changelog.Debian")
  list(GET pair 0 source)
  list(GET pair 1 name)
  add_custom_command(OUTPUT ${ORVIK_PACKAGING_DIR}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${ORVIK_PACKAGING_DIR}/${name}
    COMMAND ${ORVIK_GZIP} -9nf ${ORVIK_PACKAGING_DIR}/${name}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    COMMENT "Compressing ${name}")
  list(APPEND orvik_compressed ${ORVIK_PACKAGING_DIR}/${name}.gz)
endforeach()
add_custom_target(orvik_package_docs ALL DEPENDS ${orvik_compressed})

set(ORVIK_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/orvik-station)
install(FILES ${ORVIK_PACKAGING_DIR}/orvik-station.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${ORVIK_PACKAGING_DIR}/changelog.Debian.gz ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
        DESTINATION ${ORVIK_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME orvik-station)

# The top entry of the changelog names the package's version: the program's version
# and a Debian revision.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog orvik_changelog_top LIMIT_COUNT 1)
if(NOT orvik_changelog_top MATCHES "^orvik-station \\(([^)]+)-([^)-]+)\\)")
  message(FATAL_ERROR "packaging/debian/changelog: no version in its first line: ${orvik_changelog_top}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(WARNING "packaging/debian/changelog: its top entry is for ${CMAKE_MATCH_1}, the program is ${PROJECT_VERSION}; add an entry")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})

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
