# A self-contained Linux build links the C library of Debian's own package
# for its architecture, with its headers (scripts/libc-flags.sh says why).
include(${CMAKE_CURRENT_LIST_DIR}/script-flags.cmake)
xrefuse_script_flags(libc-flags.sh libc c c++ link)
add_compile_options("$<$<COMPILE_LANGUAGE:C>:${libc_c}>" "$<$<COMPILE_LANGUAGE:CXX>:${libc_c++}>")
add_link_options(${libc_link})
