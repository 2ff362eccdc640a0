# The project's one version number (project() in the top CMakeLists.txt)
# written into the files that carry it: the header the library's code reads
# and the Windows version resource. The Debian package and the CMake and
# pkg-config files take the same number from PROJECT_VERSION.
#
#   odm_read_project_version(<var>)      the version from the top CMakeLists.txt,
#                                        for projects of their own (the fuzzers)
#   odm_write_version_files(<version> <dir>)
#       <dir>/odm_version.h and <dir>/version.rc
get_filename_component(ODM_VERSION_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR} ABSOLUTE)

function(odm_read_project_version var)
  file(READ ${ODM_VERSION_CMAKE_DIR}/../CMakeLists.txt top)
  if(NOT top MATCHES "project\\([^)]*VERSION ([0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+)")
    message(FATAL_ERROR "no four-part VERSION in the top CMakeLists.txt")
  endif()
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

function(odm_write_version_files version dir)
  string(REPLACE "." ";" parts ${version})
  list(GET parts 0 PROJECT_VERSION_MAJOR)
  list(GET parts 1 PROJECT_VERSION_MINOR)
  list(GET parts 2 PROJECT_VERSION_PATCH)
  list(GET parts 3 PROJECT_VERSION_TWEAK)
  # "2009,16,3,2" for the fixed fields, "2009, 16, 3, 2" for the strings.
  string(REPLACE ";" "," ODM_VERSION_COMMAS "${parts}")
  string(REPLACE ";" ", " ODM_VERSION_TEXT "${parts}")
  set(src ${ODM_VERSION_CMAKE_DIR}/../src)
  configure_file(${src}/platform/odm_version.h.in ${dir}/odm_version.h @ONLY)
  configure_file(${src}/log/version.rc.in ${dir}/version.rc @ONLY)
endfunction()
