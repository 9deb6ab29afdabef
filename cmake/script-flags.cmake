# xrefuse_script_flags(SCRIPT PREFIX KIND...): runs scripts/SCRIPT with the
# compiler's own target (its -dumpmachine) and each KIND, and sets
# PREFIX_KIND to the flags it prints, as a list.
function(xrefuse_script_flags script prefix)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpmachine
                  OUTPUT_VARIABLE triplet OUTPUT_STRIP_TRAILING_WHITESPACE)
  foreach(kind IN LISTS ARGN)
    execute_process(COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/${script} ${triplet} ${kind}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "scripts/${script} ${triplet} ${kind} failed")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(${prefix}_${kind} ${flags} PARENT_SCOPE)
  endforeach()
endfunction()
