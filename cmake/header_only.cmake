# Debian's header-only packages nlohmann-json3-dev and libcli11-dev, for both
# builds. Their own CMake packages name /usr/include as the include folder,
# which a mingw build must not search (glibc's headers would shadow
# mingw's), so each gets a folder of its own holding only a link to its
# headers.
function(odm_header_only target header_dir package_hint)
  find_path(${target}_ROOT ${header_dir}
    PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ${target}_ROOT)
    message(FATAL_ERROR "${header_dir} not found: install ${package_hint} (scripts/setup.sh does)")
  endif()
  get_filename_component(top ${header_dir} DIRECTORY)
  if(top STREQUAL "")
    set(top ${header_dir})
  endif()
  set(include_dir ${CMAKE_BINARY_DIR}/header-only/${target})
  file(MAKE_DIRECTORY ${include_dir})
  if(NOT EXISTS ${include_dir}/${top})
    file(CREATE_LINK ${${target}_ROOT}/${top} ${include_dir}/${top} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${include_dir})
endfunction()

if(NOT TARGET odm_json)
  odm_header_only(odm_json nlohmann/json.hpp nlohmann-json3-dev)
  odm_header_only(odm_cli11 CLI/CLI.hpp libcli11-dev)
endif()

# The sources of <target> that parse command lines (CLI11) or write JSON
# (nlohmann-json, directly or through the tool's json_lines.h) compile at -O1
# in optimised builds. They run once per invocation or once per event, and
# the header-only libraries' code is most of their compile time: at -O3 each
# such file takes about twice as long, for nothing a user could notice. The
# tap's relay and decoder, whose speed shows, keep the build's level.
function(odm_header_heavy_sources_light target)
  get_target_property(sources ${target} SOURCES)
  foreach(source ${sources})
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(STRINGS ${path} heavy_includes
      REGEX "#include (<CLI/|<nlohmann/|\"json_lines\\.h\")")
    if(heavy_includes)
      set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS
        $<$<NOT:$<CONFIG:Debug>>:-O1>)
    endif()
  endforeach()
endfunction()
