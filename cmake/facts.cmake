# The facts that the manual page, the Debian changelog and description,
# and the docs state, read from the one place that holds each, so that no
# one writes them twice:
#   XREFUSE_JIBE_COUNT     the entries of app/refusal_messages.cpp's table
#   XREFUSE_CLIENT_WAIT_S  kClientWaitMs of app/waiting_room.h, in seconds
# The unit tests compare both with what the code compiles to, and
# tests/packaging/test_facts.py holds the docs written by hand to them and
# to packaging/platforms.txt, read from facts.txt in the build tree.

# Each entry's last line ends its string and then the entry: `",`.
file(STRINGS ${PROJECT_SOURCE_DIR}/app/refusal_messages.cpp entry_ends REGEX "\",$")
list(LENGTH entry_ends XREFUSE_JIBE_COUNT)

file(STRINGS ${PROJECT_SOURCE_DIR}/app/waiting_room.h wait_line
     REGEX "^constexpr [A-Za-z0-9_]+ kClientWaitMs = [0-9]+;$")
if(NOT wait_line MATCHES "kClientWaitMs = ([0-9]+)")
  message(FATAL_ERROR "app/waiting_room.h: no `constexpr TYPE kClientWaitMs = MS;` line")
endif()
set(XREFUSE_CLIENT_WAIT_MS ${CMAKE_MATCH_1})
# Whole seconds as an integer, others with their fraction: 5, 2.5.
math(EXPR whole "${XREFUSE_CLIENT_WAIT_MS} / 1000")
math(EXPR fraction "${XREFUSE_CLIENT_WAIT_MS} % 1000")
set(XREFUSE_CLIENT_WAIT_S ${whole})
if(NOT fraction EQUAL 0)
  string(PREPEND fraction "00")
  string(REGEX REPLACE ".*(...)$" "\\1" fraction ${fraction})
  string(REGEX REPLACE "0+$" "" fraction ${fraction})
  string(APPEND XREFUSE_CLIENT_WAIT_S ".${fraction}")
endif()

file(WRITE ${CMAKE_BINARY_DIR}/facts.txt
     "jibes ${XREFUSE_JIBE_COUNT}\nclient_wait_ms ${XREFUSE_CLIENT_WAIT_MS}\n"
     "client_wait_s ${XREFUSE_CLIENT_WAIT_S}\n")
