# Debian packages, one per install component (`cpack -G DEB` in a build
# configured with the `package` preset):
#   libquendo1    the run-time library (libquendo.so.1)
#   libquendo-dev the header, the link name, the CMake and pkg-config files
#   quendo-tools  quendo-send and its manual page
set(CPACK_PACKAGE_NAME quendo)
set(CPACK_PACKAGE_VENDOR "quendo")
set(CPACK_PACKAGE_CONTACT "quendo developers <quendo@quendo.test>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small mail-sending library")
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

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libquendo${PROJECT_VERSION_MAJOR})
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "small mail-sending library: three C functions that deliver plain messages over SMTP")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libquendo-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "quendo mail library, development files: quendo.h, CMake package, pkg-config file")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME quendo-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION mail)
# quendo-send loads the library at run time, which dpkg-shlibdeps cannot see.
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "quendo-send: sends one message through the quendo library")

include(CPack)
