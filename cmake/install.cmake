# What `cmake --install` lays out, in the usual GNU directories: the library with its
# development link, the public headers, a pkg-config file and a CMake package with the
# imported target kmxclient::kmxclient. Programs and stand-in libraries add their own
# install rules next to their targets.
include(CMakePackageConfigHelpers)

install(TARGETS kmxclient EXPORT kmxclientTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")

set(_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/kmxclient)
install(EXPORT kmxclientTargets NAMESPACE kmxclient:: DESTINATION ${_cmakedir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kmxclientConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kmxclientConfig.cmake INSTALL_DESTINATION ${_cmakedir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kmxclientConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kmxclientConfig.cmake
              ${PROJECT_BINARY_DIR}/kmxclientConfigVersion.cmake
        DESTINATION ${_cmakedir})

# pkg-config: the prefix is found from where the file lies, so that an install under
# another prefix (cmake --install --prefix) still points at itself.
file(RELATIVE_PATH KMX_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KMX_PC_TO_PREFIX "${KMX_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kmxclient.pc.in
               ${PROJECT_BINARY_DIR}/kmxclient.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kmxclient.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
