# Install rules and the Debian package of the Linux build (see Packaging.cmake).
include(CMakePackageConfigHelpers)

set(ODM_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${PROJECT_NAME})
set(ODM_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS Olv_HX519_DownloadLib EXPORT Olv_HX519_DownloadLibTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/odm_flash.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS odm-flash phone-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# find_package(Olv_HX519_DownloadLib) gives Olv_HX519_DownloadLib::Olv_HX519_DownloadLib.
install(EXPORT Olv_HX519_DownloadLibTargets NAMESPACE ${PROJECT_NAME}::
  DESTINATION ${ODM_CMAKE_PACKAGE_DIR})
configure_package_config_file(${ODM_PACKAGING_DIR}/Olv_HX519_DownloadLibConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/${PROJECT_NAME}Config.cmake
  INSTALL_DESTINATION ${ODM_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/${PROJECT_NAME}ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/${PROJECT_NAME}Config.cmake
  ${PROJECT_BINARY_DIR}/packaging/${PROJECT_NAME}ConfigVersion.cmake
  DESTINATION ${ODM_CMAKE_PACKAGE_DIR})

# The pkg-config file finds the prefix from its own place, so that it is
# right under whatever prefix the install was given.
file(RELATIVE_PATH ODM_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${ODM_PKGCONFIG_DIR}
  ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ODM_PC_TO_PREFIX "${ODM_PC_TO_PREFIX}")
configure_file(${ODM_PACKAGING_DIR}/Olv_HX519_DownloadLib.pc.in
  ${PROJECT_BINARY_DIR}/packaging/${PROJECT_NAME}.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/${PROJECT_NAME}.pc DESTINATION ${ODM_PKGCONFIG_DIR})

# The Debian package: its version is the project's, its library
# dependencies are read from the binaries by dpkg-shlibdeps; the demo of
# odm-flash preloads libfaketime into its job, which no binary links.
set(CPACK_DEBIAN_PACKAGE_NAME olv-hx519-downloadlib)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS libfaketime)
# A shlibs file and the ldconfig trigger for the library.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_GENERATOR DEB)
