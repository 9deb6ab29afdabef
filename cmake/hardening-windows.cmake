# Stack protection and checked string and print functions for everything
# built with MinGW-w64. Their run-time checks come from GCC's libssp,
# linked in from its static library so that there is no DLL more to ship.
if(MINGW)
  add_compile_options(-fstack-protector-strong $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  link_libraries(-l:libssp.a)
endif()
