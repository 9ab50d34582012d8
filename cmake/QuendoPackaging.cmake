# Debian packages, one per install component (`cpack -G DEB` in a build
# configured with the `package` preset):
#   libquendo1    the run-time library (libquendo.so.1)
#   libquendo-dev the header, the link name, the CMake and pkg-config files
#   quendo-tools  quendo-send and its manual page
set(CPACK_PACKAGE_NAME quendo)
set(CPACK_PACKAGE_VENDOR "quendo")
set(CPACK_PACKAGE_CONTACT "quendo developers <quendo@quendo.test>")
# Each package's description is its component's: the first line the
# synopsis, then the long description.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL runtime development tools)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# The system's libraries a package's programs use, as dpkg-shlibdeps finds
# them (libquendo1: liblog4c3, the C and C++ run-times).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

# Stripped binaries, their debugging symbols in a -dbgsym package each (CPack
# splits them off and strips the files itself).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libquendo${PROJECT_VERSION_MAJOR})
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "mail-sending library with SMTP, TLS and MIME
libquendo sends mail from C and C++ programs, and from any language that
calls C functions: plain text, HTML, attachments and any charset, to an SMTP
server over STARTTLS or TLS with the certificate checked, with AUTH LOGIN,
PLAIN, CRAM-MD5 or XOAUTH2, pipelining and kept connections. It reports
every failure as a number and an English sentence.")
# The run-time linker's cache is made again when the library comes or goes,
# by dpkg's ldconfig trigger. CPack writes a postinst and a postrm calling
# ldconfig unless the control files name scripts of those names; the names
# below are of files that do not exist, which CPack then leaves out, so the
# package has no maintainer script at all.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers
    ${PROJECT_BINARY_DIR}/no-maintainer-script/postinst
    ${PROJECT_BINARY_DIR}/no-maintainer-script/postrm)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libquendo-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "mail-sending library with SMTP, TLS and MIME - development files
The header quendo.h, the link name, the CMake package (find_package(quendo))
and the pkg-config file for programs that use libquendo.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME quendo-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION mail)
# quendo-send loads the library at run time, which dpkg-shlibdeps cannot see.
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "command-line mail sender on the quendo library
quendo-send sends one message through libquendo: accounts in a
configuration file, the password from a command, the environment, a
private file or a prompt, attachments, HTML and any charset, with an exit
status for each kind of failure.")

# Every package's copyright and changelog, as Debian wants them.
set(package_names libquendo${PROJECT_VERSION_MAJOR} libquendo-dev quendo-tools)
set(package_components runtime development tools)
set(changelog ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog}
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
if(NOT WIN32)
    add_custom_target(quendo-package-changelog ALL DEPENDS ${changelog})
    foreach(name component IN ZIP_LISTS package_names package_components)
        install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog}
                DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT ${component})
    endforeach()
endif()

include(CPack)
