# What `cmake --install` puts where a desktop finds it, and the Debian package
# `cpack -G DEB` makes of the same: the programs, a menu entry with its icon (the
# picture also as PNG in the usual sizes, drawn from the SVG at build time),
# manual pages, bash completion, and the copyright file and changelog that
# Debian's policy asks for. The package is made only from a build with the
# distribution's flags (QUENVALE_DEBIAN_FLAGS); a test runs lintian on it.
include(GNUInstallDirs)
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/ibquenvale)

if(QUENVALE_BUILD_GUI)
  install(TARGETS ibquenvale RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES app/install/ibquenvale.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES app/install/ibquenvale.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  # Menus and panels that do not draw SVG pick a PNG of the size they show.
  find_program(QUENVALE_RSVG_CONVERT rsvg-convert)
  if(QUENVALE_RSVG_CONVERT)
    foreach(size 16 22 24 32 48 64 128 256)
      set(png ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}/ibquenvale.png)
      add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}
        COMMAND ${QUENVALE_RSVG_CONVERT} --width=${size} --height=${size} --output=${png}
                ${PROJECT_SOURCE_DIR}/app/install/ibquenvale.svg
        DEPENDS ${PROJECT_SOURCE_DIR}/app/install/ibquenvale.svg VERBATIM)
      list(APPEND icon_files ${png})
      install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
    add_custom_target(quenvale-icons ALL DEPENDS ${icon_files})
  else()
    message(WARNING "rsvg-convert not found (package librsvg2-bin): the PNG icons are left out")
  endif()
endif()
install(TARGETS ibquenvale-cli ibquenvale-demo sqlmonitor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES app/install/ibquenvale-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ibquenvale-cli)

# Manual pages carry the version; they and the changelog are compressed, as
# Debian keeps them (-n: no name or time stamp, so a build is reproducible).
find_program(QUENVALE_GZIP gzip REQUIRED)
function(quenvale_compressed source output var)
  add_custom_command(OUTPUT ${output}
    COMMAND ${QUENVALE_GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
  set(${var} ${output} PARENT_SCOPE)
endfunction()
set(man_pages ibquenvale-cli ibquenvale-demo sqlmonitor)
if(QUENVALE_BUILD_GUI)
  list(APPEND man_pages ibquenvale)
endif()
foreach(page ${man_pages})
  configure_file(docs/man/${page}.1 ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1 @ONLY)
  quenvale_compressed(${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1 ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz file)
  list(APPEND man_files ${file})
endforeach()
add_custom_target(quenvale-man ALL DEPENDS ${man_files})
install(FILES ${man_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The changelog of a package without a Debian revision (a native one) is
# changelog.gz. Its newest entry must be this version's.
file(STRINGS app/install/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^ibquenvale \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "app/install/changelog has no entry for version ${PROJECT_VERSION} on its first line "
                      "(found: ${changelog_head}): add one for the package")
endif()
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/doc)
quenvale_compressed(${PROJECT_SOURCE_DIR}/app/install/changelog ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz changelog_file)
add_custom_target(quenvale-doc ALL DEPENDS ${changelog_file})
install(FILES ${changelog_file} app/install/copyright DESTINATION ${doc_dir})

set(CPACK_PACKAGE_NAME ibquenvale)
set(CPACK_PACKAGE_VENDOR "the IBQuenvale developers")
set(CPACK_PACKAGE_CONTACT "IBQuenvale developers <ibq@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "change the definition of a Firebird view that other objects depend on")
# Lines of at most 80 characters, as the control file wants them.
set(CPACK_PACKAGE_DESCRIPTION [=[
IBQuenvale lists the views of a Firebird database and shows each one's
definition, dependants, rows and description. It replaces a view's definition
while triggers, procedures, views and computed fields depend on it: it refuses
a text that loses a field a dependant uses, keeps the view's privileges and
description, and recompiles the views built on it, in one transaction.

The package holds the window (ibquenvale), the same engine for scripts
(ibquenvale-cli), a helper that makes a demo database to try it on
(ibquenvale-demo), and sqlmonitor, a console monitor of the SQL it sends.]=])
set(CPACK_PACKAGE_INSTALL_DIRECTORY ibquenvale)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUENVALE_ABOUT_URL}")
# The linked libraries (Qt, QScintilla) are found by dpkg-shlibdeps; the client
# library and the embedded engine are loaded at run time, as are Qt's X11
# platform plugin and its SQLite driver for the change history; the demo helper
# creates its database with isql-fb.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libfbclient2, firebird3.0-server-core, firebird3.0-utils, qt6-qpa-plugins, libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation, fonts-dejavu-core, bash-completion")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "firebird3.0-server")
set(CPACK_GENERATOR DEB)
# Read by cpack when it makes the package (CPackConfig.cmake carries CPACK_ names).
set(CPACK_QUENVALE_DEBIAN_FLAGS ${QUENVALE_DEBIAN_FLAGS})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackageGuard.cmake)
include(CPack)
