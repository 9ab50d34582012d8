# What `cmake --install` puts in place for hosts, in three components (one
# Debian package each, see QuendoPackaging): runtime (the mail library;
# on Windows with log4c.dll beside it), development (the public header, the
# link name, a CMake package find_package(quendo) -> quendo::quendo and a
# pkg-config file; on Windows the import libraries, the module-definition file
# and log4c.h) and tools (quendo-send and its manual page).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUENDO_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quendo)

install(TARGETS quendo EXPORT quendoTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
if(WIN32)
    # The logging library's DLL beside quendo.dll, which loads it from there;
    # its header for hosts that write to the same log.
    set_target_properties(quendo_log PROPERTIES PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/log4c/log4c.h)
    install(TARGETS quendo_log
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
            PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/log4c COMPONENT development)
    install(FILES ${PROJECT_SOURCE_DIR}/export/quendo.def DESTINATION ${CMAKE_INSTALL_LIBDIR}
            COMPONENT development)
endif()

install(EXPORT quendoTargets NAMESPACE quendo:: DESTINATION ${QUENDO_PACKAGE_DIR}
        COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quendoConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/quendoConfig.cmake
                              INSTALL_DESTINATION ${QUENDO_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quendoConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quendoConfig.cmake
              ${PROJECT_BINARY_DIR}/quendoConfigVersion.cmake
        DESTINATION ${QUENDO_PACKAGE_DIR} COMPONENT development)

# The pkg-config file finds the prefix from its own place, so that an installed
# tree can be moved.
file(RELATIVE_PATH QUENDO_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/quendo.pc.in ${PROJECT_BINARY_DIR}/quendo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quendo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

# A Debug build is for the tests; say so when one is installed.
install(CODE "if(\"$<CONFIG>\" STREQUAL \"Debug\")
    message(WARNING \"installing a Debug build; `cmake --preset package` configures the optimised one\")
endif()" COMPONENT runtime)
