# The Debian package quorlex-station, made by CPack's DEB generator:
#   cmake --build build --target package
# The programs go to /usr/bin, the schemas to /usr/share/quorlex, the service unit
# to /lib/systemd/system, with a desktop entry, an icon, man pages made from the
# programs' --help by help2man, and the README. The shared-library dependencies are
# found by dpkg-shlibdeps; only what no binary links is named here: the Qt plugins
# the station loads at run time and adduser for the service user.
install(TARGETS quorlex-station quorlex-sim quorlex-ctl RUNTIME DESTINATION bin)
install(FILES storage/schema_sqlite.sql storage/schema_postgresql.sql DESTINATION share/quorlex)
install(FILES packaging/quorlex-station.desktop DESTINATION share/applications)
install(FILES packaging/quorlex-station.svg DESTINATION share/icons/hicolor/scalable/apps)
# Debian 12 keeps packaged units in /lib (the /usr merge moves them later).
install(FILES packaging/quorlex-station@.service DESTINATION /lib/systemd/system)

set(QLX_DOC_DIR share/doc/quorlex-station)
set(QLX_PACKAGE_FILES ${CMAKE_BINARY_DIR}/package-files)
add_custom_command(OUTPUT ${QLX_PACKAGE_FILES}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QLX_PACKAGE_FILES}
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${QLX_PACKAGE_FILES}/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
set(QLX_MAN_PAGES ${QLX_PACKAGE_FILES}/changelog.gz)
find_program(HELP2MAN help2man REQUIRED)
foreach(program_and_name
    "quorlex-station|monitoring station for Quorlex sensor controllers"
    "quorlex-sim|simulated line of Quorlex sensor controllers"
    "quorlex-ctl|command-line access to a line of Quorlex sensor controllers")
  string(REPLACE "|" ";" parts "${program_and_name}")
  list(GET parts 0 program)
  list(GET parts 1 name)
  set(page ${QLX_PACKAGE_FILES}/${program}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QLX_PACKAGE_FILES}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
            ${HELP2MAN} --no-info --no-discard-stderr --locale=C.UTF-8 --version-string=${PROJECT_VERSION}
            --name=${name} --include=${CMAKE_SOURCE_DIR}/packaging/man/${program}.h2m
            --output=${page} $<TARGET_FILE:${program}>
    COMMAND gzip -9n -f ${page}
    DEPENDS ${program} ${CMAKE_SOURCE_DIR}/packaging/man/${program}.h2m VERBATIM)
  list(APPEND QLX_MAN_PAGES ${page}.gz)
  install(FILES ${page}.gz DESTINATION share/man/man1)
endforeach()
add_custom_target(qlx_package_files ALL DEPENDS ${QLX_MAN_PAGES})
install(FILES ${QLX_PACKAGE_FILES}/changelog.gz packaging/copyright README.md DESTINATION ${QLX_DOC_DIR})
install(FILES tools/sim/README.md DESTINATION ${QLX_DOC_DIR} RENAME README.sim.md)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorlex-station)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quorlex station developers <station@quorlex.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monitoring station for Quorlex sensor controllers")
set(CPACK_PACKAGE_DESCRIPTION "The station through which one operator watches up to 255 Quorlex
sensor controllers on one RS-485 line: scans, automatic polling, daily
text logs and a history database (SQLite or PostgreSQL), the state
monitor, charts, tables and reports. The service quorlex-station@.service
records without a window. With the line simulator quorlex-sim and the
command-line tool quorlex-ctl.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libqt6sql6-sqlite, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6sql6-psql, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
