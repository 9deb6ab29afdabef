# The Linux platforms of packaging/platforms.txt, by the names of its
# header line: xrefuse_platform(ARCH FIELD VAR) sets VAR to FIELD of
# platform ARCH (triplet, processor, oci, qemu or shipped), or to nothing.
set(XREFUSE_PLATFORMS_FILE ${CMAKE_CURRENT_LIST_DIR}/../packaging/platforms.txt)

function(xrefuse_platform arch field var)
  file(STRINGS ${XREFUSE_PLATFORMS_FILE} lines)
  set(value)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ \t]+" ";" words "${line}")
    list(GET words 0 first)
    if(line MATCHES "^# arch ")
      list(REMOVE_AT words 0)
      list(FIND words ${field} column)
    elseif(NOT first MATCHES "^#" AND first STREQUAL arch AND column GREATER_EQUAL 0)
      list(GET words ${column} value)
    endif()
  endforeach()
  set(${var} ${value} PARENT_SCOPE)
endfunction()
