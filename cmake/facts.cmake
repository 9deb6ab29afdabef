# The facts that the manual page, the Debian changelog and description,
# and the docs state, read from the one place that holds each, so that no
# one writes them twice:
#   XREFUSE_JIBE_COUNT     the entries of app/refusal_messages.cpp's table
#   XREFUSE_CLIENT_WAIT_S  kClientWaitMs of app/waiting_room.h, in seconds
#   XREFUSE_STOP_CHECK_MS  kStopCheckMs of app/stop_signal.h, how often the
#                          server looks whether it was asked to stop
#   XREFUSE_STOP_WITHIN_MS kStopWithinMs of the same, the most a stop takes
#   XREFUSE_MAX_WAITERS    kMaxWaiters of app/waiting_room.h, the room's cap,
#                          and XREFUSE_MAX_WAITERS_TEXT, the same as prose
#                          writes it (16,384)
#   XREFUSE_POLL_ROOM      kPollRoom of native/ready_watch_poll.cpp, the
#                          room where the wait is a poll (Windows), as
#                          prose writes it (1,024)
#   XREFUSE_ROOM_FILES     the open-file limit that gives the whole room:
#                          the cap and 16 for the server's own descriptors
# and the figures worked out from them below.
# The unit tests compare them with what the code compiles to, and
# tests/packaging/test_facts.py holds the docs written by hand to them and
# to packaging/platforms.txt, read from facts.txt in the build tree.

# A change to a file read here reconfigures the build, so that the facts
# follow an edit at the next build.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/app/refusal_messages.cpp ${PROJECT_SOURCE_DIR}/app/waiting_room.h
  ${PROJECT_SOURCE_DIR}/app/stop_signal.h ${PROJECT_SOURCE_DIR}/app/room_size.h
  ${PROJECT_SOURCE_DIR}/native/ready_watch_poll.cpp)

# Each entry's last line ends its string and then the entry: `",`.
file(STRINGS ${PROJECT_SOURCE_DIR}/app/refusal_messages.cpp entry_ends REGEX "\",$")
list(LENGTH entry_ends XREFUSE_JIBE_COUNT)

# VAR: the value of `constexpr TYPE NAME = VALUE;` in the source FILE.
function(xrefuse_read_constant file name var)
  file(STRINGS ${PROJECT_SOURCE_DIR}/${file} line REGEX "^constexpr [A-Za-z0-9_]+ ${name} = [0-9]+;$")
  if(NOT line MATCHES "${name} = ([0-9]+)")
    message(FATAL_ERROR "${file}: no `constexpr TYPE ${name} = VALUE;` line")
  endif()
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

xrefuse_read_constant(app/waiting_room.h kClientWaitMs XREFUSE_CLIENT_WAIT_MS)
xrefuse_read_constant(app/stop_signal.h kStopCheckMs XREFUSE_STOP_CHECK_MS)
xrefuse_read_constant(app/stop_signal.h kStopWithinMs XREFUSE_STOP_WITHIN_MS)
xrefuse_read_constant(app/waiting_room.h kMaxWaiters XREFUSE_MAX_WAITERS)
xrefuse_read_constant(native/ready_watch_poll.cpp kPollRoom poll_room)
xrefuse_read_constant(app/room_size.h kMemoryMarginKib XREFUSE_MEMORY_MARGIN_KIB)

# The standard streams, the listener, the wait, a newcomer and a few spare:
# the descriptors of the server's own that the service files allow for.
set(own_descriptors 16)
math(EXPR XREFUSE_ROOM_FILES "${XREFUSE_MAX_WAITERS} + ${own_descriptors}")
# Thousands set apart by commas.
string(REGEX REPLACE "([0-9])([0-9][0-9][0-9])$" "\\1,\\2" XREFUSE_MAX_WAITERS_TEXT
       ${XREFUSE_MAX_WAITERS})
string(REGEX REPLACE "([0-9])([0-9][0-9][0-9])$" "\\1,\\2" XREFUSE_POLL_ROOM ${poll_room})

# Whole seconds as an integer, others with their fraction: 5, 2.5. The
# thousandths are the last three digits of 1000 to 1999.
math(EXPR XREFUSE_CLIENT_WAIT_S "${XREFUSE_CLIENT_WAIT_MS} / 1000")
math(EXPR thousandths "${XREFUSE_CLIENT_WAIT_MS} % 1000 + 1000")
string(SUBSTRING ${thousandths} 1 3 fraction)
string(REGEX REPLACE "0+$" "" fraction ${fraction})
if(fraction)
  string(APPEND XREFUSE_CLIENT_WAIT_S ".${fraction}")
endif()

# Tenths as text: 2 is 0.2, 16 is 1.6.
function(xrefuse_tenths tenths var)
  math(EXPR whole "${tenths} / 10")
  math(EXPR fraction "${tenths} % 10")
  set(${var} "${whole}.${fraction}" PARENT_SCOPE)
