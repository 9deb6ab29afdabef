# The hardening flags for everything built here, from
# scripts/hardening-flags.sh for the compiler's own target.
execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpmachine
                OUTPUT_VARIABLE target_triplet OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(kind compile link)
  execute_process(COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/hardening-flags.sh ${target_triplet} ${kind}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "scripts/hardening-flags.sh ${target_triplet} ${kind} failed")
  endif()
  separate_arguments(hardening_${kind} UNIX_COMMAND "${flags}")
endforeach()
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
