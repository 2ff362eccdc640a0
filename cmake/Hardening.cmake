# The hardening a distribution builds its binaries with, for every library,
# tool and test of this project; on by default. ODM_HARDENING=OFF turns it
# off; sanitizer builds default to OFF, since the sanitizers replace the
# stack protector's and fortified calls' checks with their own and
# _FORTIFY_SOURCE's wrappers hide accesses from AddressSanitizer. (The
# fuzzers are a project of their own and never get these flags.)
#
# Linux: stack protector, fortified libc calls (only with optimisation,
# where they work), stack clash protection, control-flow protection, format
# string checks, and full RELRO with immediate binding.
# Windows (mingw): the stack protector, its guard and handler linked into
# every program and DLL, and ASLR (with the relocations it needs) and DEP
# marked in the PE header.
if(ODM_SANITIZE)
  set(odm_hardening_default OFF)
else()
  set(odm_hardening_default ON)
endif()
option(ODM_HARDENING "Build with the compiler's and linker's hardening" ${odm_hardening_default})

if(ODM_HARDENING)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  if(WIN32)
    add_link_options(-Wl,--dynamicbase -Wl,--nxcompat)
    if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
      add_link_options(-Wl,--high-entropy-va)
    endif()
    # The stack protector's guard and handler come from our own small
    # library rather than GCC's libssp (stack_guard_win32.c says why); the
    # link therefore does not name -fstack-protector, which would add libssp.
    add_library(odm_stack_guard STATIC ${PROJECT_SOURCE_DIR}/src/platform/stack_guard_win32.c)
    target_compile_options(odm_stack_guard PRIVATE -fno-stack-protector)
    link_libraries(odm_stack_guard)
  else()
    add_compile_options(-fstack-clash-protection -fcf-protection
      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    add_link_options(-Wl,-z,relro,-z,now)
  endif()
endif()
