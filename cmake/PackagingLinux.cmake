# Install rules and the Debian package of the Linux build (see Packaging.cmake).
include(CMakePackageConfigHelpers)

set(ODM_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${PROJECT_NAME})
set(ODM_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Three components, as Debian splits a library: "runtime" the library by its
# soname, "dev" what a host builds against, "tools" odm-flash and phone-sim.
install(TARGETS Olv_HX519_DownloadLib EXPORT Olv_HX519_DownloadLibTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/odm_flash.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT dev)
install(TARGETS odm-flash phone-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

set(ODM_DEB_RUNTIME libolv-hx519-downloadlib1)
set(ODM_DEB_DEV libolv-hx519-downloadlib-dev)
set(ODM_DEB_TOOLS olv-hx519-downloadlib-tools)

# Each package's copyright and changelog (compressed as Debian wants them:
# gzip -9n, so that the same changelog gives the same bytes).
set(changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND gzip -9nc ${ODM_PACKAGING_DIR}/debian/changelog > ${changelog_gz}
  DEPENDS ${ODM_PACKAGING_DIR}/debian/changelog VERBATIM)
foreach(component runtime dev tools)
  string(TOUPPER ${component} upper)
  install(FILES ${ODM_PACKAGING_DIR}/debian/copyright ${changelog_gz}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ODM_DEB_${upper}} COMPONENT ${component})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ODM_DEB_TOOLS} COMPONENT tools)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ODM_DEB_TOOLS}/docs COMPONENT tools
  FILES_MATCHING PATTERN "*.md")

# Manual pages made by help2man from the tools' own --help and, in a
# COMMANDS section, each subcommand's --help, so that the page and the help
# cannot differ.
find_program(ODM_HELP2MAN help2man)
# A plain build on a machine without help2man still succeeds, without the
# pages; the project's check and release builds (ODM_WERROR) insist on them.
if(NOT ODM_HELP2MAN AND ODM_WERROR)
  message(FATAL_ERROR "help2man not found: run scripts/setup.sh")
elseif(NOT ODM_HELP2MAN)
  message(WARNING "help2man not found: no manual pages are made (scripts/setup.sh installs it)")
  add_custom_target(odm-man-pages ALL DEPENDS ${changelog_gz})
else()
  set(man_pages)
  foreach(tool odm-flash phone-sim)
    if(tool STREQUAL odm-flash)
      set(summary "flash an HX519 phone through the Olv_HX519_DownloadLib library")
    else()
      set(summary "a virtual HX519 phone on a pseudo-terminal")
    endif()
    set(page ${PROJECT_BINARY_DIR}/packaging/man/${tool}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging/man
      COMMAND bash ${ODM_PACKAGING_DIR}/man-commands.sh $<TARGET_FILE:${tool}> ${page}.commands
      COMMAND ${ODM_HELP2MAN} --no-info --section=1 --name=${summary}
        --version-string=${PROJECT_VERSION} --include=${page}.commands --output=${page}
        $<TARGET_FILE:${tool}>
      COMMAND gzip -9nf ${page}
      DEPENDS ${tool} ${ODM_PACKAGING_DIR}/man-commands.sh VERBATIM)
    list(APPEND man_pages ${page}.gz)
  endforeach()
  add_custom_target(odm-man-pages ALL DEPENDS ${changelog_gz} ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endif()

# find_package(Olv_HX519_DownloadLib) gives Olv_HX519_DownloadLib::Olv_HX519_DownloadLib.
install(EXPORT Olv_HX519_DownloadLibTargets NAMESPACE ${PROJECT_NAME}::
  DESTINATION ${ODM_CMAKE_PACKAGE_DIR} COMPONENT dev)
configure_package_config_file(${ODM_PACKAGING_DIR}/Olv_HX519_DownloadLibConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/${PROJECT_NAME}Config.cmake
  INSTALL_DESTINATION ${ODM_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/${PROJECT_NAME}ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/${PROJECT_NAME}Config.cmake
  ${PROJECT_BINARY_DIR}/packaging/${PROJECT_NAME}ConfigVersion.cmake
  DESTINATION ${ODM_CMAKE_PACKAGE_DIR} COMPONENT dev)

# The pkg-config file finds the prefix from its own place, so that it is
# right under whatever prefix the install was given.
file(RELATIVE_PATH ODM_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${ODM_PKGCONFIG_DIR}
  ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ODM_PC_TO_PREFIX "${ODM_PC_TO_PREFIX}")
configure_file(${ODM_PACKAGING_DIR}/Olv_HX519_DownloadLib.pc.in
  ${PROJECT_BINARY_DIR}/packaging/${PROJECT_NAME}.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/${PROJECT_NAME}.pc DESTINATION ${ODM_PKGCONFIG_DIR}
  COMPONENT dev)

# The Debian packages, one per component: their version is the project's,
# their library dependencies are read from the binaries by dpkg-shlibdeps.
# odm-flash loads the library at run time, which no binary's links show,
# and its demo preloads libfaketime into its job: the tools name both.
# Each package's description is the project's summary and description and
# a last line saying what that package holds (cpack puts the summary first).
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(odm_runtime_exactly "${ODM_DEB_RUNTIME} (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ODM_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}
This package holds the shared library.")
# A shlibs file for hosts packaged against the library; dpkg's ldconfig
# trigger instead of ldconfig calls in maintainer scripts (release.sh takes
# out the ones cpack writes).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${ODM_PACKAGING_DIR}/debian/triggers)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${ODM_DEB_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS ${odm_runtime_exactly})
set(CPACK_DEBIAN_DEV_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}
This package holds the header, the link to the library, the CMake package
and the pkg-config file.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${ODM_DEB_TOOLS})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${odm_runtime_exactly}, libfaketime")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}
This package holds odm-flash and phone-sim, with their manual pages.")
set(CPACK_GENERATOR DEB)
