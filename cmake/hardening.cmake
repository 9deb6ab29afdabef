# The hardening flags for everything built here, from
# scripts/hardening-flags.sh for the compiler's own target.
include(${CMAKE_CURRENT_LIST_DIR}/script-flags.cmake)
xrefuse_script_flags(hardening-flags.sh hardening compile link)
# _FORTIFY_SOURCE needs the optimiser, which a Debug build has not.
if(CMAKE_BUILD_TYPE STREQUAL Debug)
  list(FILTER hardening_compile EXCLUDE REGEX "^-D_FORTIFY_SOURCE=")
endif()
add_compile_options(${hardening_compile})
if(MINGW)
  # libssp goes after the objects, where the linker looks for what they use.
  link_libraries(${hardening_link})
else()
  add_link_options(${hardening_link})
endif()
