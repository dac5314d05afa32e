# Install rules: `cmake --install build` (default prefix /usr/local) and the
# Debian packages (cmake/BxPackage.cmake) use the same rules. Each file
# belongs to the component of the package that ships it: server, setup or
# remoted. Programs that are not part of this tree yet are skipped.
include(GNUInstallDirs)

set(BX_MAN_SOURCE_DIR ${CMAKE_SOURCE_DIR}/docs/man)
set(BX_MAN_BUILD_DIR ${CMAKE_BINARY_DIR}/man)
set(BX_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
# systemd looks in <prefix>/lib/systemd/system, never in a multiarch libdir.
set(BX_SYSTEMD_UNIT_DIR lib/systemd/system)

# The components whose program exists; the packages follow this list.
set(BX_COMPONENTS server)
if(TARGET bramblex-setup)
  list(APPEND BX_COMPONENTS setup)
endif()
if(TARGET bramblex-remoted)
  list(APPEND BX_COMPONENTS remoted)
endif()

# Programs.
install(TARGETS bramblex bramblexctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
# The TLS module, found from the program through ../lib/bramblex (a private
# folder: nothing else links it).
install(TARGETS bramblex-tls LIBRARY DESTINATION lib/bramblex COMPONENT server)
if(TARGET bramblex-setup)
  install(TARGETS bramblex-setup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT setup)
endif()
if(TARGET bramblex-remoted)
  install(TARGETS bramblex-remoted RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT remoted)
endif()

# Setup's language files, found through ../share/bramblex/lang from the program.
if(TARGET bramblex-setup AND EXISTS ${CMAKE_SOURCE_DIR}/lang)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/lang/ DESTINATION ${CMAKE_INSTALL_DATADIR}/bramblex/lang COMPONENT setup
          FILES_MATCHING PATTERN "*.lng")
endif()
if(TARGET bramblex-setup)
  install(FILES ${BX_PACKAGING_DIR}/bramblex-setup.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          COMPONENT setup)
  install(FILES ${BX_PACKAGING_DIR}/bramblex-setup.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          COMPONENT setup)
  # The manual page's source, which the help window (F1) shows.
  install(FILES ${CMAKE_SOURCE_DIR}/docs/man/bramblex-setup.1 DESTINATION ${CMAKE_INSTALL_DATADIR}/bramblex/help
          RENAME bramblex-setup.man COMPONENT setup)
endif()

# The example site, without what a run of it leaves behind.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/site/ DESTINATION ${CMAKE_INSTALL_DATADIR}/bramblex/example
        COMPONENT server
        # Modes of their own, whatever the checkout's umask gave the sources.
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
        REGEX "/cgi-bin/[^/]+$" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
        WORLD_EXECUTE
        PATTERN ".gitignore" EXCLUDE PATTERN "*.log" EXCLUDE PATTERN "BramblexTransLog" EXCLUDE
        PATTERN "*.tmp" EXCLUDE PATTERN "*.$$$" EXCLUDE PATTERN "*.lock" EXCLUDE PATTERN "*.damaged-*" EXCLUDE)

# systemd units: the examples name /usr/local/bin; the installed ones name
# the programs where this prefix puts them, without the manual install steps.
function(bx_install_unit name component)
  set(source ${CMAKE_SOURCE_DIR}/examples/systemd/${name})
  if(NOT EXISTS ${source})
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(FIND "${text}" "[Unit]" start)
  if(start GREATER 0)
    string(SUBSTRING "${text}" ${start} -1 text)
  endif()
  string(REPLACE "/usr/local/bin/" "${CMAKE_INSTALL_FULL_BINDIR}/" text "${text}")
  set(text "# Installed with Bramblex; change it with: systemctl edit ${name}\n${text}")
  file(WRITE ${CMAKE_BINARY_DIR}/systemd/${name} "${text}")
  install(FILES ${CMAKE_BINARY_DIR}/systemd/${name} DESTINATION ${BX_SYSTEMD_UNIT_DIR} COMPONENT ${component})
endfunction()
bx_install_unit(bramblex.service server)
if(TARGET bramblex-remoted)
  bx_install_unit(bramblex-remoted.service remoted)
endif()

# Man pages, compressed as Debian ships them (man reads both forms).
find_program(BX_GZIP gzip REQUIRED)
set(BX_MAN_PAGES bramblex.8:server bramblexctl.8:server bramblex.tni.5:server)
if(TARGET bramblex-setup)
  list(APPEND BX_MAN_PAGES bramblex-setup.1:setup)
endif()
if(TARGET bramblex-remoted)
  list(APPEND BX_MAN_PAGES bramblex-remoted.8:remoted)
endif()
set(BX_MAN_OUTPUTS)
foreach(entry ${BX_MAN_PAGES})
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 page)
  list(GET parts 1 component)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  add_custom_command(OUTPUT ${BX_MAN_BUILD_DIR}/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${BX_MAN_BUILD_DIR}
    COMMAND ${BX_GZIP} -9n -c ${BX_MAN_SOURCE_DIR}/${page} > ${BX_MAN_BUILD_DIR}/${page}.gz
    DEPENDS ${BX_MAN_SOURCE_DIR}/${page} VERBATIM)
  list(APPEND BX_MAN_OUTPUTS ${BX_MAN_BUILD_DIR}/${page}.gz)
  install(FILES ${BX_MAN_BUILD_DIR}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endforeach()
add_custom_target(manpages ALL DEPENDS ${BX_MAN_OUTPUTS})

# Each package's copyright and changelog (Debian wants both in its doc directory).
set(BX_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${BX_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND ${BX_GZIP} -9n -c ${BX_PACKAGING_DIR}/changelog > ${BX_CHANGELOG}
  DEPENDS ${BX_PACKAGING_DIR}/changelog VERBATIM)
add_custom_target(packagedocs ALL DEPENDS ${BX_CHANGELOG})
foreach(component ${BX_COMPONENTS})
  if(component STREQUAL "server")
    set(package bramblex)
  else()
    set(package bramblex-${component})
  endif()
  install(FILES ${BX_PACKAGING_DIR}/copyright ${BX_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component})
endforeach()

if(BX_TESTS)
  add_test(NAME man_pages COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-man.sh)
endif()
