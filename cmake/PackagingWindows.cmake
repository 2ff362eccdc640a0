# Install rules and the release zip of the Windows build (see Packaging.cmake).

# An import library for Microsoft's linker, made by dlltool from the .def
# that names the export; the MinGW import library (.dll.a) comes from the
# DLL's own link.
set(ODM_DEF_FILE ${ODM_PACKAGING_DIR}/windows/Olv_HX519_DownloadLib.def)
set(ODM_MSVC_IMPORT_LIB ${PROJECT_BINARY_DIR}/packaging/Olv_HX519_DownloadLib.lib)
find_program(ODM_DLLTOOL NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-dlltool dlltool REQUIRED)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(odm_dlltool_machine i386:x86-64)
  set(ODM_ZIP_PLATFORM win64)
else()
  set(odm_dlltool_machine i386)
  set(ODM_ZIP_PLATFORM win32)
endif()
# Run in its own folder with a bare output name: dlltool names the archive's
# members after the output path, which should not carry the build folder.
# Only Ninja makes a custom command's working folder; Make's generator cds
# into it as it is, so it is made here for every generator.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
add_custom_command(OUTPUT ${ODM_MSVC_IMPORT_LIB}
  COMMAND ${ODM_DLLTOOL} -m ${odm_dlltool_machine} -d ${ODM_DEF_FILE}
    -D Olv_HX519_DownloadLib.dll -l Olv_HX519_DownloadLib.lib
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/packaging
  DEPENDS ${ODM_DEF_FILE}
  COMMENT "Import library for Microsoft's linker")
add_custom_target(odm-msvc-import-lib ALL DEPENDS ${ODM_MSVC_IMPORT_LIB})

install(TARGETS Olv_HX519_DownloadLib RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
install(TARGETS odm-flash RUNTIME DESTINATION bin OPTIONAL)
install(FILES ${PROJECT_SOURCE_DIR}/include/odm_flash.h DESTINATION include)
install(FILES ${ODM_DEF_FILE} ${ODM_MSVC_IMPORT_LIB} DESTINATION lib)
install(FILES ${ODM_PACKAGING_DIR}/windows/INTEGRATION.txt DESTINATION .)

# SHA256SUMS over every file this install wrote (sha256sum -c reads it).
install(CODE [[
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(sums "")
  set(files ${CMAKE_INSTALL_MANIFEST_FILES})
  list(SORT files)
  foreach(f IN LISTS files)
    file(RELATIVE_PATH rel "${root}" "${f}")
    if(NOT rel STREQUAL "SHA256SUMS")
      file(SHA256 "${f}" hash)
      string(APPEND sums "${hash}  ${rel}\n")
    endif()
  endforeach()
  file(WRITE "${root}/SHA256SUMS" "${sums}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${root}/SHA256SUMS")
]])

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${ODM_ZIP_PLATFORM})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
