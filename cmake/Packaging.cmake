# Installation and the Debian package.
#
# `cmake --install` lays out one folder of its own: bin/ (pdxdesk, pdx), Data/ (the demo database),
# SQL/ (example statements) and share/ (desktop entry, icons, MIME type, manual pages). The programs
# take Data/ and SQL/ beside bin/ as their first folders, found from their real path, so the folder
# can be anywhere.
#
# The package (`cpack`, see scripts/package.sh) installs that folder as /opt/pdxdesk. Before packing,
# DebianLayout.cmake moves share/ to /usr/share where the desktop looks for it, compresses the
# manual pages and links the programs into /usr/bin.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/pdxdesk CACHE PATH "Where pdxdesk is installed: bin/, Data/, SQL/, share/" FORCE)
endif()

set(PDX_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

# The demo database as installed is written afresh into a folder of its own, so that whatever a
# developer changes in build/Data never reaches an installation.
set(PDX_INSTALL_DATA_DIR ${CMAKE_BINARY_DIR}/install-data/Data)
set(PDX_INSTALL_DATA_STAMP ${CMAKE_BINARY_DIR}/install-data/Data.stamp)
add_custom_command(
  OUTPUT ${PDX_INSTALL_DATA_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${PDX_INSTALL_DATA_DIR}
  COMMAND $<TARGET_FILE:pdx> sample ${PDX_INSTALL_DATA_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${PDX_INSTALL_DATA_STAMP}
  DEPENDS pdx
  COMMENT "Writing the demo database to install into ${PDX_INSTALL_DATA_DIR}"
  VERBATIM)
add_custom_target(pdx_install_data ALL DEPENDS ${PDX_INSTALL_DATA_STAMP})

install(DIRECTORY ${PDX_INSTALL_DATA_DIR}/ DESTINATION Data)
# SQL/ holds the example statements (installed by sql/), and is there also without them.
install(DIRECTORY DESTINATION SQL)

install(FILES ${PDX_PACKAGING_DIR}/pdxdesk.desktop DESTINATION share/applications)
install(FILES ${PDX_PACKAGING_DIR}/pdxdesk-mime.xml DESTINATION share/mime/packages RENAME pdxdesk.xml)
install(FILES ${PDX_PACKAGING_DIR}/icons/pdxdesk.svg DESTINATION share/icons/hicolor/scalable/apps)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${PDX_PACKAGING_DIR}/icons/${size}x${size}/pdxdesk.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${PDX_PACKAGING_DIR}/pdx.1 DESTINATION share/man/man1)
# The service that keeps a server copy of a folder (pdx sync); DebianLayout puts it in /usr/lib.
install(FILES ${PDX_PACKAGING_DIR}/pdx-sync@.service DESTINATION lib/systemd/system)
if(TARGET pdxdesk)
  install(FILES ${PDX_PACKAGING_DIR}/pdxdesk.1 DESTINATION share/man/man1)
endif()

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pdxdesk)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_CONTACT "pdxdesk developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "look into and edit folders of Paradox tables")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "pdxdesk opens a folder of Paradox tables (versions 3.0 to 7, chiefly 5.x)
in one window with Japanese texts: the table list, the field list, an
editable grid with a record navigator and an SQL tab. Every change goes
through a rollback journal, so an interrupted change never leaves a table
half-written.
.
pdx, the command-line companion, lists, dumps, checks and queries the same
tables and writes the demo database installed in /opt/pdxdesk/Data.")
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window asks for IPA Gothic in place of the Windows Japanese fonts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-ipafont-gothic)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PDX_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/pdxdesk)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianLayout.cmake)
include(CPack)