endfunction()

# Figures worked out from the facts and a measured cost of each held
# connection (docs/performance.md), so that they follow the facts:
#   XREFUSE_ROOM_KERNEL_MB  a full room's kernel memory, the server's side,
#                           in whole MB
#   XREFUSE_FULL_STOP_S     the teardown of a full room at a stop, seconds
#   XREFUSE_HELD_RATE_TEXT  the most silent peers a second that a full room
#                           holds for their whole wait, to the hundred
#   XREFUSE_HELD_AT_10K_S   how long a room holds each of 10,000 silent
#                           peers a second, seconds
#   XREFUSE_KERNEL_KB       the measured cost itself, in kB
#   XREFUSE_ROOM_LIMIT_MIB  the memory limit that leaves the whole room:
#                           a full room, the margin kept free beside it
#                           (kMemoryMarginKib of app/room_size.h) and 2 MiB
#                           for what the server holds at start, in MiB
#   XREFUSE_TEARDOWN_US     the kernel's measured teardown of one, in µs
# The held connection's cost is what the kernel charges the server's memory
# cgroup for it (socket, file, epoll entry, buffers) and the server's own
# record, silent peers held on loopback; bench/held_cost.py measures it
# (4,112 to 4,184 bytes on Linux 7.3), and the code sizes the room under a
# memory limit by it.
set(XREFUSE_HELD_CONNECTION_BYTES 4200)
set(teardown_us_per_connection 12)
math(EXPR kernel_tenths "${XREFUSE_HELD_CONNECTION_BYTES} / 100")
xrefuse_tenths(${kernel_tenths} XREFUSE_KERNEL_KB)
set(XREFUSE_TEARDOWN_US ${teardown_us_per_connection})
math(EXPR XREFUSE_ROOM_KERNEL_MB
     "(${XREFUSE_MAX_WAITERS} * ${XREFUSE_HELD_CONNECTION_BYTES} + 500000) / 1000000")
math(EXPR XREFUSE_ROOM_LIMIT_MIB
     "(${XREFUSE_MAX_WAITERS} * ${XREFUSE_HELD_CONNECTION_BYTES} + ${XREFUSE_MEMORY_MARGIN_KIB} * 1024 + 2 * 1048576 + 1048575) / 1048576")
math(EXPR XREFUSE_MEMORY_MARGIN_MIB "${XREFUSE_MEMORY_MARGIN_KIB} / 1024")
# A tenth of a second from 0.1 s up, a hundredth below it.
math(EXPR stop_ms "${XREFUSE_MAX_WAITERS} * ${teardown_us_per_connection} / 1000")
if(stop_ms LESS 100)
  math(EXPR hundredths "(${stop_ms} + 5) / 10 + 100")
  string(SUBSTRING ${hundredths} 1 2 hundredths)
  set(XREFUSE_FULL_STOP_S "0.${hundredths}")
else()
  math(EXPR tenths "(${stop_ms} + 50) / 100")
  xrefuse_tenths(${tenths} XREFUSE_FULL_STOP_S)
endif()
math(EXPR held_rate "(${XREFUSE_MAX_WAITERS} * 1000 / ${XREFUSE_CLIENT_WAIT_MS} + 50) / 100 * 100")
string(REGEX REPLACE "([0-9])([0-9][0-9][0-9])$" "\\1,\\2" XREFUSE_HELD_RATE_TEXT ${held_rate})
math(EXPR tenths "(${XREFUSE_MAX_WAITERS} + 500) / 1000")
xrefuse_tenths(${tenths} XREFUSE_HELD_AT_10K_S)

# What the docs written by hand are checked against.
file(WRITE ${CMAKE_BINARY_DIR}/facts.txt
     "jibes ${XREFUSE_JIBE_COUNT}\nclient_wait_s ${XREFUSE_CLIENT_WAIT_S}\n"
     "max_waiters ${XREFUSE_MAX_WAITERS_TEXT}\nroom_files ${XREFUSE_ROOM_FILES}\n"
     "stop_within_ms ${XREFUSE_STOP_WITHIN_MS}\nroom_kernel_mb ${XREFUSE_ROOM_KERNEL_MB}\n"
     "full_stop_s ${XREFUSE_FULL_STOP_S}\nheld_rate ${XREFUSE_HELD_RATE_TEXT}\n"
     "held_at_10k_s ${XREFUSE_HELD_AT_10K_S}\nkernel_kb ${XREFUSE_KERNEL_KB}\n"
     "teardown_us ${XREFUSE_TEARDOWN_US}\npoll_room ${XREFUSE_POLL_ROOM}\n"
     "room_limit_mib ${XREFUSE_ROOM_LIMIT_MIB}\nmemory_margin_mib ${XREFUSE_MEMORY_MARGIN_MIB}\n")
