# Installation layout and the Debian package (cmake --build build --target package).
# The package holds the console, the classroom simulators (network and serial side), the
# desktop entry with its icon and the README; test programs and benchmarks stay out.
include(GNUInstallDirs)

install(TARGETS torvel torvel-sim torvel-sim-serial RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/torvel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/app/torvel.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 48 256)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/app/torvel-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME torvel.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/torvel)
# The README's pictures, beside it as in the source tree.
file(GLOB doc_pictures ${CMAKE_SOURCE_DIR}/docs/*.png)
install(FILES ${doc_pictures} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/torvel/docs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME torvel)
set(CPACK_PACKAGE_VENDOR "Torvel")
set(CPACK_PACKAGE_CONTACT "Torvel developers <torvel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "central-control console for campus multimedia classrooms")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "central-control console for campus multimedia classrooms\n One operator watches and commands every classroom controller of a campus\n over UDP port 1550: power, projector, screen, sources, card readers,\n alarms, the weekly class schedule and the operation log. The main\n database is SQLite, PostgreSQL or an ODBC data source.\n .\n Also contains torvel-sim, a simulator of classroom controllers on\n loopback addresses, and torvel-sim-serial, a controller's serial side on\n a pseudo-terminal, for training and trials without hardware.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Libraries the programs link are found by dpkg-shlibdeps. What is loaded by name at run time
# is named here: the Qt SQLite driver and SVG icons; the GStreamer plugins behind every element
# of live view, recording and voice talk (src/video/GstElements.cpp lists them with their
# packages; `torvel --check` checks them); a font for the Chinese texts. The server database
# drivers are needed only where an installation uses them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libqt6sql6-sqlite, libqt6svg6, libqt6websockets6, libhttp-parser2.9, qt6-translations-l10n, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-libav, fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6sql6-psql, libqt6sql6-odbc, pulseaudio | pipewire-pulse")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "postgresql, odbc-postgresql, libsqliteodbc, keepalived, iputils-arping")
include(CPack)
