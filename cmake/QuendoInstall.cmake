# What `cmake --install` puts in place for hosts: the public header, the mail
# library and the logging library it loads, a CMake package (find_package(quendo)
# -> quendo::quendo) and a pkg-config file. On Windows the DLLs go to bin/ and
# come with their import libraries and the module-definition file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUENDO_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quendo)

install(TARGETS quendo EXPORT quendoTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The logging library's header, for hosts that write to the same log; named
# from here, since install() reads a relative header path from this folder.
set_target_properties(log4c PROPERTIES PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/log4c/log4c.h)
install(TARGETS log4c
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/log4c)
if(WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/export/quendo.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

install(EXPORT quendoTargets NAMESPACE quendo:: DESTINATION ${QUENDO_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quendoConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/quendoConfig.cmake
                              INSTALL_DESTINATION ${QUENDO_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quendoConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quendoConfig.cmake
              ${PROJECT_BINARY_DIR}/quendoConfigVersion.cmake
        DESTINATION ${QUENDO_PACKAGE_DIR})

# The pkg-config file finds the prefix from its own place, so that an installed
# tree can be moved.
file(RELATIVE_PATH QUENDO_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/quendo.pc.in ${PROJECT_BINARY_DIR}/quendo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quendo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
