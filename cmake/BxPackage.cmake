# Debian packages through CPack: one package per component of
# cmake/BxInstall.cmake. scripts/build-deb.sh configures a tree for them
# (prefix /usr, Debian's build flags) and runs cpack.
set(BX_FULL_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
set(BX_FULL_DATADIR ${CMAKE_INSTALL_FULL_DATADIR})
foreach(component server remoted)
  foreach(script postinst prerm postrm)
    configure_file(${BX_PACKAGING_DIR}/${component}/${script}.in ${CMAKE_BINARY_DIR}/packaging/${component}/${script}
                   @ONLY)
  endforeach()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bramblex)
set(CPACK_PACKAGE_VENDOR "The Bramblex developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Bramblex developers <bramblex@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${BX_COMPONENTS})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE bramblex)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME bramblex)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION httpd)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_SERVER_PACKAGE_PROVIDES "httpd, httpd-cgi")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    "${CMAKE_BINARY_DIR}/packaging/server/postinst;${CMAKE_BINARY_DIR}/packaging/server/prerm;${CMAKE_BINARY_DIR}/packaging/server/postrm")
set(CPACK_COMPONENT_SERVER_DESCRIPTION "small HTTP/1.1 web server with CGI and server-side includes
Bramblex serves one document tree per virtual domain, runs CGI programs,
expands server-side includes, writes a common log and a transaction log
(screen, disk, FIFO or syslog) and reloads its settings while running.
.
This package holds the server, its control tool bramblexctl and a systemd
unit. It makes the system user bramblex and, on a first install, the site
/srv/bramblex from the example configuration (port 80). The service is not
started until the administrator enables it.")

set(CPACK_DEBIAN_SETUP_PACKAGE_NAME bramblex-setup)
set(CPACK_DEBIAN_SETUP_PACKAGE_SECTION httpd)
# Qt loads its window-system plugins and the SVG icon engine (for the window
# icon) at run time: dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_SETUP_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")
set(CPACK_COMPONENT_SETUP_DESCRIPTION "desktop program that configures the Bramblex web server
bramblex-setup edits every setting of a Bramblex server (ports, session
limits, logging, virtual domains) in a notebook of pages, on this machine
or on another one through bramblex-remoted, and tells the running server to
reload. Its labels come in English and German.")

set(CPACK_DEBIAN_REMOTED_PACKAGE_NAME bramblex-remoted)
set(CPACK_DEBIAN_REMOTED_PACKAGE_SECTION httpd)
set(CPACK_DEBIAN_REMOTED_PACKAGE_DEPENDS "bramblex (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_REMOTED_PACKAGE_CONTROL_EXTRA
    "${CMAKE_BINARY_DIR}/packaging/remoted/postinst;${CMAKE_BINARY_DIR}/packaging/remoted/prerm;${CMAKE_BINARY_DIR}/packaging/remoted/postrm")
set(CPACK_COMPONENT_REMOTED_DESCRIPTION "remote configuration service for the Bramblex web server
bramblex-remoted lets bramblex-setup on another machine edit the server's
configuration files and ask the server to reload. Logins are checked
against a password hash; the protocol is clear text, so remote use goes
through an SSH tunnel. The service stays disabled until a password is set.")

include(CPack)
