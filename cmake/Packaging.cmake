# What `cmake --install` puts where, and the release packages that cpack
# makes from it:
#   Linux build:   the library (soname and version), odm_flash.h, odm-flash,
#                  phone-sim and their manual pages, the README and docs/, a
#                  CMake package (find_package(Olv_HX519_DownloadLib)) and a
#                  pkg-config file; `cpack -G DEB` makes three .debs (runtime,
#                  -dev, tools; see PackagingLinux.cmake).
#   Windows build: the DLL and odm-flash.exe in bin/, odm_flash.h in include/,
#                  the .def, an import library for Microsoft's linker and the
#                  MinGW one in lib/, the integration note and SHA256SUMS;
#                  `cpack -G ZIP` makes the release zip.
# Every path is relative to the install prefix: an install touches nothing
# outside it.
set(ODM_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Olv_HX519_DownloadLib developers")
set(ODM_PACKAGE_MAINTAINER
  "Olv_HX519_DownloadLib developers <olv-hx519-dev@lists.olv-hx519.org>" CACHE STRING
  "Maintainer named in the packages, as Name <address>")
set(CPACK_PACKAGE_CONTACT "${ODM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "flash library and host tool for HX519 phones")
set(CPACK_PACKAGE_DESCRIPTION [[
A library that writes a complete software load into an HX519 phone over a
serial port, or only updates its refurbish count, through one C function,
ODM_Flash. With odm-flash, a command-line host that flashes a phone, checks
image sets and runs a demo against phone-sim, a virtual phone on a
pseudo-terminal. The header, a CMake package and a pkg-config file serve
host tools that link against the library.]])
# Released binaries without their symbol tables (the build tree keeps them).
set(CPACK_STRIP_FILES ON)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/PackagingWindows.cmake)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/PackagingLinux.cmake)
endif()

include(CPack)
